// In-memory ini file with the class library's reading rules: sections and
// keys compared ASCII-case-insensitively and kept in file order, lines
// trimmed, ";" comment lines, the first of duplicate keys wins, a value is the
// text after the first "=". Reads CR LF, LF or CR line ends; writes CR LF.
// Reads and writes act on memory; only UpdateFile touches the disk, and it
// replaces the file atomically (temporary file, fsync, rename, mode 0600).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ky {

// A file that exists but cannot be read, or a failed UpdateFile. Never
// swallowed into an empty object: a later save would write over the file.
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMemIniFile {
 public:
  // Longest line kept when reading; a longer line is skipped, and a write
  // that would make one is refused, so what is written always reads back.
  static constexpr size_t kMaxLineLength = 1024 * 1024;

  // Bound to no file: UpdateFile fails. For parsing text held in memory.
  TMemIniFile() = default;
  // Reads the file now; a missing file gives an empty object. Throws
  // EIniFileError when the file exists but cannot be read.
  explicit TMemIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // Replaces the whole content by the parsed text (a UTF-8 BOM at the start
  // is skipped; a line holding a NUL byte is skipped).
  void LoadFromText(std::string_view text);
  // The content as UpdateFile writes it.
  std::string ToText() const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // Throws std::invalid_argument for what would not read back: a section,
  // key or value holding CR, LF or NUL; a key that is empty, holds "=" or
  // starts with ";"; a "[key=value]" line; a line longer than kMaxLineLength.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  int64_t ReadInt64(std::string_view section, std::string_view key, int64_t fallback) const;
  void WriteInt64(std::string_view section, std::string_view key, int64_t value);
  // "0" is false, any other number true; anything else gives the fallback.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
  void WriteBool(std::string_view section, std::string_view key, bool value);
  double ReadFloat(std::string_view section, std::string_view key, double fallback) const;
  void WriteFloat(std::string_view section, std::string_view key, double value);

  // Multi-line values: the first line under the key; with more than one
  // line also "<key>.Count" and "<key>.2" ... "<key>.<n>". Lines split at
  // CR LF, LF or CR; reading joins them with CR LF. A one-line value is a
  // plain key, which ReadString reads as well.
  void WriteMultiLine(std::string_view section, std::string_view key, std::string_view text);
  std::string ReadMultiLine(std::string_view section, std::string_view key, std::string_view fallback) const;

  // As the class library: a section exists when it holds a key.
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSection(std::string_view section) const;        // keys
  std::vector<std::string> ReadSections() const;                               // section names
  std::vector<std::string> ReadSectionValues(std::string_view section) const;  // "key=value"

  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);
  void Clear();

  // Writes the whole file: a temporary file in the same folder, fsync,
  // rename over the file. Throws EIniFileError on failure (the old file is
  // then untouched).
  void UpdateFile();
  // The content goes back to what the file holds, as last read or written
  // (empty when it was missing): after a failed UpdateFile, so that no
  // later save of another part of the file stores a change that was
  // answered as failed.
  void Revert();
  // True after a change in memory that UpdateFile has not written yet.
  bool Modified() const { return modified_; }

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> index;  // upper-cased key -> entries position
  };

  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  Section& AddSection(std::string_view name);
  static const Entry* FindEntry(const Section& section, std::string_view key);
  // Adds the key unless the section holds it already (reading keeps the first).
  static void AddEntryIfNew(Section& section, std::string_view key, std::string_view value);
  static void Reindex(Section& section);
  void ReindexSections();

  std::string fileName_;
  std::vector<Section> sections_;
  std::vector<Section> stored_;  // the content the file holds
  std::unordered_map<std::string, size_t> sectionIndex_;  // upper-cased name -> sections_ position
  bool modified_ = false;
};

}  // namespace ky
