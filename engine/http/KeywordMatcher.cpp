#include "engine/http/KeywordMatcher.h"

#include <algorithm>
#include <string>

namespace ky {

namespace {

uint8_t FoldCase(uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? uint8_t(byte + 32) : byte; }

}  // namespace

KeywordMatcher::KeywordMatcher(std::string_view keywordList) {
  std::vector<std::string_view> keywords;
  for (;;) {
    const size_t separator = keywordList.find(';');
    const std::string_view keyword = keywordList.substr(0, separator);
    if (keyword.empty()) break;
    keywords.push_back(keyword);
    if (separator == std::string_view::npos) break;
    keywordList.remove_prefix(separator + 1);
  }
  if (keywords.empty()) return;
  for (std::string_view keyword : keywords) longestKeyword_ = std::max(longestKeyword_, keyword.size());

  for (std::string_view keyword : keywords) {
    for (char c : keyword) {
      const uint8_t folded = FoldCase(uint8_t(c));
      if (byteClass_[folded] == 0) byteClass_[folded] = uint8_t(classCount_++);
    }
  }
  for (int upper = 'A'; upper <= 'Z'; ++upper) byteClass_[upper] = byteClass_[upper + 32];
  const uint32_t classes = classCount_;

  // The trie over classes: -1 where no edge leads.
  std::vector<int32_t> next(classes, -1);
  std::vector<bool> accepting(1, false);
  for (std::string_view keyword : keywords) {
    size_t state = 0;
    for (char c : keyword) {
      const uint32_t cls = byteClass_[uint8_t(c)];
      if (next[state * classes + cls] < 0) {
        next[state * classes + cls] = int32_t(accepting.size());
        accepting.push_back(false);
        next.resize(accepting.size() * classes, -1);
      }
      state = size_t(next[state * classes + cls]);
    }
    accepting[state] = true;
  }

  // Breadth first: each state's missing moves are its failure state's, and
  // a state whose failure state accepts accepts too.
  const size_t stateCount = accepting.size();
  std::vector<uint32_t> failure(stateCount, 0);
  std::vector<uint32_t> queue;
  queue.reserve(stateCount);
  for (uint32_t cls = 0; cls < classes; ++cls) {
    if (next[cls] < 0) {
      next[cls] = 0;
    } else {
      queue.push_back(uint32_t(next[cls]));
    }
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t state = queue[head];
    if (accepting[failure[state]]) accepting[state] = true;
    for (uint32_t cls = 0; cls < classes; ++cls) {
      const int32_t child = next[state * classes + cls];
      const int32_t fallback = next[failure[state] * classes + cls];
      if (child < 0) {
        next[state * classes + cls] = fallback;
      } else {
        failure[size_t(child)] = uint32_t(fallback);
        queue.push_back(uint32_t(child));
      }
    }
  }

  transitions_.resize(stateCount * classes);
  for (size_t i = 0; i < transitions_.size(); ++i) {
    const auto target = size_t(next[i]);
    transitions_[i] = accepting[target] ? -1 : int32_t(target * classes);
  }
}

bool KeywordMatcher::Matches(std::string_view text) const {
  if (transitions_.empty()) return false;
  const int32_t* table = transitions_.data();
  const uint8_t* classes = byteClass_.data();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // One state walk is a chain of dependent loads; four walks over four
  // parts of the text run side by side. Each part after the first starts
  // early by the longest keyword less one, so a keyword across a border is
  // seen whole by the walk of the part where it ends.
  const size_t size = text.size();
  const size_t overlap = longestKeyword_ - 1;
  const size_t part = size / 4;
  size_t begin[4] = {0, 0, 0, 0}, end[4] = {size, 0, 0, 0};
  if (part >= 64 && part > 2 * overlap) {
    for (int lane = 0; lane < 4; ++lane) {
      begin[lane] = lane == 0 ? 0 : lane * part - overlap;
      end[lane] = lane == 3 ? size : (lane + 1) * part;
    }
    int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    const uint8_t *p0 = bytes + begin[0], *p1 = bytes + begin[1], *p2 = bytes + begin[2], *p3 = bytes + begin[3];
    for (size_t i = 0; i < part; ++i) {
      s0 = table[s0 + classes[p0[i]]];
      s1 = table[s1 + classes[p1[i]]];
      s2 = table[s2 + classes[p2[i]]];
      s3 = table[s3 + classes[p3[i]]];
      if ((s0 | s1 | s2 | s3) < 0) return true;
    }
    // The parts' remainders, each from where its walk stopped.
    const int32_t states[4] = {s0, s1, s2, s3};
    for (int lane = 0; lane < 4; ++lane) {
      int32_t state = states[lane];
      for (size_t i = begin[lane] + part; i < end[lane]; ++i) {
        state = table[state + classes[bytes[i]]];
        if (state < 0) return true;
      }
    }
    return false;
  }
  int32_t state = 0;
  for (size_t i = 0; i < size; ++i) {
    state = table[state + classes[bytes[i]]];
    if (state < 0) return true;
  }
  return false;
}

}  // namespace ky
