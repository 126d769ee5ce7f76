/*
 * Packs a command and its fields into a request, sends it through the frame, and turns a false
 * result into an exception.
 */
#include "gui/SiteCommand.h"

namespace ky {

ZtData SendSiteCommand(TListenerFrame& frame, std::string_view command,
                       std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  ZtData request(command, true);
  for (const auto& [name, value] : fields) request.SetValue(name, value);
  ZtData answer;
  if (!frame.SendPageCommand(request, answer)) throw EngineConnectionLost();
  return answer;
}

}  // namespace ky
