// Byte accounting and throttling of a proxy connection, the same for both
// proxies (see ProxyConnection.h): the connection's per-tick budgets
// (TransferBudget) and the shared Bandwidth of the second (the rule's or
// instance's ConnectionLimits), the holds they put on the answer or the
// request body, and the worker's tick and resume that lift them. Also the
// connection's own messages.
#include "engine/pipeline/ProxyBackendClient.h"
#include "engine/pipeline/ProxyConnection.h"
#include "engine/server/WorkerThread.h"

namespace ky {

void TProxyConnection::DeliverMessage(Message& message) {
  switch (message.message) {
    case msgConnTick:
      if (throttled_) OnThrottleTick();
      return;
    case msgConnThrottleResume:
      OnThrottleResume();
      return;
    case msgConnRequestResume:
      ResumeSuspendedRequest(message);
      return;
    default:
      THttpMTConnection::DeliverMessage(message);
  }
}

void TProxyConnection::SetTransferLimits(const LimitSettings& limits, std::shared_ptr<ConnectionLimits> shared) {
  budget_ = TransferBudget{};
  budget_.SetLimitsKB(limits.ULBWLimit, limits.DLBWLimit);
  sharedBandwidth_ = limits.Bandwidth > 0 ? std::move(shared) : nullptr;
  countsClientIPs_ = limits.ConnectionsPerIP > 0;
}

void TProxyConnection::ClearTransferLimits() {
  budget_ = TransferBudget{};
  sharedBandwidth_.reset();
  countsClientIPs_ = false;
}

bool TProxyConnection::LimitsRefreshDue(const void* source) {
  const uint64_t now = MonotonicMs();
  if (limitsRefreshMs_ != 0 && source == limitsSource_ && now - limitsRefreshMs_ <= kLimitsRefreshMs) return false;
  limitsSource_ = source;
  limitsRefreshMs_ = now != 0 ? now : 1;
  return true;
}

void TProxyConnection::SetBackendReadSize() {
  if (backend_ == nullptr) return;
  backend_->MaxReadSize = Metered() ? kPumpPieceSize : THttpCli::kDefaultMaxReadSize;
}

void TProxyConnection::CountTransferredBytes(int64_t bytes, bool toClient) {
  if (bytes <= 0) return;
  if (TWorkerThreadBase* worker = GetWorkerThread()) worker->AddTransferredBytes(static_cast<uint64_t>(bytes));
  bool held;
  if (toClient) {
    replyBytesSent_ += bytes;
    held = budget_.ChargeDownload(bytes);
  } else if (request_.Family == mfConnect) {
    // A tunnel's upload counts against the download budget while it has
    // no upload budget of its own.
    held = budget_.UploadLimit > 0 ? budget_.ChargeUpload(bytes) : budget_.ChargeDownload(bytes);
  } else {
    held = request_.Family == mfPostLike && budget_.ChargeUpload(bytes);
  }
  if (sharedBandwidth_ != nullptr) held = sharedBandwidth_->AddBandwidthBytes(bytes) || held;
  if (held) HoldTransfer(toClient);
}

void TProxyConnection::HoldTransfer(bool toClient) {
  if (HoldOwnTransfer(true)) {
    (toClient ? sendHeld_ : receiveHeld_) = true;
    return;
  }
  if (toClient) {
    sendHeld_ = true;
    if (backend_ != nullptr) backend_->PauseReading(true);
  } else {
    receiveHeld_ = true;
    if (!Paused()) Pause();
  }
}

void TProxyConnection::ReleaseHolds() {
  if ((sendHeld_ || receiveHeld_) && HoldOwnTransfer(false)) {
    sendHeld_ = receiveHeld_ = false;
    return;
  }
  if (receiveHeld_) {
    receiveHeld_ = false;
    // Bytes that wait raise the data event again.
    if (Paused() && !ReadingPausedElsewhere() && State() == wsConnected) Resume();
  }
  if (sendHeld_) {
    sendHeld_ = false;
    if (backend_ != nullptr) backend_->ResumeReading();
    ResumeReplyPump();
  }
}

void TProxyConnection::OnThrottleTick() {
  if (Released() || requestFinished_) return;
  budget_.NewTick();
  // The resume runs after the tick, from the loop.
  if (budget_.Limits(request_.Family == mfPostLike || request_.Family == mfConnect) || sharedBandwidth_ != nullptr)
    PostMessage(msgConnThrottleResume);
}

void TProxyConnection::OnThrottleResume() {
  if (Released() || requestFinished_ || (!sendHeld_ && !receiveHeld_)) return;
  // A fresh verdict: the shared counter may not have been reset yet.
  if (sharedBandwidth_ != nullptr && sharedBandwidth_->IsBandwidthExceeded()) {
    // Waiting for the shared budget is not idleness: the time-outs must
    // not end a connection that our own throttle holds.
    TouchActivity();
    return;
  }
  ReleaseHolds();
}

}  // namespace ky
