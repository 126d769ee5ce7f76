#include "engine/reverse_proxy/ReverseProxy.h"

#include <cstdio>
#include <exception>

#include "common/KyConstants.h"
#include "common/RecordTexts.h"
#include "common/SettingGroups.h"
#include "engine/core/IniFileCache.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kEncryptionSection = "EncryptionSettings";

// The listener's ports are checked by their rows (SettingGroups.h).
uint16_t ReadPort(const TMemIniFile& ini, const IniSetting<ListenerPorts>& row) {
  return static_cast<uint16_t>(ReadCheckedNumber(ini, kServerDataSection, row));
}

int32_t ReadNumber(const TMemIniFile& ini, std::string_view section, std::string_view key, int32_t fallback) {
  return static_cast<int32_t>(StrToInt64Def(ini.ReadString(section, key, ""), fallback));
}

bool ReadSwitch(const TMemIniFile& ini, std::string_view section, std::string_view key, bool fallback) {
  return StrToInt64Def(ini.ReadString(section, key, ""), fallback ? 1 : 0) != 0;
}

}  // namespace

ReverseProxy::ReverseProxy(std::string name)
    : name_(std::move(name)), permissions_(std::make_unique<ReverseProxyPermissions>(name_)) {}

ReverseProxy::~ReverseProxy() {
  // The listeners end before the configuration they read goes.
  Stop(0);
  Stop(1);
}

void ReverseProxy::LoadSettings() {
  SiteListenerSettings loaded;
  bool runHttp = true, runHttps = true;
  {
    std::lock_guard lock(lock_);
    loaded = settings_;
  }
  try {
    IniFileHandle ini(name_, "1");
    if (ini.get() != nullptr) {
      const std::string_view data = kServerDataSection;
      loaded.ListenAddress = ini->ReadString(data, kUserSetHTTPServerIPKey, "0.0.0.0");
      loaded.HttpPort = ReadPort(*ini, kSiteListenerPortFields[0]);
      loaded.ClientLimit = ReadNumber(*ini, data, kWebServerConnectionsKey, 1000);
      loaded.AdminEmail = ini->ReadString(data, "AdminEmailAddress", "No webmaster email specified");
      loaded.ClientsPerThread = ReadNumber(*ini, data, "ClientsPerThread", 512);
      loaded.MaxThreadsPooled = ReadNumber(*ini, data, "MaxThreadsPooled", 64);
      runHttp = ReadSwitch(*ini, data, kRunWebServerNextTimeKey, true);
      runHttps = ReadSwitch(*ini, data, "RunSecureWebServerNextTime", true);
      loaded.HttpsPort = ReadPort(*ini, kSiteListenerPortFields[1]);
      EncryptionSettings& tls = loaded.Encryption;
      const std::string_view enc = kEncryptionSection;
      tls.CertFile = ini->ReadString(enc, "CertFile", "");
      tls.PrivateKey = ini->ReadString(enc, "PrivateKey", "");
      tls.PassPhrase = ScrambleText(ini->ReadString(enc, "PassPhrase", ""));
      tls.CAFile = ini->ReadString(enc, "CAFile", "");
      tls.CAPath = ini->ReadString(enc, "CAPath", "");
      tls.AcceptedHosts = ini->ReadString(enc, "AcceptedHosts", "localhost");
      tls.UseSSLv2 = ReadSwitch(*ini, enc, "UseSSLv2", true);
      tls.UseSSLv3 = ReadSwitch(*ini, enc, "UseSSLv3", true);
      tls.UseTLSv1 = ReadSwitch(*ini, enc, "UseTLSv1", true);
    }
  } catch (const std::exception&) {
    // What was read so far is kept; the rest keeps its old value.
  }
  std::lock_guard lock(lock_);
  settings_ = loaded;
  runHttp_ = runHttp;
  runHttps_ = runHttps;
}

void ReverseProxy::SaveSettings() {
  SiteListenerSettings s = GetListenerSettings();
  try {
    IniFileHandle ini(name_, "1");
    if (ini.get() == nullptr) return;
    const std::string_view data = kServerDataSection;
    ini->WriteString(data, kUserSetHTTPServerIPKey, s.ListenAddress);
    ini->WriteString(data, kWebServerPortKey, IntToStr(s.HttpPort));
    ini->WriteString(data, kWebServerConnectionsKey, IntToStr(static_cast<int64_t>(static_cast<uint32_t>(s.ClientLimit))));
    ini->WriteString(data, kRunWebServerNextTimeKey, runHttp_ ? "1" : "0");
    ini->WriteString(data, "SecureWebServerPort", IntToStr(s.HttpsPort));
    ini->WriteString(data, "RunSecureWebServerNextTime", runHttps_ ? "1" : "0");
    ini->WriteString(data, "AdminEmailAddress", s.AdminEmail);
    ini->WriteInteger(data, "ClientsPerThread", s.ClientsPerThread);
    ini->WriteInteger(data, "MaxThreadsPooled", s.MaxThreadsPooled);
    const std::string_view enc = kEncryptionSection;
    ini->WriteString(enc, "CertFile", s.Encryption.CertFile);
    ini->WriteString(enc, "PrivateKey", s.Encryption.PrivateKey);
    ini->WriteString(enc, "PassPhrase", ScrambleText(s.Encryption.PassPhrase));
    ini->WriteString(enc, "CAFile", s.Encryption.CAFile);
    ini->WriteString(enc, "CAPath", s.Encryption.CAPath);
    ini->WriteString(enc, "AcceptedHosts", s.Encryption.AcceptedHosts);
    ini->WriteString(enc, "UseSSLv2", s.Encryption.UseSSLv2 ? "1" : "0");
    ini->WriteString(enc, "UseSSLv3", s.Encryption.UseSSLv3 ? "1" : "0");
    ini->WriteString(enc, "UseTLSv1", s.Encryption.UseTLSv1 ? "1" : "0");
    ini->UpdateFile();
  } catch (const std::exception&) {
  }
}

void ReverseProxy::Open() {
  httpClientCount_ = httpsClientCount_ = 0;
  LoadSettings();
  permissions_->LoadAll();
  if (runHttp_) RestartHttp();
  if (runHttps_) RestartHttps();
}

void ReverseProxy::Close() {
  runHttp_ = IsHttpRunning();
  runHttps_ = IsHttpsRunning();
  try {
    StopHttp();
    StopHttps();
  } catch (const std::exception&) {
  }
  permissions_->SaveAllOnClose();
  SaveSettings();
}

bool ReverseProxy::IsHttpRunning() const { return listeners_[0] != nullptr && listeners_[0]->Running(); }
bool ReverseProxy::IsHttpsRunning() const { return listeners_[1] != nullptr && listeners_[1]->Running(); }

HandleId ReverseProxy::HttpListenerThreadId() const { return listeners_[0] ? listeners_[0]->ThreadId() : 0; }
HandleId ReverseProxy::HttpsListenerThreadId() const { return listeners_[1] ? listeners_[1]->ThreadId() : 0; }

void ReverseProxy::SetHttpTraffic(uint64_t uploadBytes, uint64_t downloadBytes) {
  httpUpload_ = uploadBytes;
  httpDownload_ = downloadBytes;
}

void ReverseProxy::SetHttpsTraffic(uint64_t uploadBytes, uint64_t downloadBytes) {
  httpsUpload_ = uploadBytes;
  httpsDownload_ = downloadBytes;
}

void ReverseProxy::StartHttp() { Start(0); }
void ReverseProxy::StartHttps() { Start(1); }
void ReverseProxy::StopHttp() { Stop(0); }
void ReverseProxy::StopHttps() { Stop(1); }

void ReverseProxy::RestartHttp() {
  StopHttp();
  StartHttp();
}

void ReverseProxy::RestartHttps() {
  StopHttps();
  StartHttps();
}

void ReverseProxy::Start(int scheme) {
  if (listeners_[scheme] != nullptr && listeners_[scheme]->Running()) return;
  listeners_[scheme].reset();
  auto thread = std::make_unique<ReverseProxyThread>(*this, scheme);
  (scheme == 0 ? httpStartTime_ : httpsStartTime_) = Now();
  thread->Start();
  const bool listening = thread->WaitStarted();
  const char* word = scheme == 0 ? "HTTP" : "HTTPS";
  if (!listening) {
    // The thread ends by itself (its default rule's log has the line); the
    // site reports the listener as not running.
    std::fprintf(stderr, "! %s reverse proxy server cannot start. Possible reason: the listening port is already "
                 "used by some other program/reverseProxy! (site %s)\n", word, name_.c_str());
    thread.reset();
    return;
  }
  std::fprintf(stderr, "! %s reverse proxy server started (site %s, port %s)\n", word, name_.c_str(),
               thread->BoundPort().c_str());
  listeners_[scheme] = std::move(thread);
}

void ReverseProxy::Stop(int scheme) {
  if (listeners_[scheme] == nullptr) return;
  listeners_[scheme]->Terminate();
  listeners_[scheme]->WaitFor();
  listeners_[scheme].reset();
  (scheme == 0 ? httpClientCount_ : httpsClientCount_) = 0;
}

std::string ReverseProxy::GetWebServerPort() const {
  std::lock_guard lock(lock_);
  return IntToStr(settings_.HttpPort);
}

std::string ReverseProxy::GetSecureWebServerPort() const {
  std::lock_guard lock(lock_);
  return IntToStr(settings_.HttpsPort);
}

SiteListenerSettings ReverseProxy::GetListenerSettings() const {
  std::lock_guard lock(lock_);
  return settings_;
}

void ReverseProxy::SetListenerSettings(const SiteListenerSettings& settings) {
  std::lock_guard lock(lock_);
  settings_ = settings;
}

std::string ReverseProxy::BoundPort(int scheme) const {
  return listeners_[scheme] && listeners_[scheme]->Running() ? listeners_[scheme]->BoundPort() : std::string();
}

}  // namespace ky
