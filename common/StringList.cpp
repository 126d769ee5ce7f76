/*
 * Holds an ordered list of strings and turns it into text and back: as lines, as delimited text
 * with quoted items, or as name=value pairs looked up by name. Sorting and lookups go through one
 * comparison, so the binary search sees the same order the sort produced. Once the list is sorted,
 * adding places an item by that search and applies the duplicate rule; an unsorted list appends.
 * Delimited text is parsed by a free function that hands over each item through a callback, which
 * the list uses to fill itself.
 */
#include "common/StringList.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "common/DelimitedText.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// An item needs quotes when it holds a control byte or blank, the quote or
// the delimiter.
bool NeedsQuotes(std::string_view item, char delimiter, char quote) {
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
  // there and count as control bytes.
  for (char c : item) {
    if (static_cast<unsigned char>(c) <= ' ' || c == quote || c == delimiter) return true;
  }
  return false;
}

// A quote inside the item is doubled, which VisitDelimitedText folds back into one: a"b becomes
// "a""b".
std::string Quoted(std::string_view item, char quote) {
  std::string out;
  out.reserve(item.size() + 2);
  out += quote;
  for (char c : item) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

inline bool IsBlank(char c) { return c >= 1 && static_cast<unsigned char>(c) <= ' '; }

}  // namespace

int TStringList::Compare(std::string_view a, std::string_view b) const {
  if (caseSensitive_) {
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return CompareText(a, b);
}

// The duplicate rule applies to a sorted list only. There Find gives the place that keeps the
// order, and with Ignore the index returned is that of the item already present.
int TStringList::Add(std::string_view item) {
  if (!sorted_) {
    items_.emplace_back(item);
    return Count() - 1;
  }
  int index = 0;
  if (Find(item, index)) {
    if (duplicates_ == Duplicates::Ignore) return index;
    if (duplicates_ == Duplicates::Error) throw std::runtime_error("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, std::string(item));
  return index;
}

void TStringList::Insert(int index, std::string_view item) {
  if (index < 0 || index > Count()) throw std::out_of_range("List index out of bounds");
  items_.insert(items_.begin() + index, std::string(item));
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
  items_.erase(items_.begin() + index);
}

int TStringList::IndexOf(std::string_view item) const {
  if (sorted_) {
    int index = 0;
    return Find(item, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (Compare(items_[static_cast<size_t>(i)], item) == 0) return i;
  return -1;
}

// The items must already be in Compare's order. On a miss, index is where the item would have to
// go: b in (a, c) gives 1.
bool TStringList::Find(std::string_view item, int& index) const {
  // Binary search that lands on the first equal item, as the class library's.
  int low = 0, high = Count() - 1;
  bool found = false;
  while (low <= high) {
    int mid = (low + high) / 2;
    int c = Compare(items_[static_cast<size_t>(mid)], item);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates one match is enough: low = mid ends the loop, since high is
        // already mid - 1. With them the search goes on to the left: in (c, c, c) it matches at 1,
        // then at 0, and ends with index 0.
        if (duplicates_ != Duplicates::Accept) low = mid;
      }
    }
  }
  index = low;
  return found;
}

void TStringList::Sort() {
  // Stable, so items that compare equal but differ in case keep their relative order.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !sorted_) Sort();
  sorted_ = sorted;
}

std::string TStringList::Names(int index) const {
  const std::string& line = (*this)[index];
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

// Splits at the first '=', so "a=b=c" has the name "a" and the value "b=c".
std::string TStringList::ValueFromIndex(int index) const {
  const std::string& line = (*this)[index];
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// Lines without '=' have no name and are passed over. The scan is linear even when sorted, as the
// order is that of whole lines.
int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = items_[static_cast<size_t>(i)];
    size_t eq = line.find('=');
    if (eq != std::string::npos && Compare(std::string_view(line).substr(0, eq), name) == 0) return i;
  }
  return -1;
}

// An absent name and a name with nothing after its '=' both give an empty string.
std::string TStringList::Values(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  int i = IndexOfName(name);
  // An empty value removes the first line of that name, or does nothing if there is none.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  if (i < 0) {
    Add(line);
  } else {
    items_[static_cast<size_t>(i)] = line;
  }
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& line : items_) {
    out += line;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(std::string_view text) {
  items_.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    Add(text.substr(start, i - start));
    // CR LF, a lone CR and a lone LF each end one line. A break at the very end adds no empty
    // item, so the closing one written by Text does not either.
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

std::string TStringList::DelimitedText(char delimiter, char quote) const {
  // One empty item would otherwise give empty text, which reads back as no items at all.
  if (items_.size() == 1 && items_[0].empty()) return std::string(2, quote);
  std::string out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += delimiter;
    const std::string& item = items_[i];
    if (NeedsQuotes(item, delimiter, quote)) {
      out += Quoted(item, quote);
    } else {
      out += item;
    }
  }
  return out;
}

// The view passed to visit may point into a buffer reused for the next quoted item, so the
// callback must copy what it keeps.
void VisitDelimitedText(std::string_view text, char delimiter, char quote,
                        const std::function<void(std::string_view)>& visit) {
  // A NUL ends the text, as it ends the class library's C string.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::string quoted;
  size_t p = 0;
  const size_t n = text.size();
  while (p < n && IsBlank(text[p])) ++p;
  while (p < n) {
    if (text[p] == quote) {
      quoted.clear();
      ++p;
      // A quoted item keeps its blanks and delimiters; if the closing quote is missing, it runs to
      // the end of the text.
      while (p < n) {
        if (text[p] == quote) {
          if (p + 1 < n && text[p + 1] == quote) {
            quoted += quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        quoted += text[p++];
      }
      visit(quoted);
    } else {
      // A blank ends an unquoted item just as the delimiter does: "a b" gives two items. Standing
      // on a delimiter gives an empty one, so "a,,b" gives three.
      size_t start = p;
      while (p < n && static_cast<unsigned char>(text[p]) > ' ' && text[p] != delimiter) ++p;
      visit(text.substr(start, p - start));
    }
    while (p < n && IsBlank(text[p])) ++p;
    if (p < n && text[p] == delimiter) {
      // A delimiter as the last character leaves the loop nothing to read, so its empty item is
      // reported here: "a," gives "a" and "".
      if (p + 1 == n) visit("");
      do {
        ++p;
      } while (p < n && IsBlank(text[p]));
    }
  }
}

void TStringList::SetDelimitedText(std::string_view text, char delimiter, char quote) {
  items_.clear();
  // Administration lists reach megabytes: room for every item at once.
  if (!sorted_) items_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), delimiter)) + 1);
  VisitDelimitedText(text, delimiter, quote, [this](std::string_view item) {
    // A sorted list needs Add for order and duplicates; otherwise items go straight to the end.
    if (sorted_) {
      Add(item);
    } else {
      items_.emplace_back(item);
    }
  });
}

std::string ToCommaText(const std::vector<std::string>& items) { return TStringList(items).CommaText(); }

std::vector<std::string> FromCommaText(std::string_view text) {
  TStringList list;
  list.SetCommaText(text);
  return list.TakeItems();
}

}  // namespace ky
