// The switches of the 22 selectable W3C extended log fields, in the order
// the "#Fields: " line names them; kept by every access log and read from
// and written to the settings files and the administration commands.
#pragma once

#include <array>
#include <cstddef>

namespace ky {

inline constexpr size_t kLogFieldCount = 22;
using LogFieldSwitchArray = std::array<bool, kLogFieldCount>;

// time, c-ip, cs-method, cs-uri-stem and sc-status.
inline constexpr LogFieldSwitchArray kDefaultLogFieldSwitches{
    false, true, true, false, false, false, false, false, false, true, true,
    false, true, false, false, false, false, false, false, false, false, false};

}  // namespace ky
