/*
 * Keeps an ini file in memory as ordered sections of ordered entries, reads it once on
 * construction and writes it back whole on request. Lookups go through indexes from the
 * upper-cased name to a position in a vector, so whatever removes an element must rebuild the
 * index beside it. Typed reads and writes are thin layers over ReadString and WriteString, where
 * checking and change tracking happen. Changes stay in memory until UpdateFile replaces the file;
 * stored_ holds the state last loaded or saved, to which Revert returns. Comments are not part of
 * the model, so a saved file no longer has them.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The three bytes of a UTF-8 byte order mark; LoadFromText skips them, as they would otherwise
// hide the "[" of a first section header.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Trims blanks and control bytes. The cast to unsigned matters: where char is signed, UTF-8 bytes
// from 0x80 up would compare as negative and be trimmed too.
std::string_view TrimView(std::string_view text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(start, end - start);
}

// The length 3 is spelled out because a plain literal would end at its NUL and leave that byte out
// of the search.
bool HoldsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Splits at CR LF, LF or CR; a final line end adds no empty line.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  // "a\r\nb\n" visits "a" and "b"; "a\n\nb" visits "a", an empty line and "b". Empty text visits
  // nothing, which WriteMultiLine has to allow for.
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    visit(text.substr(start, i - start));
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

void CheckSectionName(std::string_view section) {
  if (HoldsLineBreakOrNul(section)) throw std::invalid_argument("Ini section name holds CR, LF or NUL");
  // The 2 stands for the brackets. LoadFromText skips lines above the limit, so a longer header
  // would be lost on the next load.
  if (section.size() + 2 > TMemIniFile::kMaxLineLength) throw std::invalid_argument("Ini section name too long");
}

// Refuses what would not read back as written: line breaks and NUL, and keys
// that the reader takes for a comment, a section header or an empty name.
void CheckKeyValue(std::string_view key, std::string_view value) {
  if (HoldsLineBreakOrNul(key)) throw std::invalid_argument("Ini key holds CR, LF or NUL");
  if (HoldsLineBreakOrNul(value)) throw std::invalid_argument("Ini value holds CR, LF or NUL");
  std::string_view trimmed = TrimView(key);
  std::string_view trimmedValue = TrimView(value);
  if (trimmed.empty() || trimmed.front() == ';' || key.find('=') != std::string_view::npos) {
    throw std::invalid_argument("Ini key is empty, holds \"=\" or starts with \";\"");
  }
  // Key "[a" with value "b]" gives the line "[a=b]", which LoadFromText takes for a section. With
  // an empty value the line ends in "=", so such a key is allowed.
  if (trimmed.front() == '[' && !trimmedValue.empty() && trimmedValue.back() == ']') {
    throw std::invalid_argument("Ini line would read as a section header");
  }
  if (key.size() + 1 + value.size() > TMemIniFile::kMaxLineLength) throw std::invalid_argument("Ini line too long");
}

// One write may take only part of the data, so the loop drops what was taken and goes on. A signal
// before any byte was written is no error and is retried.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Gives the folder to sync after a rename: "a.ini" is in ".", "/a.ini" in "/" and "/etc/a.ini" in
// "/etc".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

TMemIniFile::TMemIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  // O_NONBLOCK so that a FIFO in place of the file cannot hang the open.
  int fd = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    // A file that does not exist yet is an empty ini, and UpdateFile can create it later. Any
    // other failure throws, so that an unreadable file is not mistaken for an empty one and then
    // overwritten.
    if (error == ENOENT) return;
    throw EIniFileError("Cannot open ini file " + fileName_ + ": " + ErrnoText(error));
  }
  std::string text;
  try {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw EIniFileError("Cannot read ini file " + fileName_ + ": " + ErrnoText(errno));
    // Opening a directory or a FIFO for reading can succeed, so the type is tested on the open
    // descriptor before the first read.
    if (!S_ISREG(info.st_mode)) throw EIniFileError("Ini file " + fileName_ + " is not a regular file");
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EIniFileError("Cannot read ini file " + fileName_ + ": " + ErrnoText(errno));
      }
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  } catch (...) {
    ::close(fd);
    // The descriptor is a plain int with no owner to release it, hence the close before the
    // exception moves on.
    throw;
  }
  ::close(fd);
  LoadFromText(text);
  // The loaded state becomes the one that Revert restores; LoadFromText itself leaves stored_
  // alone.
  stored_ = sections_;
}

void TMemIniFile::LoadFromText(std::string_view text) {
  sections_.clear();
  sectionIndex_.clear();
  modified_ = false;
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  // Points into sections_, which may move its elements when it grows. That is harmless here
  // because sections are added only where the pointer is set anew.
  Section* current = nullptr;
  ForEachLine(text, [&](std::string_view raw) {
    if (raw.size() > kMaxLineLength) return;
    std::string_view line = TrimView(raw);
    if (line.empty() || line.front() == ';') return;
    // A value never holds NUL; a damaged line is dropped, the rest still reads.
    if (line.find('\0') != std::string_view::npos) return;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      // A header seen twice returns to the first section of that name, so the entries of both are
      // merged.
      current = &AddSection(TrimView(line.substr(1, line.size() - 2)));
      return;
    }
    if (current == nullptr) return;
    // Only the first "=" splits the line, so "url=a=b" has the key "url" and the value "a=b".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    std::string_view key = TrimView(line.substr(0, equals));
    if (key.empty()) return;
    // The first of several equal keys wins, case ignored; later ones are dropped.
    AddEntryIfNew(*current, key, TrimView(line.substr(equals + 1)));
  });
  // AddSection has set the flag while loading, but loaded content is not a change.
  modified_ = false;
}

// Writes sections and entries in stored order, with CR LF line ends and an empty line after each
// section. A section without entries still gets its header.
std::string TMemIniFile::ToText() const {
  std::string out;
  for (const Section& section : sections_) {
    out += '[';
    out += section.name;
    out += "]\r\n";
    for (const Entry& entry : section.entries) {
      out += entry.key;
      out += '=';
      out += entry.value;
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

const TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) const {
  auto it = sectionIndex_.find(UpperCase(name));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) {
  auto it = sectionIndex_.find(UpperCase(name));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

// Returns the section of that name, or appends it with the spelling given. The reference holds
// only until another section is added or erased, since the vector may move its elements.
TMemIniFile::Section& TMemIniFile::AddSection(std::string_view name) {
  std::string upper = UpperCase(name);
  auto it = sectionIndex_.find(upper);
  if (it != sectionIndex_.end()) return sections_[it->second];
  sectionIndex_.emplace(std::move(upper), sections_.size());
  sections_.push_back(Section{std::string(name), {}, {}});
  modified_ = true;
  return sections_.back();
}

const TMemIniFile::Entry* TMemIniFile::FindEntry(const Section& section, std::string_view key) {
  auto it = section.index.find(UpperCase(key));
  return it == section.index.end() ? nullptr : &section.entries[it->second];
}

// The index entry is made first, with the position the new element is about to take. modified_ is
// left to the caller, since loading uses this method too.
void TMemIniFile::AddEntryIfNew(Section& section, std::string_view key, std::string_view value) {
  auto [it, inserted] = section.index.emplace(UpperCase(key), section.entries.size());
  if (!inserted) return;
  section.entries.push_back(Entry{std::string(key), std::string(value)});
}

// Needed after an erase: with entries a, b, c at 0, 1, 2, removing a moves b to 0 and c to 1,
// while the old index would still say 1 and 2.
void TMemIniFile::Reindex(Section& section) {
  section.index.clear();
  for (size_t i = 0; i < section.entries.size(); ++i) section.index.emplace(UpperCase(section.entries[i].key), i);
}

void TMemIniFile::ReindexSections() {
  sectionIndex_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) sectionIndex_.emplace(UpperCase(sections_[i].name), i);
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::string(fallback);
  const Entry* e = FindEntry(*s, key);
  return e == nullptr ? std::string(fallback) : e->value;
}

// Both checks come before AddSection, so a refused key or value leaves no new empty section
// behind. An existing key keeps its spelling and place, and writing the value it already has does
// not set modified_.
void TMemIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  CheckSectionName(section);
  CheckKeyValue(key, value);
  Section& s = AddSection(section);
  auto it = s.index.find(UpperCase(key));
  if (it == s.index.end()) {
    AddEntryIfNew(s, key, value);
    modified_ = true;
  } else if (s.entries[it->second].value != value) {
    s.entries[it->second].value.assign(value);
    modified_ = true;
  }
}

// Like the other typed reads, fetches the text through ReadString and leaves conversion, and the
// use of the fallback, to the SysUtils function.
int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
  return StrToIntDef(ReadString(section, key, ""), fallback);
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, IntToStr(value));
}

int64_t TMemIniFile::ReadInt64(std::string_view section, std::string_view key, int64_t fallback) const {
  return StrToInt64Def(ReadString(section, key, ""), fallback);
}

void TMemIniFile::WriteInt64(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, IntToStr(value));
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  return StrToBoolDef(ReadString(section, key, ""), fallback);
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, BoolToStr(value));
}

double TMemIniFile::ReadFloat(std::string_view section, std::string_view key, double fallback) const {
  return StrToFloatDef(ReadString(section, key, ""), fallback);
}

void TMemIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  WriteString(section, key, FloatToStr(value));
}

void TMemIniFile::WriteMultiLine(std::string_view section, std::string_view key, std::string_view text) {
  std::vector<std::string_view> lines;
  ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
  // Empty text becomes one empty line, so that lines[0] exists below.
  if (lines.empty()) lines.emplace_back();
  // Check every line first so that a refused value changes nothing.
  CheckSectionName(section);
  const std::string base(key);
  auto lineKey = [&](size_t i) { return i == 0 ? base : base + "." + IntToStr(static_cast<int64_t>(i + 1)); };
  CheckKeyValue(base + ".Count", "");
  for (size_t i = 0; i < lines.size(); ++i) CheckKeyValue(lineKey(i), lines[i]);

  // The old count must be read before the writes below replace it. Capping it at the number of
  // entries keeps a damaged Count from driving a huge delete loop.
  int32_t oldCount = 1;
  if (const Section* s = FindSection(section)) {
    oldCount = std::min<int64_t>(ReadInteger(section, base + ".Count", 1), static_cast<int64_t>(s->entries.size()));
  }
  const int32_t count = static_cast<int32_t>(lines.size());
  WriteString(section, key, lines[0]);
  if (count > 1) {
    WriteInteger(section, base + ".Count", count);
  } else {
    DeleteKey(section, base + ".Count");
  }
  for (size_t i = 1; i < lines.size(); ++i) WriteString(section, lineKey(i), lines[i]);
  // Removes lines left from a longer text: going from 3 lines to 1 deletes key.2 and key.3.
  for (int32_t i = count + 1; i <= oldCount; ++i) DeleteKey(section, base + "." + IntToStr(i));
}

std::string TMemIniFile::ReadMultiLine(std::string_view section, std::string_view key,
                                       std::string_view fallback) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::string(fallback);
  const Entry* first = FindEntry(*s, key);
  if (first == nullptr) return std::string(fallback);
  const std::string base(key);
  // A damaged count cannot ask for more lines than the section holds.
  int64_t count = std::min<int64_t>(ReadInteger(section, base + ".Count", 1), static_cast<int64_t>(s->entries.size()));
  std::string text = first->value;
  // Joins with CR LF whatever line ends were written, so "a\nb" comes back as "a\r\nb". A numbered
  // line that is absent counts as empty, and the later ones keep their place.
  for (int64_t i = 2; i <= count; ++i) {
    text += "\r\n";
    text += ReadString(section, base + "." + IntToStr(i), "");
  }
  return text;
}

// A section without entries counts as absent here, although ReadSections lists it and ToText
// writes it.
bool TMemIniFile::SectionExists(std::string_view section) const {
  const Section* s = FindSection(section);
  return s != nullptr && !s->entries.empty();
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  return s != nullptr && FindEntry(*s, key) != nullptr;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section)) {
    keys.reserve(s->entries.size());
    for (const Entry& e : s->entries) keys.push_back(e.key);
  }
  return keys;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view section) const {
  std::vector<std::string> lines;
  if (const Section* s = FindSection(section)) {
    lines.reserve(s->entries.size());
    for (const Entry& e : s->entries) lines.push_back(e.key + "=" + e.value);
  }
  return lines;
}

void TMemIniFile::EraseSection(std::string_view section) {
  auto it = sectionIndex_.find(UpperCase(section));
  if (it == sectionIndex_.end()) return;
  // Later sections move down one place, so the index is wrong until ReindexSections has run.
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
  ReindexSections();
  modified_ = true;
}

// Removing the last key leaves the empty section in place; EraseSection takes the section itself
// away.
void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (s == nullptr) return;
  auto it = s->index.find(UpperCase(key));
  if (it == s->index.end()) return;
  s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(it->second));
  Reindex(*s);
  modified_ = true;
}

// Leaves stored_ and the file alone, so Revert can still bring the content back.
void TMemIniFile::Clear() {
  if (!sections_.empty()) modified_ = true;
  sections_.clear();
  sectionIndex_.clear();
}

// Writes the text to a new file beside the target and renames it over the target, so a reader
// finds either the old content or the new, not a part. The temporary name extends the full path,
// which keeps both in one folder, as rename cannot cross file systems.
void WriteFileAtomically(const std::string& path, std::string_view text) {
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[16];
    // ".tmp", 8 hex digits and the final NUL take 13 of the 16 bytes.
    std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(random()));
    temp = path + suffix;
    // O_EXCL and O_NOFOLLOW: never write through a link planted at the name.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A name already taken leads to another random one, up to 100 tries; other errors would recur
    // and are reported at once.
    if (fd < 0 && errno != EEXIST) {
      throw EIniFileError("Cannot create ini file " + path + ": " + ErrnoText(errno));
    }
  }
  if (fd < 0) throw EIniFileError("Cannot create a temporary file for " + path);
  try {
    // The umask may have taken bits away; the file holds secrets, so exactly 0600.
    if (::fchmod(fd, 0600) != 0) throw std::system_error(errno, std::generic_category());
    WriteAll(fd, text);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category());
    int closeResult = ::close(fd);
    // Cleared before the result is tested, so the handler below does not close the descriptor a
    // second time.
    fd = -1;
    if (closeResult != 0) throw std::system_error(errno, std::generic_category());
    if (::rename(temp.c_str(), path.c_str()) != 0) throw std::system_error(errno, std::generic_category());
  } catch (const std::system_error& error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw EIniFileError("Cannot write ini file " + path + ": " + error.code().message());
  }
  // Make the rename itself durable; a failure here leaves a correct file.
  int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void TMemIniFile::UpdateFile() {
  if (fileName_.empty()) throw EIniFileError("Ini object has no file name");
  // A failed write throws here, so stored_ and modified_ still describe the last good state and
  // the save can be tried again.
  WriteFileAtomically(fileName_, ToText());
  stored_ = sections_;
  modified_ = false;
}

void TMemIniFile::Revert() {
  sections_ = stored_;
  // stored_ holds the sections with their own key indexes but not sectionIndex_, which must be
  // rebuilt to match.
  ReindexSections();
  modified_ = false;
}

}  // namespace ky
