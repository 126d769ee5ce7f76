// When each domain is sent to its provider, the update requests, and the
// provider answers turned into status lines.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/AddressRoutines.h"
#include "engine/service/ServerContainer.h"
#include "engine/dyndns/DynDnsInfoList.h"
#include "platform/Base64.h"
#include "platform/PercentEncoding.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The answers of the type-1 service: code, status text, whether it confirms
// the address (last update now, retry flag cleared) or fails (retry flag set).
struct Type1Answer {
  std::string_view code;
  std::string_view text;
  bool confirmed;
};
constexpr Type1Answer kType1Answers[] = {
    {"0", ">IP has not changed.", true},
    {"1", ">IP updated.", true},
    {"11", ">Group DNS updated sucessfully.", true},
    {"12", ">Group DNS has not changed.", true},
    {"2", ">No Such Host.", false},
    {"3", ">The username or password specified are incorrect.", false},
    {"4", ">The username or password specified are incorrect.", false},
    {"5", ">Too many updates please wait for an hour.", false},
    {"6", ">Account Banned.", false},
    {"7", ">Invalid IP.", false},
    {"8", ">Host Disabled.", false},
    {"9", ">Host is a web direct, not a DNS entry.", false},
    {"10", ">Invalid Group.", false},
    {"13", ">Domain does not have update client support.", false},
};
constexpr std::string_view kType1Unknown = ">Update Error.";

// Codes that mean the account is refused (bad credentials, banned for abuse).
bool Type1Refused(std::string_view code) { return code == "3" || code == "4" || code == "6"; }

}  // namespace

// Decides for each domain between an update and a status line. Held-back domains are passed over;
// an overdue domain or a set retry_ leads to an update; otherwise a forced pass updates, and a
// mere address change updates only the domains with autoDetect.
void dynDNSInfoList::UpdateAddress(std::string_view address, bool forced) {
  currentAddress_ = address;
  const bool changed = !SameText(currentAddress_, previousAddress_);
  const TDateTime now = Now();
  // Copies of the ids: an update may not change the list, but stay safe.
  std::vector<uint64_t> ids;
  for (const auto& domain : domains_) ids.push_back(domain->id);
  for (const uint64_t id : ids) {
    dynDNSInfo* domain = DomainById(id);
    if (domain == nullptr || domain->heldBack) continue;
    // Whole days, so 27.9 counts as 27 and a domain is due once 28 full days have passed. A
    // lastUpdate of 0 lies many years back and is due at once.
    const double days = std::trunc(std::fabs(now - domain->lastUpdate));
    // retry_ is one flag for the whole list: while it is set, a pass updates every domain that is
    // not held back, and a confirmed answer clears it.
    if (days > kDueAfterDays || retry_) {
      if (domain->autoDetect) {
        UpdateDetected(*domain);
      } else {
        UpdateManual(*domain);
      }
    } else if (forced || changed) {
      if (domain->autoDetect) {
        UpdateDetected(*domain);
      } else if (forced) {
        UpdateManual(*domain);
      } else {
        // A manual address does not follow the machine's, so a change alone gives this domain
        // nothing to send.
        AddStatusLine(domain, kNoChangeLine);
      }
    } else {
      AddStatusLine(domain, kNoChangeLine);
    }
  }
  // Only after the loop, because Update compares with the old address to word its "has changed
  // from" line.
  previousAddress_ = currentAddress_;
  SaveSettings();
}

void dynDNSInfoList::UpdateDetected(dynDNSInfo& domain) { Update(domain, currentAddress_, true); }

void dynDNSInfoList::UpdateManual(dynDNSInfo& domain) { Update(domain, domain.manualAddress, false); }

void dynDNSInfoList::Update(dynDNSInfo& domain, const std::string& address, bool detected) {
  if (!detected || previousAddress_.empty() || previousAddress_ == address) {
    AddStatusLine(&domain, ">Your IP is initially set to " + address);
  } else {
    AddStatusLine(&domain, ">Your IP has changed from " + previousAddress_ + " to " + address);
  }
  AddStatusLine(&domain, ">Updating dyndns (" + DateTimeToStr(Now()) + ")");
  // An incomplete account ends here: the lines above stay, nothing is queued and retry_ keeps its
  // value.
  if (domain.userName.empty() || domain.password.empty() || domain.domainName.empty()) return;
  AddStatusLine(&domain, IsExternalAddress(address)
                             ? ">Connecting to server..."
                             : ">Seems that you are behind a NAT device, connecting to server...");
  // The request carries its own provider type, so the answer is read by the protocol it was sent
  // with, even if SetParameters changes the domain meanwhile.
  Request request{domain.id, domain.providerType, {}, {}};
  // Without the encoding a "&" in a password would start a new query parameter; "a&b" goes out as
  // "a%26b".
  const auto queryValue = [](std::string_view text) { return PercentEncode(text, PercentKept::kUnreserved); };
  if (domain.providerType == 0) {
    request.url = "http://" + type0Host_ + "/nic/update?system=dyndns&wildcards=nochg&hostname=" +
                  queryValue(domain.domainName) + "&myip=" + queryValue(address);
    request.authorization = "Basic " + Base64Encode(domain.userName + ":" + domain.password);
  } else if (domain.providerType == 1) {
    // The service takes its account in the query; "h[]" is its key as it stands.
    request.url = "http://" + type1Host_ + ":" + providerPort_ + "/ducupdate.php?username=" +
                  queryValue(domain.userName) + "&pass=" + queryValue(domain.password) +
                  "&h%5B%5D=" + queryValue(domain.domainName) + "&ip=" + queryValue(address);
  } else {
    return;
  }
  queue_.push_back(std::move(request));
  StartNextRequest();
}

void dynDNSInfoList::StartNextRequest() {
  // Loops because an entry may leave the client idle: its domain is gone, or StartRequest was
  // refused at once. The next entry then gets its turn right away.
  while (!webClient_->running && !queue_.empty()) {
    Request request = std::move(queue_.front());
    queue_.pop_front();
    if (DomainById(request.domainId) == nullptr) continue;  // deleted while it waited
    // The type-1 port may have flipped since the request was queued.
    if (request.providerType == 1) {
      const size_t path = request.url.find("/ducupdate.php");
      // Keeps the path and query and puts the present host and port in front: a request queued
      // with port 8245 goes out on 80 if a connection failed in between.
      if (path != std::string::npos) request.url = "http://" + type1Host_ + ":" + providerPort_ + request.url.substr(path);
    }
    StartRequest(request);
  }
}

void dynDNSInfoList::StartRequest(const Request& request) {
  WebClient& web = *webClient_;
  THttpCli& client = web.client;
  if (owner_ != nullptr) {
    ProxyClientSettings proxy;
    // Asked for again with each request, so changed proxy settings take effect with the next one.
    owner_->ApplyProxySettings(proxy);
    client.Proxy = proxy.Proxy;
    client.ProxyPort = proxy.ProxyPort;
    client.ProxyUsername = proxy.ProxyUsername;
    client.ProxyPassword = proxy.ProxyPassword;
  }
  // ApplyAnswer looks at this flag before the error code; left over from the request before, it
  // would turn this one's outcome into a time-out.
  web.timedOut = false;
  client.URL = request.url;
  // Otherwise the account header of an earlier type-0 request would go out with this one.
  client.ExtraHeaders.clear();
  if (!request.authorization.empty()) client.ExtraHeaders.push_back("Authorization: " + request.authorization);
  web.startTick = NowMonotonicMs();
  web.answer.clear();
  current_ = request;
  web.running = client.GetASync();
  if (!web.running) {
    // Refused before anything was sent (a host the client cannot use): a
    // failed connection.
    if (dynDNSInfo* domain = DomainById(request.domainId)) ApplyAnswer(*domain, request.providerType, EINVAL);
  }
}

void dynDNSInfoList::CheckRequestTimeout() {
  WebClient& web = *webClient_;
  // The limit is checked only when this is called: a request started at tick 1000 is ended by the
  // first call after tick 16000.
  if (!web.running || NowMonotonicMs() <= web.startTick + kRequestTimeoutMs) return;
  // Set before Abort, so that it already stands if the client reports the end from inside that
  // call.
  web.timedOut = true;
  web.client.Abort();
}

void dynDNSInfoList::OnRequestDone(int error) {
  WebClient& web = *webClient_;
  // Must be cleared before StartNextRequest, whose loop does not run while a request is marked as
  // running.
  web.running = false;
  const Request request = std::move(current_);
  current_ = Request{};
  if (dynDNSInfo* domain = DomainById(request.domainId)) ApplyAnswer(*domain, request.providerType, error);
  SaveSettings();
  StartNextRequest();
}

// A port other than these two also becomes "8245" at the first failure. ApplyAnswer flips after a
// failed connection of either provider type.
void dynDNSInfoList::FlipProviderPort() { providerPort_ = providerPort_ == "8245" ? "80" : "8245"; }

void dynDNSInfoList::ApplyAnswer(dynDNSInfo& domain, int providerType, int error) {
  WebClient& web = *webClient_;
  const std::string& body = web.answer;
  // A time-out is reported as such, although the client ends the aborted
  // request with an error code.
  if (web.timedOut) {
    AddStatusLine(&domain, ">Cannot reach host. Connection timed out.");
    FlipProviderPort();
    retry_ = true;
    return;
  }
  if (error != 0) {
    AddStatusLine(&domain, ">Host is unreachable. Winsock error #" + std::to_string(static_cast<unsigned>(error)) +
                               "Please check your Internet connection and try again later.");
    FlipProviderPort();
    retry_ = true;
    return;
  }
  const int status = web.client.StatusCode();
  if (status == 200) {
    if (providerType == 0) {
      // The first word found decides. The confirming answers, "good" and "nochg", restart the
      // count of days that UpdateAddress checks.
      if (Contains(body, "good")) {
        AddStatusLine(&domain, ">IP updated.");
        AddStatusLine(&domain, "<Server returned: " + body);
        domain.lastUpdate = Now();
        retry_ = false;
      } else if (Contains(body, "nochg")) {
        AddStatusLine(&domain, ">IP has not changed.");
        AddStatusLine(&domain, "<Server returned: " + body);
        domain.lastUpdate = Now();
        retry_ = false;
      } else if (Contains(body, "nohost")) {
        AddStatusLine(&domain, ">The hostname specified does not exist.");
        AddStatusLine(&domain, "<Server returned: " + body);
        retry_ = true;
      } else if (Contains(body, "badauth") || Contains(body, "abuse")) {
        // Nothing is recorded, but the account is not asked again.
        domain.heldBack = true;
      }
    } else {
      // Only text before the first line feed is used: "host:11\n" gives "11". Without a line feed,
      // or with the first ":" on a later line, the code is empty and ends as kType1Unknown.
      const size_t lineEnd = body.find('\n');
      const std::string line = lineEnd == std::string::npos ? std::string() : body.substr(0, lineEnd);
      // Two characters after the body's first ":", taken from the first
      // line (from its start when the body has no ":").
      const size_t colon = body.find(':');
      const size_t start = colon == std::string::npos ? 0 : colon + 1;
      const std::string code = start >= line.size() ? std::string() : line.substr(start, 2);
      const Type1Answer* found = nullptr;
      for (const Type1Answer& answer : kType1Answers) {
        if (answer.code == code) found = &answer;
      }
      AddStatusLine(&domain, found ? found->text : kType1Unknown);
      AddStatusLine(&domain, "<Server returned: " + code);
      if (found != nullptr && found->confirmed) {
        domain.lastUpdate = Now();
        retry_ = false;
      } else {
        retry_ = true;
        if (Type1Refused(code)) domain.heldBack = true;
      }
    }
    // Port "80" is a stand-by: a 200 answer from either provider type brings the port back to
    // "8245" for the next request.
    if (providerPort_ == "80") providerPort_ = "8245";
    return;
  }
  // This answer comes from the proxy and says nothing about the account at the provider, so
  // heldBack, retry_ and lastUpdate stay as they are.
  if (status == 407) {
    AddStatusLine(&domain, ">Proxy authentication required. See Options menu for entering proxy credentials.");
    return;
  }
  if (Contains(body, "badauth")) {
    AddStatusLine(&domain, ">The username or password specified are incorrect.");
    domain.heldBack = true;
  } else if (Contains(body, "abuse")) {
    AddStatusLine(&domain, ">The hostname specified is blocked for update abuse.");
    domain.heldBack = true;
  } else {
    AddStatusLine(&domain, ">An unknown error occured.");
  }
  AddStatusLine(&domain, "!Server returned: " + body);
  // Set for a held-back domain too; UpdateAddress skips that one before it looks at the flag, so
  // the flag acts on the others.
  retry_ = true;
}

}  // namespace ky
