#include "engine/content_proxy/ContentProxy.h"

#include <cstdio>
#include <exception>

#include "common/KyConstants.h"
#include "common/SettingGroups.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/core/IniFileCache.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kConnectionsKey = "WebServerConnections65";

int64_t ReadNumber(const TMemIniFile& ini, std::string_view key, int64_t fallback) {
  return StrToInt64Def(ini.ReadString(kCProxyServerDataSection, key, ""), fallback);
}

std::string StampText() { return FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()); }

}  // namespace

ContentProxy::ContentProxy(std::string name)
    : name_(std::move(name)), permissions_(std::make_unique<ContentProxyPermissions>(name_)) {}

ContentProxy::~ContentProxy() {
  // The listener ends before the configuration it reads goes.
  Stop();
}

void ContentProxy::LoadSettings() {
  ContentListenerSettings loaded;
  bool run = true;
  try {
    IniFileHandle ini(name_, "1");
    if (ini.get() != nullptr) {
      loaded.ListenAddress = ini->ReadString(kCProxyServerDataSection, kUserSetHTTPServerIPKey, "0.0.0.0");
      loaded.Port = static_cast<uint16_t>(ReadCheckedNumber(*ini, kCProxyServerDataSection, kContentProxyListenerPortFields[0]));
      loaded.ClientLimit = static_cast<int32_t>(ReadNumber(*ini, kConnectionsKey, 1000));
      loaded.AdminEmail = ini->ReadString(kCProxyServerDataSection, "AdminEmailAddress", "No webmaster email specified");
      loaded.ClientsPerThread = static_cast<int32_t>(ReadNumber(*ini, "ClientsPerThread", 512));
      loaded.MaxThreadsPooled = static_cast<int32_t>(ReadNumber(*ini, "MaxThreadsPooled", 64));
      run = ReadNumber(*ini, kRunWebServerNextTimeKey, 1) != 0;
    }
  } catch (const std::exception&) {
    // What was read so far is kept.
  }
  std::lock_guard lock(lock_);
  settings_ = loaded;
  runNextTime_ = run;
}

void ContentProxy::SaveSettings() {
  const ContentListenerSettings s = GetListenerSettings();
  try {
    IniFileHandle ini(name_, "1");
    if (ini.get() == nullptr) return;
    const std::string_view section = kCProxyServerDataSection;
    ini->WriteString(section, kUserSetHTTPServerIPKey, s.ListenAddress);
    ini->WriteString(section, kWebServerPortKey, IntToStr(s.Port));
    ini->WriteString(section, kConnectionsKey, IntToStr(static_cast<int64_t>(static_cast<uint32_t>(s.ClientLimit))));
    ini->WriteString(section, kRunWebServerNextTimeKey, runNextTime_ ? "1" : "0");
    ini->WriteString(section, "AdminEmailAddress", s.AdminEmail);
    ini->WriteInteger(section, "ClientsPerThread", s.ClientsPerThread);
    ini->WriteInteger(section, "MaxThreadsPooled", s.MaxThreadsPooled);
    ini->UpdateFile();
  } catch (const std::exception&) {
  }
}

void ContentProxy::Open() {
  clientCount_ = 0;
  LoadSettings();
  permissions_->LoadAll();
  if (runNextTime_) Restart();
}

void ContentProxy::Close() {
  runNextTime_ = IsRunning();
  try {
    Stop();
  } catch (const std::exception&) {
  }
  permissions_->Close();
  SaveSettings();
}

bool ContentProxy::IsRunning() const { return listener_ != nullptr && listener_->Running(); }

HandleId ContentProxy::ListenerThreadId() const { return listener_ ? listener_->ThreadId() : 0; }

void ContentProxy::SetTraffic(uint64_t uploadBytes, uint64_t downloadBytes) {
  upload_ = uploadBytes;
  download_ = downloadBytes;
}

void ContentProxy::Start() {
  if (IsRunning()) return;
  listener_.reset();
  auto thread = std::make_unique<ContentProxyThread>(*this);
  startTime_ = Now();
  thread->Start();
  if (!thread->WaitStarted()) {
    // The thread ends by itself; the instance reports not running.
    if (permissions_->GetAccessLog().GetHTTPLogMode() == 1) {
      permissions_->Log("! HTTP content proxy server cannot start. Possible reason: the listening port is already "
                        "used by some other program/contentProxy!",
                        "*://Default");
    }
    std::fprintf(stderr, "! HTTP content proxy server cannot start (instance %s)\n", name_.c_str());
    return;
  }
  if (permissions_->GetAccessLog().GetHTTPLogMode() == 1)
    permissions_->Log("! HTTP content proxy server started (" + StampText() + ")", "*://Default");
  std::fprintf(stderr, "! HTTP content proxy server started (instance %s, port %s)\n", name_.c_str(),
               thread->BoundPort().c_str());
  listener_ = std::move(thread);
}

void ContentProxy::Stop() {
  if (listener_ == nullptr) return;
  listener_->Terminate();
  listener_->WaitFor();
  listener_.reset();
  if (permissions_->GetAccessLog().GetHTTPLogMode() == 1)
    permissions_->GetAccessLog().AddScreenLine("! HTTP server stopped (" + StampText() + ")");
  clientCount_ = 0;
}

void ContentProxy::Restart() {
  Stop();
  Start();
}

ContentListenerSettings ContentProxy::GetListenerSettings() const {
  std::lock_guard lock(lock_);
  return settings_;
}

void ContentProxy::SetListenerSettings(const ContentListenerSettings& settings) {
  std::lock_guard lock(lock_);
  settings_ = settings;
}

std::string ContentProxy::BoundPort() const { return IsRunning() ? listener_->BoundPort() : std::string(); }

}  // namespace ky
