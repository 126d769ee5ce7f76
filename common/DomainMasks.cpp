#include "common/DomainMasks.h"

#include <idn2.h>

#include <algorithm>

#include "platform/SysUtils.h"

namespace ky {

namespace {

bool HoldsBeyondAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool HasEmptyLabel(std::string_view name) {
  return name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos;
}

// The ASCII form of one label with letters beyond ASCII, appended to
// `form`; false when it has none. Its mapping may turn a full stop of
// another script into ".", so the result is checked for labels again.
bool AppendAsciiLabel(std::string& form, std::string_view label) {
  const std::string text(label);  // NUL-terminated for the library
  char* ascii = nullptr;
  if (idn2_to_ascii_8z(text.c_str(), &ascii, IDN2_NONTRANSITIONAL) != IDN2_OK) return false;
  const std::string_view converted(ascii);
  const bool named = !HasEmptyLabel(converted);
  if (named) form += converted;
  idn2_free(ascii);
  return named;
}

// Hands out the dot-separated labels of a text from the right; once the
// text is used up every further label is empty and Done() is true.
class LabelsFromRight {
 public:
  explicit LabelsFromRight(std::string_view text) : text_(text), end_(text.size()) {}

  bool Done() const { return done_; }

  std::string_view Next() {
    if (done_) return {};
    std::string_view rest = text_.substr(0, end_);
    std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) {
      done_ = true;
      return rest;
    }
    end_ = dot;
    return rest.substr(dot + 1);
  }

 private:
  std::string_view text_;
  std::size_t end_;
  bool done_ = false;
};

// One mask label holding "*": the first piece is compared with the start of
// the host label and every later piece with its end (not with the text
// after the previous piece).
bool WildLabelMatches(std::string_view hostLabel, std::string_view maskLabel) {
  std::size_t lastStar = maskLabel.rfind('*');
  std::string_view remaining = maskLabel;
  while (lastStar != std::string_view::npos) {
    std::string_view piece = remaining.substr(lastStar + 1);
    if (piece.size() > hostLabel.size()) return false;
    if (!SameText(piece, hostLabel.substr(hostLabel.size() - piece.size()))) return false;
    remaining = remaining.substr(0, lastStar);
    lastStar = remaining.rfind('*');
  }
  if (remaining.size() > hostLabel.size()) return false;
  return SameText(remaining, hostLabel.substr(0, remaining.size()));
}

}  // namespace

std::optional<std::string> HostFormOfDomainMask(std::string_view mask) {
  if (!mask.empty() && mask.back() == '.') mask.remove_suffix(1);
  if (!mask.empty() && mask.front() == '.') mask.remove_prefix(1);
  if (HasEmptyLabel(mask)) return std::nullopt;
  std::string form;
  form.reserve(mask.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = mask.find('.', start);
    const std::string_view label = mask.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (start != 0) form += '.';
    if (!HoldsBeyondAscii(label)) {
      for (char c : label) form += AsciiLower(c);
    } else if (!AppendAsciiLabel(form, label)) {
      return std::nullopt;
    }
    if (dot == std::string_view::npos) return form;
    start = dot + 1;
  }
}

bool MatchDomainMask(std::string_view host, std::string_view mask) {
  LabelsFromRight hostLabels(host);
  LabelsFromRight maskLabels(mask);
  while (!maskLabels.Done()) {
    std::string_view hostLabel = hostLabels.Next();
    std::string_view maskLabel = maskLabels.Next();
    if (maskLabel.empty()) return false;
    if (maskLabel.find('*') == std::string_view::npos) {
      if (!SameText(hostLabel, maskLabel)) return false;
    } else if (!WildLabelMatches(hostLabel, maskLabel)) {
      return false;
    }
  }
  return true;
}

}  // namespace ky
