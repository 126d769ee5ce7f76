// The string list of both programs, with the class library's comma-text
// rules that the settings files, administration fields and the cache's
// header store depend on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ky {

class TStringList {
 public:
  enum class Duplicates { Ignore, Accept, Error };

  TStringList() = default;
  explicit TStringList(std::vector<std::string> items) : items_(std::move(items)) {}

  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  const std::string& operator[](int index) const { return items_.at(static_cast<size_t>(index)); }
  std::string& operator[](int index) { return items_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Items() const { return items_; }
  // Hands the items over, leaving the list empty.
  std::vector<std::string> TakeItems() { return std::move(items_); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // Adds at the end, or at the sorted position when the list is sorted;
  // returns the index (-1 when a duplicate was ignored).
  int Add(std::string_view item);
  void Insert(int index, std::string_view item);
  void Delete(int index);
  void Clear() { items_.clear(); }
  void Assign(const TStringList& other) { items_ = other.items_; }

  // Case-insensitive (ASCII) unless CaseSensitive is set.
  int IndexOf(std::string_view item) const;
  bool Find(std::string_view item, int& index) const;  // sorted lists only
  void Sort();

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool value) { caseSensitive_ = value; }
  Duplicates DuplicatesMode() const { return duplicates_; }
  void SetDuplicates(Duplicates mode) { duplicates_ = mode; }

  // name=value lines.
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  int IndexOfName(std::string_view name) const;
  std::string Values(std::string_view name) const;
  void SetValue(std::string_view name, std::string_view value);  // empty value deletes

  // Lines joined by CR LF, each line followed by one; reading splits at CR,
  // LF or CR LF.
  std::string Text() const;
  void SetText(std::string_view text);

  std::string CommaText() const { return DelimitedText(',', '"'); }
  void SetCommaText(std::string_view text) { SetDelimitedText(text, ',', '"'); }
  std::string DelimitedText(char delimiter, char quote) const;
  void SetDelimitedText(std::string_view text, char delimiter, char quote);

 private:
  int Compare(std::string_view a, std::string_view b) const;

  std::vector<std::string> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  Duplicates duplicates_ = Duplicates::Ignore;
};

// Comma text of a plain vector, for code that holds no list object.
std::string ToCommaText(const std::vector<std::string>& items);
std::vector<std::string> FromCommaText(std::string_view text);

}  // namespace ky
