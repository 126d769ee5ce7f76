// Rule lines of the rewrite rules: "pattern replacement [flags]", and the
// matching and "$n" substitution that apply a compiled rule to a text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/RE.h"

namespace ky {

// Capture groups taken from one match, and "$n" references filled into one
// template.
inline constexpr int kMaxRuleGroups = 30;

// Blanks, tabs and line feeds separate the parts. A part is a run of other
// bytes, or a double-quoted text in which \" stands for a quote (the quotes
// themselves dropped; a quoted replacement also has each \" turned into ").
// A "[...]" list right after the replacement gives the flags, split at
// commas and kept as written (a blank after a comma stays). False when the
// pattern or replacement is missing or opens a quote it never closes.
bool ParseRuleLine(std::string_view line, std::string& pattern, std::string& replacement,
                   std::vector<std::string>& flags);

// The first match anywhere in the subject (Anchor::None), or one that must
// cover the whole subject (Anchor::Both). `groups` becomes the pattern's
// groups, at most kMaxRuleGroups, "" for a group that took no part; it is
// left untouched for a pattern that did not compile.
bool MatchAllGroups(const RE& pattern, std::string_view subject, std::vector<std::string>& groups,
                    RE::Anchor anchor = RE::Anchor::None);

// Fills a template with the groups of a match: every "$" followed by digits
// is replaced by that group ("" for $0 and for numbers beyond the groups),
// in one left-to-right pass. Inserted text is taken literally, so a "$1"
// that a group brings along stays as it is. At most kMaxRuleGroups
// references are filled; the rest of the template, and everything from a
// reference whose number does not fit 32 bits on, is kept as written.
std::string FillTemplate(std::string_view templ, const std::vector<std::string>& groups);

// MatchAllGroups, then FillTemplate into `result`; false (and `result` left
// alone) without a match.
bool SubstituteGroups(std::string_view subject, const RE& pattern, std::string_view templ, std::string& result,
                      RE::Anchor anchor = RE::Anchor::None);

}  // namespace ky
