// The administration command catalogue: each command word with the branch
// that runs it. A branch reads the request's fields, acts on the engine's
// objects and fills the answer; it reads and checks every field before it
// changes anything. A branch that throws (AdminCommandFailure for a
// listener, domain or rule that does not exist, or anything else) fails the
// command as a whole: the answer is WARNING_TYPE "Authentication Error!" and
// nothing is saved.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/ZtTypes.h"

namespace ky {

class AdminServer;
class serverContainer;

using AdminCommandBranch = void (*)(AdminServer& server, const ZtData& request, ZtData& answer);

// Whether a command can change which files are the engine's own, those a
// page must never be (AdminServer::PublishOwnFiles gathers them): the
// listeners' settings files, the certificates and keys the settings name or
// a command makes, the access logs, the cache folder. Every command row
// says which, so that a new command cannot be left out unseen; the list is
// gathered again after each command that can.
enum class OwnFiles : bool { kKept, kChanged };

struct AdminCommand {
  constexpr AdminCommand(std::string_view word, AdminCommandBranch run, OwnFiles files)
      : word(word), run(run), files(files) {}
  std::string_view word;
  AdminCommandBranch run;
  OwnFiles files;
};

class AdminCommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by a branch, before it changed anything, for a value that cannot
// be applied or stored: the answer is `result` "false" when the command's
// answer has that field (else the WARNING_TYPE failure), with the
// refusal's errorMessage where the answer has that field too, and nothing
// is saved.
class AdminValueRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  AdminValueRefused(const std::string& reason, std::string errorMessage)
      : std::runtime_error(reason), errorMessage_(std::move(errorMessage)) {}
  // What the administrator is told (an import's line in error); empty for
  // none.
  const std::string& ErrorMessage() const { return errorMessage_; }

 private:
  std::string errorMessage_;
};

// The server-wide commands, by concern.
std::span<const AdminCommand> GeneralAdminCommands();      // INITIALIZE, CHECK_CONNECTION, folders, outgoing proxy
std::span<const AdminCommand> AdminSettingsCommands();     // the administration server's own settings
std::span<const AdminCommand> CacheAdminCommands();        // the response cache
std::span<const AdminCommand> DynamicDnsAdminCommands();   // the dynamic-DNS domains
// The reverse-proxy sites' commands (SiteAdminCommands.h).
std::span<const AdminCommand> SiteAdminCommands();
// The content-proxy instances' commands (ContentProxyAdminCommands.h).
std::span<const AdminCommand> ContentProxyAdminCommands();

// Helpers shared by the branches.
// The engine's server container; an engine without one fails the command.
serverContainer& ContainerOf(AdminServer& server);
// A port field: decimal 1..65535.
bool IsAdminPort(std::string_view text);
// A text a settings file can hold (no CR, LF or NUL).
bool IsStorableText(std::string_view text);

}  // namespace ky
