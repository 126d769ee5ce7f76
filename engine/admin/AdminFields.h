// How the listener commands read their request fields. Every field is read
// and checked before a branch changes anything: a value that cannot be
// applied or stored throws AdminValueRefused, which answers "false" (or
// fails the command) with nothing changed and nothing saved.
//
// A number field whose text is no whole decimal number takes the default
// the command names; a number the setting cannot take is refused. Where a
// setting has a row in a settings table (SettingTable.h), the row is the
// check and the default: its range, and the command's default where the
// row names one, else the file's.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <variant>
#include <optional>
#include <string>
#include <string_view>

#include "common/SettingTable.h"
#include "common/ZtTypes.h"
#include "engine/admin/AdminCommands.h"
#include "platform/SysUtils.h"

namespace ky {

// The text of a field as a number, or none for text that is no whole
// decimal number (an empty text included).
std::optional<int64_t> NumberText(std::string_view text);

// A number field: `fallback` for text that is no number; a number outside
// [min, max] is refused.
int64_t NumberField(const ZtData& request, std::string_view field, int64_t fallback,
                    int64_t min = std::numeric_limits<int64_t>::min(),
                    int64_t max = std::numeric_limits<int64_t>::max());

// A text field the settings file can hold (no CR, LF or NUL); anything else
// is refused.
std::string StorableField(const ZtData& request, std::string_view field);
// The same for a text the file keeps byte-complemented (pass phrases).
std::string StorableSecretField(const ZtData& request, std::string_view field);

// Refuses the command unless `text` is storable.
void RequireStorable(std::string_view text);

// A number field of a table row, read under the row's administration field
// (or `field` when given): the row's command default for text that is no
// number, refused outside the row's range.
template <class Values>
int64_t SettingField(const ZtData& request, const IniSetting<Values>& row, std::string_view field = {}) {
  const std::string text = request.GetValue(field.empty() ? row.adminField : field);
  const int64_t value = NumberText(text).value_or(AdminDefaultOf(row));
  if (!SettingAccepts(row, value)) throw AdminValueRefused(std::string(row.key) + " out of range");
  return value;
}

// Every row of `table` whose field the request's type declares, read into
// `values`: a switch is "true" or not, a number as SettingField reads it, a
// text as StorableField does. The rows of other commands' fields keep their
// values.
template <class Values>
void ReadSettingFields(const ZtData& request, std::span<const IniSetting<Values>> table,
                       std::type_identity_t<Values>& values) {
  for (const IniSetting<Values>& row : table) {
    if (row.adminField.empty() || !request.HasField(row.adminField)) continue;
    std::visit(
        [&](auto member) {
          auto& target = values.*member;
          using T = std::remove_reference_t<decltype(target)>;
          if constexpr (std::is_same_v<T, bool>) {
            target = TextToBool(request.GetValue(row.adminField));
          } else if constexpr (std::is_integral_v<T>) {
            target = static_cast<T>(SettingField(request, row));
          } else if constexpr (std::is_same_v<T, std::string>) {
            target = StorableField(request, row.adminField);
          } else {
            throw AdminCommandFailure(std::string(row.key) + " has no one-field form");
          }
        },
        row.field);
  }
}

// Every row of `table` whose field the answer's type declares, from
// `values`: a switch "true" or "false", a number in decimal, a text as it
// is.
template <class Values>
void AnswerSettings(std::span<const IniSetting<Values>> table, const std::type_identity_t<Values>& values,
                    ZtData& answer) {
  for (const IniSetting<Values>& row : table) {
    if (row.adminField.empty() || !answer.HasField(row.adminField)) continue;
    std::visit(
        [&](auto member) {
          const auto& source = values.*member;
          using T = std::remove_cvref_t<decltype(source)>;
          if constexpr (std::is_same_v<T, bool>) {
            answer.SetValue(row.adminField, BoolText(source));
          } else if constexpr (std::is_integral_v<T>) {
            answer.SetValue(row.adminField, std::to_string(source));
          } else if constexpr (std::is_same_v<T, std::string>) {
            answer.SetValue(row.adminField, source);
          } else {
            throw AdminCommandFailure(std::string(row.key) + " has no one-field form");
          }
        },
        row.field);
  }
}

// serverName of a new listener: a name that cannot be part of a file name
// is refused, as its settings could never be saved.
std::string ListenerNameField(const ZtData& request);
// ip of a listener: a numeric IPv4 address, "0.0.0.0" (every address) for
// the empty text; anything else is refused.
std::string ListenAddressField(const ZtData& request);

// result "true" for a command that changed what it names; one that found
// nothing to change (no such rule or user, a rule that exists already)
// answers "false" and, having changed nothing, saves nothing.
void AnswerChanged(bool changed, ZtData& answer);

// The six texts of a listener's TLS settings (the site's and the
// administration server's structs name them alike).
template <class Tls>
void AnswerTlsTexts(const Tls& tls, ZtData& answer) {
  answer.SetValue(zt::certFile, tls.CertFile);
  answer.SetValue(zt::privateKey, tls.PrivateKey);
  answer.SetValue(zt::passphrase, tls.PassPhrase);
  answer.SetValue(zt::caFile, tls.CAFile);
  answer.SetValue(zt::caPath, tls.CAPath);
  answer.SetValue(zt::acceptedHosts, tls.AcceptedHosts);
}

}  // namespace ky
