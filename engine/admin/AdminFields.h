// How the listener commands read their request fields. Every field is read
// and checked before a branch changes anything: a value that cannot be
// applied or stored throws AdminValueRefused, which answers "false" (or
// fails the command) with nothing changed and nothing saved.
//
// A number field whose text is no whole decimal number takes the default
// the command names; a number the setting cannot take is refused. Where a
// setting has a row in a settings table (SettingTable.h), the row is the
// check: its default and its range, the same the file loader applies.
#pragma once

#include <cstdint>
#include <limits>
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
// (or `field` when given): the row's default for text that is no number,
// refused outside the row's range.
template <class Values>
int64_t SettingField(const ZtData& request, const IniSetting<Values>& row, std::string_view field = {}) {
  const std::string text = request.GetValue(field.empty() ? row.adminField : field);
  const int64_t fallback = row.fallback ? StrToInt64Def(*row.fallback, 0) : 0;
  const int64_t value = NumberText(text).value_or(fallback);
  if (!SettingAccepts(row, value)) throw AdminValueRefused(std::string(row.key) + " out of range");
  return value;
}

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
