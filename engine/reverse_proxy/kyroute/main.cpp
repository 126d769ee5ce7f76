// kyroute: loads a site's configuration from a data folder and prints the
// URL rule a request URL is governed by and the back-end server a request
// for it would get.
//
//   kyroute --data-dir DIR --site NAME [--sticky ID] [--tried KEY]... URL
//
// --sticky gives the server id a client's KyDomain cookie would carry;
// --tried names a server key that already failed for the request (may be
// repeated). The draw among several servers is random, as in the engine.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/StringList.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/ProgramFolder.h"
#include "platform/SysUtils.h"

namespace {

int Usage() {
  std::fputs("usage: kyroute --data-dir DIR --site NAME [--sticky ID] [--tried KEY]... URL\n", stderr);
  return 2;
}

// The scheme a client or the engine would use for the chosen server.
std::string_view WireScheme(std::string_view scheme) {
  return (ky::SameText(scheme, "ssl") || ky::SameText(scheme, "rdssl")) ? "https" : "http";
}

void PrintChoice(const ky::BackEndChoice& choice) {
  if (choice.Host.empty()) {
    std::printf("server: none\n");
    return;
  }
  const std::string target =
      std::string(WireScheme(choice.Scheme)) + "://" + choice.Host + ":" + choice.Port + choice.Path;
  const std::string id =
      ky::MakeServerId(ky::MakeServerKey(choice.Scheme + "://", choice.Host, choice.Port, choice.Path));
  if (choice.Redirect) {
    std::printf("server: redirect %s %s%s\n", choice.RedirectCode.c_str(), target.c_str(),
                choice.Relative ? " (path from the request)" : "");
  } else {
    std::printf("server: %s\n", target.c_str());
  }
  std::printf("server id: %s\n", id.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dataDir;
  std::string site;
  std::string url;
  std::string sticky;
  std::vector<std::string> tried;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (arg == "--site" && i + 1 < argc) {
      site = argv[++i];
    } else if (arg == "--sticky" && i + 1 < argc) {
      sticky = argv[++i];
    } else if (arg == "--tried" && i + 1 < argc) {
      tried.push_back(ky::LowerCase(argv[++i]));  // the choice compares tried keys in lower case
    } else if (arg == "--help" || arg == "-h") {
      return Usage();
    } else if (url.empty() && !arg.starts_with("--")) {
      url = arg;
    } else {
      return Usage();
    }
  }
  if (dataDir.empty() || site.empty() || url.empty()) return Usage();
  struct stat info {};
  if (::stat(dataDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "kyroute: %s is not a folder\n", dataDir.c_str());
    return 2;
  }

  ky::SetProgramFolder(dataDir);
  ky::ReverseProxyPermissions permissions(site);
  permissions.LoadAll();

  std::string matched;
  const auto rule = permissions.FindURLRule(url, true, &matched, false);
  if (rule == nullptr) {
    std::printf("rule: none\n");
    return 1;
  }
  std::printf("rule: %s\n", matched.c_str());
  std::printf("target servers: %s\n", ky::ToCommaText(rule->GetTargetServers()).c_str());
  std::printf("redirect servers: %s\n", ky::ToCommaText(rule->GetTargetRedirServers()).c_str());
  std::printf("authentication type: %d\n", rule->GetAuthType());

  ky::BackEndChoice choice;  // scheme "http", no host, port "80": as a connection starts
  if (sticky.empty()) {
    permissions.ChooseBackEnd(*rule, tried, choice);
  } else {
    permissions.ChooseBackEndById(*rule, tried, sticky, choice);
  }
  PrintChoice(choice);
  return 0;
}
