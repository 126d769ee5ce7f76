// The request lines of a site connection through the log of its current
// rule: the trace line when a request reaches the document handler (mode 1),
// the W3C record when it finishes (mode 2), and the line of a client the
// filters refused. The connection fills a record of views into its own
// texts; the rule's log formats and writes it.
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "platform/DateTime.h"

namespace ky {

void ReverseProxyClientClass::FillLogData(RequestLogData& data) const {
  data.ClientAddress = ClientAddress;
  data.ClientPort = GetPeerPort();
  data.ClientHostName = clientHostName_;
  data.ClientCountry = clientCountry_;
  data.LocalAddress = GetXAddr();
  data.UserName = request_.UserName;
  data.TargetHost = siteHost_;
  data.ServerName = siteName_;
  data.BackendHost = choice_.Host;
  data.BackendPort = choice_.Port;
  data.Method = Method;
  data.Path = Path;
  data.Query = Params;
  data.Status = statusText_;
  data.BytesSent = replyBytesSent_;
  data.BytesReceived = request_.BodyReceived;
  const uint64_t elapsed = MonotonicMs() - requestStartMs_;
  const uint64_t tick = GetTickCount64();
  data.RequestStartTick = tick > elapsed ? tick - elapsed : 0;
  data.Version = Version;
  data.HostHeader = RequestHost;
  data.UserAgent = RequestUserAgent;
  data.Cookie = request_.Cookies;
  data.Referer = RequestReferer;
}

void ReverseProxyClientClass::WriteTraceLine() {
  if (rule_ == nullptr || httpLogMode_ != 1) return;
  RequestLogData data;
  FillLogData(data);
  rule_->RuleAccessLog().WriteTraceLine(data);
}

void ReverseProxyClientClass::WriteAccessLogLine() {
  if (rule_ == nullptr || httpLogMode_ != 2) return;
  RequestLogData data;
  FillLogData(data);
  rule_->RuleAccessLog().WriteRequestRecord(data);
}

void ReverseProxyClientClass::RefuseClient() {
  if (rule_ != nullptr && (httpLogMode_ == 1 || httpLogMode_ == 2)) {
    RequestLogData data;
    FillLogData(data);
    rule_->RuleAccessLog().WriteRefusal(httpLogMode_, data, rule_->GetRuleURL());
  }
  // Nothing the client sends is read; it sees only the close.
  OnDataAvailable = nullptr;
  if (Paused()) Resume();
  if (State() == wsConnected && !CloseInvoked()) CloseDelayed();
}

}  // namespace ky
