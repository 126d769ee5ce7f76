// Helpers of the log tests: a temporary folder, whole-file reads and a
// clock set to a local date and time.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/DateTime.h"

namespace ky {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Local date-time as a wall clock reading of the manual clock.
inline void SetLocalTime(ManualClock& clock, int year, int month, int day, int hour, int minute,
                         int second) {
  clock.SetUtc(LocalToUtc(EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0)));
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/ky_logs_XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace ky
