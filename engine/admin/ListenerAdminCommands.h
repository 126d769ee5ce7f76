// The commands of a kind of listener (sites, content proxies): each body is
// handed the listener that serverName names, null when there is none, and
// answers as its command does for a missing listener. The catalogue finds
// the listener and runs the body; tests and the fuzz targets run the bodies
// on a listener of their own.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/TimeRoutines.h"
#include "common/ZtTypes.h"
#include "engine/admin/AdminCommands.h"
#include "engine/service/ServerContainer.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace ky {

template <class Listener>
struct ListenerCommand {
  using Body = void (*)(Listener* listener, const ZtData& request, ZtData& answer);
  constexpr ListenerCommand(std::string_view word, Body run, OwnFiles files) : word(word), run(run), files(files) {}
  std::string_view word;
  Body run;
  OwnFiles files;
};

// Runs the command of `table` named by the request's word. The listener is
// held for the command: one deleted meanwhile lives until it returns.
template <class Listener>
void RunListenerCommand(std::span<const ListenerCommand<Listener>> table, AdminServer& server,
                        const ZtData& request, ZtData& answer) {
  const std::string word = request.TypeName();
  const auto command = std::find_if(table.begin(), table.end(),
                                    [&](const ListenerCommand<Listener>& c) { return SameText(c.word, word); });
  if (command == table.end()) throw AdminCommandFailure("not a command of this listener kind");
  const std::shared_ptr<Listener> listener =
      ContainerOf(server).Listeners().template Find<Listener>(request.GetValue(zt::serverName));
  command->run(listener.get(), request, answer);
}

// The catalogue entries of a kind of listener: `add` and `remove` (which
// name a listener to make or delete), then one entry per command of
// Table(), which finds the listener and runs the command's body.
template <class Listener, const std::vector<ListenerCommand<Listener>>& (*Table)()>
std::vector<AdminCommand> ListenerCatalogue(AdminCommand add, AdminCommand remove) {
  std::vector<AdminCommand> commands = {add, remove};
  for (const ListenerCommand<Listener>& command : Table()) {
    commands.push_back({command.word,
                        [](AdminServer& server, const ZtData& request, ZtData& answer) {
                          RunListenerCommand<Listener>(Table(), server, request, answer);
                        },
                        command.files});
  }
  return commands;
}

// "hh:mm:ss" since the listener's start, "-" while it does not run.
template <class Listener>
std::string RunningTimeText(const Listener& owner, bool running, size_t listener) {
  if (!running) return "-";
  const double seconds = std::max(0.0, (Now() - owner.StartTime(listener)) * 86400.0);
  return FormatDuration(static_cast<uint32_t>(std::min(seconds, 4294967295.0)));
}

}  // namespace ky
