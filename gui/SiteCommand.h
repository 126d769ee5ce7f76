// The page's request pattern (TListenerFrame::SendPageCommand) for handlers
// that send several requests in a row: a failed exchange ends the handler
// with EngineConnectionLost, which it catches.
#pragma once

#include "common/ZtTypes.h"
#include "gui/ListenerFrame.h"

namespace ky {

// The answer of `command` for the frame's listener; `fields` are set on the
// request first. Throws EngineConnectionLost when the exchange fails.
ZtData SendSiteCommand(TListenerFrame& frame, std::string_view command,
                       std::initializer_list<std::pair<std::string_view, std::string>> fields = {});

}  // namespace ky
