/*
 * Decides whether a client is admitted by its address, its country and its host name, each held
 * against a list of its own with a mode: a negative mode switches the list off, 0 admits only
 * listed clients, a positive one refuses them. ClientFilters keeps the editable lists under lock_;
 * changes to them go through Change, which compiles a fresh ClientFilterSet and publishes it,
 * while the access checks read the published set. The lists are loaded from and saved to numbered
 * keys of an ini section.
 */
#include "engine/filters/ClientFilters.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "common/AddressRoutines.h"
#include "common/DomainMasks.h"
#include "engine/filters/CountryLookup.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr int kMaxOctet = 255;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWildcard(char c) { return c == 'x' || c == 'X'; }

// Splits at "."; fields past the last dot are empty.
void SplitFields(std::string_view text, std::string_view fields[4]) {
  for (int i = 0; i < 4; ++i) {
    const size_t dot = text.find('.');
    fields[i] = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
}

size_t CountDots(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '.')); }

// The value of a range end, each wildcard read as `wildcard`; -1 when it
// holds anything but digits and wildcards.
int RangeEndValue(std::string_view text, char wildcard) {
  // The wildcard takes the digit that makes the range widest: "1x" is 10 as a low end and 19 as a
  // high one. Empty text gives 0, so "-50" starts at 0.
  long value = 0;
  for (char c : text) {
    if (IsWildcard(c)) c = wildcard;
    if (!IsDigit(c)) return -1;
    // The cap keeps a long run of digits from overflowing and still lies above the largest octet.
    value = std::min<long>(value * 10 + (c - '0'), 1000);
  }
  return static_cast<int>(value);
}

// A dotted IPv4 client address, octets of one to three digits up to 255.
bool ParseClientAddress(std::string_view address, char digits[4][3], int values[4]) {
  // Gives each octet twice: as three digits for the wildcard patterns and as a number for the
  // ranges. On false the outputs may be partly filled.
  if (CountDots(address) != 3) return false;
  std::string_view fields[4];
  SplitFields(address, fields);
  for (int i = 0; i < 4; ++i) {
    const std::string_view field = fields[i];
    if (field.empty() || field.size() > 3) return false;
    int value = 0;
    for (char c : field) {
      if (!IsDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > kMaxOctet) return false;
    values[i] = value;
    const size_t pad = 3 - field.size();
    for (size_t k = 0; k < 3; ++k) digits[i][k] = k < pad ? '0' : field[k - pad];
  }
  return true;
}

bool ContainsIgnoringCase(const std::vector<std::string>& list, std::string_view text) {
  for (const std::string& entry : list) {
    if (SameText(entry, text)) return true;
  }
  return false;
}

}  // namespace

bool IsValidIPListEntry(std::string_view pattern) {
  if (pattern.empty() || CountDots(pattern) != 3) return false;
  std::string_view fields[4];
  SplitFields(pattern, fields);
  for (const std::string_view field : fields) {
    if (field.empty()) return false;
    // Copied only to read its wildcards as 0 and pad a range's ends: lists
    // run to hundreds of thousands of plain addresses.
    if (field.find_first_of("xX-") == std::string_view::npos) {
      if (IsBadOctet(field)) return false;
      continue;
    }
    // A wildcard field is tested at its lowest reading: "2xx" as "200".
    std::string read(field);
    for (char& c : read) {
      if (IsWildcard(c)) c = '0';
    }
    PadOctetSpec(read);
    if (IsBadOctet(read)) return false;
  }
  return true;
}

// The same conversion as in the ClientFilterSet constructor, so an entry accepted here also yields
// a mask there.
bool IsValidDomainListEntry(std::string_view mask) { return HostFormOfDomainMask(mask).has_value(); }

// ------------------------------------------------------------ compiled set

ClientFilterSet::ClientFilterSet(ClientFilterLists lists) : lists_(std::move(lists)) {
  patterns_.reserve(lists_.IPList.size());
  for (const std::string& pattern : lists_.IPList) patterns_.push_back(CompilePattern(pattern));
  // A mask without a host form (read from a file; the commands refuse it)
  // matches nothing.
  domainMasks_.reserve(lists_.DomainList.size());
  for (const std::string& mask : lists_.DomainList) {
    if (std::optional<std::string> form = HostFormOfDomainMask(mask)) domainMasks_.push_back(std::move(*form));
  }
}

ClientFilterSet::AddressPattern ClientFilterSet::CompilePattern(std::string_view pattern) {
  // Entries read from the settings file reach this without a validity check, so whatever text they
  // hold must compile to something.
  AddressPattern compiled;
  std::string_view fields[4];
  SplitFields(pattern, fields);
  for (int i = 0; i < 4; ++i) {
    OctetPattern& octet = compiled.Octets[i];
    const std::string_view field = fields[i];
    const size_t dash = field.find('-');
    if (dash == std::string_view::npos) {
      // Padded on the left to three characters; only the first three count.
      std::string padded(field);
      // Padding fixes the meaning of short fields: "x" becomes "00x" and matches 0 to 9, "1x"
      // becomes "01x" and matches 10 to 19; "xxx" matches every octet.
      if (padded.size() < 3) padded.insert(0, 3 - padded.size(), '0');
      for (int k = 0; k < 3; ++k) octet.Digits[k] = padded[static_cast<size_t>(k)];
      continue;
    }
    octet.Range = true;
    const std::string_view low = field.substr(0, dash);
    const std::string_view high = field.substr(dash + 1);
    octet.Low = RangeEndValue(low, '0');
    // An open end runs to 255: "10-" is 10 to 255, "10-2x" is 10 to 29. Ends in reverse order, as
    // in "50-10", match nothing.
    octet.High = high.empty() ? kMaxOctet : RangeEndValue(high, '9');
    if (octet.Low < 0 || octet.High < 0) {
      octet.Low = 1;  // a malformed range matches nothing
      octet.High = 0;
    }
  }
  return compiled;
}

bool ClientFilterSet::OctetMatches(const OctetPattern& octet, const char digits[3], int value) {
  if (octet.Range) return value >= octet.Low && value <= octet.High;
  for (int k = 0; k < 3; ++k) {
    if (!IsWildcard(octet.Digits[k]) && octet.Digits[k] != digits[k]) return false;
  }
  return true;
}

bool ClientFilterSet::IPListAdmits(std::string_view address) const {
  const int32_t mode = lists_.IPListMode;
  if (mode < 0) return true;
  char digits[4][3];
  int values[4];
  // Once the list is on, an address that is not dotted IPv4 after unmapping is refused in both
  // modes.
  if (!ParseClientAddress(UnmapIPv4Address(address), digits, values)) return false;
  for (const AddressPattern& pattern : patterns_) {
    bool matches = true;
    for (int i = 0; i < 4 && matches; ++i) matches = OctetMatches(pattern.Octets[i], digits[i], values[i]);
    // The first match settles it: admitted in mode 0, refused otherwise. The order of the patterns
    // changes the time taken, not the verdict.
    if (matches) return mode == 0;
  }
  return mode != 0;
}

bool ClientFilterSet::CountryListAdmits(std::string_view country, std::string_view address) const {
  const int32_t mode = lists_.CountryListMode;
  if (mode < 0) return true;
  // For an address that is not public the given country is ignored and kLanSubnetCountry takes its
  // place, so local clients are filtered by that entry.
  const std::string_view name = IsPublicAddress(UnmapIPv4Address(address)) ? country : kLanSubnetCountry;
  const bool listed = ContainsIgnoringCase(lists_.CountryList, name);
  // The name "-" is treated as not listed, whatever the list holds: refused in mode 0, admitted
  // otherwise.
  if (mode == 0) return name != "-" && listed;
  return name == "-" || !listed;
}

bool ClientFilterSet::DomainListAdmits(std::string_view hostName) const {
  const int32_t mode = lists_.DomainListMode;
  if (mode < 0) return true;
  // A text with this start is not held against the masks, where a broad one could catch it. It
  // counts as unmatched: refused in mode 0, admitted otherwise.
  if (hostName.substr(0, 7) == "Error :") return mode != 0;
  bool matched = false;
  for (const std::string& mask : domainMasks_) {
    if (MatchDomainMask(hostName, mask)) {
      matched = true;
      break;
    }
  }
  return mode == 0 ? matched : !matched;
}

ClientVerdict ClientFilterSet::CheckClientAccess(std::string_view address, std::string_view country,
                                                 std::optional<std::string_view> hostName) const {
  // Address and country come first, as they need no host name: a client they refuse gets its
  // verdict without waiting for one.
  if (!IPListAdmits(address) || !CountryListAdmits(country, address)) return ClientVerdict::Refused;
  if (!NeedsHostName()) return ClientVerdict::Admitted;
  // Pending tells the caller to ask again with the host name. An empty name is not Pending; it
  // goes on to the domain list.
  if (!hostName) return ClientVerdict::Pending;
  return DomainListAdmits(*hostName) ? ClientVerdict::Admitted : ClientVerdict::Refused;
}

// ------------------------------------------------------------ the site's filters

ClientFilters::ClientFilters(std::string keyPrefix)
    : keyPrefix_(std::move(keyPrefix)), set_(std::make_shared<const ClientFilterSet>()) {}

template <class F>
auto ClientFilters::Change(F change) {
  // The lock covers the compiling and the publishing too, so sets appear in the order of the
  // changes. change runs with it held and must not call a method that takes lock_, as std::mutex
  // is not recursive.
  std::lock_guard<std::mutex> guard(lock_);
  auto result = change(lists_);
  // All three lists are copied and compiled on each call, so adding a long list entry by entry
  // costs far more than one SetIPFilter or SetDomainFilter.
  set_.Publish(std::make_shared<const ClientFilterSet>(lists_));
  return result;
}

ClientVerdict ClientFilters::CheckClientAccess(std::string_view address, std::string_view country,
                                               std::optional<std::string_view> hostName) const {
  // The three checks of one call use the same set, even if a change is published meanwhile.
  return set_.Visit(
      [&](const ClientFilterSet& set) { return set.CheckClientAccess(address, country, hostName); });
}

bool ClientFilters::NeedsCountry() const {
  return set_.Visit([](const ClientFilterSet& set) { return set.NeedsCountry(); });
}

bool ClientFilters::NeedsHostName() const {
  return set_.Visit([](const ClientFilterSet& set) { return set.NeedsHostName(); });
}

ClientFilterLists ClientFilters::GetLists() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lists_;
}

bool ClientFilters::AddIPEntry(ClientFilterLists& lists, std::string_view pattern) {
  if (!IsValidIPListEntry(pattern)) return false;
  // A repeat is not added but still reported as success; AddDomainEntry answers false for one.
  if (!ContainsIgnoringCase(lists.IPList, pattern)) lists.IPList.emplace_back(pattern);
  return true;
}

bool ClientFilters::AddDomainEntry(ClientFilterLists& lists, std::string_view mask) {
  if (!IsValidDomainListEntry(mask) || ContainsIgnoringCase(lists.DomainList, mask)) return false;
  lists.DomainList.emplace_back(mask);
  return true;
}

int32_t ClientFilters::GetIPListMode() const { return GetFilterSet()->Lists().IPListMode; }
int32_t ClientFilters::GetCountryListMode() const { return GetFilterSet()->Lists().CountryListMode; }
int32_t ClientFilters::GetDomainListMode() const { return GetFilterSet()->Lists().DomainListMode; }

void ClientFilters::SetIPListMode(int32_t mode) {
  Change([&](ClientFilterLists& l) { return l.IPListMode = mode; });
}
void ClientFilters::SetCountryListMode(int32_t mode) {
  Change([&](ClientFilterLists& l) { return l.CountryListMode = mode; });
}
void ClientFilters::SetDomainListMode(int32_t mode) {
  Change([&](ClientFilterLists& l) { return l.DomainListMode = mode; });
}

void ClientFilters::ClearIPList() {
  // Change stores what the function returns, so it has to return something; the 0 has no meaning.
  // The mode stays: in mode 0 an emptied list admits nobody.
  Change([](ClientFilterLists& l) { l.IPList.clear(); return 0; });
}
void ClientFilters::ClearCountryList() {
  Change([](ClientFilterLists& l) { l.CountryList.clear(); return 0; });
}
void ClientFilters::ClearDomainList() {
  Change([](ClientFilterLists& l) { l.DomainList.clear(); return 0; });
}

bool ClientFilters::AddIPListEntry(std::string_view pattern) {
  return Change([&](ClientFilterLists& l) { return AddIPEntry(l, pattern); });
}

bool ClientFilters::AddCountryListEntry(std::string_view name) {
  return Change([&](ClientFilterLists& l) {
    l.CountryList.emplace_back(name);
    return true;
  });
}

bool ClientFilters::AddDomainListEntry(std::string_view mask) {
  return Change([&](ClientFilterLists& l) { return AddDomainEntry(l, mask); });
}

void ClientFilters::GetIPListData(TStringList& list) const {
  for (const std::string& entry : GetFilterSet()->Lists().IPList) list.Add(entry);
}
void ClientFilters::GetCountryListData(TStringList& list) const {
  for (const std::string& entry : GetFilterSet()->Lists().CountryList) list.Add(entry);
}
void ClientFilters::GetDomainListData(TStringList& list) const {
  for (const std::string& entry : GetFilterSet()->Lists().DomainList) list.Add(entry);
}

namespace {

// The entries of a whole list set at once, less those that repeat an
// earlier one ignoring case: a set of the lower-cased entries finds the
// repeats in one pass where a search of the list so far would take time
// growing with the square of a list's hundreds of thousands of entries.
template <class Accept>
bool FirstOfEach(std::vector<std::string>& list, const std::vector<std::string>& entries, Accept accept) {
  // entries must not be the list itself, or this would empty it before the loop.
  list.clear();
  list.reserve(entries.size());
  std::unordered_set<std::string> seen;
  seen.reserve(entries.size());
  bool all = true;
  for (const std::string& entry : entries) {
    if (!accept(entry)) {
      all = false;
      continue;
    }
    // The set holds the lower-cased text, the list the spelling given: "A.com" followed by "a.COM"
    // leaves "A.com". A repeat does not turn the result false.
    if (seen.insert(LowerCase(entry)).second) list.push_back(entry);
  }
  return all;
}

}  // namespace

bool ClientFilters::SetIPFilter(int32_t mode, const std::vector<std::string>& entries) {
  return Change([&](ClientFilterLists& l) {
    // Mode and entries change in one step, so no check sees the new mode with the old list. On
    // false the valid entries are in force all the same.
    l.IPListMode = mode;
    return FirstOfEach(l.IPList, entries, [](std::string_view entry) { return IsValidIPListEntry(entry); });
  });
}

bool ClientFilters::SetCountryFilter(int32_t mode, const std::vector<std::string>& entries) {
  return Change([&](ClientFilterLists& l) {
    l.CountryListMode = mode;
    l.CountryList = entries;
    return true;
  });
}

bool ClientFilters::SetDomainFilter(int32_t mode, const std::vector<std::string>& entries) {
  return Change([&](ClientFilterLists& l) {
    l.DomainListMode = mode;
    // The size test makes a dropped repeat count as a failure too, unlike in SetIPFilter. It must
    // come second, since FirstOfEach fills the list.
    return FirstOfEach(l.DomainList, entries, [](std::string_view mask) { return IsValidDomainListEntry(mask); }) &&
           l.DomainList.size() == entries.size();
  });
}

// ------------------------------------------------------------ settings file

ClientFilters::ListRefs ClientFilters::Refs(ListKind kind) {
  // The result refers into lists_ and the loaded counts, so lock_ must be held while it is used;
  // LoadList holds it through Change.
  switch (kind) {
    case ListKind::IP:
      return {"IPList", kDefaultIPListEntry, lists_.IPListMode, lists_.IPList, ipListLoaded_};
    case ListKind::Country:
      return {"CountryList", "", lists_.CountryListMode, lists_.CountryList, countryListLoaded_};
    case ListKind::Domain:
      break;
  }
  return {"DomainList", "", lists_.DomainListMode, lists_.DomainList, domainListLoaded_};
}

void ClientFilters::LoadList(const TMemIniFile& ini, std::string_view section, ListKind kind) {
  Change([&](ClientFilterLists&) {
    ListRefs list = Refs(kind);
    const std::string prefix = keyPrefix_ + std::string(list.KeyPrefix);
    // Exceptions are caught inside the function, so Change still publishes what was read before
    // the failure.
    try {
      list.Mode = ini.ReadInteger(section, prefix + "Mode", -1);
      // A damaged count cannot ask for more entries than the section holds.
      const int32_t count = std::min<int32_t>(ini.ReadInteger(section, prefix + "Count", 0),
                                              static_cast<int32_t>(ini.ReadSection(section).size()));
      list.Loaded = count;
      for (int32_t i = 0; i < count; ++i) {
        list.Entries.push_back(ini.ReadString(section, prefix + "Data" + IntToStr(i), list.MissingEntry));
      }
    } catch (const std::exception&) {
    }
    return 0;
  });
}

void ClientFilters::SaveList(TMemIniFile& ini, std::string_view section, ListKind kind) {
  // Takes lock_ itself and does not go through Change: the modes and entries stay the same, so
  // there is no new set to publish.
  std::lock_guard<std::mutex> guard(lock_);
  ListRefs list = Refs(kind);
  const std::string prefix = keyPrefix_ + std::string(list.KeyPrefix);
  try {
    // Without this a list cut from 5 entries to 3 would leave Data3 and Data4 behind in the
    // section.
    for (int32_t i = 0; i < list.Loaded; ++i) ini.DeleteKey(section, prefix + "Data" + IntToStr(i));
    const int32_t count = static_cast<int32_t>(list.Entries.size());
    ini.WriteInteger(section, prefix + "Mode", list.Mode);
    ini.WriteInteger(section, prefix + "Count", count);
    // The keys now in the file are the ones the next save replaces.
    list.Loaded = count;
    for (int32_t i = 0; i < count; ++i) {
      ini.WriteString(section, prefix + "Data" + IntToStr(i), list.Entries[static_cast<size_t>(i)]);
    }
  } catch (const std::exception&) {
  }
}

void ClientFilters::LoadIPList(const TMemIniFile& ini, std::string_view section) {
  LoadList(ini, section, ListKind::IP);
}
void ClientFilters::LoadCountryList(const TMemIniFile& ini, std::string_view section) {
  LoadList(ini, section, ListKind::Country);
}
void ClientFilters::LoadDomainList(const TMemIniFile& ini, std::string_view section) {
  LoadList(ini, section, ListKind::Domain);
}
void ClientFilters::SaveIPList(TMemIniFile& ini, std::string_view section) { SaveList(ini, section, ListKind::IP); }
void ClientFilters::SaveCountryList(TMemIniFile& ini, std::string_view section) {
  SaveList(ini, section, ListKind::Country);
}
void ClientFilters::SaveDomainList(TMemIniFile& ini, std::string_view section) {
  SaveList(ini, section, ListKind::Domain);
}

}  // namespace ky
