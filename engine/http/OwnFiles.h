// The engine's own files (its ini files with the users and settings, its
// keys, certificates and accounts, the folders of its cache and its logs)
// and the rule for a file the engine shows to anyone who asks, such as an
// error page or a login form: a file that every account of this machine may
// read already, and none of the engine's own.
//
// Threads: the list is published by the administration side (at start and
// after each command that may change it) and read by any thread that
// serves a page.
#pragma once

#include <string>
#include <vector>

namespace ky {

struct OwnFileList {
  // Files by their path. A path is looked at when a page is checked, and
  // the file it names then is compared by device and inode: a link to it,
  // or another name of it, is the same file.
  std::vector<std::string> files;
  // Folders under which nothing is shown (each compared the same way).
  std::vector<std::string> folders;
  // The data folder: others are kept out of it (mode 0700) by design, yet
  // the administrator keeps pages there, so it and the folders that lead to
  // it need not let others through.
  std::string dataFolder;
};

// The list the checks use from now on (empty until first published).
void PublishOwnFiles(OwnFileList list);

// Whether the file `fd` holds (opened, or only found with O_PATH) may be
// shown to anyone: its mode lets others read it, every folder on its real
// path lets others through (search permission; the data folder and those
// that lead to it excepted), it is none of the own files and lies under
// none of the own folders.
bool IsPublicFile(int fd);

}  // namespace ky
