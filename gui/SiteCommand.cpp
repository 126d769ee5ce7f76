#include "gui/SiteCommand.h"

#include "gui/AdminClient.h"

namespace ky {

ZtData SendSiteCommand(TListenerFrame& frame, std::string_view command,
                       std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  ZtData request(command, true);
  request.SetValue(zt::serverName, frame.ListenerName);
  for (const auto& [name, value] : fields) request.SetValue(name, value);
  ZtData answer;
  if (TheAdminClient == nullptr || !TheAdminClient->SendCommand(request, answer)) frame.RaiseEngineConnectionLost();
  return answer;
}

}  // namespace ky
