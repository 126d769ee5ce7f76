// Byte accounting and throttling of a site connection. Every byte moved for
// a request counts for the worker's statistics, against the connection's
// upload or download budget of the tick (the rule's per-connection limits)
// and against the rule's shared Bandwidth of the second. A budget that runs
// out holds the transfer: the answer (the back end's reading and the reply
// pump) or the request body (the client socket). The worker's tick starts
// new budgets and posts the resume message; the resume takes a fresh verdict
// of the rule's budget before anything moves again.
#include "engine/core/WorkerThread.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "engine/reverse_proxy/rproxyClient.h"

namespace ky {

namespace {
// Posted to the connection's own handle after a tick.
constexpr uint32_t msgConnResume = kFirstClassConnectionMessage;
// The rule's limits and log mode are read again at most this often while
// the rule stays the same.
constexpr uint64_t kLimitsRefreshMs = 1000;
}  // namespace

void ReverseProxyClientClass::RefreshRuleLimits() {
  const uint64_t now = MonotonicMs();
  if (rule_.get() == limitsRule_ && now - limitsRefreshMs_ <= kLimitsRefreshMs) return;
  limitsRule_ = rule_.get();
  limitsRefreshMs_ = now;
  budget_ = TransferBudget{};
  bandwidthRule_.reset();
  if (rule_ == nullptr) {
    httpLogMode_ = 0;
    return;
  }
  const std::shared_ptr<const LimitSettings> limits = rule_->Limits().Get();
  budget_.SetLimitsKB(limits->ULBWLimit, limits->DLBWLimit);
  if (limits->Bandwidth > 0) bandwidthRule_ = rule_;
  httpLogMode_ = rule_->RuleAccessLog().GetHTTPLogMode();
}

void ReverseProxyClientClass::CountTransferredBytes(int64_t bytes, bool toClient) {
  if (bytes <= 0) return;
  if (TWorkerThreadBase* worker = GetWorkerThread()) worker->AddTransferredBytes(static_cast<uint64_t>(bytes));
  bool held;
  if (toClient) {
    replyBytesSent_ += bytes;
    held = budget_.ChargeDownload(bytes);
  } else {
    held = request_.Family == mfPostLike && budget_.ChargeUpload(bytes);
  }
  if (bandwidthRule_ != nullptr) {
    bandwidthExceeded_ = bandwidthRule_->Limits().AddBandwidthBytes(bytes);
    held = held || bandwidthExceeded_;
  }
  if (held) HoldTransfer(toClient);
}

void ReverseProxyClientClass::HoldTransfer(bool toClient) {
  if (toClient) {
    sendHeld_ = true;
    if (backend_ != nullptr) backend_->PauseReading(true);
  } else {
    receiveHeld_ = true;
    if (!Paused()) Pause();
  }
}

void ReverseProxyClientClass::ReleaseHolds() {
  if (receiveHeld_) {
    receiveHeld_ = false;
    // Bytes that wait raise the data event again.
    if (Paused() && !lookupRunning_ && State() == wsConnected) Resume();
  }
  if (sendHeld_) {
    sendHeld_ = false;
    if (backend_ != nullptr) backend_->ResumeReading();
    ResumeReplyPump();
  }
}

void ReverseProxyClientClass::WndProc(Message& message) {
  if (message.message == msgConnTick) {
    if (Released() || requestFinished_) return;
    budget_.NewTick();
    // The resume runs after the tick, from the loop.
    if (budget_.Limits(request_.Family == mfPostLike) || bandwidthRule_ != nullptr) PostMessage(msgConnResume);
    return;
  }
  if (message.message == msgConnResume) {
    if (Released() || requestFinished_) return;
    OnResume();
    return;
  }
  TProxyConnection::WndProc(message);
}

void ReverseProxyClientClass::OnResume() {
  if (!sendHeld_ && !receiveHeld_) return;
  // A fresh verdict: the rule's counter may not have been reset yet.
  if (bandwidthRule_ != nullptr) {
    bandwidthExceeded_ = bandwidthRule_->Limits().IsBandwidthExceeded();
    if (bandwidthExceeded_) {
      // Waiting for the rule's budget is not idleness: the time-outs must
      // not end a connection that our own throttle holds.
      TouchActivity();
      return;
    }
  }
  ReleaseHolds();
}

}  // namespace ky
