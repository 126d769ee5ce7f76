/*
 * Binds one site to the generic listener owner it derives from. ReadSettings and WriteSettings
 * carry the listener keys and the TLS section between the settings file and memory, and have to
 * stay mirror images of each other. The start, stop and state calls only pick a listener by index,
 * while the overrides make the listener thread and report its start and stop. The port getters
 * read the shared settings under the site lock.
 */
#include "engine/reverse_proxy/ReverseProxy.h"

#include <cstdio>

#include "common/KyConstants.h"
#include "common/RecordTexts.h"
#include "common/SettingGroups.h"
#include "engine/log/PellionLogLine.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kEncryptionSection = "EncryptionSettings";

// A value that does not parse as a number gives the fallback; any number but 0 counts as on, so 2
// is on.
bool ReadSwitch(const TMemIniFile& ini, std::string_view section, std::string_view key, bool fallback) {
  return StrToInt64Def(ini.ReadString(section, key, ""), fallback ? 1 : 0) != 0;
}

}  // namespace

void ReverseProxy::ReadSettings(const TMemIniFile& ini, SiteListenerSettings& settings,
                                std::array<bool, 2>& run) {
  ReadIniSettings<ListenerSettings>(ini, kServerDataSection, kSiteListenerFields, settings);
  // Taken after the listener keys are read, since it copies two of them. Index 0 is HTTP and 1 is
  // HTTPS, the same order that RunNextTime uses in WriteSettings.
  run = {settings.RunNextTime, settings.RunSecureNextTime};
  EncryptionSettings& tls = settings.Encryption;
  const std::string_view enc = kEncryptionSection;
  tls.CertFile = ini.ReadString(enc, "CertFile", "");
  tls.PrivateKey = ini.ReadString(enc, "PrivateKey", "");
  // WriteSettings applies the same ScrambleText call, so reading back relies on the function
  // undoing itself.
  tls.PassPhrase = ScrambleText(ini.ReadString(enc, "PassPhrase", ""));
  tls.CAFile = ini.ReadString(enc, "CAFile", "");
  tls.CAPath = ini.ReadString(enc, "CAPath", "");
  tls.AcceptedHosts = ini.ReadString(enc, "AcceptedHosts", "localhost");
  tls.UseSSLv2 = ReadSwitch(ini, enc, "UseSSLv2", true);
  tls.UseSSLv3 = ReadSwitch(ini, enc, "UseSSLv3", true);
  tls.UseTLSv1 = ReadSwitch(ini, enc, "UseTLSv1", true);
}

void ReverseProxy::WriteSettings(TMemIniFile& ini, const SiteListenerSettings& s) const {
  // Copies only the listener part, so the run flags can be replaced by the owner's present ones
  // without changing the caller's settings. The TLS part is left out of the copy and written key
  // by key below.
  ListenerSettings listener = s;
  listener.RunNextTime = RunNextTime(0);
  listener.RunSecureNextTime = RunNextTime(1);
  WriteIniSettings<ListenerSettings>(ini, kServerDataSection, kSiteListenerFields, listener);
  const std::string_view enc = kEncryptionSection;
  ini.WriteString(enc, "CertFile", s.Encryption.CertFile);
  ini.WriteString(enc, "PrivateKey", s.Encryption.PrivateKey);
  ini.WriteString(enc, "PassPhrase", ScrambleText(s.Encryption.PassPhrase));
  ini.WriteString(enc, "CAFile", s.Encryption.CAFile);
  ini.WriteString(enc, "CAPath", s.Encryption.CAPath);
  ini.WriteString(enc, "AcceptedHosts", s.Encryption.AcceptedHosts);
  ini.WriteString(enc, "UseSSLv2", s.Encryption.UseSSLv2 ? "1" : "0");
  ini.WriteString(enc, "UseSSLv3", s.Encryption.UseSSLv3 ? "1" : "0");
  ini.WriteString(enc, "UseTLSv1", s.Encryption.UseTLSv1 ? "1" : "0");
}

ReverseProxy::ReverseProxy(std::string name, ListenerServices services)
    : TListenerOwner(std::move(name), services) {}

// Both listeners are stopped here and not left to the base class: once its destructor runs, this
// class's overrides no longer apply and authenticator_ is gone.
ReverseProxy::~ReverseProxy() {
  // The listeners end before the configuration they read goes.
  StopHttp();
  StopHttps();
}

bool ReverseProxy::IsHttpRunning() const { return ListenerRunning(0); }
std::string ReverseProxy::GetStats(size_t scheme, int64_t key) const { return StatsSince(scheme, key); }
bool ReverseProxy::IsHttpsRunning() const { return ListenerRunning(1); }
HandleId ReverseProxy::HttpListenerThreadId() const { return ListenerThreadIdOf(0); }
HandleId ReverseProxy::HttpsListenerThreadId() const { return ListenerThreadIdOf(1); }
void ReverseProxy::StartHttp() { StartListener(0); }
void ReverseProxy::StartHttps() { StartListener(1); }
void ReverseProxy::StopHttp() { StopListener(0); }
void ReverseProxy::StopHttps() { StopListener(1); }
void ReverseProxy::RestartHttp() { RestartListener(0); }
void ReverseProxy::RestartHttps() { RestartListener(1); }

// The caller owns the new thread object, which is handed this site itself and so depends on the
// stops in the destructor.
std::unique_ptr<ReverseProxyThread> ReverseProxy::MakeListenerThread(size_t scheme) {
  return std::make_unique<ReverseProxyThread>(*this, static_cast<int>(scheme));
}

void ReverseProxy::ReportStart(size_t scheme, const ReverseProxyThread* thread) {
  const char* word = scheme == 0 ? "HTTP" : "HTTPS";
  // A null thread stands for a failed start, so it has to be ruled out before BoundPort is called
  // below.
  if (thread == nullptr) {
    // The thread's default rule's log has the line.
    std::fprintf(stderr, "! %s reverse proxy server cannot start. Possible reason: the listening port is already "
                 "used by some other program/reverseProxy! (site %s)\n", word, name_.c_str());
    return;
  }
  std::fprintf(stderr, "! %s reverse proxy server started (site %s, port %s)\n", word, name_.c_str(),
               thread->BoundPort().c_str());
}

void ReverseProxy::ReportStop(size_t scheme) {
  const ReverseProxyPermissions::RulePtr rule = Permissions().GetURLRule(kDefaultRuleUrl, false);
  // The rule lookup can come back empty, hence the null test first. Any log mode other than 1 gets
  // no stop line.
  if (rule != nullptr && rule->RuleAccessLog().GetHTTPLogMode() == 1)
    rule->RuleAccessLog().AddScreenLine(ListenerStoppedLine(scheme == 1));
}

// The text is built before the lock is released, so the caller gets a string of its own and no
// reference to the shared settings.
std::string ReverseProxy::GetWebServerPort() const {
  std::lock_guard lock(lock_);
  return IntToStr(settings_.Port);
}

// Locks separately from GetWebServerPort, so two calls in a row need not see the same state of the
// settings.
std::string ReverseProxy::GetSecureWebServerPort() const {
  std::lock_guard lock(lock_);
  return IntToStr(settings_.SecurePort);
}

}  // namespace ky
