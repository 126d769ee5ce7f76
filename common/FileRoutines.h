// File paths, folder listing and line reading of in-memory file contents.
// Paths use "/" separators; the program folder is platform/ProgramFolder.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/StringList.h"

namespace ky {

// An empty path becomes "/"; a path not ending with "/" gets one.
void EnsureTrailingPathDelimiter(std::string& path);
// folder + "/" + name, dropping one leading "/" of the name; an empty
// folder gives "/" + name.
std::string JoinFilePath(std::string_view folder, std::string_view name);

// Appends the full paths of the entries of `folder` ("." and ".." never)
// to `subFolders`, and of all other entries to `files` when `withFiles` is
// set; hidden entries included, in the file system's order. The lists are
// not cleared. `ok` is false when the folder cannot be opened. A symbolic
// link is listed as a file, so a walk over the sub-folders stays inside.
void ListFolder(std::string_view folder, TStringList& subFolders, TStringList& files, bool withFiles,
                bool& ok);

// One line from `position` (0-based) up to the next LF, without the LF and
// without a CR right before it or a CR ending the stream. `position` moves
// past the LF (to size + 1 when the stream ends first); at or beyond the end
// the line is empty and `position` moves on by one.
std::string ReadStreamLine(std::string_view stream, std::size_t& position);
std::string ReadStreamText(std::string_view stream);

}  // namespace ky
