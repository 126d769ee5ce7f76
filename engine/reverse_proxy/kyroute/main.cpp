// kyroute: loads a site's configuration from a data folder and prints the
// URL rule that a request URL would be governed by.
//
//   kyroute --data-dir DIR --site NAME URL
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "common/StringList.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/ProgramFolder.h"

namespace {

int Usage() {
  std::fputs("usage: kyroute --data-dir DIR --site NAME URL\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dataDir;
  std::string site;
  std::string url;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (arg == "--site" && i + 1 < argc) {
      site = argv[++i];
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
  // The server pool answers this once it joins the site configuration.
  std::printf("server choice: not available\n");
  return 0;
}
