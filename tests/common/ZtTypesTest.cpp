/*
 * Checks the table of request and answer types and the ZtData records built on it. The table is
 * compared in both directions with a fixture file, then tested for its own rules: names unique
 * without regard to case, one shared empty type for unknown names, and type objects that stay in
 * place as the list grows. The ZtData tests show how a record finds its type by name and by the
 * request flag, and then its values by the position of their fields.
 */
#include "common/ZtTypes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace ky {
namespace {

using FieldLists = std::map<std::string, std::vector<std::string>>;

// Field lists by type name, kept apart because a request and its answer share one name.
struct Vocabulary {
  FieldLists requests;
  FieldLists answers;
};

// The independent list of types in tests/common/fixtures.
Vocabulary LoadFixture() {
  std::ifstream file(std::string(KY_SOURCE_DIR) + "/tests/common/fixtures/admin_vocabulary.txt");
  EXPECT_TRUE(file.good());
  Vocabulary vocabulary;
  // Points at the map that the last section header selected, and is null until a header has been
  // read.
  FieldLists* section = nullptr;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "[request]") {
      section = &vocabulary.requests;
      continue;
    }
    if (line == "[answer]") {
      section = &vocabulary.answers;
      continue;
    }
    EXPECT_NE(section, nullptr) << line;
    // The expectation above only records the failure and goes on, so the null pointer has to be
    // skipped here.
    if (section == nullptr) continue;
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::vector<std::string> fields;
    // Fields keep the order of the line, since the later comparison of vectors depends on it.
    for (std::string field; words >> field;) fields.push_back(field);
    // emplace leaves an existing entry alone and returns false, which reveals a name listed twice.
    EXPECT_TRUE(section->emplace(name, fields).second) << "listed twice: " << name;
  }
  return vocabulary;
}

// Turns the registered types into the same shape as the fixture. The map would silently swallow a
// name registered twice, so each insertion is checked.
FieldLists Registered(const std::deque<ZtType>& types) {
  FieldLists lists;
  for (const ZtType& type : types) {
    EXPECT_TRUE(lists.emplace(type.Name(), type.FieldNames()).second) << "registered twice: " << type.Name();
  }
  return lists;
}

// The first loop finds types that are missing or have other fields, or the same fields in another
// order. The second finds types that the fixture does not know.
void ExpectSameLists(const FieldLists& fixture, const FieldLists& registered, const char* kind) {
  for (const auto& [name, fields] : fixture) {
    auto found = registered.find(name);
    if (found == registered.end()) {
      ADD_FAILURE() << kind << " type missing from the table: " << name;
      // Going on here keeps the end iterator from being dereferenced and still reports the
      // remaining types.
      continue;
    }
    EXPECT_EQ(found->second, fields) << kind << " fields of " << name;
  }
  for (const auto& [name, fields] : registered) {
    EXPECT_TRUE(fixture.count(name)) << kind << " type not in the fixture: " << name;
  }
}

TEST(ZtTypeList, TableMatchesTheFixtureList) {
  Vocabulary fixture = LoadFixture();
  ExpectSameLists(fixture.requests, Registered(TheTypeList().RequestTypes()), "request");
  ExpectSameLists(fixture.answers, Registered(TheTypeList().AnswerTypes()), "answer");
}

TEST(ZtTypeList, EveryCommandHasBothTypesButTheUserCountOfContentProxies) {
  const ZtTypeList& list = TheTypeList();
  // A command added to the table or removed from it needs this number changed along with the
  // fixture.
  EXPECT_EQ(list.RequestTypes().size(), 128u);
  for (const ZtType& request : list.RequestTypes()) {
    for (char c : request.Name()) EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_') << request.Name();
    // A failed look-up returns the empty type rather than an error, so an empty name means not
    // found.
    bool hasAnswer = !list.FindAnswerType(request.Name()).Name().empty();
    EXPECT_EQ(hasAnswer, request.Name() != zt::GET_CPROXY_USER_COUNT) << request.Name();
  }
  // The answer list holds exactly the commands' answers plus ERROR and WARNING_TYPE.
  for (const ZtType& answer : list.AnswerTypes()) {
    bool isCommand = !list.FindRequestType(answer.Name()).Name().empty();
    EXPECT_TRUE(isCommand || answer.Name() == zt::ERROR || answer.Name() == zt::WARNING_TYPE) << answer.Name();
  }
  EXPECT_EQ(list.FindAnswerType("ERROR").FieldNames(), std::vector<std::string>{"errorMessage"});
  EXPECT_EQ(list.FindAnswerType("WARNING_TYPE").FieldNames(), std::vector<std::string>{"warningMessage"});
}

// Look-ups stop at the first match without regard to case, so a second name
// or field differing only in case would be unreachable.
TEST(ZtTypeList, NamesAndFieldsAreUniqueWithoutRegardToCase) {
  // Pointers, so that the two lists are not copied.
  for (const std::deque<ZtType>* types : {&TheTypeList().RequestTypes(), &TheTypeList().AnswerTypes()}) {
    std::set<std::string> names;
    for (const ZtType& type : *types) {
      EXPECT_TRUE(names.insert(UpperCase(type.Name())).second) << type.Name();
      // Starts afresh for each type, as different types may share field names.
      std::set<std::string> fields;
      for (const std::string& field : type.FieldNames()) {
        EXPECT_TRUE(fields.insert(UpperCase(field)).second) << type.Name() << " " << field;
      }
    }
  }
}

TEST(ZtTypeList, LookUpIgnoresCaseAndGivesTheRegisteredForm) {
  const ZtTypeList& list = TheTypeList();
  for (const char* spelling : {"INITIALIZE", "initialize", "Initialize", "iNiTiAlIzE"}) {
    const ZtType& request = list.FindRequestType(spelling);
    EXPECT_EQ(request.Name(), "INITIALIZE") << spelling;
    // Equal addresses show that the spellings reach one object, not equal copies.
    EXPECT_EQ(&request, &list.FindRequestType("INITIALIZE"));
    EXPECT_EQ(list.FindAnswerType(spelling).Name(), "INITIALIZE") << spelling;
  }
  // One name, two types with their own fields.
  EXPECT_EQ(list.FindRequestType("get_folder_list").FieldNames(), (std::vector<std::string>{"path", "selectFile"}));
  EXPECT_EQ(list.FindAnswerType("get_folder_list").FieldNames(),
            (std::vector<std::string>{"result", "pathList", "fileList"}));
}

TEST(ZtTypeList, UnknownNamesGiveTheSharedEmptyType) {
  const ZtTypeList& list = TheTypeList();
  // The trailing blank in "INITIALIZE " is not trimmed, and ERROR exists only as an answer.
  for (const char* name : {"", "NO_SUCH_COMMAND", "INITIALIZE ", "ERROR"}) {
    const ZtType& type = list.FindRequestType(name);
    EXPECT_EQ(&type, &ZtTypeList::EmptyType()) << name;
    EXPECT_EQ(type.Name(), "");
    EXPECT_EQ(type.FieldCount(), 0);
  }
  // The one command without an answer type.
  EXPECT_EQ(&list.FindAnswerType("GET_CPROXY_USER_COUNT"), &ZtTypeList::EmptyType());
  EXPECT_EQ(&list.FindAnswerType("Error"), &list.FindAnswerType("ERROR"));
}

TEST(ZtTypeList, AddedTypesKeepTheirAddresses) {
  // A list of its own, so the extra types do not reach the shared one that the other tests count.
  ZtTypeList list;
  const ZtType* first = &list.FindRequestType("INITIALIZE");
  // Enough additions to make a vector reallocate and move its elements. References handed out by
  // look-ups must survive this.
  for (int i = 0; i < 1000; ++i) list.AddRequestType("EXTRA_" + std::to_string(i), {"a", "b"});
  EXPECT_EQ(first, &list.FindRequestType("INITIALIZE"));
  EXPECT_EQ(list.FindRequestType("extra_999").FieldCount(), 2);
}

TEST(ZtData, FieldsByNameWithoutRegardToCase) {
  ZtData request("SET_RPROXY_SERVER_OPTIONS", true);
  EXPECT_EQ(request.TypeName(), "SET_RPROXY_SERVER_OPTIONS");
  // ASSERT rather than EXPECT, because the code below indexes into the values.
  ASSERT_EQ(request.Values().size(), 17u);
  for (const std::string& value : request.Values()) EXPECT_EQ(value, "");

  request.SetValue("SERVERNAME", "site");
  request.SetValue("urltranslate", "true");
  EXPECT_EQ(request.GetValue("serverName"), "site");
  EXPECT_EQ(request.GetValue(zt::URLTranslate), "true");
  // Values stand in the order of the declared fields, and serverName is the first.
  EXPECT_EQ(request.Values()[0], "site");

  // Undeclared fields: "notFound" on reading, nothing on writing.
  request.SetValue("result", "true");
  EXPECT_EQ(request.GetValue("result"), "notFound");
  EXPECT_FALSE(request.HasField("result"));
  EXPECT_TRUE(request.HasField("ServerName"));
  for (size_t i = 1; i < request.Values().size(); ++i) {
    // Index 7 holds the "true" written through urltranslate. The other values must still be empty,
    // which shows that the write to the undeclared field did not land elsewhere.
    if (i != 7) {
      EXPECT_EQ(request.Values()[i], "") << i;
    }
  }
}

TEST(ZtData, RequestOrAnswerDecidesTheList) {
  ZtData request("GET_PRESERVE_PATH", true);
  ZtData answer("GET_PRESERVE_PATH", false);
  EXPECT_TRUE(request.HasField("URL"));
  EXPECT_FALSE(answer.HasField("URL"));
  EXPECT_TRUE(answer.HasField("preservePath"));
  // A declared field not yet set reads as empty, an undeclared one as "notFound", so a caller can
  // tell the two apart.
  EXPECT_EQ(answer.GetValue("result"), "");
  EXPECT_EQ(request.GetValue("result"), "notFound");
}

TEST(ZtData, TypesWithoutFieldsAndUnknownTypes) {
  // The record reports the registered spelling, not the one it was given.
  ZtData noFields("check_connection", true);
  EXPECT_EQ(noFields.TypeName(), "CHECK_CONNECTION");
  EXPECT_TRUE(noFields.Values().empty());
  EXPECT_EQ(noFields.GetValue("serverName"), "notFound");

  ZtData unknown("NOT_A_COMMAND", true);
  EXPECT_EQ(unknown.TypeName(), "");
  // Writing to an unknown type is dropped without an error.
  unknown.SetValue("serverName", "x");
  EXPECT_EQ(unknown.GetValue("serverName"), "notFound");

  ZtData empty;
  EXPECT_EQ(&empty.Type(), &ZtTypeList::EmptyType());
}

// Only the word true counts, in any case. Blanks are not trimmed, and "1" or "yes" is false.
TEST(ZtData, BooleanValues) {
  struct Case {
    const char* text;
    bool value;
  };
  for (const Case& c : {Case{"true", true}, Case{"TRUE", true}, Case{"True", true}, Case{"false", false},
                        Case{"", false}, Case{"1", false}, Case{"yes", false}, Case{" true", false},
                        Case{"true ", false}}) {
    EXPECT_EQ(TextToBool(c.text), c.value) << c.text;
  }
  EXPECT_EQ(BoolText(true), "true");
  EXPECT_EQ(BoolText(false), "false");
}

}  // namespace
}  // namespace ky
