/*
 * Checks the XML form of administration messages in both directions, for requests and for answers.
 * The round-trip tests write a filled message, read it back and compare the values; the layout
 * tests look at the written document itself; the reader tests feed in hand-made documents, many of
 * them from AdminRequestBuilder. The two readers report trouble differently: the request reader
 * returns false with an error text, the answer reader returns a message of type ERROR. The last
 * tests cover NUL characters, a 4 MiB value and very deep nesting.
 */
#include "common/AdminXml.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "tests/common/AdminRequestBuilder.h"

namespace ky {
namespace {

using test::AdminRequestBuilder;

// Values that must cross the wire unchanged, cycled over the fields of
// every type.
const std::vector<std::string>& SampleValues() {
  // Built on first use and kept for the whole run, so the returned reference stays valid. No
  // sample holds a NUL or consists of blanks alone: ValueTextRules shows that the reader cuts the
  // first short and empties the second, so neither would come back unchanged.
  static const std::vector<std::string> values = {
      "",
      "plain",
      "line one\r\nline two\r\n",              // CR LF line lists
      "\r\n\r\nafter blank lines",             // leading blank lines
      "lone\rCR and lone\nLF",                 // bare CR and bare LF
      "Zürich, 東京, \xF0\x9F\x98\x80",         // UTF-8
      "<a href=\"x\">&amp;</a> ]]> 'q'",       // markup characters
      "  padded  ",                            // blanks around text are kept
      "tab\there",
      "ctrl\x01\x1f bytes",
      "\xFF\xFE not UTF-8",                    // bytes pass through untouched
      "a,\"b c\",,",                           // comma text
      "host:80/p*50*4097*128*0*0*No",          // record text
  };
  return values;
}

// Field i gets sample (i + offset) modulo the 13 samples. With offset 3, field 0 gets the text
// with leading blank lines, and field 10 wraps round to sample 0, the empty one.
ZtData Filled(const ZtType& type, size_t offset) {
  ZtData message(type);
  const auto& values = SampleValues();
  for (size_t i = 0; i < type.FieldNames().size(); ++i) {
    message.SetValue(type.FieldNames()[i], values[(i + offset) % values.size()]);
  }
  return message;
}

// Parses with pugixml directly instead of the reader under test, so it shows the element names in
// the order they really stand in the document. EXPECT is used because ASSERT can't be used in a
// function that returns a value.
std::vector<std::string> DataChildNames(const std::string& body) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_buffer(body.data(), body.size()));
  std::vector<std::string> names;
  for (pugi::xml_node child : document.document_element().child("data").children()) {
    names.emplace_back(child.name());
  }
  return names;
}

TEST(AdminXml, EveryRequestTypeRoundTrips) {
  size_t offset = 0;
  for (const ZtType& type : TheTypeList().RequestTypes()) {
    // Advancing the offset for each type lets even types with a single field meet different
    // samples.
    ZtData sent = Filled(type, offset++);
    std::string body;
    ASSERT_TRUE(WriteAdminRequest(sent, "", "pässword\r\n<&>", body));
    // An XML parser turns a raw CR into LF, so a CR inside a value has to travel as a character
    // reference. A request body holds no raw CR at all, unlike an answer, whose lines end with CR
    // LF.
    EXPECT_EQ(body.find('\r'), std::string::npos) << "raw CR in " << type.Name();

    AdminRequest received;
    std::string error;
    ASSERT_TRUE(ReadAdminRequest(body, received, error)) << type.Name() << ": " << error;
    // Compares addresses: the message must refer to the registered type object itself, not to an
    // equal one.
    EXPECT_EQ(&received.Message.Type(), &type);
    EXPECT_EQ(received.Message.Values(), sent.Values()) << type.Name();
    EXPECT_EQ(received.UserName, "");
    EXPECT_EQ(received.Password, "pässword\r\n<&>");
    // The field elements must stand in declared order, with none missing or added.
    EXPECT_EQ(DataChildNames(body), type.FieldNames()) << type.Name();
  }
}

TEST(AdminXml, EveryAnswerTypeRoundTrips) {
  // Starting at 3 gives the first answer type other samples than the first request type gets.
  size_t offset = 3;
  for (const ZtType& type : TheTypeList().AnswerTypes()) {
    ZtData sent = Filled(type, offset++);
    std::string body = WriteAdminAnswer(sent);
    ZtData received = ReadAdminAnswer(body);
    // This also catches a failed read, since the reader has no error result and would hand back
    // the type ERROR instead.
    EXPECT_EQ(&received.Type(), &type);
    EXPECT_EQ(received.Values(), sent.Values()) << type.Name();
    EXPECT_EQ(DataChildNames(body), type.FieldNames()) << type.Name();
  }
}

TEST(AdminXml, AnswerDocumentLayout) {
  ZtData answer("GET_RPROXY_LOG_TEXT", false);
  answer.SetValue("logLines", "a\r\nb");
  std::string body = WriteAdminAnswer(answer);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(body.rfind("<?xml version=\"1.0\"?>\r\n", 0), 0u) << body;
  // Every line ends with CR LF; no bare LF and no bare CR.
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\n') {
      EXPECT_TRUE(i > 0 && body[i - 1] == '\r') << i;
    }
    if (body[i] == '\r') {
      EXPECT_TRUE(i + 1 < body.size() && body[i + 1] == '\n') << i;
    }
  }
  EXPECT_NE(body.find("<type>response</type>"), std::string::npos);
  EXPECT_NE(body.find("<responseType>GET_RPROXY_LOG_TEXT</responseType>"), std::string::npos);
  // The CR of the value must be a reference: a raw CR LF is read back as a single LF, and the
  // value's own CR would be lost.
  EXPECT_NE(body.find("<logLines>a&#13;"), std::string::npos) << body;
  // An unset field is an empty element, never left out.
  EXPECT_NE(body.find("<lastReadTime />"), std::string::npos) << body;
}

TEST(AdminXml, RequestDocumentLayout) {
  // The name is given in lower case and must come out in capitals, as the requestType check below
  // expects.
  ZtData request("set_preserve_path", true);
  request.SetValue("preservePath", "true");
  std::string body;
  ASSERT_TRUE(WriteAdminRequest(request, "", "pw", body));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_buffer(body.data(), body.size()));
  pugi::xml_node message = document.document_element();
  EXPECT_STREQ(message.name(), "message");
  std::vector<std::string> children;
  for (pugi::xml_node child : message.children()) children.emplace_back(child.name());
  // The whole vector is compared, so the order of the four elements counts as well as their
  // presence.
  EXPECT_EQ(children, (std::vector<std::string>{"type", "adminlogindata", "requestType", "data"}));
  EXPECT_STREQ(message.child_value("type"), "request");
  EXPECT_STREQ(message.child("adminlogindata").first_child().name(), "username");
  EXPECT_STREQ(message.child("adminlogindata").child_value("password"), "pw");
  EXPECT_STREQ(message.child_value("requestType"), "SET_PRESERVE_PATH");
  // serverName and URL were never set, yet they are written, in declared order.
  EXPECT_EQ(DataChildNames(body), (std::vector<std::string>{"serverName", "URL", "preservePath"}));
}

// A name that is not among the answer types gives a message with an empty type and no fields.
// Reading it back gives the same empty message, not an ERROR.
TEST(AdminXml, AnswerWithoutRegisteredType) {
  std::string body = WriteAdminAnswer(ZtData("GET_CPROXY_USER_COUNT", false));
  EXPECT_NE(body.find("<responseType />"), std::string::npos) << body;
  EXPECT_NE(body.find("<data />"), std::string::npos) << body;
  ZtData read = ReadAdminAnswer(body);
  EXPECT_EQ(read.TypeName(), "");
  EXPECT_TRUE(read.Values().empty());
}

// Three error texts are told apart: one for an empty body, "Error" for a type element whose text
// is not exactly "request", and the parse error for malformed XML and for missing or nested
// elements. The type is checked first, so a wrong type wins over a missing login and missing data.
TEST(AdminXml, RequestReaderErrors) {
  struct Case {
    const char* what;
    std::string body;
    const char* error;  // nullptr: read
  };
  const char* parse = "Parse Error in XML Request";
  // The truncated row keeps 60 characters, which end inside the opening adminlogindata tag: the
  // declaration and its line end take 22, the message tag 9 and the type element 20, leaving 9 of
  // that tag. In the doctype row the entity stays literal text, so the type is not "request" and
  // the answer is "Error".
  const Case cases[] = {
      {"empty body", "", "Error While Reading from Request Stream"},
      {"blank body", " ", parse},
      {"not XML", "CHECK_CONNECTION", parse},
      {"truncated", AdminRequestBuilder("CHECK_CONNECTION").Xml().substr(0, 60), parse},
      {"no root element", "<?xml version=\"1.0\"?>", parse},
      {"type in capitals", AdminRequestBuilder("CHECK_CONNECTION").Type("Request").Xml(), "Error"},
      {"type with blanks", AdminRequestBuilder("CHECK_CONNECTION").Type(" request").Xml(), "Error"},
      {"type response", AdminRequestBuilder("CHECK_CONNECTION").Type("response").Xml(), "Error"},
      {"type checked before the rest", AdminRequestBuilder("CHECK_CONNECTION").Type("x").NoLogin().NoData().Xml(),
       "Error"},
      {"no type", AdminRequestBuilder("CHECK_CONNECTION").Type(std::nullopt).Xml(), parse},
      {"no adminlogindata", AdminRequestBuilder("CHECK_CONNECTION").NoLogin().Xml(), parse},
      {"no username", AdminRequestBuilder("CHECK_CONNECTION").Login(std::nullopt, "").Xml(), parse},
      {"no password", AdminRequestBuilder("CHECK_CONNECTION").Login("", std::nullopt).Xml(), parse},
      {"no requestType", AdminRequestBuilder().RequestType(std::nullopt).Xml(), parse},
      {"no data", AdminRequestBuilder("CHECK_CONNECTION").NoData().Xml(), parse},
      {"declared field missing", AdminRequestBuilder("ADD_DYN_DNS_DOMAIN").Xml(), parse},
      {"one of two fields missing", AdminRequestBuilder("GET_FOLDER_LIST").Field("path", "/").Xml(), parse},
      {"field name in other case", AdminRequestBuilder("GET_FOLDER_LIST_NO_DEFAULT").Field("PATH", "/").Xml(),
       parse},
      {"field holding an element",
       AdminRequestBuilder("GET_FOLDER_LIST_NO_DEFAULT").RawData("<path><x/></path>").Xml(), parse},
      {"type holding an element",
       "<message><type><request/></type><adminlogindata><username/><password/></adminlogindata>"
       "<requestType>CHECK_CONNECTION</requestType><data/></message>",
       parse},
      {"fields in another order", AdminRequestBuilder("GET_FOLDER_LIST").Field("selectFile", "true").Field("path", "/")
                                      .Xml(),
       nullptr},
      {"undeclared fields ignored",
       AdminRequestBuilder("GET_FOLDER_LIST_NO_DEFAULT").Field("extra", "1").Field("path", "/").Xml(), nullptr},
      {"any root name", AdminRequestBuilder("CHECK_CONNECTION").Root("anything").Xml(), nullptr},
      {"unknown command", AdminRequestBuilder("NO_SUCH_COMMAND").Xml(), nullptr},
      {"empty command", AdminRequestBuilder("").Xml(), nullptr},
      {"comments and CDATA",
       "<message><!-- c --><type>req<![CDATA[uest]]></type><adminlogindata><username/><password>p</password>"
       "</adminlogindata><requestType>check_connection</requestType><data/></message>",
       nullptr},
      {"doctype with an entity is not expanded",
       "<!DOCTYPE m [<!ENTITY e \"request\">]><message><type>&e;</type><adminlogindata><username/><password/>"
       "</adminlogindata><requestType/><data/></message>",
       "Error"},
  };
  for (const Case& c : cases) {
    AdminRequest request;
    // The old text shows that a successful read clears the error string.
    std::string error = "stale";
    bool read = ReadAdminRequest(c.body, request, error);
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.what << ": " << error;
      EXPECT_EQ(error, "") << c.what;
    } else {
      // EXPECT lets the remaining rows run, and c.what names the row that failed.
      EXPECT_FALSE(read) << c.what;
      EXPECT_EQ(error, c.error) << c.what;
    }
  }
}

TEST(AdminXml, RequestReaderFindsCommandAndFields) {
  AdminRequest request;
  std::string error;
  // The command is in lower case and the fields are in reverse order; both must still be found.
  std::string body = AdminRequestBuilder("get_folder_list")
                         .Password("secret")
                         .Field("selectFile", "TRUE")
                         .Field("path", "/var/log")
                         .Xml();
  ASSERT_TRUE(ReadAdminRequest(body, request, error)) << error;
  EXPECT_EQ(request.Message.TypeName(), "GET_FOLDER_LIST");
  EXPECT_EQ(request.Message.GetValue("path"), "/var/log");
  // GetValue ignores the case of a field name, although an element written as PATH in the document
  // is refused above.
  EXPECT_TRUE(TextToBool(request.Message.GetValue("selectfile")));
  EXPECT_EQ(request.Password, "secret");

  // A word that names no request type reads as the empty type.
  ASSERT_TRUE(ReadAdminRequest(AdminRequestBuilder("NOT_A_COMMAND").Field("serverName", "x").Xml(), request, error));
  // The empty type declares no fields, so the serverName sent along is dropped.
  EXPECT_EQ(request.Message.TypeName(), "");
  EXPECT_TRUE(request.Message.Values().empty());
}

// Text made of blanks alone reads as empty, even when it is written as character references, but
// blanks next to other text are kept. E9 in hexadecimal and 233 in decimal are the same character
// and give the UTF-8 bytes C3 A9.
TEST(AdminXml, ValueTextRules) {
  struct Case {
    const char* what;
    std::string xml;  // inside <path>...</path>
    std::string value;
  };
  const Case cases[] = {
      {"blanks only", "   ", ""},
      {"tabs and line ends only", "\t\r\n\n", ""},
      {"CR reference only", "&#13;&#10;", ""},
      {"blanks around text kept", "  x  ", "  x  "},
      {"raw CR LF reads as LF", "a\r\nb", "a\nb"},
      {"CR reference kept", "a&#13;\nb", "a\r\nb"},
      {"character references", "&#xE9;&#233;&lt;", "\xC3\xA9\xC3\xA9<"},
      {"CDATA", "<![CDATA[<b>]]>", "<b>"},
      {"NUL reference ends the value", "ab&#0;cd", "ab"},
      {"unknown entity kept", "&nbsp;", "&nbsp;"},
  };
  for (const Case& c : cases) {
    // RawData is needed because Field would escape the references and markup that each row is
    // about.
    std::string body = AdminRequestBuilder("GET_FOLDER_LIST_NO_DEFAULT").RawData("<path>" + c.xml + "</path>").Xml();
    AdminRequest request;
    std::string error;
    ASSERT_TRUE(ReadAdminRequest(body, request, error)) << c.what << ": " << error;
    EXPECT_EQ(request.Message.GetValue("path"), c.value) << c.what;
  }
}

// Malformed XML and a response without responseType give the invalid-response text. A well-formed
// document whose type is not "response" gives "Error in Types", which is why a complete HTML page
// and an unclosed html tag end differently.
TEST(AdminXml, AnswerReaderErrors) {
  auto answerXml = [](const std::string& inner) { return "<?xml version=\"1.0\"?><message>" + inner + "</message>"; };
  struct Case {
    const char* what;
    std::string body;
    const char* error;
  };
  const char* invalid = "Last command response contains invalid an invalid response.";
  const Case cases[] = {
      {"empty", "", invalid},
      {"not XML", "<html>", invalid},
      {"HTML error page", "<html><body>404</body></html>", "Error in Types"},
      {"request document", answerXml("<type>request</type><responseType>CLEAR_CACHE</responseType><data/>"),
       "Error in Types"},
      {"no type", answerXml("<responseType>CLEAR_CACHE</responseType><data/>"), "Error in Types"},
      {"no responseType", answerXml("<type>response</type><data/>"), invalid},
  };
  for (const Case& c : cases) {
    ZtData answer = ReadAdminAnswer(c.body);
    // The failure arrives as an ordinary ERROR message with the text in its errorMessage field, so
    // callers check the type name.
    EXPECT_EQ(answer.TypeName(), "ERROR") << c.what;
    EXPECT_EQ(answer.GetValue("errorMessage"), c.error) << c.what;
  }

  // Missing data or fields leave the fields empty.
  ZtData noData = ReadAdminAnswer(answerXml("<type>response</type><responseType>clear_cache</responseType>"));
  // The answer reader is more lenient than the request reader, which refuses a document without
  // data. The lower-case name is matched to the registered type too.
  EXPECT_EQ(noData.TypeName(), "CLEAR_CACHE");
  EXPECT_EQ(noData.GetValue("result"), "");
  ZtData partial = ReadAdminAnswer(
      answerXml("<type>response</type><responseType>GET_FOLDER_LIST</responseType><data><fileList>a</fileList>"
                "<result>true</result></data>"));
  // Values come in declared order, not document order: result is first although fileList stands
  // before it in the document, and the absent field between them is empty.
  EXPECT_EQ(partial.Values(), (std::vector<std::string>{"true", "", "a"}));
  // The engine's own error answers read back as such.
  ZtData error = ReadAdminAnswer(WriteAdminAnswer(MakeErrorAnswer("Authentication Error: wrong password!")));
  EXPECT_EQ(error.TypeName(), "ERROR");
  EXPECT_EQ(error.GetValue("errorMessage"), "Authentication Error: wrong password!");
}

TEST(AdminXml, RequestWithNulCannotBeWritten) {
  ZtData request("CHANGE_ADMIN_PASSWORD", true);
  std::string body = "stale";
  // The explicit length keeps the NUL; built from the literal alone, the string would stop at "a".
  request.SetValue("adminPassword", std::string("a\0b", 3));
  EXPECT_FALSE(WriteAdminRequest(request, "", "pw", body));
  // A failed write leaves an empty body, not the old text or half a document.
  EXPECT_EQ(body, "");
  // With the field valid again, the next failure can come only from the password.
  request.SetValue("adminPassword", "ab");
  EXPECT_FALSE(WriteAdminRequest(request, "", std::string("p\0", 2), body));
  // The same message is written once the password is valid, so the refusals left nothing behind in
  // it.
  EXPECT_TRUE(WriteAdminRequest(request, "", "pw", body));
}

TEST(AdminXml, LargeAndDeepInputs) {
  // A 4 MiB value, the most a request body may hold.
  std::string big(4 * 1024 * 1024, 'v');
  AdminRequest request;
  std::string error;
  // ASSERT, because the size check below makes sense only after a successful read.
  ASSERT_TRUE(ReadAdminRequest(AdminRequestBuilder("CHANGE_ADMIN_PASSWORD").Field("adminPassword", big).Xml(),
                               request, error));
  EXPECT_EQ(request.Message.GetValue("adminPassword").size(), big.size());

  // Deep nesting, closed and unclosed, inside a field and at the top.
  std::string open;
  std::string close;
  // At 200,000 levels, code that calls itself once per level could run out of stack, so these
  // inputs test for a crash as well as for the error text.
  for (int i = 0; i < 200000; ++i) {
    open += "<x>";
    close += "</x>";
  }
  // Never closed, so this is malformed XML.
  EXPECT_FALSE(ReadAdminRequest(open, request, error));
  EXPECT_EQ(error, "Parse Error in XML Request");
  // Well formed this time, but the root has no type element, which gives the same error text.
  EXPECT_FALSE(ReadAdminRequest(open + close, request, error));
  EXPECT_EQ(error, "Parse Error in XML Request");
  std::string nested =
      AdminRequestBuilder("GET_FOLDER_LIST_NO_DEFAULT").RawData("<path>" + open + close + "</path>").Xml();
  // Here the envelope is complete and the path field is at fault, because a field may not hold
  // elements.
  EXPECT_FALSE(ReadAdminRequest(nested, request, error));
  EXPECT_EQ(error, "Parse Error in XML Request");
  // The answer reader parses the nesting and then finds no type element, so its error is the one
  // about types.
  EXPECT_EQ(ReadAdminAnswer(open + close).GetValue("errorMessage"), "Error in Types");
}

}  // namespace
}  // namespace ky
