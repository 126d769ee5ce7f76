// Request dispatch of a content-proxy connection: URL keywords, the
// per-address limit, method families, the target's address, the
// listener's verdict, the request body that is read but not forwarded; and
// the client access check at connect.
#include <stdexcept>

#include "common/TextRoutines.h"
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/content_proxy/cproxyClient.h"
#include "platform/DnsResolver.h"
#include "platform/ListenSocket.h"
#include "platform/NumericAddress.h"
#include "platform/SysUtils.h"

namespace ky {

// Runs more than once for a request. The first call, with processing_ still false, makes the
// checks in order and ends in ResolveTarget; a later call goes straight to DispatchByGroup, so the
// checks, the start time and the body counters are not repeated. Each failed check answers and
// returns, so the first one to fail decides the status.
void ContentProxyClientClass::ProcessRequest() {
  RequestState = 2;
  if (LineMode()) SetLineMode(false);  // the body is read as raw bytes
  if (processing_) {
    DispatchByGroup();
    return;
  }
  processing_ = true;
  requestStartMs_ = MonotonicMs();
  if (credentialsTooLarge_) {
    AnswerRequestError(431, "");
    return;
  }
  request_.BodyExpected = RequestContentLength;
  request_.BodyReceived = 0;
  if (permissions_.IsURLFiltered(JoinUrlPath(request_.Target.Host, Path))) {
    Answer403();
    return;
  }
  // Comes after the keyword check, so a request refused for its URL never enters the per-address
  // count.
  if (!EnterClientIP(std::shared_ptr<void>(), permissions_.Limits())) {
    AnswerOverClientIPLimit();
    return;
  }
  if (request_.Family == mfNone) {
    Answer501();
    return;
  }
  if (request_.Family == mfConnect && !permissions_.ConnectPortAllowed(request_.Target.Port)) {
    Answer403();
    return;
  }
  // True for a GET-like method other than GET and for a POST-like one other than the three named:
  // PROPFIND gives false. HEAD and CONNECT always give false.
  passThrough_ = request_.Family == mfGetLike ? Method != "GET"
                 : request_.Family == mfPostLike ? (Method != "PROPFIND" && Method != "BPROPFIND" && Method != "SEARCH")
                                              : false;
  ResolveTarget();
}

// The address the request goes to: the checks of the listener judge it,
// and the request connects to it, so a name is looked up once. It is kept
// in one form (ConnectedAddressText), whatever the spelling of the target
// or the answer of the lookup: 0.0.0.0 and ::ffff:7f00:1 are 127.0.0.1.
void ContentProxyClientClass::ResolveTarget() {
  const std::string& host = request_.Target.Host;
  // A colon is enough to take the host for an IPv6 literal. An empty host gets "-", the mark for
  // no known address that CheckTargetAccess tests for.
  if (host.empty() || IsNumericAddress(host, AddressFamilies::kIPv4) || host.find(':') != std::string::npos) {
    targetAddress_ = host.empty() ? std::string("-") : ConnectedAddressText(host);
    DispatchByGroup();
    return;
  }
  if (host == "localhost") {
    targetAddress_ = "127.0.0.1";
    DispatchByGroup();
    return;
  }
  // May return "-", since TargetResolved stores failed lookups as well; the request then goes on
  // without an address and without a new lookup.
  std::string cached = permissions_.FindHostAddress(host);
  if (!cached.empty()) {
    targetAddress_ = cached;
    DispatchByGroup();
    return;
  }
  Loop* loop = GetLoop();
  if (loop == nullptr) {
    TargetResolved(kDnsNotFound, {});
    return;
  }
  // Must be set before the lookup starts: TargetResolved ignores any result while it is false,
  // including the one the catch block below delivers. The Pause is undone by the Resume there.
  resolving_ = true;
  Pause();
  try {
    lookupId_ = DnsResolver::ForLoop(*loop).Lookup(
        host, dnsAny,
        [this](int error, std::vector<std::string> addresses) { TargetResolved(error, addresses); },
        GetHandle());
  } catch (const std::runtime_error&) {
    lookupId_ = 0;
    TargetResolved(kDnsNotFound, {});
  }
}

void ContentProxyClientClass::TargetResolved(int error, const std::vector<std::string>& addresses) {
  lookupId_ = 0;
  // CancelLookups clears resolving_, so a result that still arrives for a cancelled request is
  // dropped here.
  if (!resolving_ || Released()) return;
  resolving_ = false;
  Resume();
  std::string address;
  for (const std::string& candidate : addresses) {
    if (candidate.find(':') == std::string::npos) {
      address = candidate;
      break;
    }
  }
  if (address.empty() && !addresses.empty()) address = addresses.front();
  address = error != 0 || address.empty() ? std::string("-") : ConnectedAddressText(address);
  permissions_.StoreHostAddress(request_.Target.Host, address);
  targetAddress_ = address;
  DispatchByGroup();
}

void ContentProxyClientClass::DispatchByGroup() {
  // A lookup can end after the request does, so the state is tested again before a handler runs.
  if (Released() || requestFinished_) return;
  switch (request_.Family) {
    case mfGetLike:
      ProcessGet();
      break;
    case mfHead:
      ProcessHead();
      break;
    case mfPostLike:
      ProcessPost();
      break;
    case mfConnect:
      ProcessConnect();
      break;
    default:
      Answer501();
      break;
  }
}

bool ContentProxyClientClass::ProxyUserAuthorized() {
  if (authType_ == kAuthNone) return true;
  return ClientAuthorized(authType_, [this](std::string_view user, std::string_view password) {
    return permissions_.Users().Check(user, password);
  });
}

bool ContentProxyClientClass::CheckTargetAccess() const {
  // Tested before the filter flags, so a target that is one of our own listeners is refused even
  // with both filters off. Port text that is not a number counts as 0.
  if (targetAddress_ != "-" && !targetAddress_.empty()) {
    const int64_t port = StrToInt64Def(request_.Target.Port, 0);
    if (IsOwnListeningEndpoint(targetAddress_, static_cast<uint16_t>(port))) return false;
  }
  bool domainFlag = false, countryFlag = false;
  permissions_.GetTargetFiltersEnabled(domainFlag, countryFlag);
  if (!domainFlag && !countryFlag) return true;
  const std::string address = targetAddress_ == "-" ? std::string() : targetAddress_;
  return permissions_.CheckTargetAccess(request_.Target.Host, address, domainFlag, countryFlag);
}

void ContentProxyClientClass::CheckClientAtConnect() {
  clientCountry_ = "-";
  if (permissions_.NeedsCountry()) {
    try {
      clientCountry_ = permissions_.LookUpCountry(ClientAddress);
    } catch (const std::exception&) {
      clientCountry_ = "-";
    }
  }
  if (IsRefused()) {
    RefuseClient();
    return;
  }
  // Left without a value when FindHostName returns an empty string, which tells the access check
  // that the name is still unknown; "-" counts as a value. The view points into clientHostName_,
  // which must not change before the check.
  std::optional<std::string_view> name;
  if (ClientAddress == "127.0.0.1") {
    clientHostName_ = "localhost";
  } else if (permissions_.NeedsHostName()) {
    clientHostName_ = permissions_.FindHostName(ClientAddress);
  } else {
    clientHostName_ = "-";
  }
  if (!clientHostName_.empty()) name = clientHostName_;
  // True means the verdict is settled and nothing is left to do; otherwise the name has to be
  // looked up first.
  if (SettleClientVerdict(permissions_.CheckClientAccess(ClientAddress, clientCountry_, name))) return;
  // The client is judged when its reverse lookup ends; it is not read
  // meanwhile.
  hostLookupId_ = StartClientNameLookup([this](int error, std::string found) { HostNameLookupDone(error, found); });
}

void ContentProxyClientClass::HostNameLookupDone(int error, const std::string& name) {
  hostLookupId_ = 0;
  if (Released()) return;
  clientHostName_ = error != 0 || name.empty() ? std::string("-") : name;
  permissions_.StoreHostName(ClientAddress, clientHostName_);
  // The refusal test is repeated because time passed during the lookup. Any verdict but Admitted
  // now refuses, as no further lookup follows.
  if (!IsRefused() && permissions_.CheckClientAccess(ClientAddress, clientCountry_, std::string_view(clientHostName_)) ==
                          ClientVerdict::Admitted) {
    Resume();
    return;
  }
  RefuseClient();
}

// A lookup still running when its request or connection ends delivers
// nothing afterwards.
void ContentProxyClientClass::CancelLookups() {
  Loop* loop = GetLoop();
  // An id of 0 means no lookup is running, so the resolver is fetched only when there is something
  // to cancel.
  if (loop != nullptr && (lookupId_ != 0 || hostLookupId_ != 0)) {
    try {
      DnsResolver& resolver = DnsResolver::ForLoop(*loop);
      if (lookupId_ != 0) resolver.Cancel(lookupId_);
      if (hostLookupId_ != 0) resolver.Cancel(hostLookupId_);
    } catch (const std::runtime_error&) {
    }
  }
  // Cleared even when the resolver could not be reached, so that a later call does not cancel the
  // same ids again.
  lookupId_ = hostLookupId_ = 0;
  resolving_ = false;
}

}  // namespace ky
