/*
 * Splits a rewrite rule's text into pattern, replacement and flags, and builds the text that
 * results when a compiled pattern matches. ParseRuleLine moves one Scanner along the line, so its
 * parts must be taken in their written order, all with one shared set of compiled expressions. On
 * the applying side, SubstituteGroups passes the captures of MatchAllGroups to FillTemplate as
 * copied strings.
 */
#include "engine/reverse_proxy/RuleLineRegex.h"

#include <algorithm>
#include <climits>

namespace ky {

namespace {

struct RuleLinePatterns {
  RE Unquoted{"([^ \n\t]+)"};
  RE Quoted{"(\"(\\\\\"|[^\"])*\")"};
  RE FlagList{"\\[(.+)\\]"};
  RE Flag{"([^,]+)"};
};

// Compiled once, on first use (thread-safe), and only read afterwards.
const RuleLinePatterns& Patterns() {
  static const RuleLinePatterns patterns;
  return patterns;
}

constexpr std::string_view kPartSeparators = "[ \n\t]+";

// One part of the line; false for an empty rest or an unclosed quote.
bool TakePart(Scanner& scanner, std::string& part, bool& quoted) {
  const std::string_view rest = scanner.RemainingInput();
  // The rest must start at the part itself: a separator left in front would send a quoted part to
  // the unquoted pattern.
  quoted = !rest.empty() && rest.front() == '"';
  if (!quoted) return scanner.Consume(Patterns().Unquoted, &part);
  if (!scanner.Consume(Patterns().Quoted, &part)) return false;
  // The match includes both quotes, so the size is at least 2; a part written as "" becomes empty
  // and still counts as present.
  part = part.substr(1, part.size() - 2);
  return true;
}

std::string UnescapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      out += '"';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool ParseRuleLine(std::string_view line, std::string& pattern, std::string& replacement,
                   std::vector<std::string>& flags) {
  Scanner scanner(line);
  scanner.SetSkipExpression(kPartSeparators);
  std::string patternPart, replacementPart;
  bool quoted = false;
  if (!TakePart(scanner, patternPart, quoted)) return false;
  if (!TakePart(scanner, replacementPart, quoted)) return false;
  // The flag now tells about the replacement, since the second TakePart overwrote it. The pattern
  // keeps its \" because a regular expression reads that as a plain quote.
  if (quoted) replacementPart = UnescapeQuotes(replacementPart);
  pattern = std::move(patternPart);
  replacement = std::move(replacementPart);

  std::string flagList;
  if (scanner.Consume(Patterns().FlagList, &flagList)) {
    Scanner flagScanner(flagList);
    flagScanner.SetSkipExpression(",");
    std::string flag;
    while (flagScanner.Consume(Patterns().Flag, &flag)) flags.push_back(flag);
  }
  return true;
}

bool MatchAllGroups(const RE& pattern, std::string_view subject, std::vector<std::string>& groups,
                    RE::Anchor anchor) {
  int count = pattern.NumberOfCapturingGroups();
  if (count < 0) return false;
  count = std::min(count, kMaxRuleGroups);
  std::string_view views[kMaxRuleGroups];
  const bool matched = pattern.Match(subject, 0, anchor, views, count);
  // Sized before the match is looked at, so a failed match also leaves one empty string per group
  // and no captures of an earlier call.
  groups.assign(static_cast<size_t>(count), std::string());
  if (matched) {
    for (int i = 0; i < count; ++i) groups[static_cast<size_t>(i)].assign(views[i]);
  }
  return matched;
}

// For "a$2b" and the groups "x" and "y", the loop appends "a", then "y", and moves past the
// digits; the tail adds "b". All digits belong to the number, so "$10" means group 10, not group 1
// and a zero.
std::string FillTemplate(std::string_view templ, const std::vector<std::string>& groups) {
  std::string out;
  out.reserve(templ.size());
  size_t i = 0;
  int filled = 0;
  while (i < templ.size()) {
    const size_t dollar = templ.find('$', i);
    if (dollar == std::string_view::npos) break;
    size_t end = dollar + 1;
    while (end < templ.size() && templ[end] >= '0' && templ[end] <= '9') ++end;
    if (end == dollar + 1) {  // "$" without digits is a plain byte
      out.append(templ.substr(i, end - i));
      i = end;
      continue;
    }
    // Leaving here keeps i before the text not yet copied, so the final append takes over that
    // text and the reference unchanged.
    if (filled == kMaxRuleGroups) break;
    long long number = 0;
    bool fits = true;
    for (size_t d = dollar + 1; d < end && fits; ++d) {
      // Checked after each digit, the number stops growing just past INT_MAX, so even a very long
      // run of digits cannot overflow long long.
      number = number * 10 + (templ[d] - '0');
      fits = number <= INT_MAX;
    }
    if (!fits) break;
    out.append(templ.substr(i, dollar - i));
    if (number >= 1 && static_cast<size_t>(number) <= groups.size()) out += groups[static_cast<size_t>(number - 1)];
    ++filled;
    i = end;
  }
  out.append(templ.substr(i));
  return out;
}

bool SubstituteGroups(std::string_view subject, const RE& pattern, std::string_view templ, std::string& result,
                      RE::Anchor anchor) {
  std::vector<std::string> groups;
  if (!MatchAllGroups(pattern, subject, groups, anchor)) return false;
  result = FillTemplate(templ, groups);
  return true;
}

}  // namespace ky
