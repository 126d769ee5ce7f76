// Settings described once as data, one row a setting: the ini key, the
// member of the group's struct it maps to (its type gives the format), the
// value used when the key is absent, the range a number may take and the
// field name the administration commands and the program's pages use for
// it. The engine's load and save walk the same rows, so they cannot drift
// apart; a table's order is the order keys are written. Code that needs one
// row finds it by the member it maps to (SettingOf), never by its place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/StringList.h"
#include "common/LogFieldSwitches.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

// The values a number of a row may take, both ends included.
struct SettingRange {
  int64_t Min;
  int64_t Max;
};

template <class Values>
struct IniSetting {
  // bool: "1"/"0", any number but 0 reads true; integers decimal (an
  // unsigned one also reads a negative 32-bit number, as its two's
  // complement); texts as they are (multi-line ones as first line plus
  // numbered continuation keys); a list as comma text; the log switches as
  // "<key><index>" each.
  using Field = std::variant<bool Values::*, int32_t Values::*, int64_t Values::*, uint32_t Values::*,
                             std::string Values::*, std::vector<std::string> Values::*,
                             LogFieldSwitchArray Values::*>;

  std::string_view key;
  Field field;
  // The value when the key is absent (or does not parse), as file text.
  // Empty optional: the default depends on other settings and was put into
  // the values struct before the read.
  std::optional<std::string_view> fallback;
  // The field that carries the setting in administration commands and on
  // the program's pages (a zt:: word); empty for a key only the engine
  // keeps.
  std::string_view adminField = {};
  // Numbers outside it are refused by the administration commands and the
  // program's pages (none: every value of the member's type).
  std::optional<SettingRange> range = std::nullopt;
  bool multiLine = false;
  // A number of the file outside the range reads as the default too; else
  // the file's number is taken as it is.
  bool checkedInFile = false;
  // What a command's field that is no number stands for, where that is not
  // the file's default (none: the file's).
  std::optional<std::string_view> adminFallback = std::nullopt;
};

// The decimal text of a number known when compiling: the default of a row
// whose number is also named for code that needs it without a file.
template <int64_t Value>
struct DecimalDigits {
  static_assert(Value >= 0);
  static constexpr size_t kSize = [] {
    size_t size = 1;
    for (int64_t rest = Value; rest >= 10; rest /= 10) ++size;
    return size;
  }();
  static constexpr std::array<char, kSize> kText = [] {
    std::array<char, kSize> text{};
    int64_t rest = Value;
    for (size_t i = kSize; i-- > 0; rest /= 10) text[i] = static_cast<char>('0' + rest % 10);
    return text;
  }();
};
template <int64_t Value>
inline constexpr std::string_view kDecimalText{DecimalDigits<Value>::kText.data(), DecimalDigits<Value>::kSize};

// The range a row's number must lie in: its own, else its member type's;
// none for texts, lists and switch arrays. A bool takes 0 and 1.
template <class Values>
std::optional<SettingRange> SettingRangeOf(const IniSetting<Values>& setting) {
  return std::visit(
      [&](auto member) -> std::optional<SettingRange> {
        using T = std::remove_cvref_t<decltype(std::declval<Values&>().*member)>;
        if constexpr (std::is_same_v<T, bool>) {
          return SettingRange{0, 1};
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, uint32_t>) {
          if (setting.range) return setting.range;
          return SettingRange{std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
        } else {
          return std::nullopt;
        }
      },
      setting.field);
}

// Whether a row takes the number: the one check of every way a value comes
// in (file, administration command, page).
template <class Values>
bool SettingAccepts(const IniSetting<Values>& setting, int64_t value) {
  const std::optional<SettingRange> range = SettingRangeOf(setting);
  return range && value >= range->Min && value <= range->Max;
}

// The number an administration command takes for the row's field when the
// field's text is no number.
template <class Values>
int64_t AdminDefaultOf(const IniSetting<Values>& setting) {
  const std::optional<std::string_view> text = setting.adminFallback ? setting.adminFallback : setting.fallback;
  return text ? StrToInt64Def(*text, 0) : 0;
}

// The row of an administration field (compared exactly), or null.
template <class Values>
const IniSetting<Values>* FindSettingByAdminField(std::span<const IniSetting<Values>> table,
                                                  std::string_view adminField) {
  for (const IniSetting<Values>& setting : table) {
    if (!adminField.empty() && setting.adminField == adminField) return &setting;
  }
  return nullptr;
}

// The row that maps to `member`, a member of the table's struct or of a
// base of it. That no row does is a fault of the caller: it throws, and a
// constant expression does not compile.
template <class Values, class Member, class Owner>
constexpr const IniSetting<Values>& SettingOf(std::span<const IniSetting<Values>> table, Member Owner::*member) {
  using Held = Member Values::*;
  const Held wanted = member;
  for (const IniSetting<Values>& setting : table) {
    if (std::holds_alternative<Held>(setting.field) && std::get<Held>(setting.field) == wanted) return setting;
  }
  throw std::logic_error("no row of the table maps to the member");
}
template <class Values, size_t kRows, class Member, class Owner>
constexpr const IniSetting<Values>& SettingOf(const IniSetting<Values> (&table)[kRows], Member Owner::*member) {
  return SettingOf(std::span<const IniSetting<Values>>(table), member);
}

// The administration field of the row that maps to `member` (which a row
// must map to, as for SettingOf).
template <class Values, class Member, class Owner>
constexpr std::string_view AdminFieldOf(std::span<const IniSetting<Values>> table, Member Owner::*member) {
  return SettingOf(table, member).adminField;
}
template <class Values, size_t kRows, class Member, class Owner>
constexpr std::string_view AdminFieldOf(const IniSetting<Values> (&table)[kRows], Member Owner::*member) {
  return SettingOf(table, member).adminField;
}

// A number of the file under a row's key: the value when it is a number
// the row takes, else the row's default.
template <class Values>
int64_t ReadCheckedNumber(const TMemIniFile& ini, std::string_view section, const IniSetting<Values>& setting) {
  const int64_t fallback = setting.fallback ? StrToInt64Def(*setting.fallback, 0) : 0;
  const int64_t value = StrToInt64Def(ini.ReadString(section, setting.key, ""), fallback);
  return SettingAccepts(setting, value) ? value : fallback;
}

// GCC 12 inlines every alternative of the visits below for each values
// struct, also the member types a struct does not have, and reports those
// branches (which never run) as reads out of bounds of a small struct.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif

template <class Values>
void ReadIniSettings(const TMemIniFile& ini, std::string_view section, std::span<const IniSetting<Values>> table,
                     Values& values) {
  for (const IniSetting<Values>& setting : table) {
    const std::string_view key = setting.key;
    const auto& fallback = setting.fallback;
    std::visit(
        [&](auto member) {
          auto& target = values.*member;
          using T = std::remove_reference_t<decltype(target)>;
          if constexpr (std::is_same_v<T, bool>) {
            target = ini.ReadBool(section, key, fallback ? StrToBoolDef(*fallback, false) : target);
          } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> ||
                               std::is_same_v<T, uint32_t>) {
            if (setting.checkedInFile) {
              target = static_cast<T>(ReadCheckedNumber(ini, section, setting));
            } else if constexpr (std::is_same_v<T, int32_t>) {
              target = ini.ReadInteger(section, key, fallback ? StrToIntDef(*fallback, 0) : target);
            } else if constexpr (std::is_same_v<T, int64_t>) {
              target = ini.ReadInt64(section, key, fallback ? StrToInt64Def(*fallback, 0) : target);
            } else {
              target = StrToUIntDef(ini.ReadString(section, key, ""), fallback ? StrToUIntDef(*fallback, 0) : target);
            }
          } else if constexpr (std::is_same_v<T, std::string>) {
            const std::string current = fallback ? std::string(*fallback) : target;
            target = setting.multiLine ? ini.ReadMultiLine(section, key, current) : ini.ReadString(section, key, current);
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            if (ini.ValueExists(section, key)) {
              target = FromCommaText(ini.ReadString(section, key, ""));
            } else if (fallback) {
              target = FromCommaText(*fallback);
            }
          } else {
            for (size_t i = 0; i < target.size(); ++i) {
              const std::string indexedKey = std::string(key) + IntToStr(static_cast<int64_t>(i));
              target[i] = ini.ReadBool(section, indexedKey, target[i]);
            }
          }
        },
        setting.field);
  }
}

template <class Values>
void WriteIniSetting(TMemIniFile& ini, std::string_view section, const IniSetting<Values>& setting,
                     const Values& values) {
  const std::string_view key = setting.key;
  std::visit(
      [&](auto member) {
        const auto& source = values.*member;
        using T = std::remove_cvref_t<decltype(source)>;
        if constexpr (std::is_same_v<T, bool>) {
          ini.WriteBool(section, key, source);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          ini.WriteInteger(section, key, source);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          ini.WriteInt64(section, key, source);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          ini.WriteString(section, key, std::to_string(source));
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (setting.multiLine) {
            ini.WriteMultiLine(section, key, source);
          } else {
            ini.WriteString(section, key, source);
          }
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          ini.WriteString(section, key, ToCommaText(source));
        } else {
          for (size_t i = 0; i < source.size(); ++i) {
            ini.WriteBool(section, std::string(key) + IntToStr(static_cast<int64_t>(i)), source[i]);
          }
        }
      },
      setting.field);
}

// A value the file cannot hold (a line break or NUL, a line over the length
// limit) keeps the value stored before; the other keys are still written.
// A section name the file cannot hold writes nothing.
template <class Values>
void WriteIniSettings(TMemIniFile& ini, std::string_view section, std::span<const IniSetting<Values>> table,
                      const Values& values) {
  for (const IniSetting<Values>& setting : table) {
    try {
      WriteIniSetting(ini, section, setting, values);
    } catch (const std::invalid_argument&) {
    }
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace ky
