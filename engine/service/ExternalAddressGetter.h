// The engine's external (WAN) address. When the machine's own address is
// public it is the address; otherwise the address service is asked over HTTP:
// its URL (Ky.ini, [ServerData] IPGetterServiceURL) answers a list of address
// pages, one URL per line, kept for six minutes (IPGetterURLList,
// IPGetterURLTime); one page picked at random answers the caller's address.
// While the service URL is empty (the default) nothing is asked.
//
// Runs on the service thread with one asynchronous HTTP client, driven by the
// container's timer: a refresh every five minutes, and a time-out check every
// second that ends a request older than 15 seconds. A new address goes to
// the container and on to the dynamic-DNS updater; every outcome is written
// as the IP status text the administration server reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/StringList.h"
#include "platform/DateTime.h"
#include "platform/HttpCli.h"

namespace ky {

class serverContainer;

class ExternalAddressGetter {
 public:
  static constexpr uint64_t kRequestTimeoutMs = 15000;
  static constexpr int kUrlListMinutes = 6;
  static constexpr size_t kMaxListLine = 1024;
  static constexpr std::string_view kAgent = "Brantlow Vemt/KyProxy";

  // On the service thread, which runs a Loop.
  explicit ExternalAddressGetter(serverContainer& owner);
  ExternalAddressGetter(const ExternalAddressGetter&) = delete;
  ExternalAddressGetter& operator=(const ExternalAddressGetter&) = delete;

  // The settings, as the container loads and saves them.
  TStringList urlList;
  TDateTime urlListTime = 0;
  std::string serviceUrl;  // empty: the address service is not asked

  // Run by the container's timer every five minutes.
  void RefreshExternalAddress();
  // Run by the container's timer every second.
  void CheckTimeout();
  bool IsWebRequestPending() const { return running_; }

  // "Real IP : ...", "LAN IP: ..., WAN IP: ..." ("-" with the address service
  // off); empty until the first refresh.
  const std::string& GetIPStatusString() const { return statusText_; }

  // Where the machine's own address comes from (tests put a fixed one).
  void SetLanAddressSource(std::function<std::string()> source) { lanAddress_ = std::move(source); }
  THttpCli& WebClient() { return client_; }

 private:
  void BeginAddressFetch();
  void StartWebRequest(const std::string& url);
  void OnWebRequestDone(int error);
  void OnAddressFetchFailed(bool timedOut);
  void OnAddressFetchRefused(int status);
  void OnUrlListReceived();
  void OnAddressReceived();
  void SetStatus(const std::string& wan);
  void PublishStatus(std::string text);
  int PickIndex() const;

  serverContainer& owner_;
  THttpCli client_;
  std::function<std::string()> lanAddress_;
  std::string lan_;  // the LAN address of the running refresh
  std::string answer_;
  std::string statusText_;
  bool running_ = false;
  bool timedOut_ = false;
  bool addressFetch_ = false;
  uint64_t startTick_ = 0;
  int randomPick_ = 0;
};

}  // namespace ky
