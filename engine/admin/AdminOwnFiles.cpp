// The engine's own files as its settings name them now (OwnFiles.h): what
// the data folder holds for the engine, the TLS files of the administration
// listeners, of every site and of every site's back-end servers, the access
// logs named outside the log folder, and the log and cache folders. The
// administration server publishes the list once the sites and instances
// have read their settings, and again after each command whose row says it
// can change it (OwnFiles::kChanged): commands are the only way settings
// change while the engine runs.
#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/FileRoutines.h"
#include "engine/admin/AdminServer.h"
#include "engine/auth/HostAccounts.h"
#include "engine/content_proxy/ContentProxy.h"
#include "engine/http/OwnFiles.h"
#include "engine/log/AccessLog.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/settings/IniFileCache.h"
#include "engine/service/DataFolder.h"
#include "engine/service/ListenerRegistry.h"
#include "engine/service/ServerContainer.h"
#include "platform/ProgramFolder.h"

namespace ky {

namespace {

// What the engine itself writes into its data folder: the settings files
// ("Ky.ini", "Ky - <listener>...ini", with the users and passwords, and
// what an interrupted save of one left), the administration's key and
// certificate, the accounts and the folder's lock.
bool IsDataFolderOwnName(std::string_view name) {
  return name == "Ky.ini" || name.starts_with("Ky - ") || name == kAdminCertificateFile ||
         name == kAdminPrivateKeyFile || name == kAccountsFileName || name == DataFolderLock::kLockFileName;
}

void AddDataFolderFiles(const std::string& folder, OwnFileList& list) {
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return;
  while (const dirent* entry = ::readdir(entries)) {
    if (IsDataFolderOwnName(entry->d_name)) list.files.push_back(JoinFilePath(folder, entry->d_name));
  }
  ::closedir(entries);
}

void AddFile(const std::string& path, OwnFileList& list) {
  if (!path.empty()) list.files.push_back(path);
}

// The file each listener saves its settings to, made by its first save,
// which may come with any command: listed before it exists.
template <class Interface>
void AddSettingsFiles(const std::string& folder, const ListenerList<Interface>& listeners, OwnFileList& list) {
  for (const auto& entry : listeners.Entries()) {
    list.files.push_back(JoinFilePath(folder, IniFileNameFor(entry.name, "1")));
  }
}

void AddAccessLogFiles(const AccessLog& log, OwnFileList& list) {
  const std::shared_ptr<const AccessLogSettings> settings = log.Settings();
  AddFile(AccessLogOpenName(settings->HTTPLogFile), list);
  AddFile(AccessLogOpenName(settings->HTTPLogFileELFF), list);
}

void AddSiteFiles(const ReverseProxy& site, OwnFileList& list) {
  const EncryptionSettings tls = site.GetListenerSettings().Encryption;
  for (const std::string* file : {&tls.CertFile, &tls.PrivateKey, &tls.CAFile}) AddFile(*file, list);
  if (!tls.CAPath.empty()) list.folders.push_back(tls.CAPath);
  for (const auto& server : site.Permissions().ServerPool().Snapshot()->Servers) {
    const HTTPClientConnectionOptions& options = *server->Options;
    for (const std::string* file : {&options.CertFile, &options.PrivKeyFile, &options.CAFile}) AddFile(*file, list);
  }
  for (const auto& rule : site.Permissions().RulesNow()) AddAccessLogFiles(rule->RuleAccessLog(), list);
}

}  // namespace

void AdminServer::PublishOwnFiles() {
  OwnFileList list;
  list.dataFolder = GetProgramFolder();
  AddDataFolderFiles(list.dataFolder, list);
  for (const std::string* file : {&encryption_.CertFile, &encryption_.PrivateKey, &encryption_.CAFile}) {
    AddFile(ResolveDataPath(*file), list);
  }
  if (!encryption_.CAPath.empty()) list.folders.push_back(ResolveDataPath(encryption_.CAPath));
  list.folders.push_back(AccessLogFolder());
  if (container_ != nullptr) {
    list.folders.push_back(container_->GetDiskCacheFolder());
    const ListenerRegistry& listeners = container_->Listeners();
    AddSettingsFiles(list.dataFolder, listeners.Sites(), list);
    AddSettingsFiles(list.dataFolder, listeners.ContentProxies(), list);
    for (const auto& entry : listeners.Sites().Entries()) {
      if (auto site = entry.made.As<ReverseProxy>()) AddSiteFiles(*site, list);
    }
    for (const auto& entry : listeners.ContentProxies().Entries()) {
      auto instance = entry.made.As<ContentProxy>();
      if (instance) AddAccessLogFiles(instance->Permissions().GetAccessLog(), list);
    }
  }
  ky::PublishOwnFiles(std::move(list));
}

}  // namespace ky
