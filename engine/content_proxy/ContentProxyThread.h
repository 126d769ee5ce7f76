// The listener thread of a content-proxy instance. The generic listener
// thread owns the listening server and the three pools; this class sets the
// server up from the instance's settings, writes the start lines, reports
// traffic and client count once a second, and answers the connect and
// document events of every connection (in the connection's worker): the
// client access lists, then for each request the target lists, the
// engine's own endpoints and the proxy user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/cproxyClient.h"
#include "engine/server/MTListenerThread.h"

namespace ky {

class ContentProxy;
class ContentProxyThread;

using ContentProxyServer = TListenerServer<THttpMTServer, ContentProxyThread>;

// The listener thread of an instance's server (the owner of its connections).
ContentProxyThread& ContentListenerOf(THttpMTServer* server);

class ContentProxyThread : public TMTListenerThread<ContentProxyClientClass, cproxyClient> {
 public:
  explicit ContentProxyThread(ContentProxy& instance);
  ~ContentProxyThread() override;

  ContentProxy& Instance() const { return instance_; }
  ContentProxyPermissions& Permissions() const { return permissions_; }
  const std::string& InstanceName() const { return instanceName_; }
  const std::string& AdminEmail() const { return adminEmail_; }
  // Digest nonces of the instance's challenges.
  ClientAuthenticator& Authenticator() { return authenticator_; }

 protected:
  std::unique_ptr<THttpMTServer> CreateServer() override;
  void OnSecond(uint64_t tickMs) override;
  // The instance's ConnectionsPerIP.
  int32_t ConnectionsPerAddressLimit() const override;

 private:
  void DocumentHandler(THttpMTConnection& client, THttpGetFlag& flag, bool post);

  ContentProxy& instance_;
  ContentProxyPermissions& permissions_;
  const std::string instanceName_;
  std::string adminEmail_;
  ClientAuthenticator authenticator_;
};

}  // namespace ky
