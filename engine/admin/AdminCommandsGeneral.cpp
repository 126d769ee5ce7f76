// INITIALIZE, CHECK_CONNECTION, remote folder browsing and the engine-wide
// outgoing proxy.
#include <sys/stat.h>

#include "common/FileRoutines.h"
#include "common/KyConstants.h"
#include "common/StringList.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminServer.h"
#include "engine/service/ServerContainer.h"
#include "platform/NumericAddress.h"
#include "platform/SysUtils.h"

namespace ky {

// Answers the engine-wide requests and supplies the checks that other command handlers rely on:
// IsAdminPort for port texts, IsStorableText for texts bound for a settings file, and ContainerOf
// for reaching the server container. The handlers collect their values from the container, the
// AdminServer or the file system and write them to the answer. ContainerOf throws when there is no
// container, so the handlers that use it end there, while the connection check and folder browsing
// work without one.
bool IsAdminPort(std::string_view text) {
  std::optional<int32_t> port = TryStrToInt(text);
  // Decimal digits only: no sign, no hex prefix.
  if (!port || text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // "1" and "65535" are the outermost ports accepted; "0" and "65536" are refused.
  return *port >= 1 && *port <= 65535;
}

// Three single-character searches: each is one memchr over a field that may
// hold megabytes, where a search for any of a set tests character by character.
bool IsStorableText(std::string_view text) {
  // An empty text passes, as none of the three characters is found in it; "a\r\nb" fails at the
  // first search and "a\nb" at the second.
  return text.find('\r') == std::string_view::npos && text.find('\n') == std::string_view::npos &&
         text.find('\0') == std::string_view::npos;
}

// Gives a reference, so callers need no null test of their own; the exception leaves the handler
// before it has used the container.
serverContainer& ContainerOf(AdminServer& server) {
  serverContainer* container = server.Container();
  if (container == nullptr) throw AdminCommandFailure("the engine has no server container");
  return *container;
}

namespace {

void Initialize(AdminServer& server, const ZtData&, ZtData& answer) {
  serverContainer& container = ContainerOf(server);
  answer.SetValue(zt::rproxyServerNameList, container.Listeners().Sites().Names().CommaText());
  answer.SetValue(zt::cproxyServerNameList, container.Listeners().ContentProxies().Names().CommaText());
  answer.SetValue(zt::engineVersion, kProductVersion);
  answer.SetValue(zt::adminServerIP, server.HttpAddress());
  answer.SetValue(zt::adminServerPort, server.HttpPort());
  answer.SetValue(zt::adminServerSecurePort, server.HttpsPort());
  answer.SetValue(zt::IPStatusString, server.IPStatusString());
}

void CheckConnection(AdminServer&, const ZtData&, ZtData& answer) { answer.SetValue(zt::result, zt::kTrue); }

// Folder browsing starts at "/"; the path always ends with "/".
std::string FolderPath(std::string path) {
  // An empty path becomes "/" and "/tmp" becomes "/tmp/"; a path that already ends in "/" stays as
  // it is.
  EnsureTrailingPathDelimiter(path);
  return path;
}

void GetFolderList(AdminServer&, const ZtData& request, ZtData& answer) {
  const std::string folder = FolderPath(request.GetValue(zt::path));
  const bool withFiles = TextToBool(request.GetValue(zt::selectFile));
  TStringList folders;
  TStringList files;
  bool ok = false;
  // Success comes back through ok, which starts as false. Both lists are answered in either case,
  // so result is what tells a failed listing from an empty folder.
  ListFolder(folder, folders, files, withFiles, ok);
  answer.SetValue(zt::result, BoolText(ok));
  answer.SetValue(zt::pathList, folders.CommaText());
  answer.SetValue(zt::fileList, files.CommaText());
}

void GetFolderListNoDefault(AdminServer&, const ZtData& request, ZtData& answer) {
  struct stat st{};
  const std::string path = request.GetValue(zt::path);
  // An empty path is "false" here, where GetFolderList would turn it into "/". The order matters:
  // st is looked at only after stat has succeeded. stat follows symbolic links, so a link to a
  // folder counts as a folder.
  const bool folder = !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  answer.SetValue(zt::result, BoolText(folder));
}

void GetHttpClientProxyData(AdminServer& server, const ZtData&, ZtData& answer) {
  bool use = false;
  std::string address, port, userName, password;
  ContainerOf(server).GetProxyChain(use, address, port, userName, password);
  answer.SetValue(zt::proxyEnabled, BoolText(use));
  answer.SetValue(zt::ip, address);
  answer.SetValue(zt::port, port);
  answer.SetValue(zt::username, userName);
  answer.SetValue(zt::password, password);
}

void SetHttpClientProxyData(AdminServer& server, const ZtData& request, ZtData& answer) {
  serverContainer& container = ContainerOf(server);
  const bool use = TextToBool(request.GetValue(zt::proxyEnabled));
  const std::string address = request.GetValue(zt::ip);
  const std::string port = request.GetValue(zt::port);
  // The proxy in use needs a numeric address and a port; one that is off
  // may be kept half filled in, but what is there must be valid.
  bool valid = use ? IsNumericAddress(address, AddressFamilies::kIPv4) && IsAdminPort(port)
                   : (address.empty() || IsNumericAddress(address, AddressFamilies::kIPv4)) && (port.empty() || IsAdminPort(port));
  // The && keeps invalid values away from SetProxyChain, and its own false becomes the result as
  // well. With the proxy off, an empty address with port "8080" gets this far, but port "70000"
  // does not.
  valid = valid && container.SetProxyChain(use, address, port, request.GetValue(zt::username),
                                           request.GetValue(zt::password));
  answer.SetValue(zt::result, BoolText(valid));
}

constexpr AdminCommand kGeneralAdminCommands[] = {
    {zt::INITIALIZE, Initialize, OwnFiles::kKept},
    {zt::CHECK_CONNECTION, CheckConnection, OwnFiles::kKept},
    {zt::GET_FOLDER_LIST, GetFolderList, OwnFiles::kKept},
    {zt::GET_FOLDER_LIST_NO_DEFAULT, GetFolderListNoDefault, OwnFiles::kKept},
    {zt::GET_HTTP_CLIENT_PROXY_DATA, GetHttpClientProxyData, OwnFiles::kKept},
    {zt::SET_HTTP_CLIENT_PROXY_DATA, SetHttpClientProxyData, OwnFiles::kKept},
};

}  // namespace

// The span views a constexpr array of static storage, so it may be kept after the return.
std::span<const AdminCommand> GeneralAdminCommands() { return kGeneralAdminCommands; }

}  // namespace ky
