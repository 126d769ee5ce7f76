// The sites themselves: adding and deleting, the two listeners' status,
// start and stop, the listener options and the TLS settings with
// certificates and certificate requests. Also the catalogue entry of every
// site command: it finds the site that serverName names and runs the
// command's body (SiteAdminCommands.h).
#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

#include "common/TimeRoutines.h"
#include "engine/admin/AdminFields.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/CertificateFiles.h"
#include "engine/admin/SiteAdminCommands.h"
#include "engine/settings/IniFileCache.h"
#include "engine/service/ServerContainer.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "platform/DateTime.h"
#include "platform/NumericAddress.h"

namespace ky {

// Carries out the commands that act on a site as a whole and builds the catalogue through which
// site commands are reached. A body gets the site already looked up, possibly null, with the
// request and the answer; RequireSite turns a null site into a failed command. The setters read
// their fields into local copies first and store them afterwards, so a refused field leaves the
// site unchanged. AllSiteCommands joins this file's rows with those of the other site command
// groups, SiteCommandTable keeps the joined list, and SiteAdminCommands adds the commands that
// create and delete sites.
ReverseProxy& RequireSite(ReverseProxy* site) {
  if (site == nullptr) throw AdminCommandFailure("no such site");
  return *site;
}

namespace {

// Index of a listener in the site's per-listener counters, 0 for HTTP and 1 for HTTPS. GetStats in
// the report commands relies on the same order.
constexpr size_t kHttp = 0;
constexpr size_t kHttps = 1;
constexpr int kListenerCertificateDays = 365;
constexpr std::string_view kCsrFailure = "The Certificate Signing Request could not be created.";

// Text that does not match "secure" selects the HTTP listener, so a misspelt type makes Restart
// and Stop act on HTTP instead of failing.
bool SecureType(const ZtData& request) { return SameText(request.GetValue(zt::serverType), "secure"); }

void GetStatus(ReverseProxy* found, const ZtData&, ZtData& answer) {
  ReverseProxy& site = RequireSite(found);
  // Each running state is read once and used twice, so the running flag and the start time in one
  // answer agree even if a listener stops in between.
  const bool http = site.IsHttpRunning();
  const bool https = site.IsHttpsRunning();
  answer.SetValue(zt::serverRunning, BoolText(http));
  answer.SetValue(zt::secureServerRunning, BoolText(https));
  // The first count is widened before the addition, which makes the sum 64-bit: 2,000,000,000 and
  // 2,000,000,000 give 4,000,000,000, more than a 32-bit int holds.
  answer.SetValue(zt::clientCount, IntToStr(int64_t{site.GetClientCount(kHttp)} + site.GetClientCount(kHttps)));
  answer.SetValue(zt::downloadBytes, IntToStr(static_cast<int64_t>(site.DownloadTotal(kHttp) + site.DownloadTotal(kHttps))));
  answer.SetValue(zt::uploadBytes, IntToStr(static_cast<int64_t>(site.UploadTotal(kHttp) + site.UploadTotal(kHttps))));
  answer.SetValue(zt::serverStartTime, RunningTimeText(site, http, kHttp));
  answer.SetValue(zt::secureServerStartTime, RunningTimeText(site, https, kHttps));
}

void ServerActive(ReverseProxy* found, const ZtData&, ZtData& answer) {
  ReverseProxy& site = RequireSite(found);
  answer.SetValue(zt::secureServerRunning, BoolText(site.IsHttpsRunning()));
  answer.SetValue(zt::serverRunning, BoolText(site.IsHttpRunning()));
}

void GetUserCount(ReverseProxy* found, const ZtData&, ZtData& answer) {
  // Counts the HTTP listener alone, while clientCount in GetStatus adds both: with 3 HTTP and 2
  // HTTPS clients this answers 3 and GetStatus answers 5.
  answer.SetValue(zt::userCount, IntToStr(RequireSite(found).GetClientCount(kHttp)));
}

void Restart(ReverseProxy* found, const ZtData& request, ZtData& answer) {
  ReverseProxy& site = RequireSite(found);
  if (SecureType(request)) {
    site.RestartHttps();
  } else {
    site.RestartHttp();
  }
  // True means that the call came back without an exception. Whether the listener runs is answered
  // by ServerActive or GetStatus.
  answer.SetValue(zt::result, zt::kTrue);
}

void Stop(ReverseProxy* found, const ZtData& request, ZtData& answer) {
  ReverseProxy& site = RequireSite(found);
  if (SecureType(request)) {
    site.StopHttps();
  } else {
    site.StopHttp();
  }
  answer.SetValue(zt::result, zt::kTrue);
}

void GetOptions(ReverseProxy* found, const ZtData&, ZtData& answer) {
  ReverseProxy& site = RequireSite(found);
  ReverseProxyPermissions& permissions = site.Permissions();
  // One snapshot serves both option groups below, so link translation and keep-alive come from the
  // same state, and the shared pointer keeps it alive while it is read.
  const std::shared_ptr<const SiteOptions> options = permissions.Options().Get();
  AnswerSettings<ListenerSettings>(kSiteListenerFields, site.GetListenerSettings(), answer);
  AnswerSettings<FailoverSettings>(kFailoverFields, permissions.GetFailoverSettings(), answer);
  AnswerSettings<LinkTranslationSettings>(kLinkTranslationFields, *options, answer);
  AnswerSettings<KeepAliveSettings>(kKeepAliveFields, *options, answer);
  answer.SetValue(zt::cacheExceptionsExtensions, permissions.GetCacheExceptions());
}

// Address, ports, limits and pool sizes take effect at the listener's next
// start; the rest at once.
void SetOptions(ReverseProxy* found, const ZtData& request, ZtData& answer) {
  ReverseProxy& site = RequireSite(found);
  // Starts from the current settings because the whole structure is stored again: what the field
  // table and the address do not cover, such as the TLS settings, must go back as it was.
  SiteListenerSettings listener = site.GetListenerSettings();
  ReadSettingFields<ListenerSettings>(request, kSiteListenerFields, listener);
  listener.ListenAddress = ListenAddressField(request);
  // Starts from defaults, not from the site's values: a member that the field table does not cover
  // would be stored with its default.
  FailoverSettings failover;
  ReadSettingFields<FailoverSettings>(request, kFailoverFields, failover);
  LinkTranslationSettings translation;
  ReadSettingFields<LinkTranslationSettings>(request, kLinkTranslationFields, translation);
  const std::string cacheExceptions = StorableField(request, zt::cacheExceptionsExtensions);
  KeepAliveSettings keepAlive;
  ReadSettingFields<KeepAliveSettings>(request, kKeepAliveFields, keepAlive);

  // The first change to the site. All fields have been read by now, so an exception from a reader
  // cannot leave half of the request applied.
  site.SetListenerSettings(listener);
  ReverseProxyPermissions& permissions = site.Permissions();
  permissions.SetFailoverSettings(failover);
  // The casts assign only the two base parts of SiteOptions and leave its other members alone.
  // Both groups go in with a single update.
  permissions.Options().Update([&](SiteOptions& options) {
    static_cast<KeepAliveSettings&>(options) = keepAlive;
    static_cast<LinkTranslationSettings&>(options) = translation;
  });
  // Has to come before the cache is emptied: in the other order an answer could be stored under
  // the old exceptions after the emptying, and stay.
  permissions.SetCacheExceptions(cacheExceptions);
  // Answers kept under the old options (exceptions, translation) go.
  if (ProxyCache* cache = site.Services().cache) cache->RemoveServerEntries(site.GetName());
  answer.SetValue(zt::result, zt::kTrue);
}

void GetEncryptionSettings(ReverseProxy* found, const ZtData&, ZtData& answer) {
  // A copy, so all the fields answered below come from one state of the settings.
  const EncryptionSettings tls = RequireSite(found).GetListenerSettings().Encryption;
  AnswerTlsTexts(tls, answer);
  answer.SetValue(zt::useSSLv2, BoolText(tls.UseSSLv2));
  answer.SetValue(zt::useSSLv3, BoolText(tls.UseSSLv3));
  answer.SetValue(zt::useTLSv1, BoolText(tls.UseTLSv1));
}

// The new files are tried in a context of their own first: a listener
// keeps its settings when they do not load.
void SetEncryptionSettings(ReverseProxy* found, const ZtData& request, ZtData& answer) {
  ReverseProxy& site = RequireSite(found);
  // Built anew rather than from the current settings. The client has to send the whole set,
  // including the values it does not want to change.
  EncryptionSettings tls;
  tls.CertFile = StorableField(request, zt::certFile);
  tls.PrivateKey = StorableField(request, zt::privateKey);
  tls.PassPhrase = StorableSecretField(request, zt::passphrase);
  tls.CAFile = StorableField(request, zt::caFile);
  tls.CAPath = StorableField(request, zt::caPath);
  tls.AcceptedHosts = StorableField(request, zt::acceptedHosts);
  tls.UseSSLv2 = TextToBool(request.GetValue(zt::useSSLv2));
  tls.UseSSLv3 = TextToBool(request.GetValue(zt::useSSLv3));
  tls.UseTLSv1 = TextToBool(request.GetValue(zt::useTLSv1));
  if (!CanLoadSiteTlsSettings(tls, site.GetName())) throw AdminValueRefused("the TLS files do not load");
  // Fetched only after the files have loaded, and only the Encryption part is replaced, so
  // address, ports and limits go back as they are.
  SiteListenerSettings listener = site.GetListenerSettings();
  listener.Encryption = tls;
  site.SetListenerSettings(listener);
  // Called whether or not HTTPS is running, unlike in CreateCertificate. The settings must be
  // stored first, for the restart to use them.
  site.RestartHttps();
  answer.SetValue(zt::result, zt::kTrue);
}

// A running HTTPS listener is restarted only for a certificate made and
// assigned; otherwise it keeps running as it was.
void CreateCertificate(ReverseProxy* found, const ZtData& request, ZtData& answer) {
  ReverseProxy& site = RequireSite(found);
  const bool assign = TextToBool(request.GetValue(zt::assignCertToServer));
  // The paths are checked before any file is made, and only when they are to be kept in the
  // settings. A later check could refuse the command with the new files already written.
  if (assign) {
    RequireStorable(request.GetValue(zt::certFile));
    RequireStorable(request.GetValue(zt::privateKey));
  }
  std::string error;
  CertificateFiles files;
  const bool made =
      MakeCertificateFiles(request, CertificateFileKind::SelfSigned, kListenerCertificateDays, files, error);
  if (made && assign) {
    SiteListenerSettings listener = site.GetListenerSettings();
    // The paths are taken from the result of MakeCertificateFiles, not from the request fields
    // checked above.
    listener.Encryption.CertFile = files.certFile;
    listener.Encryption.PrivateKey = files.keyFile;
    site.SetListenerSettings(listener);
    // Comes after the store, so that the restarted listener picks up the new pair. A stopped
    // listener stays stopped.
    if (site.IsHttpsRunning()) site.RestartHttps();
  }
  answer.SetValue(zt::result, BoolText(made));
  // A failure is reported as a false result with its text, not as an exception; on success the
  // message is empty.
  answer.SetValue(zt::errorMessage, made ? std::string() : error);
}

// serverName only names what is saved afterwards: the site is not used.
void CreateCsr(ReverseProxy*, const ZtData& request, ZtData& answer) {
  std::string error;
  CertificateFiles files;
  // The validity is 0 days because a signing request carries no validity period; the issuer of the
  // certificate sets it.
  const bool made = MakeCertificateFiles(request, CertificateFileKind::SigningRequest, 0, files, error);
  answer.SetValue(zt::result, BoolText(made));
  // The client gets a fixed text, and the detail in error is dropped.
  if (!made) answer.SetValue(zt::errorMessage, kCsrFailure);
}

// The rows marked kChanged are the two whose bodies put certificate and key paths into the
// listener settings. CreateCsr stores nothing in the site and is kKept.
constexpr SiteCommand kListenerCommands[] = {
    {zt::GET_RPROXY_STATUS, GetStatus, OwnFiles::kKept},
    {zt::RPROXY_SERVER_ACTIVE, ServerActive, OwnFiles::kKept},
    {zt::GET_RPROXY_USER_COUNT, GetUserCount, OwnFiles::kKept},
    {zt::RESTART_RPROXY_SERVER, Restart, OwnFiles::kKept},
    {zt::STOP_RPROXY_SERVER, Stop, OwnFiles::kKept},
    {zt::GET_RPROXY_OPTIONS, GetOptions, OwnFiles::kKept},
    {zt::SET_RPROXY_SERVER_OPTIONS, SetOptions, OwnFiles::kKept},
    {zt::GET_ENCRYPTION_SETTINGS, GetEncryptionSettings, OwnFiles::kKept},
    {zt::SET_ENCRYPTION_SETTINGS, SetEncryptionSettings, OwnFiles::kChanged},
    {zt::CREATE_CERTIFICATE, CreateCertificate, OwnFiles::kChanged},
    {zt::CREATE_CSR, CreateCsr, OwnFiles::kKept},
};

// ---- the catalogue ----

const std::vector<SiteCommand>& SiteCommandTable() {
  // Built at the first call and then kept, so the returned reference stays valid for the rest of
  // the program. The language makes this first initialisation safe between threads.
  static const std::vector<SiteCommand> table = AllSiteCommands();
  return table;
}

void AddSite(AdminServer& server, const ZtData& request, ZtData& answer) {
  // The container's own verdict is the result, so a site that it does not add gives a false answer
  // instead of a failed command.
  answer.SetValue(zt::result, BoolText(ContainerOf(server).AddReverseProxy(ListenerNameField(request), true)));
}

void DeleteSite(AdminServer& server, const ZtData& request, ZtData& answer) {
  // The name goes straight to the container without passing RequireSite, and the result is true as
  // soon as the removal returns.
  ContainerOf(server).RemoveReverseProxy(request.GetValue(zt::serverName));
  answer.SetValue(zt::result, zt::kTrue);
}

}  // namespace

// The span points into an array of static storage, so callers may keep it.
std::span<const SiteCommand> SiteListenerCommands() { return kListenerCommands; }

// Copies the rows of each group into one list, in the order of the groups named here. A new group
// of site commands has to be added to this loop, or the catalogue will not contain it.
std::vector<SiteCommand> AllSiteCommands() {
  std::vector<SiteCommand> all;
  for (auto part : {SiteListenerCommands(), UrlRuleCommands(), SiteServerCommands(), SiteReportCommands(),
                    SiteRewriteCommands()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Site commands reach the catalogue through SiteCommandTable, passed as a template argument.
// Adding and deleting are given separately since they work on the server's container and take no
// site. The static vector keeps the returned span valid.
std::span<const AdminCommand> SiteAdminCommands() {
  static const std::vector<AdminCommand> catalogue = ListenerCatalogue<ReverseProxy, SiteCommandTable>(
      {zt::ADD_NEW_RPROXY_SERVER, AddSite, OwnFiles::kChanged},
      {zt::DELETE_RPROXY_SERVER, DeleteSite, OwnFiles::kChanged});
  return catalogue;
}

}  // namespace ky
