// A site's client access filters: client address patterns, countries and
// host-name masks, each list with its mode.
//
// Modes: negative, the list is off; 0, only clients the list names are
// admitted; any other value, clients the list names are refused.
//
// Address patterns: four dot-separated octet patterns. A plain octet
// pattern is up to three characters, digits or "x"/"X" (one wildcard
// digit), padded on the left with "0" (so 5 is 005 and 1x is 01x) and
// compared digit by digit: 141.x.x.x matches 141.a.b.c only for single-digit
// b and c. A range low-high (low of three characters, 001-020) compares
// numerically, an "x" counting as 0 in the low end and 9 in the high end;
// an empty high end means up to 255. IPv4-mapped IPv6 clients are judged by
// their IPv4 address; any other address that is not dotted IPv4 is refused
// while the address list is on.
//
// Host-name masks are matched in their host form (common/DomainMasks.h),
// made once as a list is published; the lists keep them as written.
//
// The administration side changes the lists under a lock and publishes an
// immutable compiled copy; the checks read that copy without waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Countries.h"
#include "common/StringList.h"
#include "engine/settings/PublishedSnapshot.h"
#include "platform/IniFile.h"

namespace ky {

// A missing address entry of the settings file; matches every IPv4 client.
inline constexpr std::string_view kDefaultIPListEntry = "xxx.xxx.xxx.xxx";

// The test of the administration commands, the administration program's
// own: not empty, exactly three ".", and every octet, read with "x"/"X" as
// "0", a number up to 255 or a range "n-" / "n-m" (ends of one to three
// digits, so 10.0.0.1-20 and 172.16-31.0.1) with m up to 255.
bool IsValidIPListEntry(std::string_view pattern);

// The same test for a host-name mask: one that has a host form
// (HostFormOfDomainMask, common/DomainMasks.h), the form it is matched in.
bool IsValidDomainListEntry(std::string_view mask);

struct ClientFilterLists {
  int32_t IPListMode = -1;
  std::vector<std::string> IPList;
  int32_t CountryListMode = -1;
  std::vector<std::string> CountryList;
  int32_t DomainListMode = -1;
  std::vector<std::string> DomainList;
};

enum class ClientVerdict {
  Admitted,
  Refused,
  // The address and country tests admit the client and the host-name test
  // waits for the reverse lookup: ask again with the name when it ends.
  Pending,
};

// One immutable state of the three lists, address patterns compiled.
class ClientFilterSet {
 public:
  explicit ClientFilterSet(ClientFilterLists lists = {});

  const ClientFilterLists& Lists() const { return lists_; }
  // Whether the listener must look up the client's country (otherwise it
  // passes "-") and the connection its host name.
  bool NeedsCountry() const { return lists_.CountryListMode >= 0; }
  bool NeedsHostName() const { return lists_.DomainListMode >= 0; }

  // The address test, then the country test, then the host-name test; the
  // first that refuses decides. `hostName`: the forward-confirmed reverse
  // name, "-" when the lookup failed, none while the lookup still runs.
  ClientVerdict CheckClientAccess(std::string_view address, std::string_view country,
                                  std::optional<std::string_view> hostName) const;

  bool IPListAdmits(std::string_view address) const;
  // Non-public addresses are tested as "LAN Subnet"; "-" (no country) is
  // refused in mode 0 and admitted in the other modes.
  bool CountryListAdmits(std::string_view country, std::string_view address) const;
  // A name beginning "Error :" (a failed lookup) is admitted unless the mode is 0.
  bool DomainListAdmits(std::string_view hostName) const;

 private:
  struct OctetPattern {
    bool Range = false;
    char Digits[3] = {'0', '0', '0'};  // plain: digit or 'x' per position
    int Low = 0;                        // range bounds
    int High = -1;
  };
  struct AddressPattern {
    OctetPattern Octets[4];
  };
  static AddressPattern CompilePattern(std::string_view pattern);
  static bool OctetMatches(const OctetPattern& octet, const char digits[3], int value);

  ClientFilterLists lists_;
  std::vector<AddressPattern> patterns_;
  std::vector<std::string> domainMasks_;  // the domain list in host form
};

// The filters of one site or content-proxy instance, as the administration
// side and the settings file see them. A content proxy keeps its target
// filters in a second set whose keys carry the prefix "Filter"
// (FilterCountryListMode, ...); their address list stays off.
class ClientFilters {
 public:
  explicit ClientFilters(std::string keyPrefix = {});
  ClientFilters(const ClientFilters&) = delete;
  ClientFilters& operator=(const ClientFilters&) = delete;

  // --- request path (no lock) ---
  std::shared_ptr<const ClientFilterSet> GetFilterSet() const { return set_.Load(); }
  // Calls f(const ClientFilterSet&) with the current set (no shared write).
  template <class F>
  decltype(auto) VisitFilterSet(F&& f) const {
    return set_.Visit(std::forward<F>(f));
  }
  ClientVerdict CheckClientAccess(std::string_view address, std::string_view country,
                                  std::optional<std::string_view> hostName) const;
  bool NeedsCountry() const;
  bool NeedsHostName() const;

  // --- administration ---
  int32_t GetIPListMode() const;
  void SetIPListMode(int32_t mode);
  void ClearIPList();
  // False for an invalid pattern; a valid one already listed (ignoring
  // case) is not added again but answers true.
  bool AddIPListEntry(std::string_view pattern);
  void GetIPListData(TStringList& list) const;

  int32_t GetCountryListMode() const;
  void SetCountryListMode(int32_t mode);
  void ClearCountryList();
  bool AddCountryListEntry(std::string_view name);  // always appends
  void GetCountryListData(TStringList& list) const;

  int32_t GetDomainListMode() const;
  void SetDomainListMode(int32_t mode);
  void ClearDomainList();
  // False for a mask that names no host (IsValidDomainListEntry) or one
  // already listed as written (ignoring case).
  bool AddDomainListEntry(std::string_view mask);
  void GetDomainListData(TStringList& list) const;

  // The SET_..._FIREWALL_MODE_DATA commands: mode, then the list replaced by
  // the entries added one by one as above, published at once. The answer is
  // false when some entry was refused (the others are kept).
  bool SetIPFilter(int32_t mode, const std::vector<std::string>& entries);
  bool SetCountryFilter(int32_t mode, const std::vector<std::string>& entries);
  bool SetDomainFilter(int32_t mode, const std::vector<std::string>& entries);

  // --- settings file: keys <List>Mode, <List>Count, <List>Data<n> of
  // the given section. Loads append what they read; saves delete the data
  // keys of the last load and write mode, count and entries (the caller
  // writes the file out). A failed read or write ends that load or save
  // quietly. ---
  void LoadIPList(const TMemIniFile& ini, std::string_view section);
  void LoadCountryList(const TMemIniFile& ini, std::string_view section);
  void LoadDomainList(const TMemIniFile& ini, std::string_view section);
  void SaveIPList(TMemIniFile& ini, std::string_view section);
  void SaveCountryList(TMemIniFile& ini, std::string_view section);
  void SaveDomainList(TMemIniFile& ini, std::string_view section);

  ClientFilterLists GetLists() const;

 private:
  enum class ListKind { IP, Country, Domain };
  struct ListRefs {
    std::string_view KeyPrefix;
    std::string_view MissingEntry;
    int32_t& Mode;
    std::vector<std::string>& Entries;
    int32_t& Loaded;
  };
  ListRefs Refs(ListKind kind);
  // Runs `change` on the lists under the lock and publishes the result.
  template <class F>
  auto Change(F change);
  void LoadList(const TMemIniFile& ini, std::string_view section, ListKind kind);
  void SaveList(TMemIniFile& ini, std::string_view section, ListKind kind);
  // Entry adders, with the lock held.
  static bool AddIPEntry(ClientFilterLists& lists, std::string_view pattern);
  static bool AddDomainEntry(ClientFilterLists& lists, std::string_view mask);

  const std::string keyPrefix_;
  mutable std::mutex lock_;
  ClientFilterLists lists_;
  int32_t ipListLoaded_ = 0;
  int32_t countryListLoaded_ = 0;
  int32_t domainListLoaded_ = 0;
  PublishedSnapshot<ClientFilterSet> set_;
};

}  // namespace ky
