// The engine as a systemd service: the unit file that --install-service
// writes and --uninstall-service removes. The unit is Type=notify (the
// engine reports READY=1 once it started), starts at boot after the network
// is up and is restarted when it fails. It runs the engine as a system
// account of its own that owns the data folder, with only the capabilities
// the engine uses (ports below 1024, raw ICMP for the back ends' pings), no
// way to gain others, and a file system it cannot write outside that folder
// (nor read users' homes, nor share /tmp).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace ky {

inline constexpr std::string_view kServiceUnitPath = "/etc/systemd/system/kyengine.service";
inline constexpr std::string_view kServiceDescription =
    "Proxies web traffic to HTTP(S) servers. Works with Ky Proxy Server GUI client for administration.";
// The system account the service runs as.
inline constexpr std::string_view kServiceUser = "kyengine";

// One ExecStart argument: as it is when it holds only plain path bytes,
// otherwise double-quoted with "\" and the quote escaped; "%" and "$" are
// always doubled so systemd expands nothing.
std::string QuoteExecArgument(std::string_view argument);

// The unit text for the engine at `enginePath` serving `dataFolder` (both
// absolute) as the account `user`.
std::string ServiceUnitText(std::string_view enginePath, std::string_view dataFolder,
                            std::string_view user = kServiceUser);

// The system account `user` (with a group of its name), created when
// missing (useradd; no home, no login shell). False with `error` set when
// it is missing and cannot be made.
bool EnsureServiceAccount(const std::string& user, const std::string& dataFolder, uid_t& uid, gid_t& gid,
                          std::string& error);

// The data folder (made 0700 when missing) and everything in it given to
// the account, links themselves and never what they point at. False with
// `error` set at the first failure.
bool GiveFolderToAccount(const std::string& folder, uid_t uid, gid_t gid, std::string& error);

// The engine the unit starts: the installed one at `installedPath` when it
// is there and executable (the build tree may be rebuilt or removed at any
// time), else the program running now at `runningPath`.
std::string ServiceEnginePath(const std::string& runningPath, const std::string& installedPath);

// Writes `text` to `path` atomically (temporary file, fsync, rename), mode
// 0644. False with `error` set on failure; the old file is then untouched.
bool WriteServiceUnit(const std::string& path, std::string_view text, std::string& error);

// Runs a program found on PATH and waits for it; its exit code, or -1 when
// it could not run or was killed.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace ky
