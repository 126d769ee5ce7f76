// A site's URL and header rewrite rules, its anti-hot-link settings and its
// compression table. The rule texts are compiled when they are set; a
// line that does not parse stays in the text uncompiled.
#include "common/DomainMasks.h"
#include "common/StringList.h"
#include "engine/admin/AdminFields.h"
#include "engine/admin/ProxyAdminBranches.h"
#include "engine/admin/SiteAdminCommands.h"
#include "engine/reverse_proxy/ReverseProxy.h"

namespace ky {

namespace {

// Reads and writes a site's rewriting, hot-link and compression settings, all held by its
// ReverseProxyPermissions. A setter takes the texts from the request, checks them and hands over
// the whole group in one call; the matching getter fetches the group and copies it into the
// answer. A missing site is treated in different ways: some setters answer false, the rewrite and
// hot-link getters leave the answer untouched, and the compression commands fail. TestRegEx works
// on the request alone and changes nothing.
constexpr std::string_view kSiteNotFound = "RProxy name not found!";

// Multi-line rule texts are kept as numbered lines: only NUL cannot be held.
std::string MultiLineField(const ZtData& request, std::string_view field) {
  std::string text = request.GetValue(field);
  // The search covers the full length of the string, so a NUL in the middle is found along with
  // the text behind it. Line breaks pass.
  if (text.find('\0') != std::string::npos) throw AdminValueRefused("NUL in a text");
  return text;
}

void SetRegExRules(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  // A missing site gives a false result, not a failed command; clients see the difference.
  if (site == nullptr) {
    answer.SetValue(zt::result, zt::kFalse);
    return;
  }
  const bool enabled = TextToBool(request.GetValue(zt::urlRewriteEnabled));
  const std::string rules = MultiLineField(request, zt::regExRules);
  const bool includeDomain = TextToBool(request.GetValue(zt::regExIncludesDomain));
  // The switch, the rules and the domain flag are stored together, after the text has passed its
  // check, so a refused text changes none of them.
  site->Permissions().SetRegExRules(enabled, rules, includeDomain);
  answer.SetValue(zt::result, zt::kTrue);
}

void GetRegExRules(ReverseProxy* site, const ZtData&, ZtData& answer) {
  // Without a site the answer stays without fields, and no error is raised.
  if (site == nullptr) return;
  bool enabled = false, includeDomain = false;
  std::string rules;
  site->Permissions().GetRegExRules(enabled, rules, includeDomain);
  answer.SetValue(zt::urlRewriteEnabled, BoolText(enabled));
  answer.SetValue(zt::regExRules, rules);
  answer.SetValue(zt::regExIncludesDomain, BoolText(includeDomain));
}

void TestRegEx(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  // Tries the rules sent in the request, not those stored in the site, so rules can be tested
  // before they are set. The site only has to exist; otherwise the output field carries the
  // message.
  answer.SetValue(zt::regExTestOutput,
                  site == nullptr ? std::string(kSiteNotFound)
                                  : ReverseProxyPermissions::TestRegEx(request.GetValue(zt::regExRules),
                                                                       request.GetValue(zt::regExTestInput)));
}

// Fills no answer field (result goes out empty, and the site is saved);
// texts the file cannot hold fail the command.
void SetHeaderRewriteRules(ReverseProxy* site, const ZtData& request, ZtData&) {
  if (site == nullptr) return;
  const std::string requestRules = request.GetValue(zt::requestRewriteRules);
  const std::string responseRules = request.GetValue(zt::responseRewriteRules);
  // Both texts are checked before either is stored, so a bad response text cannot leave new
  // request rules behind.
  if (!IsStorableText(requestRules) || !IsStorableText(responseRules)) {
    throw AdminCommandFailure("rewrite rules the file cannot hold");
  }
  site->Permissions().SetHeaderRewriteRules(TextToBool(request.GetValue(zt::headerRewriteEnabled)), requestRules,
                                            TextToBool(request.GetValue(zt::rewriteRulesLineByLine)), responseRules);
}

void GetHeaderRewriteRules(ReverseProxy* site, const ZtData&, ZtData& answer) {
  if (site == nullptr) return;
  bool enabled = false, lineByLine = false;
  std::string requestRules, responseRules;
  // The out parameters have the same order as the arguments of the setter: switch, request rules,
  // line-by-line flag, response rules. Two are bool and two are strings, so the compiler would not
  // notice a swap.
  site->Permissions().GetHeaderRewriteRules(enabled, requestRules, lineByLine, responseRules);
  answer.SetValue(zt::requestRewriteRules, requestRules);
  answer.SetValue(zt::responseRewriteRules, responseRules);
  answer.SetValue(zt::rewriteRulesLineByLine, BoolText(lineByLine));
  answer.SetValue(zt::headerRewriteEnabled, BoolText(enabled));
}

void SetAntiHotlinkSettings(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  if (site == nullptr) {
    answer.SetValue(zt::result, zt::kFalse);
    return;
  }
  const bool enabled = TextToBool(request.GetValue(zt::antiHotlinkEnabled));
  const std::string extensions = StorableField(request, zt::antiHotlinkExtensions);
  const std::string whitelist = MultiLineField(request, zt::hotlinkWhitelist);
  // The list serves only to check the whitelist line by line.
  TStringList masks;
  masks.SetText(whitelist);
  for (const std::string& mask : masks.Items()) {
    // Empty lines are allowed. With the lines "a.example", an empty one and "b.example", two masks
    // are tested. The first mask without a host form refuses the whole command, and the old
    // settings remain.
    if (!mask.empty() && !HostFormOfDomainMask(mask)) throw AdminValueRefused("whitelist mask names no host");
  }
  // Stores the whitelist as it was sent, empty lines included, so the getter returns the same
  // layout to the client.
  site->Permissions().SetAntiHotlinkSettings(enabled, extensions, whitelist);
  answer.SetValue(zt::result, zt::kTrue);
}

void GetAntiHotlinkSettings(ReverseProxy* site, const ZtData&, ZtData& answer) {
  if (site == nullptr) return;
  bool enabled = false;
  std::string extensions, whitelist;
  site->Permissions().GetAntiHotlinkSettings(enabled, extensions, whitelist);
  answer.SetValue(zt::antiHotlinkEnabled, BoolText(enabled));
  answer.SetValue(zt::antiHotlinkExtensions, extensions);
  answer.SetValue(zt::hotlinkWhitelist, whitelist);
}

void SetCompression(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  // Fails on a missing site through RequireSite, where the rewrite and hot-link setters answer
  // false or nothing.
  SetCompressionTypes(RequireSite(site).Permissions(), request, answer, 200);
}

void GetCompression(ReverseProxy* site, const ZtData&, ZtData& answer) {
  GetCompressionTypes(RequireSite(site).Permissions(), answer);
}

// All rows are kKept, the setters too: they store texts and switches in the site's permissions.
constexpr SiteCommand kSiteRewriteCommands[] = {
    {zt::SET_REG_EX_RULES, SetRegExRules, OwnFiles::kKept},
    {zt::GET_REG_EX_RULES, GetRegExRules, OwnFiles::kKept},
    {zt::TEST_REG_EX, TestRegEx, OwnFiles::kKept},
    {zt::SET_HEADER_REWRITE_RULES, SetHeaderRewriteRules, OwnFiles::kKept},
    {zt::GET_HEADER_REWRITE_RULES, GetHeaderRewriteRules, OwnFiles::kKept},
    {zt::SET_ANTI_HOTLINK_SETTINGS, SetAntiHotlinkSettings, OwnFiles::kKept},
    {zt::GET_ANTI_HOTLINK_SETTINGS, GetAntiHotlinkSettings, OwnFiles::kKept},
    {zt::SET_RPROXY_COMPRESSION_TYPES, SetCompression, OwnFiles::kKept},
    {zt::GET_RPROXY_COMPRESSION_TYPES, GetCompression, OwnFiles::kKept},
};

}  // namespace

// A view of the static rows above, joined with the other groups by AllSiteCommands.
std::span<const SiteCommand> SiteRewriteCommands() { return kSiteRewriteCommands; }

}  // namespace ky
