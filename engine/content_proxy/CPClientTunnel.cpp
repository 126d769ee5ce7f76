// CONNECT of a content-proxy connection: the port check, the listener's
// verdict, then a tunnel to the target (ConnectTunnel.h). The client is
// answered 200 only once the target is connected; a target that cannot be
// reached gets the 404 page. After the tunnel the connection closes.
#include <memory>

#include "common/KyConstants.h"
#include "engine/content_proxy/ConnectTunnel.h"
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/pipeline/ProxyBackendClient.h"
#include "platform/Loop.h"
#include "platform/Socket.h"

namespace ky {

void ContentProxyClientClass::ProcessConnect() {
  THttpGetFlag flag = hg404;
  TriggerPostDocument(flag);
  verdict_ = flag;
  if (flag != hgAcceptData) {
    DispatchByVerdict(flag);
    return;
  }
  Loop* loop = GetLoop();
  if (targetAddress_.empty() || targetAddress_ == "-" || loop == nullptr || backend_ == nullptr) {
    Answer404();
    return;
  }
  ConnectTunnel::Events events;
  events.Connected = [this](int error) { TunnelConnected(error); };
  // Closed as a finished answer is: the bytes still with the kernel go out.
  events.Ended = [this] { CloseDelayed(); };
  events.Moved = [this](uint64_t bytes, bool download) {
    TouchActivity();
    CountListenerBytes(bytes, download);
    if (throttled_) CountTransferredBytes(static_cast<int64_t>(bytes), download);
  };
  tunnel_ = std::make_unique<ConnectTunnel>(*this, *loop, std::move(events));
  if (budget_.Limits(true) || sharedBandwidth_ != nullptr) tunnel_->SetReadSize(kPumpPieceSize);
  tunnelOpen_ = true;
  Pause();  // early client bytes wait until the target is connected
  // The target's socket is made as the origins' are (the same seam).
  if (!tunnel_->Connect(backend_->GetSocketFactory().CreateSocket(*loop, false), targetAddress_, request_.Target.Port))
    TunnelConnected(-1);
}

void ContentProxyClientClass::TunnelConnected(int error) {
  if (Released() || requestFinished_) return;
  Resume();
  if (error != 0) {
    tunnelOpen_ = false;
    CloseAfterAnswer();  // bytes the client sent on for the tunnel are no request
    Answer404();
    return;
  }
  const std::string answer = Version + " 200 Connection Established\r\nProxy-Agent: " + std::string(kProductName) +
                             "\r\nProxy-Connection: " + connectionText_ + "\r\n\r\n";
  KeepAlive = false;  // a tunnel is the connection's last exchange
  replyStarted_ = true;
  statusText_ = "200";
  TouchActivity();
  HookDataSent();
  CountListenerBytes(answer.size(), true);
  SendStr(answer);
  // The answer counts towards the log's bytes, not the tunnel's budget.
  replyBytesSent_ += static_cast<int64_t>(answer.size());
  tunnel_->Start();
}

void ContentProxyClientClass::ConnectionDataAvailable(int error) {
  if (tunnelOpen_ && !Released()) {
    tunnel_->ClientDataAvailable();
    return;
  }
  TProxyConnection::ConnectionDataAvailable(error);
}

void ContentProxyClientClass::ConnectionDataSent(int error) {
  if (tunnelOpen_ && !Released()) {
    if (error == 0) tunnel_->ClientDataSent();
    return;
  }
  TProxyConnection::ConnectionDataSent(error);
}

void ContentProxyClientClass::CloseTunnel() {
  tunnelOpen_ = false;
  tunnel_.reset();
}

}  // namespace ky
