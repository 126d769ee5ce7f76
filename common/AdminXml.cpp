/*
 * Turns administration messages into XML and back with pugixml. Reading loads the bytes into a
 * document, checks the type word, then lets the message type named in the document decide which
 * data fields are looked up. Writing builds the tree in protocol order and passes the saved output
 * through one character filter that keeps CR bytes alive. Requests are read strictly, a missing
 * field failing the whole document, while answers are read leniently and a failure itself becomes
 * an ERROR answer.
 */
#include "common/AdminXml.h"

#include <pugixml.hpp>

namespace ky {

namespace {

// Only the writers use this name; the readers take the root element without comparing it.
constexpr const char* kMessageElement = "message";
constexpr const char* kTypeElement = "type";
constexpr const char* kLoginElement = "adminlogindata";
constexpr const char* kUserNameElement = "username";
constexpr const char* kPasswordElement = "password";
constexpr const char* kRequestTypeElement = "requestType";
constexpr const char* kResponseTypeElement = "responseType";
constexpr const char* kDataElement = "data";

// Collects pugixml's output into a body. The parser folds raw CR and CR LF
// into LF, so every CR that reaches the output (only element text can hold
// one) goes out as a character reference; answers end each line with CR LF.
class BodyWriter : public pugi::xml_writer {
 public:
  BodyWriter(std::string& body, bool crlfLines) : body_(body), crlfLines_(crlfLines) {}

  // pugixml hands over its output in pieces, and working byte by byte makes the result independent
  // of where they are cut. A CR LF inside an answer's value leaves as a character reference
  // followed by CR LF; the parser folds the raw pair to LF and decodes the reference, which
  // restores CR LF.
  void write(const void* data, size_t size) override {
    const char* bytes = static_cast<const char*>(data);
    for (size_t i = 0; i < size; ++i) {
      char c = bytes[i];
      if (c == '\r') {
        body_ += "&#13;";
      } else if (c == '\n' && crlfLines_) {
        body_ += "\r\n";
      } else {
        body_ += c;
      }
    }
  }

 private:
  std::string& body_;
  bool crlfLines_;
};

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text of an element: its text and CDATA children joined. False when the
// element holds elements instead. Text made only of XML white space reads
// as empty.
bool ElementText(pugi::xml_node element, std::string& text) {
  text.clear();
  for (pugi::xml_node child : element.children()) {
    switch (child.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        text += child.value();
        break;
      case pugi::node_element:
        return false;
      // Other node kinds are passed over, so text on both sides of one is joined.
      default:
        break;
    }
  }
  bool blank = true;
  for (char c : text) {
    if (!IsXmlBlank(c)) {
      blank = false;
      break;
    }
  }
  if (blank) text.clear();
  return true;
}

// Finds `name` under `parent` and takes its text; false when the element is
// missing or holds elements.
bool ChildText(pugi::xml_node parent, const char* name, std::string& text) {
  pugi::xml_node element = parent.child(name);
  // A null `parent` also ends here, as pugixml returns a null child for a null node.
  if (!element) return false;
  return ElementText(element, text);
}

bool LoadBody(std::string_view body, pugi::xml_document& document) {
  // Explicit UTF-8: bytes go through as they are, with no guessing of
  // other encodings from the first bytes.
  pugi::xml_parse_result result =
      document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  // Callers start at the root element, so a document without one counts as unreadable.
  return result && document.document_element();
}

void AddTextElement(pugi::xml_node parent, const char* name, const std::string& value) {
  pugi::xml_node element = parent.append_child(name);
  if (!value.empty()) element.text().set(value.c_str());
}

void AddData(pugi::xml_node message, const ZtData& data) {
  pugi::xml_node dataElement = message.append_child(kDataElement);
  const std::vector<std::string>& fields = data.Type().FieldNames();
  const std::vector<std::string>& values = data.Values();
  // Names and values are paired by index, so `Values()` must hold an entry for each declared
  // field.
  for (size_t i = 0; i < fields.size(); ++i) AddTextElement(dataElement, fields[i].c_str(), values[i]);
}

std::string SaveDocument(const pugi::xml_document& document, bool crlfLines) {
  std::string body;
  BodyWriter writer(body, crlfLines);
  // Tabs and line ends go between elements and not into one that holds only text, so the
  // indentation does not alter values.
  document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
  return body;
}

bool Fail(std::string& errorText, std::string_view text) {
  errorText.assign(text);
  return false;
}

}  // namespace

bool ReadAdminRequest(std::string_view body, AdminRequest& request, std::string& errorText) {
  // Resetting first and filling only after the last check means a failed read leaves an empty
  // request, never a partial one.
  request = AdminRequest{};
  errorText.clear();
  if (body.empty()) return Fail(errorText, kEmptyRequestError);

  pugi::xml_document document;
  if (!LoadBody(body, document)) return Fail(errorText, kRequestParseError);
  pugi::xml_node root = document.document_element();

  std::string text;
  if (!ChildText(root, kTypeElement, text)) return Fail(errorText, kRequestParseError);
  // Tested before the login is looked up, so a document of another type reports kRequestTypeError
  // even when it has no login.
  if (text != zt::kRequest) return Fail(errorText, kRequestTypeError);

  pugi::xml_node login = root.child(kLoginElement);
  if (!login) return Fail(errorText, kRequestParseError);
  std::string userName;
  std::string password;
  if (!ChildText(login, kUserNameElement, userName) || !ChildText(login, kPasswordElement, password)) {
    return Fail(errorText, kRequestParseError);
  }

  std::string typeName;
  if (!ChildText(root, kRequestTypeElement, typeName)) return Fail(errorText, kRequestParseError);
  pugi::xml_node data = root.child(kDataElement);
  if (!data) return Fail(errorText, kRequestParseError);

  // The type word picks the field list. Each of its fields must be present, while data elements it
  // does not declare are ignored.
  ZtData message(typeName, true);
  for (const std::string& field : message.Type().FieldNames()) {
    if (!ChildText(data, field.c_str(), text)) return Fail(errorText, kRequestParseError);
    message.SetValue(field, text);
  }

  request.Message = std::move(message);
  request.UserName = std::move(userName);
  request.Password = std::move(password);
  return true;
}

// The append order is the element order on the wire; `true` selects CR LF line ends.
std::string WriteAdminAnswer(const ZtData& answer) {
  pugi::xml_document document;
  pugi::xml_node message = document.append_child(kMessageElement);
  AddTextElement(message, kTypeElement, std::string(zt::kResponse));
  AddTextElement(message, kResponseTypeElement, answer.TypeName());
  AddData(message, answer);
  return SaveDocument(document, true);
}

bool WriteAdminRequest(const ZtData& request, std::string_view userName, std::string_view password,
                       std::string& body) {
  body.clear();
  // Checked before any output because the values are passed to pugixml as C strings, which would
  // drop everything after a NUL without an error.
  auto holdsNul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (holdsNul(userName) || holdsNul(password)) return false;
  for (const std::string& value : request.Values()) {
    if (holdsNul(value)) return false;
  }

  pugi::xml_document document;
  pugi::xml_node message = document.append_child(kMessageElement);
  AddTextElement(message, kTypeElement, std::string(zt::kRequest));
  pugi::xml_node login = message.append_child(kLoginElement);
  AddTextElement(login, kUserNameElement, std::string(userName));
  AddTextElement(login, kPasswordElement, std::string(password));
  AddTextElement(message, kRequestTypeElement, request.TypeName());
  AddData(message, request);
  body = SaveDocument(document, false);
  return true;
}

ZtData ReadAdminAnswer(std::string_view body) {
  pugi::xml_document document;
  if (!LoadBody(body, document)) return MakeErrorAnswer(kInvalidAnswerError);
  pugi::xml_node root = document.document_element();

  std::string text;
  if (!ChildText(root, kTypeElement, text) || text != zt::kResponse) return MakeErrorAnswer(kAnswerTypeError);
  std::string typeName;
  if (!ChildText(root, kResponseTypeElement, typeName)) return MakeErrorAnswer(kInvalidAnswerError);

  ZtData answer(typeName, false);
  pugi::xml_node data = root.child(kDataElement);
  for (const std::string& field : answer.Type().FieldNames()) {
    // When `data` is missing, each lookup on the null node fails and the fields stay as
    // constructed.
    if (ChildText(data, field.c_str(), text)) answer.SetValue(field, text);
  }
  return answer;
}

ZtData MakeErrorAnswer(std::string_view text) {
  ZtData answer(zt::ERROR, false);
  answer.SetValue(zt::errorMessage, text);
  return answer;
}

}  // namespace ky
