// The two server pools of a site: routed back-end servers with their
// connection settings, and redirect servers. A SET edits the pool by at most
// one removal and one addition and moves the rules' keys along.
#include "common/RecordTexts.h"
#include "common/StringList.h"
#include "engine/admin/AdminFields.h"
#include "engine/admin/SiteAdminCommands.h"
#include "engine/reverse_proxy/ReverseProxy.h"

namespace ky {

namespace {

// A line's port, when it has one, must be a port (1..65535): the pool
// could never reach another.
void RequirePort(std::string_view port) {
  if (!port.empty() && !IsAdminPort(port)) throw AdminValueRefused("server port");
}

void GetServersData(ReverseProxy* site, const ZtData&, ZtData& answer) {
  answer.SetValue(zt::serversData, RequireSite(site).Permissions().GetServersData());
}

void SetServersData(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ReverseProxy& found = RequireSite(site);
  const std::string text = StorableField(request, zt::serversData);
  for (const std::string& line : FromCommaText(text)) RequirePort(ParseServerLine(line).Port);
  found.Permissions().SetServersData(text, true);
  answer.SetValue(zt::result, zt::kTrue);
}

void GetServerSettings(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  if (site == nullptr) return;
  answer.SetValue(zt::serverSettings, site->Permissions().GetServerSettings(request.GetValue(zt::serverURL)));
}

// Fills no answer field: result goes out empty (and the site is saved).
// Settings the file cannot hold fail the command.
void SetServerSettings(ReverseProxy* site, const ZtData& request, ZtData&) {
  if (site == nullptr) return;
  const std::string text = request.GetValue(zt::serverSettings);
  HTTPClientConnectionOptions options;
  ParseConnectionOptions(options, text);
  // The pass phrase is kept byte-complemented.
  if (!IsStorableText(text) || !IsStorableText(ScrambleText(options.PassPhrase))) {
    throw AdminCommandFailure("server settings the file cannot hold");
  }
  site->Permissions().SetServerSettings(request.GetValue(zt::serverURL), text);
}

void GetRedirectServersData(ReverseProxy* site, const ZtData&, ZtData& answer) {
  if (site == nullptr) return;
  answer.SetValue(zt::redirectServersData, site->Permissions().GetRedirectServersData());
}

void SetRedirectServersData(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  if (site == nullptr) return;
  const std::string text = StorableField(request, zt::redirectServersData);
  for (const std::string& line : FromCommaText(text)) RequirePort(ParseRedirectServerLine(line).Port);
  site->Permissions().SetRedirectServersData(text, true);
  answer.SetValue(zt::result, zt::kTrue);
}

constexpr SiteCommand kSiteServerCommands[] = {
    {zt::GET_SERVERS_DATA, GetServersData, OwnFiles::kKept},
    {zt::SET_SERVERS_DATA, SetServersData, OwnFiles::kChanged},
    {zt::GET_SERVER_SETTINGS, GetServerSettings, OwnFiles::kKept},
    {zt::SET_SERVER_SETTINGS, SetServerSettings, OwnFiles::kChanged},
    {zt::GET_REDIRECT_SERVERS_DATA, GetRedirectServersData, OwnFiles::kKept},
    {zt::SET_REDIRECT_SERVERS_DATA, SetRedirectServersData, OwnFiles::kKept},
};

}  // namespace

std::span<const SiteCommand> SiteServerCommands() { return kSiteServerCommands; }

}  // namespace ky
