// Every site command's body with arbitrary values in every field, on a site
// held in memory (its settings file in a fresh data folder): no input may
// crash it. A command that refuses its values (or fails as a whole) must
// have changed nothing: saving afterwards writes the file as it was. What a
// command accepted must survive a save and a reload: a site loaded from
// the saved file saves the same bytes (their order aside, see Settings).
//
// Input: the first byte picks the command; the rest is split at 0xFF into
// the values of the request's fields, in declared order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EngineFuzzSupport.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/SiteAdminCommands.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "platform/SysUtils.h"

namespace {

constexpr const char* kSiteName = "fz";
constexpr const char* kSiteFile = "Ky - fz - 1.ini";

// Commands that start listener threads or make RSA keys are left out: the
// first would bind ports, the second takes a second an input.
bool Skipped(std::string_view word) {
  for (std::string_view slow : {ky::zt::RESTART_RPROXY_SERVER, ky::zt::SET_ENCRYPTION_SETTINGS,
                                ky::zt::CREATE_CERTIFICATE, ky::zt::CREATE_CSR}) {
    if (word == slow) return true;
  }
  return false;
}

const std::vector<ky::SiteCommand>& Commands() {
  static const std::vector<ky::SiteCommand> commands = [] {
    std::vector<ky::SiteCommand> kept;
    for (const ky::SiteCommand& command : ky::AllSiteCommands()) {
      if (!Skipped(command.word)) kept.push_back(command);
    }
    return kept;
  }();
  return commands;
}

std::string Folder() {
  static const std::string folder = ky::fuzz::MakeDataFolder({
      {kSiteFile,
       "[ServerData]\nUserSetHTTPServerIP=127.0.0.1\nRunWebServerNextTime=0\nRunSecureWebServerNextTime=0\n"
       "Servers=127.0.0.1:9/*50*4097*128*0*0\nSettings=No***0*TrustedCABundle.pem*0***0*0****\n"
       "[HTTPServerData-fz]\nDomain Count=2\nDomain0=*://a.test/x\nDomain1=*://Default\n"
       "[HTTPServerData]\nTargetServers=http://127.0.0.1:9/\n"},
  });
  return folder;
}

std::string FileBytes() {
  std::ifstream in(Folder() + kSiteFile, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::shared_ptr<ky::ReverseProxy> LoadSite() {
  auto site = std::make_shared<ky::ReverseProxy>(kSiteName);
  site->Open();  // both listeners are off in the file
  return site;
}

// The file's settings without their order: each section's lines sorted,
// and the rule list's "Domain<n>=" lines without their numbers. Keys may
// move when a list is saved again, and a rule added after the default rule
// is listed after it until the site loads again, which puts the default
// rule last; no value may differ.
std::string Settings(const std::string& file) {
  std::map<std::string, std::vector<std::string>> sections;
  std::string section;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      section = line;
      continue;
    }
    const size_t equals = line.find('=');
    if (line.rfind("Domain", 0) == 0 && equals != std::string::npos && equals > 6 &&
        line.find_first_not_of("0123456789", 6) == equals) {
      line = "Domain=" + line.substr(equals + 1);
    }
    sections[section].push_back(line);
  }
  std::string out;
  for (auto& [name, lines] : sections) {
    std::sort(lines.begin(), lines.end());
    out += name + "\n";
    for (const std::string& line : lines) out += line + "\n";
  }
  return out;
}

void Save(ky::ReverseProxy& site) {
  site.SaveSettings();
  site.SavePermissions();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string initial = (Folder(), FileBytes());
  {
    // Every input starts from the same file.
    std::ofstream(Folder() + kSiteFile, std::ios::binary | std::ios::trunc) << initial;
    ky::FreeIniFiles();
  }
  const ky::SiteCommand& command = Commands()[data[0] % Commands().size()];
  ky::ZtData request(command.word, true);
  ky::ZtData answer(command.word, false);
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const std::string& field : request.Type().FieldNames()) {
    const size_t cut = rest.find('\xff');
    request.SetValue(field, rest.substr(0, cut));
    rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  }
  request.SetValue(ky::zt::serverName, kSiteName);
  // A log file could be any path of the machine: no file log is opened.
  request.SetValue(ky::zt::fileLogsEnabled, "false");

  // The initial file as a site saves it once loaded: the same every input.
  static const std::string before = [] {
    std::shared_ptr<ky::ReverseProxy> fresh = LoadSite();
    Save(*fresh);
    return FileBytes();
  }();
  std::shared_ptr<ky::ReverseProxy> site = LoadSite();
  bool refused = false;
  try {
    command.run(site.get(), request, answer);
  } catch (const std::exception&) {
    refused = true;
  }
  Save(*site);
  const std::string after = FileBytes();
  if (refused && after != before) {
    std::fprintf(stderr, "%s refused its values but changed the settings\n", command.word.data());
    ::abort();
  }
  // (Not closed: closing saves again, and every save is synced to disk.)
  site.reset();
  if (!refused) {
    ky::FreeIniFiles();
    std::shared_ptr<ky::ReverseProxy> reloaded = LoadSite();
    Save(*reloaded);
    if (Settings(FileBytes()) != Settings(after)) {
      std::fprintf(stderr, "%s: what it stored does not survive a reload\n", command.word.data());
      ::abort();
    }
  }
  return 0;
}
