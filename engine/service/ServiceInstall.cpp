/*
 * Builds the text of a systemd unit, writes it to disk, and prepares the account and folder the
 * unit names. The steps are separate functions that share no state, so the caller sets their
 * order: the account must exist before the folder can be given to it, since EnsureServiceAccount
 * yields the uid and gid that GiveFolderToAccount takes. Most steps report failure as false plus a
 * text in `error`. RunProgram instead returns an exit code, which EnsureServiceAccount turns into
 * such a text.
 */
#include "engine/service/ServiceInstall.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/KyConstants.h"
#include "engine/service/DataFolder.h"

extern char** environ;

namespace ky {

namespace {

// strchr also finds the terminating NUL of its list, so a NUL byte would count as plain here;
// QuoteUnitWord rules it out before calling. "%" and "$" are plain because doubling them is enough
// without quotes.
bool PlainArgumentByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("/._+:@,=-%$", c) != nullptr;
}

// Reads errno, so it must run right after the failed call, before another call can change it.
std::string FileErrorText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// A word of a unit setting: as it is when it holds only plain path bytes,
// otherwise double-quoted with the backslash and the quote escaped; "%" doubled
// (specifiers), and "$" where the setting expands variables.
std::string QuoteUnitWord(std::string_view word, bool expandsVariables) {
  // An empty word is not plain and comes out as "", so it still counts as a word in the setting.
  bool plain = !word.empty();
  for (char c : word) plain = plain && c != '\0' && PlainArgumentByte(c);
  std::string out;
  if (!plain) out += '"';
  for (char c : word) {
    // Doubling is independent of quoting: /srv/50% becomes /srv/50%% unquoted, while /srv/a b$1
    // becomes "/srv/a b$$1" when variables are expanded and "/srv/a b$1" when they are not.
    if (c == '%' || (c == '$' && expandsVariables)) out += c;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  if (!plain) out += '"';
  return out;
}

}  // namespace

std::string QuoteExecArgument(std::string_view argument) { return QuoteUnitWord(argument, true); }

std::string ServiceUnitText(std::string_view enginePath, std::string_view dataFolder, std::string_view user) {
  // A data folder under the users' homes stays reachable: they are then
  // read-only rather than hidden.
  bool inHomes = false;
  for (std::string_view homes : {"/home", "/root", "/run/user"}) {
    // The byte after the prefix must be a slash or the end: /home and /home/ky match, /homestead
    // does not.
    inHomes = inHomes || (dataFolder.substr(0, homes.size()) == homes &&
                          (dataFolder.size() == homes.size() || dataFolder[homes.size()] == '/'));
  }
  std::string text;
  text += "# ";
  text += kProductName;
  text += " Engine\n";
  text += "[Unit]\n";
  text += "Description=";
  text += kServiceDescription;
  text += "\nWants=network-online.target\nAfter=network-online.target\n\n";
  text += "[Service]\nType=notify\nExecStart=";
  text += QuoteExecArgument(enginePath);
  text += " --data-dir ";
  text += QuoteExecArgument(dataFolder);
  text += "\nRestart=on-failure\n";
  // A service's soft limit is 1024 descriptors: each client takes one, its
  // back-end connection another, and cached bodies one each while read.
  // 65536 holds tens of thousands of clients and still bounds what one
  // engine may take of the system's table.
  text += "LimitNOFILE=65536\n";
  text += "User=" + std::string(user) + "\nGroup=" + std::string(user) + "\n";
  text += "# Listeners on ports below 1024; raw ICMP for the back ends' pings.\n";
  text += "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_RAW\n";
  text += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_RAW\n";
  text += "NoNewPrivileges=yes\n";
  text += "ProtectSystem=strict\n";
  // This is the exception to ProtectSystem=strict that lets the engine write its data. Unlike
  // ExecStart, the setting expands no variables, so a doubled "$" would name another folder.
  text += "ReadWritePaths=" + QuoteUnitWord(dataFolder, false) + "\n";
  text += inHomes ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
  text += "PrivateTmp=yes\n";
  text += "UMask=0077\n\n";
  text += "[Install]\nWantedBy=multi-user.target\n";
  return text;
}

bool EnsureServiceAccount(const std::string& user, const std::string& dataFolder, uid_t& uid, gid_t& gid,
                          std::string& error) {
  // Copies the ids out at once, because getpwnam returns storage that a later lookup may
  // overwrite.
  auto find = [&] {
    const passwd* account = ::getpwnam(user.c_str());
    if (account == nullptr) return false;
    uid = account->pw_uid;
    gid = account->pw_gid;
    return true;
  };
  // An existing account is taken as it is; its home, shell and group are not compared with what
  // useradd would set.
  if (find()) return true;
  // The lookup is repeated after useradd, both to confirm the account and to fill in uid and gid.
  if (RunProgram({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", dataFolder, "--shell",
                  "/usr/sbin/nologin", "--comment", std::string(kProductName) + " Engine", user}) != 0 ||
      !find()) {
    error = "cannot create the system account " + user + " (useradd failed)";
    return false;
  }
  return true;
}

bool GiveFolderToAccount(const std::string& folder, uid_t uid, gid_t gid, std::string& error) {
  if (!PrepareDataFolder(folder, error)) return false;
  std::error_code ec;
  auto give = [&](const std::filesystem::path& path) {
    if (::lchown(path.c_str(), uid, gid) == 0) return true;
    error = FileErrorText("cannot give", path.string());
    return false;
  };
  // The iterator below yields only what is inside the folder, so the folder itself is handled
  // here. A failure later on leaves the entries already changed with their new owner.
  if (!give(folder)) return false;
  // Links are not followed: what they point at is not the folder's.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!give(it->path())) return false;
  }
  // Both opening the folder and stepping through it report through ec and end the loop, so a walk
  // cut short is told from a finished one only here.
  if (ec) {
    error = "cannot walk " + folder + ": " + ec.message();
    return false;
  }
  return true;
}

std::string ServiceEnginePath(const std::string& runningPath, const std::string& installedPath) {
  struct stat info {};
  // stat follows links, so a link to a regular file is accepted. The file type is checked too
  // because directories also carry execute bits.
  if (!installedPath.empty() && ::stat(installedPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      ::access(installedPath.c_str(), X_OK) == 0) {
    return installedPath;
  }
  return runningPath;
}

bool WriteServiceUnit(const std::string& path, std::string_view text, std::string& error) {
  // The temporary file sits beside the target because rename is atomic only within one file
  // system. mkstemp replaces the X's in place, so `temporary` then holds the real name.
  std::string temporary = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = FileErrorText("cannot create", temporary);
    return false;
  }
  // mkstemp creates the file as 0600; fchmod sets the exact mode whatever the umask is.
  bool ok = ::fchmod(fd, 0644) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    // write may take only part of the text, so `done` advances by what was accepted and the rest
    // is tried again.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) error = FileErrorText("cannot write", temporary);
  // The descriptor is closed on every path, but a close error is reported only when nothing failed
  // earlier, so the first error text survives.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = FileErrorText("cannot write", temporary);
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = FileErrorText("cannot write", path);
  }
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

int RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // The pointers refer into argv's strings, which outlive the spawn; no shell is involved, so
  // arguments need no quoting.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child starts with no blocked signals, whatever this process blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without this flag the mask set above would be ignored and the child would inherit the
  // caller's.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  int status = 0;
  // A signal may interrupt the wait; giving up then would leave the child unreaped and its exit
  // code lost.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ky
