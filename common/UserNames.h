// The user names of the proxies' own user lists, judged alike by the engine,
// which imports a list as "name password" lines, and by the administration
// program, which adds one user at a time: a name added must come back from
// an export and an import of the list unchanged.
#pragma once

#include <string_view>

namespace ky {

// An import reads a name up to the line's first blank and refuses these.
inline constexpr std::string_view kUserNameRefusedCharacters = "-*./ ";
// The start of the engine's answer to a line whose name holds one of them.
inline constexpr std::string_view kUserNameRefusedText = "Username cannot include \"-*/. (space)\".";

inline bool IsImportableUserName(std::string_view name) {
  return !name.empty() && name.find_first_of(kUserNameRefusedCharacters) == std::string_view::npos;
}

}  // namespace ky
