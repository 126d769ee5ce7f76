// The engine's program folder is its data folder (--data-dir): Ky.ini, the
// listeners' ini files, logs/ and cache/ live there. The administration
// program's is its config folder (--config-dir).
#pragma once

#include <string>
#include <string_view>

namespace ky {

// Sets the folder once at start; made absolute, always ends with "/".
void SetProgramFolder(std::string_view folder);
// The folder with its trailing "/" (the current directory until set).
std::string GetProgramFolder();

}  // namespace ky
