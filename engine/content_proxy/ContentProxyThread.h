// The listener thread of a content-proxy instance. The generic listener
// thread owns the listening server and the three pools; this class sets the
// server up from the instance's settings, writes the start lines, reports
// traffic and client count once a second, and answers the connect and
// document events of every connection (in the connection's worker): the
// client access lists, then for each request the target lists, the
// engine's own endpoints and the proxy user.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/cproxyClient.h"
#include "engine/core/MTListenerThread.h"

namespace ky {

class ContentProxy;
class ContentProxyThread;

class ContentProxyServer : public THttpMTServer {
 public:
  explicit ContentProxyServer(ContentProxyThread& thread) : Thread(thread) {}
  ContentProxyThread& Thread;
  int32_t GetMaxClients() const { return MaxClients(); }
};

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
  // Valid once WaitStarted answered true.
  const std::string& BoundPort() const { return boundPort_; }

  // Worker threads.
  void AddDownloadBytes(uint64_t count) { download_.fetch_add(count, std::memory_order_relaxed); }
  void AddUploadBytes(uint64_t count) { upload_.fetch_add(count, std::memory_order_relaxed); }
  uint64_t DownloadBytes() const { return download_.load(std::memory_order_relaxed); }
  uint64_t UploadBytes() const { return upload_.load(std::memory_order_relaxed); }

 protected:
  std::unique_ptr<THttpMTServer> CreateServer() override;
  bool StartListener() override;
  void OnSecond(uint64_t tickMs) override;

 private:
  void DocumentHandler(THttpMTConnection& client, THttpGetFlag& flag, bool post);
  bool CheckProxyAuth(const ContentProxyClientClass& client) const;

  ContentProxy& instance_;
  ContentProxyPermissions& permissions_;
  const std::string instanceName_;
  std::string adminEmail_;
  std::string boundPort_;
  std::atomic<uint64_t> download_{0};
  std::atomic<uint64_t> upload_{0};
};

}  // namespace ky
