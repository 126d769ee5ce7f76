// The pooled life of a content-proxy connection and its part of each
// request's end (TProxyConnection runs the end itself): the per-connection
// and per-request resets, the books of a request's end.
#include "engine/content_proxy/ConnectTunnel.h"
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/content_proxy/cproxyClient.h"
#include "platform/SysUtils.h"

namespace ky {

// Time-outs and the compression window are taken for each client, not
// once for the pooled object: an administrator's change reaches the next
// client whichever object serves it.
void ContentProxyClientClass::PrepareConnection() {
  TakeKeepAliveSettings(*permissions_.GetKeepAlive());
  const std::shared_ptr<const CompressionSettings> compression = permissions_.Compression().Get();
  TakeCompressionWindow(compression->MinSize, compression->MaxSize);
  TProxyConnection::PrepareConnection();
  clientCountry_ = "-";
  clientHostName_.clear();
  hostLookupId_ = 0;
  ResetProxyRequest();
  requestFinished_ = true;  // no request yet
  requestStartMs_ = MonotonicMs();
  ForgetLimitsSource();
  RefreshInstanceLimits();
}

void ContentProxyClientClass::ResetRequestState() {
  CloseTunnel();
  targetAddress_.clear();
  lookupId_ = 0;
  resolving_ = false;
  authType_ = 0;
  answerEncoded_ = answerGzip_ = false;
  pageFilter_.reset();
  processing_ = false;
}

void ContentProxyClientClass::ReleaseConnection() {
  CloseTunnel();
  CancelLookups();
  UnwireBackend();
  TProxyConnection::ReleaseConnection();
}

// The content proxy's books of a request's end: its lookups and the W3C
// record (a tunnel's when it closes).
void ContentProxyClientClass::CloseRequestBooks(RequestEnd how, bool open) {
  CancelLookups();
  if (!open) return;
  // A request that had begun is logged; a connection that never sent one is not.
  if (how != RequestEnd::Closed || request_.Family != mfNone) WriteAccessLogLine();
}

// The origin never answered: its lookup ends and the client is read again.
void ContentProxyClientClass::BeforeTimeoutAnswer() {
  CancelLookups();
  CloseTunnel();
  Resume();
}

}  // namespace ky
