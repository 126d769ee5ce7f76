// Settings kept in ini keys, described once as data: the key, the member of
// a plain values struct it maps to (its type gives the format) and the
// value used when the key is absent. Load and save walk the same table, so
// they cannot drift apart; the table's order is the order keys are written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/StringList.h"
#include "engine/core/W3CLogLine.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

// Number of W3C log field switches of a URL rule.
inline constexpr size_t kLogFieldCount = kW3CLogFieldCount;

template <class Values>
struct IniSetting {
  // bool: "1"/"0", any number but 0 reads true; integers decimal; texts as
  // they are (multi-line ones as first line plus numbered continuation
  // keys); a list as comma text; the log switches as "<key><index>" each.
  using Field = std::variant<bool Values::*, int32_t Values::*, int64_t Values::*, std::string Values::*,
                             std::vector<std::string> Values::*, LogFieldSwitchArray Values::*>;

  std::string_view key;
  Field field;
  // The value when the key is absent (or does not parse), as file text.
  // Empty optional: the default depends on other settings and was put into
  // the values struct before the read.
  std::optional<std::string_view> fallback;
  bool multiLine = false;
};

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
          } else if constexpr (std::is_same_v<T, int32_t>) {
            target = ini.ReadInteger(section, key, fallback ? StrToIntDef(*fallback, 0) : target);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            target = ini.ReadInt64(section, key, fallback ? StrToInt64Def(*fallback, 0) : target);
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

}  // namespace ky
