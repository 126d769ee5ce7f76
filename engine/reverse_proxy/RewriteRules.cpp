/*
 * Compiles a site's rewrite and anti-hot-link settings into immutable groups and applies them to
 * requests and responses. The setters build a complete new group and publish it as their last
 * step, so an exception while compiling leaves the previous group in force. Request-path calls go
 * through Visit and work on one group from start to end. URL rewriting takes the first rule that
 * matches, whereas header rewriting either lets the last matching rule decide for each line or
 * passes the whole head through the rules in turn. Request header rules run behind a filter that
 * keeps the engine's own header lines out of their reach.
 */
#include "engine/reverse_proxy/RewriteRules.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "common/DomainMasks.h"
#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "engine/http/HeaderRoutines.h"
#include "engine/reverse_proxy/RuleLineRegex.h"
#include "platform/HttpFraming.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

std::vector<std::string> TextLines(std::string_view text) {
  TStringList lines;
  lines.SetText(text);
  return lines.Items();
}

// Each line gets its own line end, the last one too, so a pattern run on a joined block sees a
// line break at its very end.
std::string JoinLines(const std::vector<std::string>& lines) { return TStringList(lines).Text(); }

RE::Options CompileOptions(RewriteRuleKind kind, const std::vector<std::string>& flags) {
  RE::Options options;
  if (kind == RewriteRuleKind::Header) {
    // Flags are not looked at for header rules. Dot-all lets "." cross line ends, which matters
    // when the subject is the whole block.
    options.Caseless = true;
    options.DotAll = true;
    return options;
  }
  for (const std::string& flag : flags) {
    // The comparison is exact: "nc" does not count, and other flags have no effect on the options.
    if (flag == "NC" || flag == "nocase") options.Caseless = true;
  }
  return options;
}

// The engine's own framing and Host go out once, whatever a site's request
// rules make: the client's lines of the names the engine sets, frames by
// or removes (NamesProxyOwnHeader) are not given to the rules and keep
// their places, and a line a rule made or changed with such a name is
// dropped, as a client's would have been. The client's lines that
// Connection named went at intake; those names count for rule lines.
class EngineOwnLines {
 public:
  // Tests against the fixed names only; names listed in the client's Connection lines are added
  // just for lines made by rules.
  bool ClientLine(std::string_view line) const { return NamesProxyOwnHeader(line, fixed_); }
  // `lines`: the head as it stands, its Connection lines the client's.
  bool RuleLine(std::string_view line, const std::vector<std::string>& lines) {
    // Collected at the first line a rule changes and kept for the rest of the head. Connection
    // lines are held back from the rules, so late collection still finds the client's own.
    if (!named_) named_.emplace().CollectFrom(lines);
    return NamesProxyOwnHeader(line, *named_);
  }
  // Takes the client's own lines out of the rules' reach.
  void Hold(std::vector<std::string>& lines) {
    // Closes the gaps in place while noting each held line's original index. {Host, A, Connection,
    // B} becomes {A, B}, with Host held at 0 and Connection at 2.
    size_t kept = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (ClientLine(lines[i])) {
        held_.emplace_back(i, std::move(lines[i]));
      } else {
        if (kept != i) lines[kept] = std::move(lines[i]);
        ++kept;
      }
    }
    lines.resize(kept);
  }
  // Drops what the rules made with the engine's names and puts the
  // client's own lines back at their places.
  void Restore(std::vector<std::string>& lines) {
    named_.emplace();
    // Only held lines are consulted, so a Connection line made by a rule cannot add names to the
    // set.
    for (const auto& [place, line] : held_) named_->AddConnectionLine(line);
    // This must run before the held lines return, since they bear the very names it removes.
    std::erase_if(lines, [this](const std::string& line) { return NamesProxyOwnHeader(line, *named_); });
    for (auto& [place, line] : held_) {
      // Places were noted in rising order, so each insertion makes the next index right again: {A,
      // B} becomes {Host, A, B}, then {Host, A, Connection, B}. If the rules left fewer lines,
      // min() puts the line at the end.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(place, lines.size())), std::move(line));
    }
    held_.clear();
  }

 private:
  const HopByHopHeaders fixed_;
  std::optional<HopByHopHeaders> named_;
  std::vector<std::pair<size_t, std::string>> held_;
};

}  // namespace

// A line that does not parse gives no rule, but an exception from compiling passes to the caller;
// TestRegEx turns it into a message, the setters let it through.
std::optional<RegExData> CompileRuleLine(std::string_view line, RewriteRuleKind kind) {
  std::string pattern, replacement;
  std::vector<std::string> flags;
  if (!ParseRuleLine(line, pattern, replacement, flags)) return std::nullopt;
  return RegExData{RE(pattern, CompileOptions(kind, flags)), std::move(replacement)};
}

// Lines that do not parse are kept with their text, so Texts gives the administrator back
// everything that was entered, in order.
RewriteRuleList::RewriteRuleList(const std::vector<std::string>& lines, RewriteRuleKind kind) {
  lines_.reserve(lines.size());
  for (const std::string& text : lines) lines_.push_back(Line{text, CompileRuleLine(text, kind)});
}

std::vector<std::string> RewriteRuleList::Texts() const {
  std::vector<std::string> texts;
  texts.reserve(lines_.size());
  for (const Line& line : lines_) texts.push_back(line.Text);
  return texts;
}

bool RewriteRuleList::ApplyFirst(std::string_view subject, std::string& result) const {
  for (const Line& line : lines_) {
    if (line.Rule && SubstituteGroups(subject, line.Rule->Pattern, line.Rule->Replacement, result)) return true;
  }
  return false;
}

// ------------------------------------------------------------ URL rewrite

bool URLRewriteRules::RewriteURL(std::string_view host, std::string_view uri, std::string& query,
                                 std::string& path, std::string& outHost) const {
  // Set before any return, so the caller has a usable host even when nothing matches.
  outHost = std::string(host);
  if (!IsURLRewriteEnabled()) return false;
  // Host "a.com" with "/x?z=1" gives the subject "a.com/x?z=1"; without IncludeDomain the pattern
  // sees "/x?z=1".
  const std::string subject = IncludeDomain ? JoinUrlPath(host, uri) : std::string(uri);
  std::string result;
  if (!Rules.ApplyFirst(subject, result)) return false;
  // Splits the result at its first "?". "b.com/new?id=7" gives the query "id=7" and, with
  // IncludeDomain, the host "b.com" and the path "new". The client's old query lasts only as far
  // as the result contains it.
  std::string newPath = FetchToken(result, "?", true);
  query = std::move(result);
  if (IncludeDomain) {
    // Without a "/" the token is the whole text and the text stays whole too.
    outHost = FetchToken(newPath, "/", false);
  }
  path = std::move(newPath);
  return true;
}

// ------------------------------------------------------------ header rewrite

void HeaderRewriteRules::GetHeaderRewriteState(bool& requestActive, bool& responseActive) const {
  requestActive = Enabled && !Request.Empty();
  responseActive = Enabled && !Response.Empty();
}

void HeaderRewriteRules::RewriteHeaders(bool request, std::vector<std::string>& lines) const {
  const RewriteRuleList& rules = request ? Request : Response;
  if (rules.Empty()) return;
  // Request rules leave the engine's own lines alone (EngineOwnLines).
  std::optional<EngineOwnLines> own;
  // Stays empty for responses, whose rules may therefore change or replace any line.
  if (request) own.emplace();
  const auto& ruleLines = rules.Lines();
  if (LineByLine) {
    // The last rule that matches the original line decides, so try them
    // from the last one back and stop at the first match.
    for (size_t i = 0; i < lines.size();) {
      std::string& line = lines[i];
      bool dropped = false;
      if (!own || !own->ClientLine(line)) {
        std::string result;
        for (auto rule = ruleLines.rbegin(); rule != ruleLines.rend(); ++rule) {
          if (rule->Rule && SubstituteGroups(line, rule->Rule->Pattern, rule->Rule->Replacement, result)) {
            // The result is tested before it replaces the line, while the head still holds the
            // original. A result with a reserved name removes the line altogether, and the break
            // means no earlier rule gets a try.
            dropped = own && own->RuleLine(result, lines);
            if (!dropped) line = std::move(result);
            break;
          }
        }
      }
      if (dropped) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    return;
  }
  // Must come before the first join, or the rules would see and could change the engine's lines.
  if (own) own->Hold(lines);
  for (const RewriteRuleList::Line& rule : ruleLines) {
    if (!rule.Rule) continue;
    std::string result;
    // The block is joined anew for each rule, so a rule sees what the ones before it made.
    // Splitting the result again lets one rule add, merge or remove lines; without a match the
    // lines stay as they are.
    if (SubstituteGroups(JoinLines(lines), rule.Rule->Pattern, rule.Rule->Replacement, result)) {
      lines = TextLines(result);
    }
  }
  // Reserved names are checked only now, on the final lines, so a name that one rule makes and a
  // later one changes again does no harm to the line.
  if (own) own->Restore(lines);
}

// ------------------------------------------------------------ anti-hot-link

bool AntiHotlinkRules::IsHotLinkBlocked(std::string_view refererHost, std::string_view extension,
                                        std::string_view requestHost) const {
  // A request without a referer host is let through, as is one coming from the site's own pages.
  if (!Enabled || refererHost.empty() || SameText(refererHost, requestHost)) return false;
  // The setter stores the list in lower case, so only the argument needs lowering. It stores no
  // empty word either, so a request without an extension is not blocked.
  const std::string lowered = LowerCase(extension);
  bool listed = false;
  for (const std::string& listedExtension : Extensions) {
    if (listedExtension == lowered) {
      listed = true;
      break;
    }
  }
  if (!listed) return false;
  // Only masks with a host form are tried, and one match is enough to admit the referer.
  for (const std::string& mask : WhitelistMasks) {
    if (MatchDomainMask(refererHost, mask)) return false;
  }
  return true;
}

// ------------------------------------------------------------ the site's groups

RewriteRules::RewriteRules()
    : url_(std::make_shared<const URLRewriteRules>()),
      header_(std::make_shared<const HeaderRewriteRules>()),
      antiHotlink_(std::make_shared<const AntiHotlinkRules>()) {}

void RewriteRules::SetRegExRules(bool enabled, std::string_view rulesText, bool includeDomain) {
  auto rules = std::make_shared<URLRewriteRules>();
  rules->Enabled = enabled;
  rules->IncludeDomain = includeDomain;
  rules->Rules = RewriteRuleList(TextLines(rulesText), RewriteRuleKind::URL);
  url_.Publish(std::move(rules));
}

void RewriteRules::GetRegExRules(bool& enabled, std::string& rulesText, bool& includeDomain) const {
  // One load serves all three outputs, so the switch, the text and the domain option belong to the
  // same setting.
  const auto rules = url_.Load();
  enabled = rules->Enabled;
  rulesText = JoinLines(rules->Rules.Texts());
  includeDomain = rules->IncludeDomain;
}

void RewriteRules::SetHeaderRewriteRules(bool enabled, std::string_view requestRules, bool lineByLine,
                                         std::string_view responseRules) {
  auto rules = std::make_shared<HeaderRewriteRules>();
  rules->Enabled = enabled;
  rules->LineByLine = lineByLine;
  rules->Request = RewriteRuleList(FromCommaText(requestRules), RewriteRuleKind::Header);
  rules->Response = RewriteRuleList(FromCommaText(responseRules), RewriteRuleKind::Header);
  header_.Publish(std::move(rules));
}

void RewriteRules::GetHeaderRewriteRules(bool& enabled, std::string& requestRules, bool& lineByLine,
                                         std::string& responseRules) const {
  const auto rules = header_.Load();
  enabled = rules->Enabled;
  requestRules = ToCommaText(rules->Request.Texts());
  lineByLine = rules->LineByLine;
  responseRules = ToCommaText(rules->Response.Texts());
}

void RewriteRules::SetAntiHotlinkSettings(bool enabled, std::string_view extensions, std::string_view whitelist) {
  auto rules = std::make_shared<AntiHotlinkRules>();
  rules->Enabled = enabled;
  // FetchToken eats the text it reads, hence the copy. "JPG png" is stored as "jpg" and "png"; the
  // trailing blank that GetAntiHotlinkSettings writes adds no word when its text is set again.
  std::string rest(extensions);
  while (!rest.empty()) {
    std::string word = FetchToken(rest, " ", true);
    if (word.empty()) break;  // a doubled (or leading) blank ends the list
    rules->Extensions.push_back(LowerCase(word));
  }
  rules->Whitelist = TextLines(whitelist);
  for (const std::string& mask : rules->Whitelist) {
    std::optional<std::string> form = HostFormOfDomainMask(mask);
    // A mask without a host form stays in Whitelist, so it is shown again as written, but it
    // admits no one.
    if (form) rules->WhitelistMasks.push_back(std::move(*form));
  }
  antiHotlink_.Publish(std::move(rules));
}

void RewriteRules::GetAntiHotlinkSettings(bool& enabled, std::string& extensions, std::string& whitelist) const {
  const auto rules = antiHotlink_.Load();
  enabled = rules->Enabled;
  extensions.clear();
  for (const std::string& extension : rules->Extensions) {
    extensions += extension;
    extensions += ' ';
  }
  whitelist = JoinLines(rules->Whitelist);
}

// Compiles the given text by itself and leaves the site's published rules alone. Lines are tried
// in order, so a line that does not parse is reported only if no line before it matched.
std::string RewriteRules::TestRegEx(std::string_view rulesText, std::string_view url) {
  try {
    const std::vector<std::string> lines = TextLines(rulesText);
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string number = std::to_string(i + 1);
      const std::optional<RegExData> rule = CompileRuleLine(lines[i], RewriteRuleKind::URL);
      if (!rule) return "Cannot parse line: " + number;
      std::string result;
      // Anchored at both ends, unlike ApplyFirst: the pattern "b" finds no match in "abc" here,
      // though it would match there.
      if (SubstituteGroups(url, rule->Pattern, rule->Replacement, result, RE::Anchor::Both)) {
        return "Line " + number + " matched: " + result;
      }
    }
    return "No match!";
  } catch (const std::exception&) {
    // Reached when an exception ends the test, for instance from compiling a pattern; the message
    // carries no line number.
    return "Parse error!";
  }
}

bool RewriteRules::IsURLRewriteEnabled() const {
  return url_.Visit([](const URLRewriteRules& rules) { return rules.IsURLRewriteEnabled(); });
}

bool RewriteRules::RewriteURL(std::string_view host, std::string_view uri, std::string& query, std::string& path,
                              std::string& outHost) const {
  // The switch is tested again inside, on the same group whose rules are applied, so a change
  // since an earlier IsURLRewriteEnabled does no harm.
  return url_.Visit(
      [&](const URLRewriteRules& rules) { return rules.RewriteURL(host, uri, query, path, outHost); });
}

void RewriteRules::GetHeaderRewriteState(bool& requestActive, bool& responseActive) const {
  header_.Visit([&](const HeaderRewriteRules& rules) { rules.GetHeaderRewriteState(requestActive, responseActive); });
}

void RewriteRules::RewriteHeaders(bool request, std::vector<std::string>& lines) const {
  // The group's switch is not tested here, so callers ask GetHeaderRewriteState first. That is a
  // separate visit, and a group published in between is the one applied.
  header_.Visit([&](const HeaderRewriteRules& rules) { rules.RewriteHeaders(request, lines); });
}

bool RewriteRules::IsHotLinkBlocked(std::string_view refererHost, std::string_view extension,
                                    std::string_view requestHost) const {
  return antiHotlink_.Visit(
      [&](const AntiHotlinkRules& rules) { return rules.IsHotLinkBlocked(refererHost, extension, requestHost); });
}

}  // namespace ky
