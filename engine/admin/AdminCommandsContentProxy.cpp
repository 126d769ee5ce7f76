// The content-proxy instances themselves: adding and deleting, status,
// start and stop, the listener options, the authentication type and the
// users. Also the catalogue entry of every content-proxy command: it finds
// the instance that serverName names and runs the command's body
// (ContentProxyAdminCommands.h).
#include <memory>

#include "engine/admin/AdminFields.h"
#include "engine/admin/ContentProxyAdminCommands.h"
#include "engine/admin/ProxyAdminBranches.h"
#include "engine/content_proxy/ContentProxy.h"
#include "engine/service/ServerContainer.h"

namespace ky {

// Carries out the commands that act on one content proxy: a body reads the request, calls the
// instance and fills the answer. ContentProxyAdminCommands builds the catalogue with
// ListenerCatalogue, which gets the bodies through CommandTable and the two entries that create
// and delete instances as arguments. A body may be given a null instance; RequireInstance turns
// that into an AdminCommandFailure before anything is touched, and GetStatus alone among the
// bodies here accepts null. The report bodies come from ContentProxyReportCommands and are joined
// on in AllContentProxyCommands.
ContentProxy& RequireInstance(ContentProxy* instance) {
  if (instance == nullptr) throw AdminCommandFailure("no such content proxy");
  return *instance;
}

namespace {

void Restart(ContentProxy* instance, const ZtData&, ZtData& answer) {
  RequireInstance(instance).Restart();
  answer.SetValue(zt::result, zt::kTrue);
}

void Stop(ContentProxy* instance, const ZtData&, ZtData& answer) {
  RequireInstance(instance).Stop();
  answer.SetValue(zt::result, zt::kTrue);
}

void ServerActive(ContentProxy* instance, const ZtData&, ZtData& answer) {
  answer.SetValue(zt::serverRunning, BoolText(RequireInstance(instance).IsRunning()));
}

// Without an instance every field stays empty.
void GetStatus(ContentProxy* instance, const ZtData&, ZtData& answer) {
  if (instance == nullptr) return;
  // Read once and used for both the flag and the running-time text, so the two cannot disagree
  // when the instance stops in between.
  const bool running = instance->IsRunning();
  answer.SetValue(zt::serverRunning, BoolText(running));
  answer.SetValue(zt::clientCount, IntToStr(instance->GetClientCount()));
  answer.SetValue(zt::serverStartTime, RunningTimeText(*instance, running, 0));
  answer.SetValue(zt::downloadBytes, IntToStr(static_cast<int64_t>(instance->DownloadTotal())));
  answer.SetValue(zt::uploadBytes, IntToStr(static_cast<int64_t>(instance->UploadTotal())));
}

// The word has no answer type: the answer carries no field.
void GetUserCount(ContentProxy* instance, const ZtData&, ZtData&) { RequireInstance(instance); }

void GetOptions(ContentProxy* instance, const ZtData&, ZtData& answer) {
  ContentProxy& found = RequireInstance(instance);
  const ContentProxyPermissions& permissions = found.Permissions();
  AnswerSettings<ListenerSettings>(kContentProxyListenerFields, found.GetListenerSettings(), answer);
  // The result of Get is dereferenced in place: should it be a temporary, it lives until the end
  // of the statement and so outlasts the call.
  AnswerSettings<KeepAliveSettings>(kKeepAliveFields, *permissions.GetKeepAlive(), answer);
  AnswerSettings<LimitSettings>(kLimitFields, *permissions.Limits().Get(), answer);
  answer.SetValue(zt::cacheExceptionsExtensions, permissions.GetCacheExceptions());
}

// Address, port, limit and pool sizes take effect at the listener's next
// start; keep-alive, limits and cache exceptions at once.
void SetOptions(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  ContentProxy& found = RequireInstance(instance);
  // Starts from the stored settings, so members that neither the field table nor ListenAddress
  // covers keep their values. Keep-alive and limits below start from fresh objects instead, so
  // none of their stored values carry over.
  ContentListenerSettings listener = found.GetListenerSettings();
  ReadSettingFields<ListenerSettings>(request, kContentProxyListenerFields, listener);
  listener.ListenAddress = ListenAddressField(request);
  const std::string cacheExceptions = StorableField(request, zt::cacheExceptionsExtensions);
  KeepAliveSettings keepAlive;
  ReadSettingFields<KeepAliveSettings>(request, kKeepAliveFields, keepAlive);
  LimitSettings limits;
  ReadSettingFields<LimitSettings>(request, kLimitFields, limits);

  // Reading ends and storing begins here. A reader above that throws leaves the instance as it
  // was; a setter moved further up could leave half a request applied.
  found.SetListenerSettings(listener);
  ContentProxyPermissions& permissions = found.Permissions();
  permissions.SetCacheExceptions(cacheExceptions);
  permissions.SetKeepAlive(keepAlive);
  permissions.Limits().Set(limits);
  answer.SetValue(zt::result, zt::kTrue);
}

// ---- authentication and users ----

void GetAuthMode(ContentProxy* instance, const ZtData&, ZtData& answer) {
  answer.SetValue(zt::authMode, IntToStr(RequireInstance(instance).Permissions().GetAuthType()));
}

void SetAuthMode(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  ContentProxy& found = RequireInstance(instance);
  // The field is read by the AuthType row of the user settings table, then narrowed to the int32_t
  // that SetAuthType is given.
  found.Permissions().SetAuthType(
      static_cast<int32_t>(SettingField(request, SettingOf(kContentProxyUserFields, &UserSettings::AuthType))));
  answer.SetValue(zt::result, zt::kTrue);
}

void GetAuthUserList(ContentProxy* instance, const ZtData&, ZtData& answer) {
  // The pointer passed on is never null: RequireInstance has already thrown for a missing
  // instance.
  AnswerUserNames(&RequireInstance(instance).Permissions().Users(), answer);
}

void AddAuthUser(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  AddUser(RequireInstance(instance).Permissions().Users(), request, answer);
}

void RemoveAuthUser(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  RemoveUser(RequireInstance(instance).Permissions().Users(), request, answer);
}

void SetAuthUserPassword(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  SetUserPassword(RequireInstance(instance).Permissions().Users(), request, answer);
}

void ExportUsers(ContentProxy* instance, const ZtData&, ZtData& answer) {
  ExportUserData(RequireInstance(instance).Permissions().Users(), answer);
}

void ImportUsers(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  ImportUserData(&RequireInstance(instance).Permissions().Users(), request, answer);
}

constexpr ContentProxyCommand kContentProxyInstanceCommands[] = {
    {zt::RESTART_CPROXY_SERVER, Restart, OwnFiles::kKept},
    {zt::STOP_CPROXY_SERVER, Stop, OwnFiles::kKept},
    {zt::CPROXY_SERVER_ACTIVE, ServerActive, OwnFiles::kKept},
    {zt::GET_CPROXY_STATUS, GetStatus, OwnFiles::kKept},
    {zt::GET_CPROXY_USER_COUNT, GetUserCount, OwnFiles::kKept},
    {zt::GET_CPROXY_OPTIONS, GetOptions, OwnFiles::kKept},
    {zt::SET_CPROXY_SERVER_OPTIONS, SetOptions, OwnFiles::kKept},
    {zt::GET_CPROXY_AUTH_DATA, GetAuthMode, OwnFiles::kKept},
    {zt::SET_CPROXY_AUTH_DATA, SetAuthMode, OwnFiles::kKept},
    {zt::GET_CPROXY_AUTH_USER_LIST, GetAuthUserList, OwnFiles::kKept},
    {zt::ADD_CPROXY_AUTH_USER, AddAuthUser, OwnFiles::kKept},
    {zt::REMOVE_CPROXY_AUTH_USER, RemoveAuthUser, OwnFiles::kKept},
    {zt::SET_CPROXY_AUTH_USER_PASSWORD, SetAuthUserPassword, OwnFiles::kKept},
    {zt::EXPORT_CPROXY_USER_DATA, ExportUsers, OwnFiles::kKept},
    {zt::IMPORT_CPROXY_USER_DATA, ImportUsers, OwnFiles::kKept},
};

// ---- the catalogue ----

const std::vector<ContentProxyCommand>& CommandTable() {
  // Built on the first call and kept until the program ends; C++ initialises a local static once,
  // even when several threads arrive together. The returned reference therefore stays valid, and a
  // row added to either source array arrives here by itself.
  static const std::vector<ContentProxyCommand> table = AllContentProxyCommands();
  return table;
}

void AddInstance(AdminServer& server, const ZtData& request, ZtData& answer) {
  // The name passes through ListenerNameField on the way in, whereas DeleteInstance takes
  // serverName just as it was sent.
  answer.SetValue(zt::result, BoolText(ContainerOf(server).AddContentProxy(ListenerNameField(request), true)));
}

// A name that no instance bears answers "true" as well.
void DeleteInstance(AdminServer& server, const ZtData& request, ZtData& answer) {
  ContainerOf(server).RemoveContentProxy(request.GetValue(zt::serverName));
  answer.SetValue(zt::result, zt::kTrue);
}

}  // namespace

std::span<const ContentProxyCommand> ContentProxyInstanceCommands() { return kContentProxyInstanceCommands; }

std::vector<ContentProxyCommand> AllContentProxyCommands() {
  std::vector<ContentProxyCommand> all;
  // The instance commands come first, then the report commands: 15 and 24 rows make 39. Both
  // functions must return the same span type, or the braced list has no type to deduce.
  for (auto part : {ContentProxyInstanceCommands(), ContentProxyReportCommands()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

std::span<const AdminCommand> ContentProxyAdminCommands() {
  // Static because the caller gets only a span: a view of a local vector would dangle after the
  // return. The add and delete rows stand apart from CommandTable because their handlers take the
  // AdminServer and not an instance.
  static const std::vector<AdminCommand> catalogue = ListenerCatalogue<ContentProxy, CommandTable>(
      {zt::ADD_NEW_CPROXY_SERVER, AddInstance, OwnFiles::kChanged},
      {zt::DELETE_CPROXY_SERVER, DeleteInstance, OwnFiles::kChanged});
  return catalogue;
}

}  // namespace ky
