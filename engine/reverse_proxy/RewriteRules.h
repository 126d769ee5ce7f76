// A site's URL rewrite rules, request and response header rewrite rules and
// anti-hot-link settings, compiled once when they are set.
//
// Each group is an immutable value; the administration side builds a new one
// (compiling its patterns outside any lock) and publishes it, and requests
// read the current value without waiting. A call on the request path sees
// one whole rule list, never a mix of an old and a new one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/settings/PublishedSnapshot.h"
#include "platform/RE.h"

namespace ky {

// URL rules are caseless only with the flag "NC" or "nocase" (exact text);
// header rules are always caseless and dot-all, whatever their flags.
enum class RewriteRuleKind { URL, Header };

// One compiled rule.
struct RegExData {
  RE Pattern;
  std::string Replacement;
};

// Parses and compiles one rule line; none for a line that does not parse.
std::optional<RegExData> CompileRuleLine(std::string_view line, RewriteRuleKind kind);

// Rule lines in order, each with its compiled rule or none (never matches).
class RewriteRuleList {
 public:
  struct Line {
    std::string Text;
    std::optional<RegExData> Rule;
  };

  RewriteRuleList() = default;
  RewriteRuleList(const std::vector<std::string>& lines, RewriteRuleKind kind);

  bool Empty() const { return lines_.empty(); }
  const std::vector<Line>& Lines() const { return lines_; }
  std::vector<std::string> Texts() const;

  // The result of the first rule that matches anywhere in the subject.
  bool ApplyFirst(std::string_view subject, std::string& result) const;

 private:
  std::vector<Line> lines_;
};

struct URLRewriteRules {
  bool Enabled = false;
  bool IncludeDomain = false;
  RewriteRuleList Rules;

  // The switch is on and the list is not empty.
  bool IsURLRewriteEnabled() const { return Enabled && !Rules.Empty(); }
  // `uri` is the path plus "?" and the query when there is one. The first
  // matching rule gives the new path and query (and, with IncludeDomain,
  // the host: the subject is then host + "/" + uri without its "/", and
  // the result's text before its first "/" is the host, the rest the path
  // without a leading "/"). `outHost` is always set to `host` first; the
  // other outs change only when the answer is true.
  bool RewriteURL(std::string_view host, std::string_view uri, std::string& query, std::string& path,
                  std::string& outHost) const;
};

struct HeaderRewriteRules {
  bool Enabled = false;
  bool LineByLine = true;
  RewriteRuleList Request;
  RewriteRuleList Response;

  // Each is true when the switch is on and that list is not empty.
  void GetHeaderRewriteState(bool& requestActive, bool& responseActive) const;
  // Changes the header lines in place with the request or response rules
  // (the switch is the caller's to test). Line by line: each line takes the
  // result of the last rule that matches the line as it came in. Whole
  // block: each rule in turn is tried on all lines joined by CR LF, and its
  // result, split into lines, is what the next rule sees. Request rules
  // never touch the lines of the headers the engine sets, frames by or
  // removes (Host, Content-Length, Connection, ...: NamesProxyOwnHeader),
  // which keep their places, and a line they make with such a name is
  // dropped: the engine's own framing and Host go out once.
  void RewriteHeaders(bool request, std::vector<std::string>& lines) const;
};

struct AntiHotlinkRules {
  bool Enabled = false;
  std::vector<std::string> Extensions;      // lower case, no dot
  std::vector<std::string> Whitelist;       // domain masks, as written
  std::vector<std::string> WhitelistMasks;  // those that have one in host form (common/DomainMasks.h)

  // Blocked when the switch is on, the referer host is not empty and not
  // the request host (ignoring case), the extension (no dot) is listed
  // (ignoring case) and no whitelist mask admits the referer host.
  bool IsHotLinkBlocked(std::string_view refererHost, std::string_view extension,
                        std::string_view requestHost) const;
};

// The three groups of one site.
class RewriteRules {
 public:
  RewriteRules();
  RewriteRules(const RewriteRules&) = delete;
  RewriteRules& operator=(const RewriteRules&) = delete;

  // --- administration side ---
  // Rules text: one rule per line (CR LF or LF).
  void SetRegExRules(bool enabled, std::string_view rulesText, bool includeDomain);
  // The lines each followed by CR LF.
  void GetRegExRules(bool& enabled, std::string& rulesText, bool& includeDomain) const;
  // Rule lists as comma text.
  void SetHeaderRewriteRules(bool enabled, std::string_view requestRules, bool lineByLine,
                             std::string_view responseRules);
  void GetHeaderRewriteRules(bool& enabled, std::string& requestRules, bool& lineByLine,
                             std::string& responseRules) const;
  // Extensions: blank-separated words, lower-cased, up to the first empty
  // word. Whitelist: one mask per line (a line that names no host matches
  // nothing).
  void SetAntiHotlinkSettings(bool enabled, std::string_view extensions, std::string_view whitelist);
  // Extensions each followed by one blank; whitelist lines each followed by CR LF.
  void GetAntiHotlinkSettings(bool& enabled, std::string& extensions, std::string& whitelist) const;

  // The administration program's rule tester: "Cannot parse line: <n>" for
  // the first line that does not parse, "Line <n> matched: <result>" for
  // the first line whose pattern covers the whole URL, else "No match!".
  static std::string TestRegEx(std::string_view rulesText, std::string_view url);

  // --- request path (no lock) ---
  std::shared_ptr<const URLRewriteRules> GetURLRewriteRules() const { return url_.Load(); }
  std::shared_ptr<const HeaderRewriteRules> GetHeaderRewriteRules() const { return header_.Load(); }
  std::shared_ptr<const AntiHotlinkRules> GetAntiHotlinkRules() const { return antiHotlink_.Load(); }

  bool IsURLRewriteEnabled() const;
  bool RewriteURL(std::string_view host, std::string_view uri, std::string& query, std::string& path,
                  std::string& outHost) const;
  void GetHeaderRewriteState(bool& requestActive, bool& responseActive) const;
  void RewriteHeaders(bool request, std::vector<std::string>& lines) const;
  bool IsHotLinkBlocked(std::string_view refererHost, std::string_view extension,
                        std::string_view requestHost) const;

 private:
  PublishedSnapshot<URLRewriteRules> url_;
  PublishedSnapshot<HeaderRewriteRules> header_;
  PublishedSnapshot<AntiHotlinkRules> antiHotlink_;
};

}  // namespace ky
