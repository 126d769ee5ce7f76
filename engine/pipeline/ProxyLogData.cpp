// The part of a request's log record that both proxies fill alike. Views
// into the connection's own texts: the record lives for one log call.
#include "common/KyConstants.h"
#include "engine/pipeline/ProxyConnection.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace ky {

void TProxyConnection::FillRequestLogData(RequestLogData& data) const {
  data.ClientAddress = ClientAddress;
  data.ClientPort = GetPeerPort();
  data.LocalAddress = GetXAddr();
  // Whatever the answer, a user no check admitted (a refusal before the
  // check, a wrong password) is not named.
  data.UserName = request_.UserAdmitted ? std::string_view(request_.UserName) : kGuestUserName;
  data.Method = Method;
  data.Path = Path;
  data.Query = Params;
  data.Status = statusText_;
  data.BytesSent = replyBytesSent_;
  data.BytesReceived = request_.BodyReceived;
  const uint64_t elapsed = MonotonicMs() - requestStartMs_;
  const uint64_t tick = NowMonotonicMs();
  data.RequestStartTick = tick > elapsed ? tick - elapsed : 0;
  data.Version = Version;
  data.HostHeader = RequestHost;
  data.UserAgent = RequestUserAgent;
  data.Referer = RequestReferer;
}

}  // namespace ky
