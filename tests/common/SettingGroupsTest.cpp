// The shared settings tables: every group read from a file the Windows
// version wrote and written back gives the same bytes, every numeric row of
// both proxies' tables takes exactly its range, and every row's
// administration field is one its commands declare.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/SettingGroups.h"
#include "common/ZtTypes.h"
#include "platform/IniFile.h"

namespace ky {
namespace {

std::string Fixture(const std::string& relative) {
  std::ifstream in(std::string(KY_SOURCE_DIR) + "/tests/engine/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file as the engine writes it when nothing changed.
std::string Rewritten(const std::string& text) {
  TMemIniFile ini;
  ini.LoadFromText(text);
  return ini.ToText();
}

// ini -> struct -> ini through one table.
template <class Values>
std::string RoundTrip(const std::string& text, std::string_view section, std::span<const IniSetting<Values>> table) {
  TMemIniFile ini;
  ini.LoadFromText(text);
  Values values;
  ReadIniSettings<Values>(ini, section, table, values);
  WriteIniSettings<Values>(ini, section, table, values);
  return ini.ToText();
}

const std::string kSite = "reverse_proxy/fixtures/Ky - Shop - 1.ini";
const std::string kOffice = "content_proxy/fixtures/Ky - Office - 1.ini";

TEST(SettingGroupsTest, EveryGroupRoundTripsTheWindowsFilesByteForByte) {
  struct Case {
    std::string file;
    std::string section;
    std::function<std::string(const std::string&, std::string_view)> roundTrip;
    std::string group;
  };
  auto with = [](auto table) {
    return [table](const std::string& text, std::string_view section) { return RoundTrip(text, section, table); };
  };
  using std::span;
  const std::string rule = "HTTPServerData-http://shop.example/cart";
  const Case cases[] = {
      {kSite, "HTTPServerData-Shop", with(span<const IniSetting<KeepAliveSettings>>(kKeepAliveFields)), "keep-alive"},
      {kSite, "HTTPServerData-Shop", with(span<const IniSetting<ErrorPageSettings>>(kSiteErrorPageFields)),
       "error pages"},
      {kSite, rule, with(span<const IniSetting<AccessLogSettings>>(kAccessLogFields)), "log"},
      {kSite, rule, with(span<const IniSetting<UserSettings>>(kSiteRuleUserFields)), "users"},
      {kSite, rule, with(span<const IniSetting<LimitSettings>>(kLimitFields)), "limits"},
      {kSite, "ServerData", with(span<const IniSetting<ListenerSettings>>(kSiteListenerFields)), "listener"},
      {kOffice, "CProxyServerData", with(span<const IniSetting<AccessLogSettings>>(kAccessLogFields)), "log"},
      {kOffice, "CProxyServerData", with(span<const IniSetting<UserSettings>>(kContentProxyUserFields)), "users"},
      {kOffice, "CProxyServerData", with(span<const IniSetting<LimitSettings>>(kLimitFields)), "limits"},
      {kOffice, "CProxyServerData", with(span<const IniSetting<KeepAliveSettings>>(kKeepAliveFields)), "keep-alive"},
      {kOffice, "CProxyServerData-Office",
       with(span<const IniSetting<ErrorPageSettings>>(kContentProxyErrorPageFields)), "error pages"},
      {kOffice, "CProxyServerData",
       with(span<const IniSetting<ListenerSettings>>(kContentProxyListenerFields)), "listener"},
      {kSite, "HTTPServerData-Shop", with(span<const IniSetting<RewriteSettings>>(kRewriteFields)), "rewriting"},
      {kSite, "HTTPServerData-Shop", with(span<const IniSetting<LinkTranslationSettings>>(kLinkTranslationFields)),
       "link translation"},
      {kSite, "HTTPServerData-Shop", with(span<const IniSetting<FailoverSettings>>(kFailoverFields)), "failover"},
      {kSite, rule, with(span<const IniSetting<RuleTargetSettings>>(kRuleTargetFields)), "rule targets"},
      {kSite, rule, with(span<const IniSetting<RulePathSettings>>(kRulePathFields)), "rule path"},
  };
  for (const Case& c : cases) {
    const std::string text = Fixture(c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    ASSERT_NE(text.find("\r\n"), std::string::npos) << c.file;
    // A section that lacks some of the group's keys gains them, with their
    // defaults, at its end; every key it had keeps its bytes and place.
    const std::string once = c.roundTrip(text, c.section);
    const std::string before = Rewritten(text);
    const std::string where = c.file + " [" + c.section + "] " + c.group;
    if (once != before) {
      const size_t end = before.find("\r\n\r\n", before.find("[" + c.section + "]"));
      ASSERT_NE(end, std::string::npos) << where;
      EXPECT_EQ(once.substr(0, end), before.substr(0, end)) << where;
      EXPECT_EQ(once.substr(once.size() - (before.size() - end)), before.substr(end)) << where;
    }
    EXPECT_EQ(c.roundTrip(once, c.section), once) << where;
  }

  // The filters: a switch stored as "2" comes back as "1", nothing else
  // changes, and the written file then round-trips as it stands.
  const std::string office = Fixture(kOffice);
  const std::string once =
      RoundTrip(office, "CProxyServerData", span<const IniSetting<ContentFilterSettings>>(kContentFilterFields));
  std::string expected = Rewritten(office);
  const size_t at = expected.find("\r\nURLFilterEnabled=2\r\n");
  ASSERT_NE(at, std::string::npos);
  expected.replace(at, std::string_view("\r\nURLFilterEnabled=2\r\n").size(), "\r\nURLFilterEnabled=1\r\n");
  EXPECT_EQ(once, expected);
  EXPECT_EQ(RoundTrip(once, "CProxyServerData", span<const IniSetting<ContentFilterSettings>>(kContentFilterFields)),
            once);
}

// Every numeric row of a table takes its range's ends and refuses what lies
// just outside; rows named below have the range the proxies rely on.
template <class Values>
void CheckRanges(std::span<const IniSetting<Values>> table, const char* name) {
  for (const IniSetting<Values>& row : table) {
    const std::optional<SettingRange> range = SettingRangeOf(row);
    if (!range) continue;
    EXPECT_TRUE(SettingAccepts(row, range->Min)) << name << " " << row.key;
    EXPECT_TRUE(SettingAccepts(row, range->Max)) << name << " " << row.key;
    if (range->Min > std::numeric_limits<int64_t>::min()) {
      EXPECT_FALSE(SettingAccepts(row, range->Min - 1)) << name << " " << row.key;
    }
    if (range->Max < std::numeric_limits<int64_t>::max()) {
      EXPECT_FALSE(SettingAccepts(row, range->Max + 1)) << name << " " << row.key;
    }
    if (row.fallback && !row.fallback->empty()) {
      EXPECT_TRUE(SettingAccepts(row, StrToInt64Def(*row.fallback, range->Min))) << name << " default of " << row.key;
    }
  }
}

TEST(SettingGroupsTest, EveryFieldOfBothProxiesTakesExactlyItsRange) {
  CheckRanges<AccessLogSettings>(kAccessLogFields, "log");
  CheckRanges<UserSettings>(kSiteRuleUserFields, "site users");
  CheckRanges<UserSettings>(kContentProxyUserFields, "content proxy users");
  CheckRanges<LimitSettings>(kLimitFields, "limits");
  CheckRanges<KeepAliveSettings>(kKeepAliveFields, "keep-alive");
  CheckRanges<ContentFilterSettings>(kContentFilterFields, "filters");
  CheckRanges<ListenerSettings>(kSiteListenerFields, "site listener");
  CheckRanges<ListenerSettings>(kContentProxyListenerFields, "content proxy listener");

  struct Expected {
    std::optional<SettingRange> range;
    int64_t min, max;
    const char* what;
  };
  const Expected expected[] = {
      {SettingRangeOf(SettingOf(kSiteListenerFields, &ListenerSettings::Port)), 1, 65535, "site HTTP port"},
      {SettingRangeOf(SettingOf(kSiteListenerFields, &ListenerSettings::SecurePort)), 1, 65535, "site HTTPS port"},
      {SettingRangeOf(SettingOf(kContentProxyListenerFields, &ListenerSettings::Port)), 1, 65535,
       "content proxy port"},
      {SettingRangeOf(SettingOf(kAccessLogFields, &AccessLogSettings::HTTPLogMode)), 0, 2, "log format"},
      {SettingRangeOf(SettingOf(kSiteRuleUserFields, &UserSettings::AuthType)), 0, 6, "site authentication type"},
      {SettingRangeOf(SettingOf(kContentProxyUserFields, &UserSettings::AuthType)), 0, 4,
       "content proxy authentication type"},
      {SettingRangeOf(SettingOf(kLimitFields, &LimitSettings::Bandwidth)), INT32_MIN, INT32_MAX,
       "bandwidth, read in 32 bits"},
      {SettingRangeOf(SettingOf(kKeepAliveFields, &KeepAliveSettings::KeepAliveEnabled)), 0, 1, "a switch"},
  };
  for (const Expected& e : expected) {
    ASSERT_TRUE(e.range) << e.what;
    EXPECT_EQ(e.range->Min, e.min) << e.what;
    EXPECT_EQ(e.range->Max, e.max) << e.what;
  }
  EXPECT_FALSE(SettingRangeOf(SettingOf(kAccessLogFields, &AccessLogSettings::HTTPLogFile))) << "a path has no range";
}

TEST(SettingGroupsTest, AListenerPortOutsideItsRangeReadsAsTheDefaultOnBothProxies) {
  struct Case {
    const char* stored;
    int64_t site, contentProxy;
  };
  const Case cases[] = {
      {"8081", 8081, 8081}, {"1", 1, 1},       {"65535", 65535, 65535}, {"0", 80, 8080},
      {"65536", 80, 8080},  {"70000", 80, 8080}, {"-1", 80, 8080},     {"port", 80, 8080},
  };
  for (const Case& c : cases) {
    TMemIniFile ini;
    ini.LoadFromText(std::string("[S]\r\nWebServerPort=") + c.stored + "\r\n");
    EXPECT_EQ(ReadCheckedNumber(ini, "S", SettingOf(kSiteListenerFields, &ListenerSettings::Port)), c.site)
        << c.stored;
    EXPECT_EQ(ReadCheckedNumber(ini, "S", SettingOf(kContentProxyListenerFields, &ListenerSettings::Port)),
              c.contentProxy)
        << c.stored;
  }
}

TEST(SettingGroupsTest, AdministrationFieldsFindTheirRows) {
  const auto* port = FindSettingByAdminField(std::span<const IniSetting<ListenerSettings>>(kContentProxyListenerFields),
                                             zt::listeningPort);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->key, "WebServerPort");
  const auto* timeout = FindSettingByKey(std::span<const IniSetting<KeepAliveSettings>>(kKeepAliveFields), "keep-alive TIMEOUT");
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(timeout->adminField, zt::keepAliveTimeout);
  EXPECT_EQ(FindSettingByAdminField(std::span<const IniSetting<LimitSettings>>(kLimitFields), ""), nullptr);
}

// The administration fields of a table's rows and the commands that carry
// them: each pair is a GET whose answer and a SET whose request carry some
// of the rows.
struct CommandPair {
  std::string_view get;
  std::string_view set;
};
struct TableFields {
  const char* table;
  std::vector<std::string_view> fields;
  std::vector<CommandPair> commands;
};

template <class Values>
std::vector<std::string_view> AdminFields(std::span<const IniSetting<Values>> table) {
  std::vector<std::string_view> fields;
  for (const IniSetting<Values>& row : table) fields.push_back(row.adminField);
  return fields;
}

// A row's field that no command declares is read as "notFound" and
// answered nowhere, so the row would silently keep its default: every
// named field must be declared exactly by the answer of one of its table's
// GET commands and the request of the SET beside it.
TEST(SettingGroupsTest, EveryRowNamesAFieldItsGetAndSetCommandsDeclare) {
  using namespace zt;
  using std::span;
  const TableFields tables[] = {
      {"log", AdminFields(span<const IniSetting<AccessLogSettings>>(kAccessLogFields)),
       {{GET_RPROXY_LOG_SETTINGS, SET_RPROXY_LOG_SETTINGS}, {GET_CPROXY_LOG_SETTINGS, SET_CPROXY_LOG_SETTINGS},
        {GET_RPROXY_LOG_FIELDS, SET_RPROXY_LOG_FIELDS}, {GET_CPROXY_LOG_FIELDS, SET_CPROXY_LOG_FIELDS}}},
      {"site rule users", AdminFields(span<const IniSetting<UserSettings>>(kSiteRuleUserFields)),
       {{GET_URL_DATA, SET_AUTH_MODE}, {GET_URL_DATA, AUTH_HTML_FORM}}},
      {"content proxy users", AdminFields(span<const IniSetting<UserSettings>>(kContentProxyUserFields)),
       {{GET_CPROXY_AUTH_DATA, SET_CPROXY_AUTH_DATA}}},
      {"account check", AdminFields(span<const IniSetting<AccountCheckSettings>>(kAccountCheckFields)), {}},
      {"limits", AdminFields(span<const IniSetting<LimitSettings>>(kLimitFields)),
       {{GET_BANDWIDTH_LIMIT, SET_BANDWIDTH_LIMIT}, {GET_CPROXY_OPTIONS, SET_CPROXY_SERVER_OPTIONS}}},
      {"keep-alive", AdminFields(span<const IniSetting<KeepAliveSettings>>(kKeepAliveFields)),
       {{GET_RPROXY_OPTIONS, SET_RPROXY_SERVER_OPTIONS}, {GET_CPROXY_OPTIONS, SET_CPROXY_SERVER_OPTIONS}}},
      {"site error pages", AdminFields(span<const IniSetting<ErrorPageSettings>>(kSiteErrorPageFields)),
       {{GET_RPROXY_ERROR_PAGES, SET_RPROXY_ERROR_PAGES}}},
      {"content proxy error pages",
       AdminFields(span<const IniSetting<ErrorPageSettings>>(kContentProxyErrorPageFields)),
       {{GET_CPROXY_ERROR_PAGES, SET_CPROXY_ERROR_PAGES}}},
      {"filters", AdminFields(span<const IniSetting<ContentFilterSettings>>(kContentFilterFields)),
       {{GET_CPROXY_CONTENT_FILTER_SETTINGS, SET_CPROXY_CONTENT_FILTER_SETTINGS}}},
      {"tunnels", AdminFields(span<const IniSetting<TunnelSettings>>(kTunnelFields)), {}},
      {"site listener", AdminFields(span<const IniSetting<ListenerSettings>>(kSiteListenerFields)),
       {{GET_RPROXY_OPTIONS, SET_RPROXY_SERVER_OPTIONS}, {GET_RPROXY_ERROR_PAGES, SET_RPROXY_ERROR_PAGES}}},
      {"content proxy listener", AdminFields(span<const IniSetting<ListenerSettings>>(kContentProxyListenerFields)),
       {{GET_CPROXY_OPTIONS, SET_CPROXY_SERVER_OPTIONS}, {GET_CPROXY_ERROR_PAGES, SET_CPROXY_ERROR_PAGES}}},
      {"failover", AdminFields(span<const IniSetting<FailoverSettings>>(kFailoverFields)),
       {{GET_RPROXY_OPTIONS, SET_RPROXY_SERVER_OPTIONS}}},
      {"link translation", AdminFields(span<const IniSetting<LinkTranslationSettings>>(kLinkTranslationFields)),
       {{GET_RPROXY_OPTIONS, SET_RPROXY_SERVER_OPTIONS}}},
      {"rewriting", AdminFields(span<const IniSetting<RewriteSettings>>(kRewriteFields)),
       {{GET_REG_EX_RULES, SET_REG_EX_RULES}, {GET_HEADER_REWRITE_RULES, SET_HEADER_REWRITE_RULES},
        {GET_ANTI_HOTLINK_SETTINGS, SET_ANTI_HOTLINK_SETTINGS}}},
      {"rule targets", AdminFields(span<const IniSetting<RuleTargetSettings>>(kRuleTargetFields)),
       {{GET_URL_DATA, SET_URL_DATA}}},
      {"rule path", AdminFields(span<const IniSetting<RulePathSettings>>(kRulePathFields)),
       {{GET_PRESERVE_PATH, SET_PRESERVE_PATH}}},
      {"cache", AdminFields(span<const IniSetting<CacheSettings>>(kCacheFields)),
       {{GET_CACHE_OPTIONS, SET_CACHE_OPTIONS}}},
  };
  const ZtTypeList& types = TheTypeList();
  // Exactly as declared: the look-up ignores letter case, a row must not.
  const auto declares = [](const ZtType& type, std::string_view field) {
    for (const std::string& name : type.FieldNames()) {
      if (name == field) return true;
    }
    return false;
  };
  for (const TableFields& table : tables) {
    for (const CommandPair& pair : table.commands) {
      ASSERT_FALSE(types.FindAnswerType(pair.get).Name().empty()) << table.table << " " << pair.get;
      ASSERT_FALSE(types.FindRequestType(pair.set).Name().empty()) << table.table << " " << pair.set;
    }
    for (std::string_view field : table.fields) {
      if (field.empty()) continue;
      bool carried = false;
      for (const CommandPair& pair : table.commands) {
        carried = carried || (declares(types.FindAnswerType(pair.get), field) &&
                              declares(types.FindRequestType(pair.set), field));
      }
      EXPECT_TRUE(carried) << table.table << ": field \"" << field << "\" is declared by no GET and SET pair";
    }
  }
}

}  // namespace
}  // namespace ky
