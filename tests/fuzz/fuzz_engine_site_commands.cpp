// Every site and content-proxy command's body with arbitrary values in
// every field, on a site or an instance held in memory (its settings file in
// a fresh data folder): no input may crash it. A command that refuses its values (or fails as a whole) must
// have changed nothing: saving afterwards writes the file as it was. What a
// command accepted must survive a save and a reload: a site loaded from
// the saved file saves the same bytes (their order aside, see Settings).
//
// Input: the first byte picks the command (high bit clear: a site's, set:
// an instance's); the rest is split at 0xFF into the values of the
// request's fields, in declared order.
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
#include "engine/admin/ContentProxyAdminCommands.h"
#include "engine/admin/SiteAdminCommands.h"
#include "engine/content_proxy/ContentProxy.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "platform/SysUtils.h"

namespace {

constexpr const char* kSiteName = "fz";
constexpr const char* kSiteFile = "Ky - fz - 1.ini";
constexpr const char* kInstanceName = "fc";
constexpr const char* kInstanceFile = "Ky - fc - 1.ini";

// Commands that start listener threads or make RSA keys are left out: the
// first would bind ports, the second takes a second an input.
bool Skipped(std::string_view word) {
  for (std::string_view slow : {ky::zt::RESTART_RPROXY_SERVER, ky::zt::SET_ENCRYPTION_SETTINGS,
                                ky::zt::CREATE_CERTIFICATE, ky::zt::CREATE_CSR, ky::zt::RESTART_CPROXY_SERVER}) {
    if (word == slow) return true;
  }
  return false;
}

template <class Listener>
std::vector<ky::ListenerCommand<Listener>> Kept(const std::vector<ky::ListenerCommand<Listener>>& all) {
  std::vector<ky::ListenerCommand<Listener>> kept;
  for (const auto& command : all) {
    if (!Skipped(command.word)) kept.push_back(command);
  }
  return kept;
}

std::string Folder() {
  static const std::string folder = ky::fuzz::MakeDataFolder({
      {kInstanceFile,
       "[CProxyServerData]\nUserSetHTTPServerIP=127.0.0.1\nWebServerPort=9\nRunWebServerNextTime=0\n"
       "IPListMode=0\nIPList=127.0.0.1\nAuthType=1\n"},
      {kSiteFile,
       "[ServerData]\nUserSetHTTPServerIP=127.0.0.1\nRunWebServerNextTime=0\nRunSecureWebServerNextTime=0\n"
       "Servers=127.0.0.1:9/*50*4097*128*0*0\nSettings=No***0*TrustedCABundle.pem*0***0*0****\n"
       "[HTTPServerData-fz]\nDomain Count=2\nDomain0=*://a.test/x\nDomain1=*://Default\n"
       "[HTTPServerData]\nTargetServers=http://127.0.0.1:9/\n"},
  });
  return folder;
}

std::string FileBytes(const char* file) {
  std::ifstream in(Folder() + file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What the input runs on: a site or an instance, its file and commands.
template <class Listener>
struct Kind {
  const char* name;
  const char* file;
  std::vector<ky::ListenerCommand<Listener>> commands;

  std::shared_ptr<Listener> Load() const {
    auto listener = std::make_shared<Listener>(name);
    listener->Open();  // every listener is off in the file
    return listener;
  }
};

const Kind<ky::ReverseProxy>& Sites() {
  static const Kind<ky::ReverseProxy> kind{kSiteName, kSiteFile, Kept(ky::AllSiteCommands())};
  return kind;
}

const Kind<ky::ContentProxy>& Instances() {
  static const Kind<ky::ContentProxy> kind{kInstanceName, kInstanceFile, Kept(ky::AllContentProxyCommands())};
  return kind;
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

template <class Listener>
void Save(Listener& listener) {
  listener.SaveSettings();
  listener.SavePermissions();
}

template <class Listener>
void RunOne(const Kind<Listener>& kind, const uint8_t* data, size_t size) {
  static const std::string initial = (Folder(), FileBytes(kind.file));
  {
    // Every input starts from the same file.
    std::ofstream(Folder() + kind.file, std::ios::binary | std::ios::trunc) << initial;
    ky::FreeIniFiles();
  }
  const auto& command = kind.commands[(data[0] & 0x7f) % kind.commands.size()];
  ky::ZtData request(command.word, true);
  ky::ZtData answer(command.word, false);
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const std::string& field : request.Type().FieldNames()) {
    const size_t cut = rest.find('\xff');
    request.SetValue(field, rest.substr(0, cut));
    rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  }
  request.SetValue(ky::zt::serverName, kind.name);
  // A log file could be any path of the machine: no file log is opened.
  request.SetValue(ky::zt::fileLogsEnabled, "false");

  // The initial file as a listener saves it once loaded: the same every
  // input.
  static const std::string before = [&] {
    std::shared_ptr<Listener> fresh = kind.Load();
    Save(*fresh);
    return FileBytes(kind.file);
  }();
  std::shared_ptr<Listener> site = kind.Load();
  bool refused = false;
  try {
    command.run(site.get(), request, answer);
  } catch (const std::exception&) {
    refused = true;
  }
  Save(*site);
  const std::string after = FileBytes(kind.file);
  if (refused && after != before) {
    std::fprintf(stderr, "%s refused its values but changed the settings\n", command.word.data());
    ::abort();
  }
  // (Not closed: closing saves again, and every save is synced to disk.)
  site.reset();
  if (!refused) {
    ky::FreeIniFiles();
    std::shared_ptr<Listener> reloaded = kind.Load();
    Save(*reloaded);
    if (Settings(FileBytes(kind.file)) != Settings(after)) {
      std::fprintf(stderr, "%s: what it stored does not survive a reload\n", command.word.data());
      ::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 0x80) != 0) {
    RunOne(Instances(), data, size);
  } else {
    RunOne(Sites(), data, size);
  }
  return 0;
}
