// List fields of administration messages (server lists, redirect lists,
// cache rows, user names): the value crosses the wire in both directions
// unchanged, and the comma text and "*" records it holds parse whatever
// the bytes are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/AdminXml.h"
#include "common/RecordTexts.h"
#include "common/StringList.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// What a value reads as after a trip through a document: XML carries no NUL,
// and text of XML white space alone reads as empty.
std::string AfterWire(std::string_view value) {
  std::string text(value.substr(0, value.find('\0')));
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) text.clear();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string value = AfterWire(input);

  // Engine to administration program.
  ky::ZtData answer(ky::zt::GET_SERVERS_DATA, false);
  answer.SetValue(ky::zt::serversData, input);
  const ky::ZtData read = ky::ReadAdminAnswer(ky::WriteAdminAnswer(answer));
  Check(read.GetValue(ky::zt::serversData) == value);

  // Administration program to engine.
  ky::ZtData request(ky::zt::SET_REDIRECT_SERVERS_DATA, true);
  request.SetValue(ky::zt::serverName, "site");
  request.SetValue(ky::zt::redirectServersData, value);
  std::string body;
  Check(ky::WriteAdminRequest(request, "", "", body));
  ky::AdminRequest received;
  std::string error;
  Check(ky::ReadAdminRequest(body, received, error));
  Check(received.Message.GetValue(ky::zt::redirectServersData) == value);

  const std::vector<std::string> items = ky::FromCommaText(value);
  Check(ky::FromCommaText(ky::ToCommaText(items)) == items);
  for (const std::string& item : items) {
    const ky::ServerLine server = ky::ParseServerLine(item);
    Check(!server.Path.empty() && server.Path[0] == '/');
    const ky::RedirectServerLine redirect = ky::ParseRedirectServerLine(item);
    Check(!redirect.Path.empty() && redirect.Path[0] == '/' && !redirect.Port.empty());
    // Cache rows are comma texts inside comma text.
    const std::vector<std::string> row = ky::FromCommaText(item);
    Check(ky::FromCommaText(ky::ToCommaText(row)) == row);
  }
  return 0;
}
