// The request lines of a site connection through the log of its current
// rule: the trace line when a request reaches the document handler (mode 1),
// the W3C record when it finishes (mode 2), and the line of a client the
// filters refused. The mode is the rule's as the line is due; the
// connection fills a record of views into its own texts, and the rule's
// log formats and writes it.
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"

namespace ky {

void ReverseProxyClientClass::FillLogData(RequestLogData& data) const {
  FillRequestLogData(data);
  data.ClientHostName = clientHostName_;
  data.ClientCountry = clientCountry_;
  data.TargetHost = siteHost_;
  data.ServerName = siteName_;
  // A request answered here without a server chosen has no server port.
  data.BackendHost = choice_.Host;
  data.BackendPort = choice_.Host.empty() ? std::string_view() : std::string_view(choice_.Port);
  data.Cookie = request_.Cookies;
}

void ReverseProxyClientClass::WriteTraceLine() {
  if (rule_ == nullptr || rule_->RuleAccessLog().GetHTTPLogMode() != 1) return;
  RequestLogData data;
  FillLogData(data);
  rule_->RuleAccessLog().WriteTraceLine(data);
}

void ReverseProxyClientClass::WriteAccessLogLine() {
  if (rule_ == nullptr || rule_->RuleAccessLog().GetHTTPLogMode() != 2) return;
  RequestLogData data;
  FillLogData(data);
  rule_->RuleAccessLog().WriteRequestRecord(data);
}

void ReverseProxyClientClass::RefuseClient() {
  const int32_t mode = rule_ == nullptr ? 0 : rule_->RuleAccessLog().GetHTTPLogMode();
  if (mode == 1 || mode == 2) {
    RequestLogData data;
    FillLogData(data);
    rule_->RuleAccessLog().WriteRefusal(mode, data, rule_->GetRuleURL());
  }
  // Nothing the client sends is read; it sees only the close.
  OnDataAvailable = nullptr;
  if (Paused()) Resume();
  if (State() == wsConnected && !CloseInvoked()) CloseDelayed();
}

}  // namespace ky
