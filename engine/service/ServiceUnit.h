// The engine's service module: builds the root objects in order when the
// engine starts and tears them down in reverse order when it stops, so that
// everything that saves settings while closing still finds the ini layer.
//
// Start: the administration vocabulary (with the ini lock and cache), the
// server container (loads Ky.ini, creates the sites and instances), the
// administration server, whose HTTP start decides whether the service runs;
// only then StartAll. Stop: StopAll (sites and instances close and save,
// then Ky.ini), the administration server, the container, the ini cache.
// A start that fails tears down without saving anything.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "engine/service/ListenerOwners.h"
#include "engine/service/ServerContainer.h"

namespace ky {

// What the service and the container need of the administration server.
class AdminServerInterface {
 public:
  virtual ~AdminServerInterface() = default;
  // Starts the plain administration listener; false (after reporting the
  // error) when it cannot listen. The service runs only when this is true.
  virtual bool StartHttp() = 0;
  // The engine's address status text that the external-address getter
  // writes ("LAN IP: ..., WAN IP: ...") and INITIALIZE answers.
  virtual void SetIPStatusString(std::string_view text) = 0;
  // Once every site and instance has read its settings: the files they
  // name join the engine's own, which no page may be.
  virtual void PublishOwnFiles() {}
};

// Null while the engine has no administration server.
extern AdminServerInterface* TheAdminServer;

// What the service builds. An empty factory leaves that object out. The
// administration server is handed the container it administers.
struct ServiceParts {
  std::function<std::unique_ptr<AdminServerInterface>(serverContainer& container)> createAdminServer;
  ContainerParts container;
};

class TKyService {
 public:
  // The service thread must run a Loop (the container's handle and timer
  // live on it).
  explicit TKyService(ServiceParts parts);
  // Shuts down when that has not happened yet.
  ~TKyService();
  TKyService(const TKyService&) = delete;
  TKyService& operator=(const TKyService&) = delete;

  // Started: false when a step failed (the error has gone to stderr). The
  // objects made so far stay until ServiceShutdown, which then saves
  // nothing.
  bool ServiceStart();
  // ServiceShutdown; Stopped is always true.
  bool ServiceStop();
  void ServiceShutdown();

  bool Started() const { return started_; }
  // The container while the service has one (from its start until its
  // shutdown), else null.
  serverContainer* Container() const { return container_.get(); }

 private:
  ServiceParts parts_;
  std::unique_ptr<serverContainer> container_;
  std::unique_ptr<AdminServerInterface> adminServer_;
  bool started_ = false;
  bool shutDown_ = false;
};

}  // namespace ky
