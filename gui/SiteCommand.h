// The request pattern of a site page's tabs and dialogs: every request
// names the page's listener, and a failed exchange runs the page's
// lost-connection routine, whose EngineConnectionLost the handler catches.
#pragma once

#include "common/ZtTypes.h"
#include "gui/ListenerFrame.h"

namespace ky {

// The answer of `command` for the frame's listener; `fields` are set on the
// request first. Throws EngineConnectionLost when the exchange fails.
ZtData SendSiteCommand(TListenerFrame& frame, std::string_view command,
                       std::initializer_list<std::pair<std::string_view, std::string>> fields = {});

}  // namespace ky
