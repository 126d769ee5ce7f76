// Whole-file writes that a crash leaves either as they were or complete.
#pragma once

#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace ky {

// Writes `text` as the whole file `path`: a temporary file "<path>.tmp" plus
// 8 hexadecimal digits in the same folder, mode 0600, synced, renamed over
// the file, the folder synced. Throws EIniFileError on failure (the old file
// is then untouched).
void WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace ky
