// Small services of the engine's start-up and failure paths: the error
// report of a program without a desktop, the name of the running system,
// and a diagnostic hook that stays silent.
#pragma once

#include <string>
#include <string_view>

namespace ky {

// Writes "<product title> Error: <message>" as one line to stderr, which the
// journal records when the engine runs under systemd. Line breaks inside the
// message become blanks so the report stays one journal entry.
void ShowErrorBox(std::string_view message);

// The OS name and release: os-release's PRETTY_NAME followed by uname's
// system name and release, e.g. "Debian GNU/Linux 12 (bookworm) Linux
// 6.1.0-18-amd64"; uname alone when os-release is missing. Never empty.
std::string GetSystemVersionName();

// PRETTY_NAME of an os-release text, quotes and backslash escapes removed;
// empty when absent.
std::string OsReleasePrettyName(std::string_view text);

// The engine writes no diagnostic output.
inline void DebugOutput(std::string_view) {}

}  // namespace ky
