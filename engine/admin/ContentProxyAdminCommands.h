// The content-proxy instances' commands. Each branch body is handed the
// instance that serverName names (null when there is none); most fail as a
// whole without one (RequireInstance).
#pragma once

#include <span>
#include <vector>

#include "engine/admin/ListenerAdminCommands.h"

namespace ky {

class ContentProxy;

using ContentProxyCommand = ListenerCommand<ContentProxy>;

// The instance itself; a missing one fails the command as a whole.
ContentProxy& RequireInstance(ContentProxy* instance);

// By concern.
std::span<const ContentProxyCommand> ContentProxyInstanceCommands();  // status, start and stop, options, users
std::span<const ContentProxyCommand> ContentProxyReportCommands();    // filters, logs, statistics, compression, error pages

// All of the above, in that order.
std::vector<ContentProxyCommand> AllContentProxyCommands();

}  // namespace ky
