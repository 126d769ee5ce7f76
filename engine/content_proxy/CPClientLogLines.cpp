// The request lines of a content-proxy connection through its instance's
// log (the writer sites use, AccessLog.h): the trace line when a request
// reaches the document handler (mode 1), the W3C record when it ends
// (mode 2), tunnels included, the line of a client the filters refused and
// the line of a client that went away (mode 1), each by the mode the
// instance's log is in as the line is due.
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/log/PellionLogLine.h"
#include "engine/http/HeaderRoutines.h"

namespace ky {

void ContentProxyClientClass::FillLogData(RequestLogData& data) const {
  FillRequestLogData(data);
  data.ClientHostName = clientHostName_.empty() ? std::string_view("-") : std::string_view(clientHostName_);
  data.ClientCountry = clientCountry_;
  data.TargetHost = RequestHost;
  data.ServerName = instanceName_;
  data.BackendHost = request_.Target.Host;
  data.BackendPort = request_.Target.Port;
  // The whole Cookie line, name included.
  for (const std::string& line : RequestHeader) {
    if (HeaderNameIs(line, "Cookie")) {
      data.Cookie = line;
      break;
    }
  }
}

void ContentProxyClientClass::WriteTraceLine() {
  if (permissions_.GetAccessLog().GetHTTPLogMode() != 1) return;
  RequestLogData data;
  FillLogData(data);
  permissions_.GetAccessLog().WriteTraceLine(data);
}

void ContentProxyClientClass::WriteAccessLogLine() {
  if (permissions_.GetAccessLog().GetHTTPLogMode() != 2) return;
  RequestLogData data;
  FillLogData(data);
  permissions_.GetAccessLog().WriteRequestRecord(data);
}

void ContentProxyClientClass::WriteDisconnectLine() {
  if (permissions_.GetAccessLog().GetHTTPLogMode() != 1) return;
  permissions_.Log(ClientDisconnectedLine(clientHostName_.empty() ? std::string_view("-") : clientHostName_,
                                          clientCountry_),
                   "");
}

void ContentProxyClientClass::RefuseClient() {
  const int32_t mode = permissions_.GetAccessLog().GetHTTPLogMode();
  if (mode == 1 || mode == 2) {
    RequestLogData data;
    FillLogData(data);
    permissions_.GetAccessLog().WriteRefusal(mode, data, instanceName_);
  }
  TProxyConnection::RefuseClient();
}

}  // namespace ky
