// Every switch and number row of every settings table (kSettingTables)
// through the administration server's own path, on a real site and a real
// content proxy (listeners off) and the server container's cache: the SET
// command beside each GET that carries the row takes a new value, the GET
// answers it, a number just outside the row's range is answered "false"
// and changes nothing, and after the engine's objects are made anew from
// their files every value is answered again.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/AdminXml.h"
#include "common/SettingGroups.h"
#include "engine/admin/AdminFields.h"
#include "engine/admin/AdminServer.h"
#include "engine/content_proxy/ContentProxy.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/settings/IniFileCache.h"
#include "tests/common/AdminRequestBuilder.h"
#include "tests/engine/admin/AdminTestSites.h"
#include "tests/engine/service/FakeListeners.h"

namespace ky {
namespace {

constexpr std::string_view kSite = "shop";
constexpr std::string_view kInstance = "Office";
constexpr std::string_view kRule = "*://a.test/x";

// The fields that name what a command acts on, by the section of its rows.
std::map<std::string, std::string> ContextOf(SettingSection section) {
  switch (section) {
    case SettingSection::kEngine:
      return {};
    case SettingSection::kSiteListener:
    case SettingSection::kSiteOptions:
      return {{"serverName", std::string(kSite)}};
    case SettingSection::kSiteRule:
      return {{"serverName", std::string(kSite)}, {"URL", std::string(kRule)}, {"domainName", std::string(kRule)}};
    case SettingSection::kContentProxy:
    case SettingSection::kContentProxyOptions:
      return {{"serverName", std::string(kInstance)}};
  }
  return {};
}

class SettingCommandsTest : public test::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    WriteKyIni("[Web Listeners]\r\nCount=1\r\n0=shop\r\n[Content Web Listeners]\r\nCount=1\r\n0=Office\r\n"
               "[AdminServer]\r\nIP=127.0.0.1\r\nPort=0\r\nSecurePort=0\r\n");
    WriteFile("Ky - shop - 1.ini", test::kShopSiteFile);
    WriteFile("Ky - Office - 1.ini", "[CProxyServerData]\r\nRunWebServerNextTime=0\r\n");
    Start();
  }
  void TearDown() override {
    Stop();
    DataFolderTest::TearDown();
  }

  // The engine's objects, made from the files.
  void Start() {
    ContainerParts parts = test::FakeParts(&log_);
    parts.createReverseProxy = [](std::string_view name,
                                  const ListenerServices& services) -> MadeListener<ReverseProxyInterface> {
      return std::make_unique<ReverseProxy>(std::string(name), services);
    };
    parts.createContentProxy = [](std::string_view name,
                                  const ListenerServices& services) -> MadeListener<ContentProxyInterface> {
      return std::make_unique<ContentProxy>(std::string(name), services);
    };
    container_ = std::make_unique<serverContainer>(parts);
    server_ = std::make_unique<AdminServer>(container_.get());
    container_->StartAll();
  }
  void Stop() {
    if (container_) container_->StopAll();
    server_.reset();
    container_.reset();
    FreeIniFiles();
  }

  // Every field the word's request declares: the context's, else from
  // `values` (empty where it has none).
  ZtData Ask(std::string_view word, const ZtData& values, const std::map<std::string, std::string>& context) {
    test::AdminRequestBuilder request(word);
    request.Password("");
    for (const std::string& field : TheTypeList().FindRequestType(word).FieldNames()) {
      const auto given = context.find(field);
      request.Field(field, given != context.end() ? given->second
                           : values.HasField(field) ? values.GetValue(field)
                                                    : std::string());
    }
    return ReadAdminAnswer(server_->ProcessRequest(request.Xml(), AdminPeer("127.0.0.1", LocalPeer{})));
  }
  ZtData Get(const SettingCarrier& carrier) {
    ZtData answer = Ask(carrier.get, ZtData(), ContextOf(carrier.section));
    EXPECT_EQ(answer.TypeName(), carrier.get) << WriteAdminAnswer(answer);
    return answer;
  }
  // The SET of `carrier` with what its GET answers but `changes`: whether
  // it was taken (neither the failure answer nor result "false"; a command
  // may leave its result empty).
  bool Set(const SettingCarrier& carrier, const std::map<std::string, std::string>& changes) {
    ZtData current = Get(carrier);
    ZtData values(carrier.set, true);
    for (const std::string& name : values.Type().FieldNames()) {
      if (current.HasField(name)) values.SetValue(name, current.GetValue(name));
    }
    for (const auto& [field, value] : changes) values.SetValue(field, value);
    const ZtData answer = Ask(carrier.set, values, ContextOf(carrier.section));
    return answer.TypeName() == carrier.set && answer.GetValue(zt::result) != zt::kFalse;
  }

  test::EventLog log_;
  std::unique_ptr<serverContainer> container_;
  std::unique_ptr<AdminServer> server_;
};

TEST_F(SettingCommandsTest, EverySwitchAndNumberRowIsTakenByItsSetAndAnsweredByItsGet) {
  struct Row {
    std::string field;
    bool isSwitch;
    SettingRange range;
    int64_t commandDefault;
    std::string where;
  };
  struct Kept {
    SettingCarrier carrier;
    Row row;
    int64_t value;
  };
  // The last value each field of a section was given (two commands may
  // carry one row).
  std::map<std::pair<SettingSection, std::string>, Kept> kept;
  const ZtTypeList& types = TheTypeList();
  ForEachSettingTable([&](const auto& table) {
    using Values = typename std::remove_cvref_t<decltype(table)>::ValuesType;
    for (const SettingCarrier& carrier : table.carriers) {
      if (carrier.get.empty()) continue;
      // The switch and number rows this pair carries.
      std::vector<Row> rows;
      for (const IniSetting<Values>& row : table.rows) {
        const std::optional<SettingRange> range = SettingRangeOf(row);
        if (!range || row.adminField.empty() || !ZtData(types.FindAnswerType(carrier.get)).HasField(row.adminField) ||
            !ZtData(types.FindRequestType(carrier.set)).HasField(row.adminField)) {
          continue;
        }
        const bool isSwitch = std::holds_alternative<bool Values::*>(row.field);
        rows.push_back({std::string(row.adminField), isSwitch, *range, AdminDefaultOf(row),
                        std::string(table.name) + " \"" + std::string(row.key) + "\" by " + std::string(carrier.set)});
      }
      if (rows.empty()) continue;

      // A number just outside its range, the other fields as they are: refused
      // and nothing changed, or taken as the command's default; never kept.
      const ZtData before = Get(carrier);
      for (const Row& row : rows) {
        if (row.isSwitch) continue;
        const int64_t held = NumberText(before.GetValue(row.field)).value_or(-1);
        for (const bool below : {true, false}) {
          if (below ? row.range.Min == std::numeric_limits<int64_t>::min()
                    : row.range.Max == std::numeric_limits<int64_t>::max()) {
            continue;
          }
          const int64_t outside = below ? row.range.Min - 1 : row.range.Max + 1;
          const bool taken = Set(carrier, {{row.field, std::to_string(outside)}});
          EXPECT_EQ(NumberText(Get(carrier).GetValue(row.field)), taken ? row.commandDefault : held)
              << row.where << " = " << outside << (taken ? " taken" : " refused");
          if (taken) Set(carrier, {{row.field, std::to_string(held)}});
        }
      }

      // Every row at the other end of its range (a switch turned over), in
      // one command: fields that act together are taken together.
      std::map<std::string, std::string> changes;
      std::map<std::string, int64_t> wanted;
      for (const Row& row : rows) {
        const std::optional<int64_t> held = row.isSwitch ? std::optional<int64_t>(TextToBool(before.GetValue(row.field)))
                                                         : NumberText(before.GetValue(row.field));
        ASSERT_TRUE(held) << row.where << ": the GET answers no number";
        wanted[row.field] = *held == row.range.Max ? row.range.Min : row.range.Max;
        changes[row.field] =
            row.isSwitch ? std::string(BoolText(wanted[row.field] != 0)) : std::to_string(wanted[row.field]);
      }
      EXPECT_TRUE(Set(carrier, changes)) << carrier.set;
      const ZtData after = Get(carrier);
      for (const Row& row : rows) {
        const std::string text = after.GetValue(row.field);
        EXPECT_EQ(row.isSwitch ? std::optional<int64_t>(TextToBool(text)) : NumberText(text), wanted[row.field])
            << row.where;
        kept.insert_or_assign({carrier.section, row.field}, Kept{carrier, row, wanted[row.field]});
      }
    }
  });
  EXPECT_GT(kept.size(), 30u);

  // Saved with each command: the objects made anew read every value back.
  Stop();
  Start();
  for (const auto& [place, k] : kept) {
    const std::string text = Get(k.carrier).GetValue(k.row.field);
    EXPECT_EQ(k.row.isSwitch ? std::optional<int64_t>(TextToBool(text)) : NumberText(text), k.value)
        << k.row.where << " after a restart";
  }
}

}  // namespace
}  // namespace ky
