// Regular expressions on 8-bit texts (PCRE2, no UTF, newline LF), in the
// shape of the classic pcrecpp `RE` and `Scanner`.
//
// A pattern that does not compile never matches. Every match runs under a
// match limit, a depth limit and a heap limit, so a pattern that backtracks
// catastrophically gives up within milliseconds; such a failure, like any
// other match error, counts as no match.
//
// A compiled `RE` is immutable and may be matched from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ky {

class RE {
 public:
  struct Options {
    bool Caseless = false;
    bool DotAll = false;  // "." also matches line breaks
  };
  enum class Anchor {
    None,   // the first match anywhere in the subject
    Start,  // a match that begins at the start position
    Both,   // a match that begins at the start position and ends at the end
  };

  static constexpr uint32_t kMatchLimit = 1000000;
  static constexpr uint32_t kDepthLimit = 10000;
  static constexpr uint32_t kHeapLimitKiB = 32768;
  // Captures a match can report; later groups of a larger pattern read as unset.
  static constexpr int kMaxReportedGroups = 64;

  RE() = default;  // no pattern: never matches
  explicit RE(std::string_view pattern) : RE(pattern, Options{}) {}
  RE(std::string_view pattern, Options options);
  ~RE();
  RE(RE&& other) noexcept;
  RE& operator=(RE&& other) noexcept;
  RE(const RE&) = delete;
  RE& operator=(const RE&) = delete;

  bool Ok() const { return code_ != nullptr; }
  const std::string& Pattern() const { return pattern_; }
  const std::string& Error() const { return error_; }  // empty when compiled
  // -1 for a pattern that did not compile.
  int NumberOfCapturingGroups() const;

  // Matches from `start` on. On success, groups[i] receives capture i + 1
  // (a view into `subject`; empty for a group that took no part) for i below
  // `groupCount`, and `matchEnd` the offset just past the whole match.
  bool Match(std::string_view subject, size_t start, Anchor anchor, std::string_view* groups, int groupCount,
             size_t* matchEnd = nullptr) const;

  bool PartialMatch(std::string_view subject) const { return Match(subject, 0, Anchor::None, nullptr, 0); }
  bool FullMatch(std::string_view subject) const { return Match(subject, 0, Anchor::Both, nullptr, 0); }

 private:
  std::string pattern_;
  std::string error_;
  void* code_ = nullptr;  // pcre2_code_8
};

// Takes an input apart from the front: each Consume matches a pattern
// anchored at the current position and moves past it, then past any run of
// the skip expression.
class Scanner {
 public:
  explicit Scanner(std::string_view input) : input_(input) {}

  // Compiles the expression and skips it at once at the current position.
  void SetSkipExpression(std::string_view pattern);

  bool LookingAt(const RE& re) const;
  // With `group1`, the pattern must have a group; its text goes there.
  bool Consume(const RE& re, std::string* group1 = nullptr);

  std::string_view RemainingInput() const { return input_.substr(position_); }

 private:
  void ConsumeSkip();

  std::string_view input_;
  size_t position_ = 0;
  RE skip_;
  bool hasSkip_ = false;
};

}  // namespace ky
