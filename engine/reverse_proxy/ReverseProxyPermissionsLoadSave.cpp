// Site configuration: loading and saving everything, the rule list's keys
// and the server pool's storage steps.
#include <algorithm>
#include <exception>

#include "common/KyConstants.h"
#include "engine/settings/IniFileCache.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kDomainCountKey = "Domain Count";
constexpr std::string_view kDomainKey = "Domain";

}  // namespace

// ------------------------------------------------------------ server pool storage
// The ini file is got before the pool takes its list lock, as everywhere.

void ReverseProxyPermissions::LoadServerLists() {
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() != nullptr) serverPool_->LoadServerLists(*ini);
  } catch (const std::exception&) {
  }
}

void ReverseProxyPermissions::SaveServerLists() {
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() != nullptr) serverPool_->SaveServerLists(*ini);
  } catch (const std::exception&) {
  }
}

void ReverseProxyPermissions::LoadFailoverSettings() {
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() != nullptr) serverPool_->LoadFailoverSettings(*ini, SiteSectionName());
  } catch (const std::exception&) {
  }
}

void ReverseProxyPermissions::SaveFailoverSettings() {
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() != nullptr) serverPool_->SaveFailoverSettings(*ini, SiteSectionName());
  } catch (const std::exception&) {
  }
}

void ReverseProxyPermissions::ResetServerFailures() { serverPool_->ResetServerFailures(); }

// ------------------------------------------------------------ load and save

void ReverseProxyPermissions::LoadAll() {
  LoadSiteGroups();
  LoadURLRuleList();
  // Rules load outside the list lock: a rule's load takes the ini lock,
  // which comes before the list lock.
  for (const RulePtr& rule : RulesNow()) rule->Load();
  ResetServerFailures();
}

void ReverseProxyPermissions::LoadSiteGroups() {
  // The country lookup is the engine's, opened by the server container.
  LoadClientFilters();
  LoadCompressionSettings();
  LoadCacheExceptions();
  LoadServerLists();
  LoadErrorPages();
  LoadFailoverSettings();
  LoadOptions();
}

std::vector<ReverseProxyPermissions::RulePtr> ReverseProxyPermissions::RulesNow() const {
  std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
  return ruleList_;
}

std::vector<std::string> ReverseProxyPermissions::StoredURLRuleList() const {
  std::vector<std::string> urls;
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return urls;
    const std::string section = SiteSectionName();
    // A damaged count cannot ask for more entries than the section holds.
    const int64_t keys = static_cast<int64_t>(ini->ReadSection(section).size());
    const int64_t count = std::min<int64_t>(ini->ReadInteger(section, kDomainCountKey, 0), keys);
    for (int64_t i = 0; i < count; ++i) {
      std::string url = ini->ReadString(section, std::string(kDomainKey) + IntToStr(i), "");
      if (!IsDefaultRuleName(url)) urls.push_back(std::move(url));
    }
  } catch (const std::exception&) {
    // The rules read so far stay.
  }
  return urls;
}

void ReverseProxyPermissions::LoadURLRuleList() {
  for (const std::string& url : StoredURLRuleList()) AddURLRule(url, false);
  AddURLRule(kDefaultRuleUrl, false);
}

void ReverseProxyPermissions::RevertToStored() {
  LoadSiteGroups();
  // The rules the file lists, in its order: a missing one comes back, one
  // it does not list goes (its section is not in the file either), and
  // each reads its settings again.
  const std::vector<std::string> urls = StoredURLRuleList();
  for (const std::string& url : urls) {
    if (FindURLRuleByName(url) == nullptr) AddURLRule(url, false);
  }
  SetURLOrder(urls);
  for (const RulePtr& rule : RulesNow()) rule->LoadSettings();
}

void ReverseProxyPermissions::SaveURLRuleList() {
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    const std::string section = SiteSectionName();
    {
      std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
      ini->WriteInteger(section, kDomainCountKey, static_cast<int32_t>(ruleList_.size()));
      for (size_t i = 0; i < ruleList_.size(); ++i) {
        ini->WriteString(section, std::string(kDomainKey) + IntToStr(static_cast<int64_t>(i)),
                         ruleList_[i]->GetRuleURL());
      }
    }
    SaveIniFile(*ini);
  } catch (const std::exception&) {
  }
}

void ReverseProxyPermissions::SaveAll() {
  // One hold of the ini lock for the whole save, so no other writer of the
  // file sees half of it; every step still writes the file itself.
  try {
    IniFileHandle held(siteName_, "1");
    SaveAllSteps(false);
  } catch (const std::exception&) {
    // Each step drops its own failures; this is a name the ini cache refused.
  }
}

void ReverseProxyPermissions::SaveAllOnClose() {
  try {
    IniFileHandle held(siteName_, "1");
    SaveAllSteps(true);
  } catch (const std::exception&) {
  }
}

void ReverseProxyPermissions::SaveAllSteps(bool closing) {
  if (closing) SaveURLRuleList();
  std::vector<RulePtr> rules;
  {
    std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
    rules = ruleList_;
  }
  for (const RulePtr& rule : rules) {
    if (closing) {
      rule->CloseLogAndSave();
    } else {
      rule->Save();
    }
  }
  if (!closing) SaveURLRuleList();
  SaveClientFilters();
  SaveCacheExceptions();
  SaveCompressionSettings();
  SaveServerLists();
  SaveErrorPages();
  SaveFailoverSettings();
  SaveOptions();
}

}  // namespace ky
