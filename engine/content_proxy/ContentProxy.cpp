/*
 * Runs the content proxy's single listener on top of the generic owner: public calls pass index 0
 * down to the base, which calls back here to read and write settings, make the listener thread and
 * report its start or stop. A start report without a thread means the listener could not start.
 * Log lines depend on the access log being in mode 1, while start results go to stderr in every
 * mode.
 */
#include "engine/content_proxy/ContentProxy.h"

#include <cstdio>

#include "common/KyConstants.h"
#include "common/SettingGroups.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/log/PellionLogLine.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace ky {

ContentProxy::ContentProxy(std::string name, ListenerServices services)
    : TListenerOwner(std::move(name), services) {}

// Stopping here and not in the base destructor also matters for virtual calls: once this
// destructor is done, ReportStop and the other overrides can no longer be reached.
ContentProxy::~ContentProxy() {
  // The listener ends before the configuration it reads goes.
  Stop();
}

void ContentProxy::ReadSettings(const TMemIniFile& ini, ContentListenerSettings& settings,
                                std::array<bool, 1>& run) {
  ReadIniSettings<ListenerSettings>(ini, kCProxyServerDataSection, kContentProxyListenerFields, settings);
  run[0] = settings.RunNextTime;
}

void ContentProxy::WriteSettings(TMemIniFile& ini, const ContentListenerSettings& s) const {
  // The copy keeps just the ListenerSettings part, and its RunNextTime comes from the owner's
  // current value, not from s.
  ListenerSettings listener = s;
  listener.RunNextTime = RunNextTime();
  WriteIniSettings<ListenerSettings>(ini, kCProxyServerDataSection, kContentProxyListenerFields, listener);
}

bool ContentProxy::IsRunning() const { return ListenerRunning(0); }
HandleId ContentProxy::ListenerThreadId() const { return ListenerThreadIdOf(0); }
void ContentProxy::Start() { StartListener(0); }
void ContentProxy::Stop() { StopListener(0); }
void ContentProxy::Restart() { RestartListener(0); }
std::string ContentProxy::GetStats(int64_t key) const { return StatsSince(0, key); }

std::unique_ptr<ContentProxyThread> ContentProxy::MakeListenerThread(size_t) {
  return std::make_unique<ContentProxyThread>(*this);
}

void ContentProxy::ReportStart(size_t, const ContentProxyThread* thread) {
  ContentProxyPermissions& permissions = Permissions();
  if (thread == nullptr) {
    if (permissions.GetAccessLog().GetHTTPLogMode() == 1)
      permissions.Log(ListenerCannotStartLine(ProxyKind::ContentProxy, false), "*://Default");
    std::fprintf(stderr, "! HTTP content proxy server cannot start (instance %s)\n", name_.c_str());
    return;
  }
  if (permissions.GetAccessLog().GetHTTPLogMode() == 1)
    permissions.Log(ListenerStartedLine(ProxyKind::ContentProxy, false), "*://Default");
  std::fprintf(stderr, "! HTTP content proxy server started (instance %s, port %s)\n", name_.c_str(),
               thread->BoundPort().c_str());
}

void ContentProxy::ReportStop(size_t) {
  // Goes through AddScreenLine, not Log, and prints nothing to stderr.
  if (Permissions().GetAccessLog().GetHTTPLogMode() == 1)
    Permissions().GetAccessLog().AddScreenLine(ListenerStoppedLine(false));
}

}  // namespace ky
