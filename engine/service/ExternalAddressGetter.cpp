/*
 * Finds the address under which the machine is reached from outside and passes it to the
 * container. A refresh publishes the local address first; if that is not external, it starts a
 * chain of HTTP requests, one at a time, through the single client. The chain asks the service for
 * a list if the stored one is empty or old, then asks pages from it until one answers an IPv4
 * address or none is left. addressFetch_ tells the shared completion handler which kind of answer
 * has arrived.
 */
#include "engine/service/ExternalAddressGetter.h"

#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>

#include "common/AddressRoutines.h"
#include "engine/service/ServerContainer.h"
#include "engine/service/ServiceUnit.h"
#include "platform/NumericAddress.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

Loop& CurrentLoop() {
  Loop* loop = Loop::Current();
  if (loop == nullptr) throw std::logic_error("the address getter needs a running loop on its thread");
  return *loop;
}

std::string DefaultLanAddress() {
  std::string address = "0.0.0.0";
  FindPublicLocalAddress(address);
  return address;
}

}  // namespace

// CurrentLoop throws before the client is built if the thread has no loop. The client keeps
// pointers to this object and to answer_, so the getter must stay where it is.
ExternalAddressGetter::ExternalAddressGetter(serverContainer& owner)
    : owner_(owner), client_(CurrentLoop()), lanAddress_(DefaultLanAddress) {
  client_.Agent = std::string(kAgent);
  client_.RcvdStream = &answer_;
  client_.OnRequestDone = [this](THttpCli&, THttpRequest, int error) { OnWebRequestDone(error); };
}

void ExternalAddressGetter::RefreshExternalAddress() {
  lan_ = lanAddress_();
  owner_.SetExternalAddress(lan_);
  if (IsExternalAddress(lan_)) {
    PublishStatus("Real IP : " + lan_);
    return;
  }
  // With the address service off nothing will ever fill the WAN part: say
  // so, rather than leave the status empty (the program would keep offering
  // to retry).
  if (serviceUrl.empty()) {
    SetStatus("-");
    return;
  }
  // A request still under way is left to finish; its result will use the new lan_.
  if (!running_) BeginAddressFetch();
}

// The same pick gives the same entry until the list changes, so a failed page can be found again
// and deleted. With pick 7 and three URLs the index is 1; after that deletion 7 % 2 is 1 again,
// now the former third URL.
int ExternalAddressGetter::PickIndex() const { return urlList.Empty() ? 0 : randomPick_ % urlList.Count(); }

void ExternalAddressGetter::BeginAddressFetch() {
  if (running_ || serviceUrl.empty()) return;
  static std::minstd_rand random{std::random_device{}()};
  randomPick_ = static_cast<int>(random() % 32768);
  // Date values count days, hence 1440 minutes. Truncation lets a list pass until it is a full 7
  // minutes old: 6.9 becomes 6. The absolute value makes a list stamped far in the future expire
  // too.
  const double minutes = std::trunc(std::fabs(Now() - urlListTime) * 1440.0);
  std::string url;
  if (!urlList.Empty() && minutes <= kUrlListMinutes) {
    url = urlList[PickIndex()];
    addressFetch_ = true;
  } else {
    urlListTime = Now();
    urlList.Clear();
    url = serviceUrl;
    addressFetch_ = false;
  }
  StartWebRequest(url);
}

void ExternalAddressGetter::StartWebRequest(const std::string& url) {
  ProxyClientSettings proxy;
  owner_.ApplyProxySettings(proxy);
  client_.Proxy = proxy.Proxy;
  client_.ProxyPort = proxy.ProxyPort;
  client_.ProxyUsername = proxy.ProxyUsername;
  client_.ProxyPassword = proxy.ProxyPassword;
  client_.URL = url;
  timedOut_ = false;
  startTick_ = NowMonotonicMs();
  answer_.clear();
  running_ = client_.GetASync();
  // This may start the next page's request from within this call; each such failure deletes a URL,
  // so the nesting ends with the list.
  if (!running_) OnAddressFetchFailed(false);  // a URL the client cannot use
}

void ExternalAddressGetter::CheckTimeout() {
  if (!running_ || NowMonotonicMs() <= startTick_ + kRequestTimeoutMs) return;
  // Set before Abort, so the completion handler finds it however soon it runs.
  timedOut_ = true;
  client_.Abort();
}

void ExternalAddressGetter::OnWebRequestDone(int error) {
  // Cleared first, because the handlers below may start another request and set it again.
  running_ = false;
  // The client ends an aborted request with an error code; the time-out is
  // still reported as one.
  if (timedOut_) {
    OnAddressFetchFailed(true);
  } else if (error != 0) {
    OnAddressFetchFailed(false);
  } else if (client_.StatusCode() != 200) {
    OnAddressFetchRefused(client_.StatusCode());
  } else if (addressFetch_) {
    OnAddressReceived();
  } else {
    OnUrlListReceived();
  }
}

void ExternalAddressGetter::OnAddressFetchFailed(bool timedOut) {
  // Each failed page is dropped and the next gets its own full time-out. The status is written
  // only when no page is left, and so names just the last failure.
  if (addressFetch_ && !urlList.Empty()) {
    urlList.Delete(PickIndex());
    if (!urlList.Empty()) {
      StartWebRequest(urlList[PickIndex()]);
      return;
    }
  }
  SetStatus(timedOut ? "Connection timed out." : "unable to reach site");
}

void ExternalAddressGetter::OnAddressFetchRefused(int status) {
  // Other pages would go through the same proxy, so none is tried or deleted.
  if (status == 407) {
    SetStatus("Proxy authentication failed.");
    return;
  }
  OnAddressFetchFailed(false);
}

void ExternalAddressGetter::OnUrlListReceived() {
  // The views point into answer_, which StartWebRequest clears, so parsing must be over before the
  // first page is requested. The list ends at a blank line: "a\r\nb\r\n\r\nc" gives a and b.
  std::string_view rest = answer_;
  for (;;) {
    std::string_view line = rest;
    const size_t end = rest.find('\n');
    if (end != std::string_view::npos) {
      line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
    } else {
      rest = {};
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line.front() == '<' || line.size() > kMaxListLine)) {
      urlList.Clear();  // a page instead of a list, or no list line
      OnAddressFetchFailed(false);
      return;
    }
    if (line.empty()) break;
    urlList.Add(line);
    if (rest.empty()) break;
  }
  if (urlList.Empty()) {
    OnAddressFetchFailed(false);
    return;
  }
  addressFetch_ = true;
  StartWebRequest(urlList[PickIndex()]);
}

void ExternalAddressGetter::OnAddressReceived() {
  // Any text other than a bare IPv4 address counts as a failed page, so the next one is tried.
  const std::string address = Trim(answer_);
  if (!IsNumericAddress(address, AddressFamilies::kIPv4)) {
    OnAddressFetchFailed(false);
    return;
  }
  SetStatus(address);
  owner_.SetExternalAddress(address);
  if (DynDnsUpdaterInterface* dynDns = owner_.GetDynDns()) dynDns->UpdateAddress(address, false);
}

void ExternalAddressGetter::SetStatus(const std::string& wan) { PublishStatus("LAN IP: " + lan_ + ", WAN IP: " + wan); }

void ExternalAddressGetter::PublishStatus(std::string text) {
  statusText_ = std::move(text);
  // INITIALIZE answers the administration server's copy.
  if (TheAdminServer != nullptr) TheAdminServer->SetIPStatusString(statusText_);
}

}  // namespace ky
