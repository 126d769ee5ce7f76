/*
 * Carries one listener's stored settings over to its server object.
 */
#include "engine/service/ListenerOwnerBase.h"

#include "engine/server/HttpMTSrv.h"

namespace ky {

void ApplyListenerSettings(THttpMTServer& server, const ListenerSettings& settings, uint16_t port) {
  server.ListenBacklog = 200;
  server.SetAddr(settings.ListenAddress);
  server.SetPort(IntToStr(port));
  server.DefaultDoc.clear();
  // Compared as unsigned, so a huge limit is capped instead of turning negative in the cast.
  server.SetMaxClients(settings.ClientLimit > static_cast<uint32_t>(kMaxListenerClients)
                           ? kMaxListenerClients
                           : static_cast<int32_t>(settings.ClientLimit));
}

}  // namespace ky
