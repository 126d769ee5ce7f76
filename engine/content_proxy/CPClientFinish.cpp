// The pooled life of a content-proxy connection and its part of each
// request's end (TProxyConnection runs the end itself): the per-connection
// and per-request resets, the books of a request's end.
#include "engine/content_proxy/ConnectTunnel.h"
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/content_proxy/cproxyClient.h"
#include "platform/SysUtils.h"

namespace ky {

void ContentProxyClientClass::PrepareConnection() {
  TProxyConnection::PrepareConnection();
  clientCountry_ = "-";
  clientHostName_.clear();
  hostLookupId_ = 0;
  ResetProxyRequest();
  requestFinished_ = true;  // no request yet
}

void ContentProxyClientClass::ResetRequestState() {
  CloseTunnel();
  targetAddress_.clear();
  lookupId_ = 0;
  resolving_ = false;
  authType_ = 0;
  ipTicket_ = ContentProxyPermissions::ClientIPTicket{};
  processing_ = false;
}

void ContentProxyClientClass::ReleaseConnection() {
  CloseTunnel();
  CancelLookups();
  UnwireBackend();
  TProxyConnection::ReleaseConnection();
}

void ContentProxyClientClass::LeaveClientIP() {
  if (ipTicket_.Counted) permissions_.Limits().LeaveClientIP(ClientAddress, ipTicket_);
}

// The content proxy's books of a request's end: its lookups and the
// per-address count.
// TODO(logs): the W3C access-log line of an answered request when the
// instance logs in mode 2.
void ContentProxyClientClass::CloseRequestBooks(RequestEnd, bool open) {
  CancelLookups();
  if (open) LeaveClientIP();
}

// The origin never answered: its lookup ends and the client is read again.
void ContentProxyClientClass::BeforeTimeoutAnswer() {
  CancelLookups();
  CloseTunnel();
  Resume();
}

}  // namespace ky
