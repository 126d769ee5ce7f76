#include "engine/service/ServiceUnit.h"

#include <sys/stat.h>

#include <exception>
#include <string>

#include "common/FileRoutines.h"
#include "common/SystemInfo.h"
#include "common/ZtTypes.h"
#include "engine/settings/IniFileCache.h"
#include "platform/ProgramFolder.h"

namespace ky {

AdminServerInterface* TheAdminServer = nullptr;

namespace {

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TKyService::TKyService(ServiceParts parts) : parts_(std::move(parts)) {}

TKyService::~TKyService() { ServiceShutdown(); }

bool TKyService::ServiceStart() {
  try {
    // Asked before anything is built: the administration server and the
    // dynamic-DNS updater may write their sections of Ky.ini while they start.
    const bool firstStart = !FileExists(JoinFilePath(GetProgramFolder(), IniFileNameFor("Default", "Default")));
    // 1. The administration vocabulary (read-only, built once); the ini
    //    lock and cache that every later step uses are ready already.
    TheTypeList();
    // 2. The container loads Ky.ini and creates the sites and instances.
    container_ = std::make_unique<serverContainer>(parts_.container);
    // 3 and 4. The administration server; the service runs only when its
    //    HTTP listener started.
    if (parts_.createAdminServer) {
      adminServer_ = parts_.createAdminServer(*container_);
      TheAdminServer = adminServer_.get();
    }
    if (adminServer_ && !adminServer_->StartHttp()) return false;
    // 5. Only now open the sites and instances and start the timer.
    container_->StartAll();
    if (adminServer_) adminServer_->PublishOwnFiles();
    started_ = true;
    // A first start leaves a complete Ky.ini in the data folder.
    if (firstStart) container_->SaveSettings();
    return true;
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  } catch (...) {
    ShowErrorBox("unknown error while starting");
  }
  return false;
}

bool TKyService::ServiceStop() {
  ServiceShutdown();
  return true;
}

void TKyService::ServiceShutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // 1. Sites and instances close and save, then Ky.ini is saved; after a
  //    failed start nothing is saved.
  if (container_ && started_) {
    try {
      container_->StopAll();
    } catch (const std::exception& e) {
      ShowErrorBox(e.what());
    }
  }
  // 2. The administration server.
  adminServer_.reset();
  TheAdminServer = nullptr;
  // 3. The container.
  container_.reset();
  // 4. The ini cache, last: cached files are dropped without being written.
  FreeIniFiles();
}

}  // namespace ky
