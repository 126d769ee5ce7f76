// Sets TZ for one test and puts the old value back afterwards.
#pragma once

#include <time.h>

#include <cstdlib>
#include <string>

namespace ky {

// In this notation the sign is reversed: CET-1 is one hour ahead of UTC.
inline constexpr const char* kCentralEuropeTz = "CET-1CEST,M3.5.0,M10.5.0/3";
inline constexpr const char* kUsEasternTz = "EST5EDT,M3.2.0,M11.1.0";

class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      // Copied, because setenv may invalidate the pointer from getenv.
      old_ = old;
      hadOld_ = true;
    }
    setenv("TZ", tz, 1);
    // Makes the C library reread TZ.
    tzset();
  }
  ~TimeZoneGuard() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

 private:
  std::string old_;
  // Tells an empty TZ from an unset one when restoring.
  bool hadOld_ = false;
};

}  // namespace ky
