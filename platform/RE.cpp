/*
 * Wraps PCRE2 in RE, and builds Scanner on top of it. An RE owns its compiled code, while the
 * match limits are shared by the process and the result block by each thread. Every test and
 * capture goes through RE::Match, which copies what it needs out of that block before returning.
 * Scanner keeps an offset into its input and advances it by the match ends that Match reports.
 */
#include "platform/RE.h"

// Must come before the include: it makes the unsuffixed pcre2_ names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <utility>

namespace ky {

namespace {

pcre2_code* Code(void* code) { return static_cast<pcre2_code*>(code); }

// Shared by every match; only read once made.
const pcre2_match_context* MatchContext() {
  // Built once, even when several threads arrive together. A failed creation leaves null for good,
  // and Match then answers false.
  static pcre2_match_context* const context = [] {
    pcre2_match_context* made = pcre2_match_context_create(nullptr);
    if (made != nullptr) {
      pcre2_set_match_limit(made, RE::kMatchLimit);
      pcre2_set_depth_limit(made, RE::kDepthLimit);
      pcre2_set_heap_limit(made, RE::kHeapLimitKiB);
    }
    return made;
  }();
  return context;
}

// One match block per thread, so the request path allocates nothing per
// match; the heap frames it keeps are bounded by the heap limit.
class ThreadMatchData {
 public:
  // One pair more than the reported groups, because pair 0 holds the whole match.
  ThreadMatchData() : data_(pcre2_match_data_create(RE::kMaxReportedGroups + 1, nullptr)) {}
  ~ThreadMatchData() { pcre2_match_data_free(data_); }
  ThreadMatchData(const ThreadMatchData&) = delete;
  ThreadMatchData& operator=(const ThreadMatchData&) = delete;
  pcre2_match_data* get() const { return data_; }

 private:
  pcre2_match_data* data_;
};

pcre2_match_data* MatchData() {
  thread_local ThreadMatchData data;
  return data.get();
}

}  // namespace

// The length is passed along, so a pattern may contain zero bytes. On failure code_ stays null,
// which is what Ok and Match test, and error_ always receives some text.
RE::RE(std::string_view pattern, Options options) : pattern_(pattern) {
  uint32_t flags = 0;
  if (options.Caseless) flags |= PCRE2_CASELESS;
  if (options.DotAll) flags |= PCRE2_DOTALL;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context != nullptr) pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), flags, &errorCode,
                        &errorOffset, context);
  pcre2_compile_context_free(context);
  if (code_ == nullptr) {
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(errorCode, message, sizeof message) < 0) message[0] = 0;
    error_ = reinterpret_cast<const char*>(message);
    if (error_.empty()) error_ = "pattern does not compile";
  }
}

RE::~RE() { pcre2_code_free(Code(code_)); }

// The source is left with a null code_, so its destructor frees nothing and it no longer matches.
RE::RE(RE&& other) noexcept
    : pattern_(std::move(other.pattern_)), error_(std::move(other.error_)), code_(std::exchange(other.code_, nullptr)) {}

RE& RE::operator=(RE&& other) noexcept {
  if (this != &other) {
    pcre2_code_free(Code(code_));
    pattern_ = std::move(other.pattern_);
    error_ = std::move(other.error_);
    code_ = std::exchange(other.code_, nullptr);
  }
  return *this;
}

int RE::NumberOfCapturingGroups() const {
  if (code_ == nullptr) return -1;
  uint32_t count = 0;
  if (pcre2_pattern_info(Code(code_), PCRE2_INFO_CAPTURECOUNT, &count) != 0) return -1;
  return static_cast<int>(count);
}

bool RE::Match(std::string_view subject, size_t start, Anchor anchor, std::string_view* groups, int groupCount,
               size_t* matchEnd) const {
  // A start equal to the size is allowed, so an empty match at the end of the subject can succeed.
  if (code_ == nullptr || start > subject.size()) return false;
  pcre2_match_data* data = MatchData();
  const pcre2_match_context* context = MatchContext();
  if (data == nullptr || context == nullptr) return false;
  uint32_t flags = 0;
  if (anchor != Anchor::None) flags |= PCRE2_ANCHORED;
  // The end condition is part of the match, so PCRE2 tries other alternatives to meet it: "a|ab"
  // matches all of "ab".
  if (anchor == Anchor::Both) flags |= PCRE2_ENDANCHORED;
  // pcre2_match wants a non-null pointer even for an empty subject.
  const char* bytes = subject.data() != nullptr ? subject.data() : "";
  const int rc = pcre2_match(Code(code_), reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(), start, flags, data,
                             const_cast<pcre2_match_context*>(context));
  // rc 0: matched, but more groups than the block reports.
  if (rc < 0) return false;
  const uint32_t pairs = pcre2_get_ovector_count(data);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  // Counted from the beginning of the subject, not from `start`, so Scanner can use it directly as
  // its new position.
  if (matchEnd != nullptr) *matchEnd = ovector[1];
  const int wanted = std::min(groupCount, kMaxReportedGroups);
  for (int i = 0; i < wanted; ++i) {
    const uint32_t pair = static_cast<uint32_t>(i) + 1;
    // A positive rc is the highest group set plus one: "(a)(b)?" on "a" gives 2, so pair 1 is read
    // and pair 2 is unset. The last test keeps a pair whose end lies before its start from
    // underflowing the length.
    const bool set = pair < pairs && (rc == 0 || pair < static_cast<uint32_t>(rc)) &&
                     ovector[2 * pair] != PCRE2_UNSET && ovector[2 * pair + 1] >= ovector[2 * pair];
    groups[i] = set ? subject.substr(ovector[2 * pair], ovector[2 * pair + 1] - ovector[2 * pair]) : std::string_view();
  }
  // Entries past the reportable groups are cleared too, so the caller finds no stale views.
  for (int i = wanted; i < groupCount; ++i) groups[i] = std::string_view();
  return true;
}

void Scanner::SetSkipExpression(std::string_view pattern) {
  skip_ = RE(pattern);
  hasSkip_ = true;
  ConsumeSkip();
}

// Repeats the expression until it fails or stands still: with "\s" on two blanks and "x", the
// position goes 0, 1, 2.
void Scanner::ConsumeSkip() {
  if (!hasSkip_) return;
  size_t end = 0;
  // A skip expression that can match nothing must not hold the scanner still.
  while (skip_.Match(input_, position_, RE::Anchor::Start, nullptr, 0, &end) && end > position_) position_ = end;
}

// The whole input is passed with an offset rather than cut, so "^" matches only at the input's
// real beginning and a lookbehind can see consumed text.
bool Scanner::LookingAt(const RE& re) const { return re.Match(input_, position_, RE::Anchor::Start, nullptr, 0); }

bool Scanner::Consume(const RE& re, std::string* group1) {
  std::string_view group;
  size_t end = 0;
  // Checked before matching, so a refusal moves nothing; an uncompiled pattern answers -1 and is
  // refused here as well.
  if (group1 != nullptr && re.NumberOfCapturingGroups() < 1) return false;
  if (!re.Match(input_, position_, RE::Anchor::Start, &group, group1 != nullptr ? 1 : 0, &end)) return false;
  if (group1 != nullptr) group1->assign(group);
  position_ = end;
  ConsumeSkip();
  return true;
}

}  // namespace ky
