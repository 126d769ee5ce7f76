// The engine as a systemd service: the unit file that --install-service
// writes and --uninstall-service removes. The unit is Type=notify (the
// engine reports READY=1 once it started), starts at boot after the network
// is up and is restarted when it fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ky {

inline constexpr std::string_view kServiceUnitPath = "/etc/systemd/system/kyengine.service";
inline constexpr std::string_view kServiceDescription =
    "Proxies web trafic to HTTP(S) servers. Works with Ky Proxy Server GUI client for administration.";

// One ExecStart argument: as it is when it holds only plain path bytes,
// otherwise double-quoted with "\" and the quote escaped; "%" and "$" are
// always doubled so systemd expands nothing.
std::string QuoteExecArgument(std::string_view argument);

// The unit text for the engine at `enginePath` serving `dataFolder` (both
// absolute).
std::string ServiceUnitText(std::string_view enginePath, std::string_view dataFolder);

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
