// KyEngine: the proxy engine. Runs in the foreground (under systemd as a
// Type=notify service, or from a terminal) on one data folder, and stops
// in order on SIGTERM or SIGINT.
#include <signal.h>
#include <sys/stat.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/KyConstants.h"
#include "common/FileRoutines.h"
#include "engine/admin/AdminLogin.h"
#include "engine/EngineParts.h"
#include "engine/admin/AdminServer.h"
#include "engine/service/DataFolder.h"
#include "engine/settings/IniFileCache.h"
#include "engine/service/HeapGiveBack.h"
#include "engine/auth/HostAccounts.h"
#include "engine/service/ServiceInstall.h"
#include "engine/service/ServiceUnit.h"
#include "platform/Descriptors.h"
#include "platform/Loop.h"
#include "platform/ProgramFolder.h"

namespace {

using namespace ky;

// Relative to the folder the program is started in; AbsolutePath settles it before use.
constexpr const char* kDefaultDataFolder = "./data";

// The caller picks the stream: standard output for --help, standard error after a bad command
// line. The three arguments at the end must follow the order of the %s and %.*s in the text.
// kServiceUnitPath is a string_view, so its length is passed along instead of relying on a closing
// zero byte.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: KyEngine [--data-dir DIR]\n"
               "       KyEngine --install-service [--data-dir DIR] [--unit-path FILE]\n"
               "       KyEngine --uninstall-service [--unit-path FILE]\n"
               "       KyEngine --set-account USER [--data-dir DIR] < password\n"
               "       KyEngine --set-admin-password [--data-dir DIR] < password\n"
               "       KyEngine --clear-admin-password [--data-dir DIR]\n"
               "\n"
               "Runs the Ky proxy engine in the foreground until SIGTERM or SIGINT (Ctrl-C).\n"
               "\n"
               "  --data-dir DIR       the data folder: Ky.ini, the listeners' settings, logs/\n"
               "                       and cache/ (default: %s, relative to the current\n"
               "                       folder); created with mode 0700 when missing\n"
               "  --install-service    write a systemd unit that starts this program on DIR at\n"
               "                       boot as the system account kyengine (created when\n"
               "                       missing, given DIR), and enable it when systemd is\n"
               "                       running\n"
               "  --uninstall-service  disable and remove that unit\n"
               "  --unit-path FILE     the unit file (default: %.*s);\n"
               "                       anywhere else, the file is all that is written\n"
               "  --set-account USER   add or change a host account for NTLM logins in the\n"
               "                       data folder's accounts file; the password is the first\n"
               "                       line of standard input (a running engine sees it at once)\n"
               "  --set-admin-password set the administration server's password to the first\n"
               "                       line of standard input, which must not be empty; the\n"
               "                       engine must not be running on DIR\n"
               "  --clear-admin-password\n"
               "                       remove the administration server's password: then only\n"
               "                       root and the engine's own account may administer it,\n"
               "                       from this machine; the engine must not be running on DIR\n"
               "  --help               show this text\n"
               "  --version            show the version\n",
               kDefaultDataFolder, static_cast<int>(kServiceUnitPath.size()), kServiceUnitPath.data());
}

// The result of the command line. The defaults alone describe a plain engine run on ./data. A
// non-empty `account` also serves as the mark that --set-account was given.
struct Options {
  enum class Action { Run, Install, Uninstall, SetAccount, SetAdminPassword, ClearAdminPassword, Help, Version };
  Action action = Action::Run;
  std::string dataFolder = kDefaultDataFolder;
  std::string account;
  std::string unitPath{kServiceUnitPath};
};

// Collects the action switches as flags first and chooses the action after the loop, so options
// may come in any order. When an option with a value is repeated, the last value wins. Returns
// false once the reason has been printed; main then adds the usage text.
bool ParseOptions(int argc, char** argv, Options& options) {
  bool install = false;
  bool uninstall = false;
  bool adminPassword = false;
  bool clearAdminPassword = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Help and version end the parsing at once: what follows is not looked at, and the check for
    // conflicting actions is not reached.
    if (arg == "--help" || arg == "-h") {
      options.action = Options::Action::Help;
      return true;
    }
    if (arg == "--version") {
      options.action = Options::Action::Version;
      return true;
    }
    if (arg == "--install-service") {
      install = true;
    } else if (arg == "--uninstall-service") {
      uninstall = true;
    } else if (arg == "--set-admin-password") {
      adminPassword = true;
    } else if (arg == "--clear-admin-password") {
      clearAdminPassword = true;
    } else if (arg == "--set-account" && i + 1 < argc && argv[i + 1][0] != '\0') {
      // An option with a missing or empty value fails its condition and falls through to the error
      // branch. Here the value is known to exist, and ++i steps over it so that it is not read as
      // an option.
      options.account = argv[++i];
    } else if ((arg == "--data-dir" || arg == "--unit-path") && i + 1 < argc && argv[i + 1][0] != '\0') {
      (arg == "--data-dir" ? options.dataFolder : options.unitPath) = argv[++i];
    } else {
      std::fprintf(stderr, "KyEngine: unknown or incomplete option \"%s\"\n", argv[i]);
      return false;
    }
  }
  // Counts kinds of action, not words: --install-service given twice is still 1, while
  // --install-service with --set-account makes 2 and is turned down.
  const int actions = int(install) + int(uninstall) + int(adminPassword) + int(clearAdminPassword) +
                      int(!options.account.empty());
  if (actions > 1) {
    std::fprintf(stderr, "KyEngine: --install-service, --uninstall-service, --set-account, --set-admin-password and "
                         "--clear-admin-password exclude each other\n");
    return false;
  }
  // At most one of these conditions holds after the count above, so their order does not matter.
  // When none holds, the action stays Run.
  if (!options.account.empty()) options.action = Options::Action::SetAccount;
  if (adminPassword) options.action = Options::Action::SetAdminPassword;
  if (clearAdminPassword) options.action = Options::Action::ClearAdminPassword;
  if (install) options.action = Options::Action::Install;
  if (uninstall) options.action = Options::Action::Uninstall;
  return true;
}

std::string AbsolutePath(const std::string& path) {
  // The path is tidied as text only: symbolic links are not resolved and nothing needs to exist.
  // Started in /srv, "./data/" becomes "/srv/data/" and then, without the closing slash,
  // "/srv/data"; a lone "/" stays. If the current folder cannot be found, the given path is used
  // as it is.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  std::string text = ec ? path : absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// systemctl is asked only when systemd runs this machine and the unit is
// where systemd looks for it; otherwise the file is all there is to do.
bool ManageWithSystemctl(const Options& options) {
  // Comparing the absolute form lets a relative path, or one with ".." in it, still count as the
  // standard place. sd_booted returns a negative number on error, which is treated like "not
  // running".
  return sd_booted() > 0 && AbsolutePath(options.unitPath) == kServiceUnitPath;
}

// systemctl is given the unit's name, not its path: "/tmp/a.service" gives "a.service".
std::string UnitName(const std::string& unitPath) { return std::filesystem::path(unitPath).filename().string(); }

// Works in steps that each depend on the one before: find the program, prepare the account and its
// folder, write the unit, then enable it. A failure returns 1 at once and leaves the earlier steps
// in place.
int InstallService(const Options& options) {
  std::error_code ec;
  // The kernel's link names the running program itself, however it was started; argv[0] could be a
  // bare name found through PATH. The unit needs the full path.
  std::string enginePath = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || enginePath.empty()) {
    std::fprintf(stderr, "KyEngine: cannot find this program's own path: %s\n", ec.message().c_str());
    return 1;
  }
#ifdef KY_INSTALLED_ENGINE
  // Compiled in only when the build defines KY_INSTALLED_ENGINE; the result replaces the path in
  // the unit and in the messages.
  enginePath = ServiceEnginePath(enginePath, KY_INSTALLED_ENGINE);
#endif
  std::string unitPath = AbsolutePath(options.unitPath);
  // Goes into the unit absolute, because the service will not start in the folder this command was
  // run in.
  const std::string folder = AbsolutePath(options.dataFolder);
  const std::string user(kServiceUser);
  std::string error;
  // A unit written elsewhere (for a package, for a look) changes nothing
  // else on this machine.
  const bool systemUnit = unitPath == kServiceUnitPath;
  if (systemUnit) {
    uid_t uid = 0;
    gid_t gid = 0;
    // The account comes first, since it supplies the uid and gid that the folder is then given to.
    // Both happen before the unit is written, so a failure here leaves no new unit behind.
    if (!EnsureServiceAccount(user, folder, uid, gid, error) || !GiveFolderToAccount(folder, uid, gid, error)) {
      std::fprintf(stderr, "KyEngine: %s\n", error.c_str());
      return 1;
    }
    std::printf("KyEngine: the service runs as %s, owner of %s\n", user.c_str(), folder.c_str());
  }
  if (!WriteServiceUnit(unitPath, ServiceUnitText(enginePath, folder, user), error)) {
    std::fprintf(stderr, "KyEngine: %s\n", error.c_str());
    return 1;
  }
  std::printf("KyEngine: wrote %s (starting %s)\n", unitPath.c_str(), enginePath.c_str());
  if (!systemUnit) {
    std::printf("KyEngine: the account %s and the ownership of %s were left as they are\n", user.c_str(),
                folder.c_str());
  }
  // Still a success: writing the file is all that was possible here, as in a system image where
  // systemd is not running.
  if (!ManageWithSystemctl(options)) {
    std::printf("KyEngine: systemd is not running this system (or the unit is not in %.*s); the unit was not enabled\n",
                static_cast<int>(kServiceUnitPath.size()), kServiceUnitPath.data());
    return 0;
  }
  // The reload makes systemd read the new file before it is asked to enable it. The || stops at
  // the first failure. Enabling does not start the service, so the closing message tells how.
  if (RunProgram({"systemctl", "daemon-reload"}) != 0 || RunProgram({"systemctl", "enable", UnitName(unitPath)}) != 0) {
    std::fprintf(stderr, "KyEngine: systemctl could not enable %s\n", UnitName(unitPath).c_str());
    return 1;
  }
  std::printf("KyEngine: enabled %s; it starts at boot (now: systemctl start %s)\n", UnitName(unitPath).c_str(),
              UnitName(unitPath).c_str());
  return 0;
}

int UninstallService(const Options& options) {
  std::string unitPath = AbsolutePath(options.unitPath);
  bool systemctl = ManageWithSystemctl(options);
  // The unit is disabled while its file still exists, because systemctl needs it to find the links
  // to remove. A failure is reported but does not keep the file from being deleted.
  if (systemctl && RunProgram({"systemctl", "disable", UnitName(unitPath)}) != 0) {
    std::fprintf(stderr, "KyEngine: systemctl could not disable %s\n", UnitName(unitPath).c_str());
  }
  if (::unlink(unitPath.c_str()) != 0) {
    // A missing file is the state that was asked for, so repeating the command succeeds; other
    // errors return 1.
    if (errno != ENOENT) {
      std::fprintf(stderr, "KyEngine: cannot remove %s: %s\n", unitPath.c_str(), std::strerror(errno));
      return 1;
    }
    std::printf("KyEngine: no unit at %s\n", unitPath.c_str());
  } else {
    std::printf("KyEngine: removed %s\n", unitPath.c_str());
  }
  // After the removal, so that systemd drops the unit it had loaded.
  if (systemctl) RunProgram({"systemctl", "daemon-reload"});
  return 0;
}

// The data folder, made when missing, locked for this process; false (and
// said why: `busy` when an engine holds it) when it cannot be.
bool PrepareAndLockDataFolder(const std::string& folder, DataFolderLock& lock, const std::string& busy) {
  std::string error;
  // The folder has to exist first, because the lock file is inside it. Either call may fail and
  // leave its reason in `error`.
  if (PrepareDataFolder(folder, error)) {
    switch (lock.Acquire(folder, error)) {
      case DataFolderLock::Result::Locked:
        return true;
      case DataFolderLock::Result::Busy:
        // The caller's text replaces the lock's own, since the advice differs: starting an engine
        // and changing the password need different words.
        error = busy;
        break;
      case DataFolderLock::Result::Failed:
        break;
    }
  }
  std::fprintf(stderr, "KyEngine: %s\n", error.c_str());
  return false;
}

// The first line of standard input, without its line end.
std::string ReadPasswordLine() {
  std::string password;
  // An int, not a char, so that EOF stays distinct from every byte that can be read.
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') password += static_cast<char>(c);
  // Input with Windows line ends leaves one '\r': "abc\r\n" gives "abc". Other blanks are kept as
  // part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

// Run as root on the folder of another account (the service's), a file
// the command wrote is handed to that account, so that its engine can
// still read it.
void GiveToFolderOwner(const std::string& folder, const std::string& file) {
  struct stat info {};
  // Nothing to do unless root is working in somebody else's folder: other users cannot give files
  // away, and a folder owned by root needs no change.
  if (::geteuid() != 0 || ::stat(folder.c_str(), &info) != 0 || info.st_uid == 0) return;
  // lchown changes a symbolic link itself, not the file it points to. A failure only warns; the
  // caller's work is already done.
  if (::lchown(file.c_str(), info.st_uid, info.st_gid) != 0) {
    std::fprintf(stderr, "KyEngine: cannot give %s to the owner of %s: %s\n", file.c_str(), folder.c_str(),
                 std::strerror(errno));
  }
}

// Takes no engine lock: the file is replaced whole by a rename, and a
// running engine reads it again when it changed.
int SetAccount(const Options& options) {
  // Read before the folder is touched.
  std::string password = ReadPasswordLine();
  std::string error;
  std::string folder = AbsolutePath(options.dataFolder);
  if (!PrepareDataFolder(folder, error)) {
    std::fprintf(stderr, "KyEngine: %s\n", error.c_str());
    return 1;
  }
  const std::string accounts = JoinFilePath(folder, kAccountsFileName);
  const bool written = HostAccounts::SetAccount(accounts, options.account, password, error);
  std::fill(password.begin(), password.end(), '\0');
  if (!written) {
    std::fprintf(stderr, "KyEngine: %s\n", error.c_str());
    return 1;
  }
  // Done after the write, when the file exists under its final name.
  GiveToFolderOwner(folder, accounts);
  std::printf("KyEngine: account %s set\n", options.account.c_str());
  return 0;
}

// A running engine keeps [AdminServer] in memory and writes it when it
// stops: the folder's lock keeps one from running meanwhile. An empty
// `password` removes the password.
int StoreAdminPassword(const Options& options, std::string& password) {
  const std::string folder = AbsolutePath(options.dataFolder);
  DataFolderLock lock;
  // `lock` lives until this function returns, so loading, changing and saving the settings all
  // happen while it is held.
  if (!PrepareAndLockDataFolder(
          folder, lock, "an engine is running on " + folder + "; stop it first, or change the password with KyGUI")) {
    return 1;
  }
  // The lock may have been made just now: the service must still open it.
  GiveToFolderOwner(folder, JoinFilePath(folder, DataFolderLock::kLockFileName));
  const bool none = password.empty();
  const std::string kyIni = JoinFilePath(folder, IniFileNameFor("Default", "Default"));
  try {
    TMemIniFile ini(kyIni);
    // Changes the settings in memory; UpdateFile below puts them on disk. An exception from either
    // ends in the handler, which reports it and returns 1. `password` is a reference, so the
    // overwriting after this reaches the caller's own string.
    AdminServer::WritePasswordHash(ini, HashAdminPassword(password));
    std::fill(password.begin(), password.end(), '\0');
    ini.UpdateFile();
    GiveToFolderOwner(folder, kyIni);
  } catch (const std::exception& e) {
    std::fill(password.begin(), password.end(), '\0');
    std::fprintf(stderr, "KyEngine: %s\n", e.what());
    return 1;
  }
  std::printf(none ? "KyEngine: administration password removed: only root and the engine's own account may "
                     "administer the engine, from this machine\n"
                   : "KyEngine: administration password set\n");
  return 0;
}

// An empty first line (or a closed standard input) is far more often a
// mistake than a wish to open the administration: it changes nothing.
int SetAdminPassword(const Options& options) {
  // An empty password means removal to StoreAdminPassword, so it must be stopped here.
  std::string password = ReadPasswordLine();
  if (password.empty()) {
    std::fprintf(stderr,
                 "KyEngine: no password on standard input; nothing was changed (to remove the password, run "
                 "KyEngine --clear-admin-password)\n");
    return 1;
  }
  return StoreAdminPassword(options, password);
}

int ClearAdminPassword(const Options& options) {
  // The empty string is the request to remove the password; standard input is not read.
  std::string none;
  return StoreAdminPassword(options, none);
}

// Turns SIGTERM and SIGINT into a quit of the service loop.
class StopSignals : public FdWatcher {
 public:
  // The signals must already be blocked in the process; otherwise their default action ends it
  // before the descriptor reports anything. A constructor cannot return failure, so the creator
  // asks Ok() before going on.
  StopSignals(Loop& loop, const sigset_t& signals) : loop_(loop) {
    fd_ = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ >= 0) token_ = loop_.AddFd(fd_, EPOLLIN, this);
  }
  ~StopSignals() {
    // Leaves the loop before the descriptor is closed, so the loop never watches a closed number
    // that another open could reuse.
    loop_.RemoveFd(token_, fd_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0 && token_ != 0; }

  // Reads until the non-blocking descriptor is empty. SIGTERM and SIGINT may both be waiting; each
  // record just asks the loop to quit, so which one came does not matter.
  void OnFdEvents(uint32_t) override {
    signalfd_siginfo info;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) loop_.Quit();
  }

 private:
  Loop& loop_;
  int fd_ = -1;
  uint64_t token_ = 0;
};

// Sets up in a fixed order: signals, process limits, folder lock, loop, service. The locals are
// destroyed in reverse, so the service goes first and the lock last, and the folder stays locked
// until nothing here uses it. Returns 1 when any part fails to start, 0 after a requested stop.
int RunEngine(const Options& options) {
  // Blocked before any thread exists, so every thread inherits the mask and
  // the signals reach only the signalfd.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  THeapGiveBack::SetAllocatorPolicy();
  // Every client, back-end connection and cached body being read takes a
  // descriptor: the engine runs with as many as it is allowed.
  RaiseDescriptorLimit();

  std::string folder = AbsolutePath(options.dataFolder);
  DataFolderLock lock;
  if (!PrepareAndLockDataFolder(folder, lock, "another engine is already running on " + folder)) return 1;
  // Only after the lock is held: before that, such a file could belong to a save another engine is
  // still making.
  for (const std::string& name : RemoveIniSaveLeftovers(folder)) {
    std::fprintf(stderr, "KyEngine: removed %s, left behind by an interrupted save\n", name.c_str());
  }
  SetProgramFolder(folder);

  Loop loop;
  // Declared after `loop`, so it is destroyed first and can still unregister from it. A signal
  // that arrives while the service starts stays pending and is seen once the loop runs.
  StopSignals signals(loop, stopSignals);
  if (!signals.Ok()) {
    std::fprintf(stderr, "KyEngine: cannot watch for stop signals: %s\n", std::strerror(errno));
    return 1;
  }
  TKyService service(DefaultServiceParts());
  if (!service.ServiceStart()) {
    std::fprintf(stderr, "KyEngine: the engine could not start on %s\n", folder.c_str());
    // A failed start may have brought up some parts, so the service is shut down before it is
    // destroyed.
    service.ServiceShutdown();
    return 1;
  }
  // systemd holds a Type=notify unit as "starting" until this message, so it is sent only after a
  // successful start. From a terminal there is no notify socket and the call does nothing.
  sd_notify(0, "READY=1");
  std::fprintf(stderr, "KyEngine %.*s: running on %s\n", static_cast<int>(kProductVersion.size()),
               kProductVersion.data(), folder.c_str());
  // Blocks here for the engine's whole working life, until StopSignals makes the loop quit.
  loop.Run();
  // Sent before the stop, which may take time, so that systemd knows the exit is intended. Further
  // stop signals are still blocked but no longer read, so a second Ctrl-C does not cut the stop
  // short.
  sd_notify(0, "STOPPING=1");
  service.ServiceStop();
  std::fprintf(stderr, "KyEngine: stopped\n");
  return 0;
}

}  // namespace

// Exit codes: 0 for success, 1 when an action fails, 2 for a command line that could not be
// understood. Every action except Run returns from inside the switch; Run leaves it and starts the
// engine.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage(stderr);
    return 2;
  }
  switch (options.action) {
    case Options::Action::Help:
      PrintUsage(stdout);
      return 0;
    case Options::Action::Version:
      std::printf("KyEngine %.*s\n", static_cast<int>(kProductVersion.size()), kProductVersion.data());
      return 0;
    case Options::Action::Install:
      return InstallService(options);
    case Options::Action::Uninstall:
      return UninstallService(options);
    case Options::Action::SetAccount:
      return SetAccount(options);
    case Options::Action::SetAdminPassword:
      return SetAdminPassword(options);
    case Options::Action::ClearAdminPassword:
      return ClearAdminPassword(options);
    case Options::Action::Run:
      break;
  }
  return RunEngine(options);
}
