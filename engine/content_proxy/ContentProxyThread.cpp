/*
 * Runs the listener of one content-proxy instance. CreateServer ties the server's events to the
 * connection class, and GET, HEAD and POST requests all pass through DocumentHandler, whose flag
 * decides between a refusal and going on. OnSecond reports the load and resets the bandwidth count
 * that the instance's connections share.
 */
#include "engine/content_proxy/ContentProxyThread.h"

#include "engine/content_proxy/ContentProxy.h"
#include "engine/service/ServerContainer.h"
#include "platform/SysUtils.h"

namespace ky {

ContentProxyThread::ContentProxyThread(ContentProxy& instance)
    : instance_(instance), permissions_(instance.Permissions()), instanceName_(instance.GetName()) {
  const ContentListenerSettings settings = instance.GetListenerSettings();
  ClientsPerThread = settings.ClientsPerThread;
  MaxThreadsPooled = settings.MaxThreadsPooled;
  ObjectPoolSizes = kContentProxyObjectPoolSizes;
}

// The thread is joined here, not left to the base class, because it uses this class's members and
// overrides, which are gone once this destructor ends. Terminate must come first, or WaitFor would
// wait for a thread nobody has told to stop.
ContentProxyThread::~ContentProxyThread() {
  Terminate();
  WaitFor();
}

// The settings are read under the instance lock in this thread: a hop to
// the service thread would deadlock against a stop that joins this thread.
std::unique_ptr<THttpMTServer> ContentProxyThread::CreateServer() {
  auto server = std::make_unique<ContentProxyServer>(*this);
  const ContentListenerSettings settings = instance_.GetListenerSettings();
  ApplyListenerSettings(*server, settings, static_cast<uint16_t>(settings.Port));
  adminEmail_ = settings.AdminEmail;
  server->OnClientConnect = [](THttpMTServer&, THttpMTConnection& client, int) {
    static_cast<ContentProxyClientClass&>(client).CheckClientAtConnect();
  };
  server->OnClientDisconnect = [this](THttpMTServer&, THttpMTConnection& client, int) {
    if (!Terminated()) static_cast<ContentProxyClientClass&>(client).WriteDisconnectLine();
  };
  server->OnGetDocument = [this](THttpMTServer&, THttpMTConnection& client, THttpGetFlag& flag) {
    DocumentHandler(client, flag, false);
  };
  // HEAD gets a copy of the GET handler, so this line must follow the assignment of OnGetDocument.
  server->OnHeadDocument = server->OnGetDocument;
  server->OnPostDocument = [this](THttpMTServer&, THttpMTConnection& client, THttpGetFlag& flag) {
    DocumentHandler(client, flag, true);
  };
  return server;
}

// The server must not be null. One of another type makes the reference cast throw std::bad_cast.
ContentProxyThread& ContentListenerOf(THttpMTServer* server) {
  return dynamic_cast<ContentProxyServer&>(*server).Thread;
}

void ContentProxyThread::OnSecond(uint64_t tickMs) {
  if (Terminated()) return;
  const uint64_t clients = Server() != nullptr ? static_cast<uint64_t>(Server()->GetClientCount()) : 0;
  // A handle of 0 skips only the two reports; the statistics, bandwidth reset and pool ticks below
  // still run.
  if (const HandleId reports = instance_.Services().reportHandle; reports != 0) {
    PostClientCount(reports, msgContentClientCount, &instance_, clients);
    PostTrafficTotals(reports, msgContentTraffic, &instance_, UploadBytes(), DownloadBytes());
  }
  AddStatsSample(static_cast<int32_t>(clients));
  permissions_.ResetBandwidthCounter();
  permissions_.OnListenerSecond(tickMs);
  TickPools();
}

int32_t ContentProxyThread::ConnectionsPerAddressLimit() const {
  return permissions_.Limits().Visit([](const LimitSettings& limits) { return limits.ConnectionsPerIP; });
}

// The target is judged before the user, so a forbidden target is answered with 403 without asking
// for credentials.
void ContentProxyThread::DocumentHandler(THttpMTConnection& client, THttpGetFlag& flag, bool post) {
  auto& connection = static_cast<ContentProxyClientClass&>(client);
  connection.WriteTraceLine();
  if (!connection.CheckTargetAccess()) {
    flag = hg403;
  } else if (!connection.ProxyUserAuthorized()) {
    flag = hg401;
  } else {
    flag = post ? hgAcceptData : hgSendDoc;
  }
}

}  // namespace ky
