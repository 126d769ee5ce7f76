// The dynamic-DNS updater: the list of host names kept at the providers, its
// settings in section [DynamicDNS] of Ky.ini, each domain's status lines for
// the administration program, and the update requests that point the names
// at the machine's external address (or at an address typed in by hand).
//
// Two provider protocols: type 0, the "/nic/update" service (credentials in
// a Basic header), and type 1, the "ducupdate.php" service (credentials in
// the query, on the provider port that alternates between "8245" and "80"
// after failed connections). The providers' hosts are settings of
// [DynamicDNS]: DynDNSUpdateHost (a host, optionally with ":port") and
// NoIPUpdateHost (a host alone; its port is HTTPPort). Query values are
// percent-encoded. Requests go out one at a time on the one HTTP client, in
// the order the domains became due; each answer is applied to the domain it
// was sent for, and dropped when that domain was deleted meanwhile. A domain refused for its credentials or
// blocked for abuse is not sent again until its parameters change.
//
// Everything runs on the service thread; the settings are saved after every
// change.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/StringList.h"
#include "engine/service/ListenerOwners.h"
#include "platform/DateTime.h"
#include "platform/HttpCli.h"

namespace ky {

class serverContainer;

class dynDNSInfoList final : public DynDnsUpdaterInterface {
 public:
  // One domain of the list.
  struct dynDNSInfo {
    uint64_t id = 0;  // never reused: the key that ties a request to its domain
    std::string domainName;
    std::string userName;
    std::string password;  // plain in memory, scrambled in the file
    int providerType = 0;  // 0 "/nic/update", 1 "ducupdate.php", other: nothing is sent
    std::string manualAddress;
    bool autoDetect = false;
    TStringList statusLines;  // "<stamp>*<text>", oldest first
    std::string lastReadStamp = "0";
    TDateTime lastUpdate = 0;  // local date-time of the last confirmed update; 0 never
    // Refused for its credentials or blocked for abuse: left out of the
    // passes until its parameters change.
    bool heldBack = false;
  };

  // The update client: one request at a time.
  struct WebClient {
    explicit WebClient(Loop& loop) : client(loop) {}
    THttpCli client;
    bool timedOut = false;
    bool running = false;
    uint64_t startTick = 0;  // NowMonotonicMs when the running request started
    std::string answer;
  };

  // Texts, status lines and limits the updater uses.
  static constexpr std::string_view kNoChangeLine = ">No change in DNS status";
  static constexpr size_t kMaxStatusLines = 1000;  // one more is kept before the oldest goes
  static constexpr uint64_t kRequestTimeoutMs = 15000;
  static constexpr int kDueAfterDays = 27;
  static constexpr std::string_view kAgent = "Brantlow Vemt/KyProxy";
  static constexpr std::string_view kDefaultType0Host = "members.dyndns.org";
  static constexpr std::string_view kDefaultType1Host = "dynupdate.no-ip.com";

  // owner gives the outgoing-proxy settings (nullptr: no proxy). On the
  // service thread, which runs a Loop. Loads the settings.
  explicit dynDNSInfoList(serverContainer* owner);
  ~dynDNSInfoList() override;
  dynDNSInfoList(const dynDNSInfoList&) = delete;
  dynDNSInfoList& operator=(const dynDNSInfoList&) = delete;

  void LoadSettings();
  bool SaveSettings() override;

  // --- the domain list ---
  // The first domain of that name, or nullptr.
  dynDNSInfo* FindDomain(std::string_view name);
  const dynDNSInfo* FindDomain(std::string_view name) const;
  TStringList GetDomainNames() const override;
  void AddDomain(std::string_view name) override;
  void DeleteDomain(std::string_view name) override;
  std::string GetUserName(std::string_view name) const override;
  std::string GetPassword(std::string_view name) const override;
  std::string GetType(std::string_view name) const override;
  bool GetAutoDetectIP(std::string_view name) const override;
  std::string GetManualIP(std::string_view name) const override;
  void SetParameters(std::string_view name, std::string_view userName, std::string_view manualAddress,
                     bool autoDetect, std::string_view type, std::string_view password) override;
  std::string GetStatus(std::string_view name) override;
  void ResetStatus(std::string_view name) override;
  // Appends "<stamp>*<text>"; repeats of kNoChangeLine collapse into one.
  void AddStatusLine(dynDNSInfo* domain, std::string_view text);

  // --- updates ---
  void UpdateAddress(std::string_view address, bool forced) override;
  void CheckRequestTimeout() override;
  // An update of the domain with the current address / its manual address.
  void UpdateDetected(dynDNSInfo& domain);
  void UpdateManual(dynDNSInfo& domain);

  // --- state, for the container and tests ---
  const std::vector<std::unique_ptr<dynDNSInfo>>& Domains() const { return domains_; }
  const std::string& CurrentAddress() const { return currentAddress_; }
  const std::string& PreviousAddress() const { return previousAddress_; }
  const std::string& ProviderPort() const { return providerPort_; }
  bool RetryFlag() const { return retry_; }
  bool RequestRunning() const { return webClient_->running; }
  size_t QueuedRequests() const { return queue_.size(); }
  WebClient& GetWebClient() { return *webClient_; }

 private:
  struct Request {
    uint64_t domainId;
    int providerType;
    std::string url;
    std::string authorization;  // "Basic ..." or empty
  };

  dynDNSInfo* DomainById(uint64_t id);
  dynDNSInfo& DomainOrThrow(std::string_view name);
  const dynDNSInfo& DomainOrThrow(std::string_view name) const;
  void Update(dynDNSInfo& domain, const std::string& address, bool detected);
  void StartNextRequest();
  void StartRequest(const Request& request);
  void OnRequestDone(int error);
  void ApplyAnswer(dynDNSInfo& domain, int providerType, int error);
  void FailureEnding();
  void FlipProviderPort();

  serverContainer* owner_;
  std::vector<std::unique_ptr<dynDNSInfo>> domains_;
  uint64_t nextId_ = 1;
  std::string currentAddress_;
  std::string previousAddress_;
  bool retry_ = false;
  std::string providerPort_ = "8245";
  std::string type0Host_{kDefaultType0Host};
  std::string type1Host_{kDefaultType1Host};
  std::unique_ptr<WebClient> webClient_;
  std::deque<Request> queue_;
  Request current_{};  // the running request
};

}  // namespace ky
