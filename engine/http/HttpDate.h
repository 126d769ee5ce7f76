// HTTP dates (RFC 9110 section 5.6.7): reading the three forms clients and
// servers send, and writing the preferred one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace ky {

// Reads an RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850
// ("Sunday, 06-Nov-94 08:49:37 GMT") or asctime ("Sun Nov  6 08:49:37 1994")
// date; anything from the first ";" on is ignored, letters in any case. The
// result carries no zone conversion (HTTP dates are GMT). A two-digit year
// that would lie more than 50 years ahead means the most recent past year
// with those digits. Texts with a missing or unreadable field, an unknown
// month or an impossible date give no value.
std::optional<TDateTime> RFCToDateTime(std::string_view text);
// Exactly one of the three forms as RFC 9110 section 5.6.7 writes them
// ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994"): names in their case, single blanks, "GMT",
// nothing before or after. For a value whose misreading costs more than
// its loss, such as an expiry: anything else gives no value.
std::optional<TDateTime> StrictHttpDate(std::string_view text);
// As RFCToDateTime, but the current local time for a text that cannot be read.
TDateTime RFCToDateTimeOrNow(std::string_view text);

// "Sun, 06 Nov 1994 08:49:37 GMT" of a UTC date-time (empty outside years
// 1 to 9999).
std::string FormatHttpDate(TDateTime utc);
// The same of a local date-time, converted to GMT first.
std::string Rfc822DateTime(TDateTime local);

}  // namespace ky
