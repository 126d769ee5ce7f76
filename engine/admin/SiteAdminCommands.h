// The reverse-proxy sites' commands. Each branch body is handed the site
// that serverName names (null when there is none) and answers as its
// command does for a missing site: most fail as a whole (RequireSite).
// The catalogue finds the site and runs the body; tests and the fuzz
// target run the bodies on a site of their own.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/ZtTypes.h"

namespace ky {

class ReverseProxy;

using SiteBranch = void (*)(ReverseProxy* site, const ZtData& request, ZtData& answer);

struct SiteCommand {
  std::string_view word;
  SiteBranch run;
};

// The site itself; a missing one fails the command as a whole.
ReverseProxy& RequireSite(ReverseProxy* site);

// By concern.
std::span<const SiteCommand> SiteListenerCommands();  // status, start and stop, options, TLS
std::span<const SiteCommand> UrlRuleCommands();       // rules, their servers, users and limits
std::span<const SiteCommand> SiteServerCommands();    // back-end and redirect servers
std::span<const SiteCommand> SiteReportCommands();    // filters, logs, statistics, error pages
std::span<const SiteCommand> SiteRewriteCommands();   // rewrite, anti-hot-link, compression

// All of the above, in that order.
std::vector<SiteCommand> AllSiteCommands();

}  // namespace ky
