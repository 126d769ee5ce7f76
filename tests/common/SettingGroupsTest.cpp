// Over every table of the one list (kSettingTables): each read from a
// fixture file of the place its rows are kept and written back gives the
// same bytes; defaults a row takes, ranges its member can hold, the file's
// refusal of a number outside a checked range, every row through a real
// file and back, no key written twice in one section, no field read into
// two settings, and every field carried by its commands.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/SettingGroups.h"
#include "common/ZtTypes.h"
#include "platform/IniFile.h"

namespace ky {
namespace {

std::string Fixture(const std::string& relative) {
  std::ifstream in(std::string(KY_SOURCE_DIR) + "/tests/" + relative, std::ios::binary);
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

const std::string kEngineFile = "platform/fixtures/Ky-windows.ini";
const std::string kSite = "engine/reverse_proxy/fixtures/Ky - Shop - 1.ini";
const std::string kOffice = "engine/content_proxy/fixtures/Ky - Office - 1.ini";

// The fixture file and section that stand for each place rows are kept.
struct FixtureSection {
  std::string file;
  std::string section;
};

FixtureSection FixtureOf(SettingSection section) {
  switch (section) {
    case SettingSection::kEngine:
      return {kEngineFile, "ServerData"};
    case SettingSection::kSiteListener:
      return {kSite, "ServerData"};
    case SettingSection::kSiteOptions:
      return {kSite, "HTTPServerData-Shop"};
    case SettingSection::kSiteRule:
      return {kSite, "HTTPServerData-http://shop.example/cart"};
    case SettingSection::kContentProxy:
      return {kOffice, "CProxyServerData"};
    case SettingSection::kContentProxyOptions:
      return {kOffice, "CProxyServerData-Office"};
  }
  return {};
}

template <class Values>
std::string Where(const SettingTableEntry<Values>& table, const IniSetting<Values>& row) {
  return std::string(table.name) + " \"" + std::string(row.key) + "\"";
}

// Each table read from the fixture section of every place its rows are
// kept and written back: a section that lacks some of the table's keys
// gains them, with their defaults, at its end; every key it had keeps its
// bytes and place, and the written file then round-trips as it stands.
TEST(SettingGroupsTest, EveryTableRoundTripsItsFixtureSectionsByteForByte) {
  // Lines a table writes otherwise than a fixture holds them: a switch
  // stored as "2" comes back as "1".
  struct Normalised {
    std::string_view table, stored, written;
  };
  const Normalised normalised[] = {{"filters", "\r\nURLFilterEnabled=2\r\n", "\r\nURLFilterEnabled=1\r\n"}};
  ForEachSettingTable([&](const auto& table) {
    std::set<SettingSection> sections;
    for (const SettingCarrier& carrier : table.carriers) sections.insert(carrier.section);
    for (SettingSection place : sections) {
      const FixtureSection fixture = FixtureOf(place);
      const std::string where = std::string(table.name) + " in " + fixture.file + " [" + fixture.section + "]";
      const std::string text = Fixture(fixture.file);
      ASSERT_FALSE(text.empty()) << where;
      ASSERT_NE(text.find("\r\n"), std::string::npos) << where;
      std::string expected = Rewritten(text);
      for (const Normalised& n : normalised) {
        if (n.table != table.name) continue;
        const size_t at = expected.find(n.stored);
        ASSERT_NE(at, std::string::npos) << where << ": " << n.stored;
        expected.replace(at, n.stored.size(), n.written);
      }
      const std::string once = RoundTrip(text, fixture.section, table.rows);
      if (once != expected) {
        const size_t end = expected.find("\r\n\r\n", expected.find("[" + fixture.section + "]"));
        ASSERT_NE(end, std::string::npos) << where;
        ASSERT_GE(once.size(), expected.size()) << where;
        EXPECT_EQ(once.substr(0, end), expected.substr(0, end)) << where;
        EXPECT_EQ(once.substr(once.size() - (expected.size() - end)), expected.substr(end)) << where;
      }
      EXPECT_EQ(RoundTrip(once, fixture.section, table.rows), once) << where;
    }
  });
}

template <class T>
constexpr bool kIsNumber = std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, uint32_t>;

// A file of its own in a folder of its own, removed afterwards.
class SettingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_settings_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // `ini` written to disk and read back as a fresh object.
  TMemIniFile ThroughDisk(TMemIniFile& ini, const std::string& name) const {
    TMemIniFile file(folder_ + "/" + name);
    file.LoadFromText(ini.ToText());
    file.UpdateFile();
    return TMemIniFile(folder_ + "/" + name);
  }

  std::string folder_;
};

// What a row of a number takes: its default and the command's default lie
// in its range, and a range of its own lies in what the member can hold,
// so a number a command or the file accepts is the number the engine
// stores. A row of any other kind carries none of a number's options (its
// readers would pass over them), and only a text is kept on several lines.
TEST(SettingGroupsTest, EveryNumberRowsDefaultsLieInARangeItsMemberHolds) {
  size_t numbers = 0;
  ForEachSettingTable([&](const auto& table) {
    for (const auto& row : table.rows) {
      std::visit(
          [&](auto member) {
            using Values = typename std::remove_cvref_t<decltype(table)>::ValuesType;
            using T = std::remove_cvref_t<decltype(std::declval<Values&>().*member)>;
            const std::string where = Where(table, row);
            if constexpr (kIsNumber<T>) {
              ++numbers;
              if (row.range) {
                EXPECT_LE(row.range->Min, row.range->Max) << where;
                EXPECT_GE(row.range->Min, int64_t{std::numeric_limits<T>::min()}) << where;
                EXPECT_LE(row.range->Max, int64_t{std::numeric_limits<T>::max()}) << where;
              }
              EXPECT_TRUE(!row.checkedInFile || row.fallback) << where << ": a checked number needs a default";
              if (row.fallback) {
                const std::optional<int64_t> value = TryStrToInt64(*row.fallback);
                ASSERT_TRUE(value) << where << ": default \"" << *row.fallback << "\" is no number";
                EXPECT_TRUE(SettingAccepts(row, *value)) << where << ": default " << *value << " out of range";
              }
              if (!row.adminField.empty()) {
                EXPECT_TRUE(SettingAccepts(row, AdminDefaultOf(row)))
                    << where << ": the command's default " << AdminDefaultOf(row) << " out of range";
              }
            } else {
              if constexpr (std::is_same_v<T, bool>) {
                if (row.fallback) {
                  EXPECT_TRUE(*row.fallback == "0" || *row.fallback == "1") << where;
                }
              }
              EXPECT_FALSE(row.range) << where << " has a range but no number";
              EXPECT_FALSE(row.checkedInFile) << where;
              EXPECT_FALSE(row.adminFallback) << where;
            }
            if constexpr (!std::is_same_v<T, std::string>) {
              EXPECT_FALSE(row.multiLine) << where << " is kept on several lines but is no text";
            }
          },
          row.field);
    }
  });
  EXPECT_GT(numbers, 20u);
}

// A row whose number the file checks reads its range's ends as they are
// and a number just outside, or no number, as its default; an unchecked
// row reads what its member can hold.
TEST_F(SettingFileTest, ACheckedRowReadsANumberOutsideItsRangeAsItsDefault) {
  size_t checked = 0;
  ForEachSettingTable([&](const auto& table) {
    using Values = typename std::remove_cvref_t<decltype(table)>::ValuesType;
    for (const IniSetting<Values>& row : table.rows) {
      if (!row.checkedInFile) continue;
      ++checked;
      const SettingRange range = *SettingRangeOf(row);
      const int64_t fallback = StrToInt64Def(*row.fallback, 0);
      std::vector<std::pair<std::string, int64_t>> cases = {
          {std::to_string(range.Min), range.Min}, {std::to_string(range.Max), range.Max}, {"many", fallback}};
      if (range.Min > std::numeric_limits<int64_t>::min()) cases.push_back({std::to_string(range.Min - 1), fallback});
      if (range.Max < std::numeric_limits<int64_t>::max()) cases.push_back({std::to_string(range.Max + 1), fallback});
      for (const auto& entry : cases) {
        // Named, not bound: clang 14 lets no lambda capture a structured binding.
        const std::string& stored = entry.first;
        const int64_t read = entry.second;
        TMemIniFile written;
        written.WriteString("S", row.key, stored);
        TMemIniFile file = ThroughDisk(written, "checked.ini");
        Values values{};
        ReadIniSettings<Values>(file, "S", std::span<const IniSetting<Values>>(&row, 1), values);
        std::visit(
            [&](auto member) {
              using T = std::remove_cvref_t<decltype(values.*member)>;
              if constexpr (kIsNumber<T>) {
                EXPECT_EQ(int64_t{values.*member}, read) << Where(table, row) << " " << stored;
              }
            },
            row.field);
      }
    }
  });
  EXPECT_GE(checked, 6u);
}

// A value of each row's member that is not the struct's own and that the
// file can hold: the other switch state, a number at an end of the range,
// texts with "=", ";", quotes and commas (two lines where the row keeps
// several), a list whose items need quoting, every log switch flipped.
template <class Values, class T>
T ChangedValue(const IniSetting<Values>& row, const T& current) {
  if constexpr (std::is_same_v<T, bool>) {
    return !current;
  } else if constexpr (kIsNumber<T>) {
    const SettingRange range = *SettingRangeOf(row);
    return static_cast<T>(current == range.Max ? range.Min : range.Max);
  } else if constexpr (std::is_same_v<T, std::string>) {
    std::string text = "a=b; \"c\", " + std::string(row.key);
    if (row.multiLine) text += "\r\nsecond line";
    return text;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return {"a b", "c,d", "\"e\""};
  } else {
    T flipped = current;
    for (bool& on : flipped) on = !on;
    return flipped;
  }
}

// load(save(x)): every row of every table set to a value of its own,
// written by the table to a file on disk and read back by it.
TEST_F(SettingFileTest, EveryRowComesBackFromARealFile) {
  ForEachSettingTable([&](const auto& table) {
    using Values = typename std::remove_cvref_t<decltype(table)>::ValuesType;
    Values written{};
    for (const IniSetting<Values>& row : table.rows) {
      std::visit([&](auto member) { written.*member = ChangedValue(row, written.*member); }, row.field);
    }
    TMemIniFile ini;
    WriteIniSettings<Values>(ini, "Section", table.rows, written);
    TMemIniFile file = ThroughDisk(ini, "rows.ini");
    Values read{};
    ReadIniSettings<Values>(file, "Section", table.rows, read);
    for (const IniSetting<Values>& row : table.rows) {
      std::visit([&](auto member) { EXPECT_TRUE(read.*member == written.*member) << Where(table, row); },
                 row.field);
    }
  });
}

// The keys a row writes: its own, or one per log switch.
template <class Values>
std::vector<std::string> KeysOf(const IniSetting<Values>& row) {
  if (!std::holds_alternative<LogFieldSwitchArray Values::*>(row.field)) return {std::string(row.key)};
  std::vector<std::string> keys;
  for (size_t i = 0; i < std::tuple_size_v<LogFieldSwitchArray>; ++i) {
    keys.push_back(std::string(row.key) + std::to_string(i));
  }
  return keys;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The file reads keys in any letter case, the first of two the same: a key
// two rows of one section wrote would read one row's value into both.
TEST(SettingGroupsTest, NoTwoRowsWriteOneKeyOfASection) {
  std::map<SettingSection, std::map<std::string, std::string>> writers;  // section -> key -> row
  ForEachSettingTable([&](const auto& table) {
    std::set<SettingSection> sections;
    for (const SettingCarrier& carrier : table.carriers) sections.insert(carrier.section);
    for (SettingSection section : sections) {
      for (const auto& row : table.rows) {
        for (const std::string& key : KeysOf(row)) {
          const auto [held, added] = writers[section].emplace(Lower(key), Where(table, row));
          EXPECT_TRUE(added) << Where(table, row) << " and " << held->second << " write \"" << key
                             << "\" in one section";
        }
      }
    }
  });
}

// A field that carries two rows of one table, which its commands tell
// apart by hand: the log file of either format, both target lists.
const std::set<std::string_view> kFieldsOfTwoRows = {zt::logFile, zt::serversAssignmentData};

// One field of one command read into two settings would set both to one
// value: within the rows a GET and SET pair carries, a field names one row.
TEST(SettingGroupsTest, NoFieldOfACommandNamesTwoRows) {
  std::map<std::pair<std::string_view, std::string_view>, std::map<std::string_view, std::string>> carried;
  ForEachSettingTable([&](const auto& table) {
    for (const SettingCarrier& carrier : table.carriers) {
      if (carrier.get.empty()) continue;
      std::map<std::string_view, std::string>& fields = carried[{carrier.get, carrier.set}];
      for (const auto& row : table.rows) {
        if (row.adminField.empty()) continue;
        const auto [held, added] = fields.emplace(row.adminField, std::string(table.name));
        if (added) continue;
        EXPECT_TRUE(kFieldsOfTwoRows.count(row.adminField) && held->second == table.name)
            << Where(table, row) << " and a row of " << held->second << " are both \"" << row.adminField << "\" in "
            << carrier.get << "/" << carrier.set;
      }
    }
  });
}

// A row's field that no command declares is read as "notFound" and
// answered nowhere, so the row would silently keep its default: every
// named field must be declared exactly by the answer of one of its table's
// GET commands and the request of the SET beside it, and every pair listed
// carries some row of the table.
TEST(SettingGroupsTest, EveryRowNamesAFieldItsGetAndSetCommandsDeclare) {
  const ZtTypeList& types = TheTypeList();
  // Exactly as declared: the look-up ignores letter case, a row must not.
  const auto declares = [](const ZtType& type, std::string_view field) {
    for (const std::string& name : type.FieldNames()) {
      if (name == field) return true;
    }
    return false;
  };
  ForEachSettingTable([&](const auto& table) {
    for (const SettingCarrier& carrier : table.carriers) {
      if (carrier.get.empty()) {
        EXPECT_TRUE(carrier.set.empty()) << table.name;
        continue;
      }
      const ZtType& answer = types.FindAnswerType(carrier.get);
      const ZtType& request = types.FindRequestType(carrier.set);
      ASSERT_FALSE(answer.Name().empty()) << table.name << " " << carrier.get;
      ASSERT_FALSE(request.Name().empty()) << table.name << " " << carrier.set;
      bool carriesARow = false;
      for (const auto& row : table.rows) {
        carriesARow = carriesARow || (!row.adminField.empty() && declares(answer, row.adminField) &&
                                      declares(request, row.adminField));
      }
      EXPECT_TRUE(carriesARow) << table.name << ": " << carrier.get << "/" << carrier.set << " carries no row";
    }
    for (const auto& row : table.rows) {
      if (row.adminField.empty()) continue;
      bool carried = false;
      for (const SettingCarrier& carrier : table.carriers) {
        carried = carried || (!carrier.get.empty() && declares(types.FindAnswerType(carrier.get), row.adminField) &&
                              declares(types.FindRequestType(carrier.set), row.adminField));
      }
      EXPECT_TRUE(carried) << Where(table, row) << ": field \"" << row.adminField
                           << "\" is declared by no GET and SET pair";
    }
  });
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

}  // namespace
}  // namespace ky
