// The domain list, its settings in [DynamicDNS] and the status lines.
#include "engine/dyndns/DynDnsInfoList.h"

#include <stdexcept>

#include "common/RecordTexts.h"
#include "common/TimeRoutines.h"
#include "engine/settings/IniFileCache.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kSection = "DynamicDNS";

// The per-domain keys, "<name> <index>".
std::string DomainKey(std::string_view name, size_t index) {
  // The index is the domain's position in domains_, counted from 0: the third domain's user name
  // is under "User Name 2". Positions shift when a domain is deleted, so SaveSettings rewrites the
  // keys of the whole list.
  return std::string(name) + " " + std::to_string(index);
}

bool Storable(std::string_view text) {
  // The length 3 is given because the literal holds a NUL; built from a plain C string the view
  // would end before it, and a NUL in the text would pass.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void RequireStorable(std::string_view text) {
  if (!Storable(text)) throw std::invalid_argument("a dynamic-DNS value cannot hold CR, LF or NUL");
}

}  // namespace

dynDNSInfoList::dynDNSInfoList(serverContainer* owner) : owner_(owner) {
  Loop* loop = Loop::Current();
  if (loop == nullptr) throw std::logic_error("the dynamic-DNS updater needs a running loop on its thread");
  webClient_ = std::make_unique<WebClient>(*loop);
  THttpCli& client = webClient_->client;
  client.Agent = std::string(kAgent);
  client.RcvdStream = &webClient_->answer;
  client.OnRequestDone = [this](THttpCli&, THttpRequest, int error) { OnRequestDone(error); };
  LoadSettings();
}

dynDNSInfoList::~dynDNSInfoList() {
  // The settings were saved with every change; the client's destructor ends
  // a running request without raising its event.
  queue_.clear();
}

void dynDNSInfoList::LoadSettings() {
  try {
    IniFileHandle ini("Default", "Default");
    if (ini.get() == nullptr) return;
    currentAddress_ = ini->ReadString(kSection, "LastWANIP", "");
    // Both addresses start equal, so the first UpdateAddress counts as a change only when the
    // machine's address differs from the stored one.
    previousAddress_ = currentAddress_;
    providerPort_ = ini->ReadString(kSection, "HTTPPort", "8245");
    type0Host_ = ini->ReadString(kSection, "DynDNSUpdateHost", kDefaultType0Host);
    type1Host_ = ini->ReadString(kSection, "NoIPUpdateHost", kDefaultType1Host);
    const int32_t count = ini->ReadInteger(kSection, "DomainCount", 0);
    // A reload replaces the domains with new objects under new ids: pointers from FindDomain no
    // longer hold, and requests queued under the old ids find no domain. heldBack is not stored,
    // so it is false again after a load.
    domains_.clear();
    for (int32_t i = 0; i < count; ++i) {
      const size_t index = static_cast<size_t>(i);
      auto domain = std::make_unique<dynDNSInfo>();
      domain->id = nextId_++;
      domain->domainName = ini->ReadString(kSection, DomainKey("Domain Name", index), "");
      domain->userName = ini->ReadString(kSection, DomainKey("User Name", index), "");
      // The same ScrambleText call reads and writes the password, so it has to undo itself for the
      // text to survive a save and a load.
      domain->password = ScrambleText(ini->ReadString(kSection, DomainKey("Password", index), ""));
      domain->providerType = StrToIntDef(ini->ReadString(kSection, DomainKey("Type", index), "0"), 0);
      domain->autoDetect = ini->ReadString(kSection, DomainKey("Auto Detect IP", index), "0") == "1";
      domain->manualAddress = ini->ReadString(kSection, DomainKey("Manual IP", index), "0.0.0.0");
      domain->lastUpdate = ini->ReadFloat(kSection, DomainKey("Last Update", index), 0);
      domains_.push_back(std::move(domain));
    }
  } catch (const std::exception&) {
    // An unreadable Ky.ini leaves the defaults.
  }
}

bool dynDNSInfoList::SaveSettings() {
  try {
    IniFileHandle ini("Default", "Default");
    if (ini.get() == nullptr) return false;
    ini->WriteInteger(kSection, "DomainCount", static_cast<int32_t>(domains_.size()));
    ini->WriteString(kSection, "HTTPPort", providerPort_);
    ini->WriteString(kSection, "LastWANIP", currentAddress_);
    ini->WriteString(kSection, "DynDNSUpdateHost", type0Host_);
    ini->WriteString(kSection, "NoIPUpdateHost", type1Host_);
    for (size_t i = 0; i < domains_.size(); ++i) {
      const dynDNSInfo& domain = *domains_[i];
      ini->WriteString(kSection, DomainKey("Domain Name", i), domain.domainName);
      ini->WriteString(kSection, DomainKey("User Name", i), domain.userName);
      ini->WriteString(kSection, DomainKey("Password", i), ScrambleText(domain.password));
      ini->WriteString(kSection, DomainKey("Type", i), IntToStr(domain.providerType));
      ini->WriteString(kSection, DomainKey("Auto Detect IP", i), domain.autoDetect ? "1" : "0");
      ini->WriteString(kSection, DomainKey("Manual IP", i), domain.manualAddress);
      ini->WriteFloat(kSection, DomainKey("Last Update", i), domain.lastUpdate);
    }
    // The callers depend on this result: AddDomain, DeleteDomain and SetParameters take their
    // change back when it is false.
    return SaveIniFile(*ini);
  } catch (const std::exception&) {
    return false;
  }
}

// The name is compared exactly, with case; when a name occurs twice, the earlier entry answers.
// The pointer holds until that domain is deleted or the settings are loaded again.
dynDNSInfoList::dynDNSInfo* dynDNSInfoList::FindDomain(std::string_view name) {
  for (auto& domain : domains_) {
    if (domain->domainName == name) return domain.get();
  }
  return nullptr;
}

const dynDNSInfoList::dynDNSInfo* dynDNSInfoList::FindDomain(std::string_view name) const {
  for (const auto& domain : domains_) {
    if (domain->domainName == name) return domain.get();
  }
  return nullptr;
}

// Requests keep an id and not a pointer, so nullptr here tells that the domain went away while its
// request waited or ran.
dynDNSInfoList::dynDNSInfo* dynDNSInfoList::DomainById(uint64_t id) {
  for (auto& domain : domains_) {
    if (domain->id == id) return domain.get();
  }
  return nullptr;
}

dynDNSInfoList::dynDNSInfo& dynDNSInfoList::DomainOrThrow(std::string_view name) {
  dynDNSInfo* domain = FindDomain(name);
  if (domain == nullptr) throw std::out_of_range("no dynamic-DNS domain of that name");
  return *domain;
}

const dynDNSInfoList::dynDNSInfo& dynDNSInfoList::DomainOrThrow(std::string_view name) const {
  const dynDNSInfo* domain = FindDomain(name);
  if (domain == nullptr) throw std::out_of_range("no dynamic-DNS domain of that name");
  return *domain;
}

TStringList dynDNSInfoList::GetDomainNames() const {
  TStringList names;
  for (const auto& domain : domains_) names.Add(domain->domainName);
  return names;
}

void dynDNSInfoList::AddDomain(std::string_view name) {
  RequireStorable(name);
  auto domain = std::make_unique<dynDNSInfo>();
  domain->id = nextId_++;
  domain->domainName = name;
  domains_.push_back(std::move(domain));
  // The new domain is the last element, so pop_back removes just that one. It has no user name or
  // password yet, and Update sends nothing for it until SetParameters fills them in.
  if (!SaveSettings()) domains_.pop_back();
}

void dynDNSInfoList::DeleteDomain(std::string_view name) {
  for (auto it = domains_.begin(); it != domains_.end(); ++it) {
    if ((*it)->domainName != name) continue;
    // A request queued or running for it finds no domain and is dropped.
    std::unique_ptr<dynDNSInfo> removed = std::move(*it);
    // erase returns the place the domain held; inserting there after a failed save restores the
    // old order, and with it the numbers in the keys.
    const auto position = domains_.erase(it);
    if (!SaveSettings()) domains_.insert(position, std::move(removed));
    return;
  }
}

std::string dynDNSInfoList::GetUserName(std::string_view name) const { return DomainOrThrow(name).userName; }
std::string dynDNSInfoList::GetPassword(std::string_view name) const { return DomainOrThrow(name).password; }
std::string dynDNSInfoList::GetType(std::string_view name) const {
  return IntToStr(DomainOrThrow(name).providerType);
}
bool dynDNSInfoList::GetAutoDetectIP(std::string_view name) const { return DomainOrThrow(name).autoDetect; }
std::string dynDNSInfoList::GetManualIP(std::string_view name) const { return DomainOrThrow(name).manualAddress; }

void dynDNSInfoList::SetParameters(std::string_view name, std::string_view userName, std::string_view manualAddress,
                                   bool autoDetect, std::string_view type, std::string_view password) {
  dynDNSInfo& domain = DomainOrThrow(name);
  RequireStorable(userName);
  RequireStorable(manualAddress);
  // The scrambled form is the one checked, since that is the text written to the file.
  RequireStorable(ScrambleText(password));
  const int providerType = StrToIntDef(type, 0);
  // Compared before the assignments below, which would make the values equal. Setting the same
  // values again neither saves nor sends, and does not lift heldBack.
  const bool changed = domain.userName != userName || domain.manualAddress != manualAddress ||
                       domain.autoDetect != autoDetect || domain.providerType != providerType ||
                       domain.password != password;
  const dynDNSInfo previous = domain;
  domain.userName = userName;
  domain.manualAddress = manualAddress;
  domain.autoDetect = autoDetect;
  domain.providerType = providerType;
  domain.password = password;
  if (!changed) return;
  // Changed parameters give a refused domain another try: UpdateAddress skips it while this is
  // set.
  domain.heldBack = false;
  if (!SaveSettings()) {
    domain = previous;
    return;
  }
  if (autoDetect) {
    UpdateDetected(domain);
  } else {
    UpdateManual(domain);
  }
}

std::string dynDNSInfoList::GetStatus(std::string_view name) {
  dynDNSInfo& domain = DomainOrThrow(name);
  TStringList texts;
  const int count = domain.statusLines.Count();
  if (count > 0) {
    // Gives the index of the first line stamped after the last read, negative when there is none.
    const int first = FindFirstLaterLine(domain.statusLines, 0, count - 1, StrToInt64Def(domain.lastReadStamp, 0));
    if (first >= 0) {
      for (int i = first; i < count; ++i) {
        const std::string& line = domain.statusLines[i];
        // Cuts off the stamp: "<stamp>*>IP updated." becomes ">IP updated.". A line without "*"
        // would stay whole, as npos + 1 is 0.
        texts.Add(std::string_view(line).substr(line.find('*') + 1));
      }
    }
  }
  // The next call starts after this moment, so lines already handed out do not come again unless
  // ResetStatus is called.
  domain.lastReadStamp = MakeTimestampId();
  return texts.Empty() ? std::string() : texts.CommaText();
}

void dynDNSInfoList::ResetStatus(std::string_view name) { DomainOrThrow(name).lastReadStamp = "0"; }

void dynDNSInfoList::AddStatusLine(dynDNSInfo* domain, std::string_view text) {
  if (domain == nullptr) return;
  TStringList& lines = domain->statusLines;
  // The stored line starts with a stamp, so the repeat is looked for inside it and not by
  // equality. Only the last line counts: after a different line the text is added again.
  if (text == kNoChangeLine && !lines.Empty() &&
      lines[lines.Count() - 1].find(kNoChangeLine) != std::string::npos) {
    return;
  }
  // One line goes before one is added: with 1001 lines the oldest is dropped and the count stays
  // at 1001.
  if (static_cast<size_t>(lines.Count()) > kMaxStatusLines) lines.Delete(0);
  lines.Add(MakeTimestampId() + "*" + std::string(text));
}

}  // namespace ky
