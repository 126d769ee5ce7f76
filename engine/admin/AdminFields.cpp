/*
 * Reads single request fields into checked values and reports a bad one by exception, so callers
 * carry no error branches. The text readers share RequireStorable, number fields go through
 * NumberText, and no state is kept between calls.
 */
#include "engine/admin/AdminFields.h"

#include <stdexcept>

#include "common/RecordTexts.h"
#include "engine/settings/IniFileCache.h"
#include "platform/NumericAddress.h"

namespace ky {

std::optional<int64_t> NumberText(std::string_view text) { return TryStrToInt64(text); }

int64_t NumberField(const ZtData& request, std::string_view field, int64_t fallback, int64_t min, int64_t max) {
  // The fallback passes the same range check: with min 1, max 10 and fallback 0, the text "abc" is
  // refused just as "11" is.
  const int64_t value = NumberText(request.GetValue(field)).value_or(fallback);
  if (value < min || value > max) throw AdminValueRefused(std::string(field) + " out of range");
  return value;
}

void RequireStorable(std::string_view text) {
  if (!IsStorableText(text)) throw AdminValueRefused("a text the settings file cannot hold");
}

std::string StorableField(const ZtData& request, std::string_view field) {
  std::string text = request.GetValue(field);
  RequireStorable(text);
  return text;
}

std::string StorableSecretField(const ZtData& request, std::string_view field) {
  std::string text = request.GetValue(field);
  RequireStorable(text);
  // Both forms must be storable: a byte 0xF5 passes as plain text, but its complement is 0x0A, a
  // line feed. The caller still gets the plain text.
  RequireStorable(ScrambleText(text));
  return text;
}

std::string ListenerNameField(const ZtData& request) {
  std::string name = request.GetValue(zt::serverName);
  try {
    // Called only for its exception; the file name it builds is dropped.
    IniFileNameFor(name, "1");
  } catch (const std::invalid_argument&) {
    throw AdminValueRefused("listener name");
  }
  return name;
}

std::string ListenAddressField(const ZtData& request) {
  std::string address = request.GetValue(zt::ip);
  if (address.empty()) address = "0.0.0.0";
  if (!IsNumericAddress(address, AddressFamilies::kIPv4)) throw AdminValueRefused("listen address");
  return address;
}

void AnswerChanged(bool changed, ZtData& answer) {
  if (!changed) throw AdminValueRefused("nothing to change");
  answer.SetValue(zt::result, zt::kTrue);
}

}  // namespace ky
