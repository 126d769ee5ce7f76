/*
 * Checks TMemIniFile from the outside: INI text or raw file bytes go in, the object is read and
 * changed in memory, and the outcome is compared as lists, typed values or exact bytes on disk.
 * Changes stay in memory until UpdateFile, so the file tests save first and then look at the disk
 * or load a second object from the same path. Tests that touch the disk work in a scratch folder
 * of their own, except the one that loads a fixture from the source tree. One test hands the saved
 * file to Python, so that writer and reader cannot agree on a shared mistake.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ky {
namespace {

namespace fs = std::filesystem;

// Owns a scratch folder for the length of a test. Declare it before the objects that use its
// files, so that it is destroyed after them.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/ky_ini_XXXXXX";
    // mkdtemp replaces the X's inside the array it is given, hence a writable local array instead
    // of a string literal.
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which matters inside a
    // destructor.
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Replaces what the file held. The stream closes on return, so the bytes are flushed before a test
// opens the path.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Expect {
  const char* section;
  const char* key;
  std::optional<std::string> value;  // nullopt: the key must not exist
};

TEST(IniFile, ParseTable) {
  struct Case {
    const char* name;
    // A std::string because two cases hold a NUL, where a C string would end. Their explicit
    // lengths count it: 4 + 4 + 6 + 4 = 18 for the line with the NUL inside.
    std::string text;
    std::vector<Expect> expect;
  } cases[] = {
      {"CRLF", "[S]\r\nA=1\r\nB = two words \r\n", {{"S", "A", "1"}, {"S", "B", "two words"}}},
      {"LF", "[S]\nA=1\nB=2", {{"S", "A", "1"}, {"S", "B", "2"}}},
      {"bare CR", "[S]\rA=1\rB=2\r", {{"S", "A", "1"}, {"S", "B", "2"}}},
      {"BOM", "\xEF\xBB\xBF[S]\r\nA=1\r\n", {{"S", "A", "1"}}},
      {"comments", "; top\n[S]\n;A=1\n  ; B=2\nC=3 ; not a comment\n",
       {{"S", "A", std::nullopt}, {"S", "B", std::nullopt}, {"S", "C", "3 ; not a comment"}}},
      {"first duplicate key wins", "[S]\nA=1\na=2\n", {{"S", "A", "1"}}},
      {"repeated section merges new keys only", "[S]\nA=1\n[T]\nX=1\n[s]\nA=9\nB=2\n",
       {{"S", "A", "1"}, {"S", "B", "2"}, {"T", "X", "1"}}},
      {"blanks around names and =", "  [  My Section  ]  \n\t Key Name\t=  v = w  \n",
       {{"my section", "KEY NAME", "v = w"}}},
      {"key before any section", "A=1\n[S]\nB=2\n", {{"S", "A", std::nullopt}, {"S", "B", "2"}}},
      {"line without =", "[S]\njunk\nB=2\n", {{"S", "junk", std::nullopt}, {"S", "B", "2"}}},
      {"empty key", "[S]\n=v\n", {{"S", "", std::nullopt}}},
      {"empty value", "[S]\nA=\n", {{"S", "A", ""}}},
      {"empty section name", "[]\nA=1\n", {{"", "A", "1"}}},
      {"bracket inside section", "[a]b]\nA=1\n", {{"a]b", "A", "1"}}},
      {"invalid UTF-8 kept as bytes", "[S\xff]\nA=\xff\xfe\xc3(\n", {{"S\xff", "A", "\xff\xfe\xc3("}}},
      {"NUL inside a line drops the line", std::string("[S]\nA=1\nB=x\0y\nC=3\n", 18),
       {{"S", "A", "1"}, {"S", "B", std::nullopt}, {"S", "C", "3"}}},
      {"NUL at a line end is trimmed", std::string("[S]\nA=1\0\n", 9), {{"S", "A", "1"}}},
  };
  for (const auto& c : cases) {
    TMemIniFile ini;
    ini.LoadFromText(c.text);
    // Loading does not count as a change, even when lines were dropped or merged.
    EXPECT_FALSE(ini.Modified()) << c.name;
    for (const auto& e : c.expect) {
      // Both calls are needed: ValueExists tells an absent key from one with an empty value, and
      // ReadString shows that the default comes back just for the absent one.
      EXPECT_EQ(ini.ValueExists(e.section, e.key), e.value.has_value()) << c.name << ": " << e.key;
      EXPECT_EQ(ini.ReadString(e.section, e.key, "<none>"), e.value.value_or("<none>")) << c.name << ": " << e.key;
    }
  }
}

TEST(IniFile, OrderIsKeptAndListsAreReported) {
  TMemIniFile ini;
  // [b] continues [B], so m joins z and a there, while Z=4 repeats z and is dropped. [A] stays
  // without keys.
  ini.LoadFromText("[B]\nz=1\na=2\n[A]\n[b]\nm=3\nZ=4\n");
  // ReadSections lists A although SectionExists denies it below, so the two calls must not be
  // swapped for one another.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(ini.ReadSection("b"), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(ini.ReadSectionValues("B"), (std::vector<std::string>{"z=1", "a=2", "m=3"}));
  EXPECT_TRUE(ini.SectionExists("b"));
  EXPECT_FALSE(ini.SectionExists("A"));  // a section without keys does not count
  EXPECT_TRUE(ini.ReadSection("missing").empty());

  ini.WriteString("b", "A", "new");  // replaces in place, keeps the stored spelling
  ini.WriteString("C", "k", "v");
  EXPECT_EQ(ini.ReadSectionValues("B"), (std::vector<std::string>{"z=1", "a=new", "m=3"}));
  // Removes z, which stood first, so a and m each move up one place. An index by position has to
  // follow them.
  ini.DeleteKey("B", "Z");
  EXPECT_EQ(ini.ReadSection("B"), (std::vector<std::string>{"a", "m"}));
  EXPECT_EQ(ini.ReadString("B", "m", ""), "3");  // lookups still right after a deletion
  // Erasing works on a section without keys as well, and the name matches in any case.
  ini.EraseSection("a");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(ini.ReadString("c", "K", ""), "v");
  ini.Clear();
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_TRUE(ini.Modified());
}

TEST(IniFile, TypedReadsAndWrites) {
  TMemIniFile ini;
  // The values are text that a number parser might half accept. 12a must give the default and not
  // 12, and 9000000000 is above the 32-bit maximum of 2147483647, so ReadInteger gives the default
  // while ReadInt64 reads it.
  ini.LoadFromText(
      "[N]\ndec=42\nneg=-7\nhex1=$1F\nhex2=0x10\nbad=12a\nempty=\nbig=9000000000\n"
      "t=1\nf=0\ntwo=2\nyes=yes\nfl=1.5\ncomma=1,5\n");
  struct IntCase {
    const char* key;
    int32_t expected;
  } ints[] = {{"dec", 42}, {"neg", -7}, {"hex1", 31}, {"hex2", 16}, {"bad", -1}, {"empty", -1}, {"missing", -1},
              {"big", -1}};
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("N", c.key, -1), c.expected) << c.key;
  EXPECT_EQ(ini.ReadInt64("N", "big", -1), 9000000000LL);
  EXPECT_EQ(ini.ReadInt64("N", "hex2", -1), 16);

  // Numbers other than 0 count as true, as two=2 shows. The word yes is no number, so the fallback
  // decides; it is tried with both fallbacks to prove that.
  struct BoolCase {
    const char* key;
    bool fallback;
    bool expected;
  } bools[] = {{"t", false, true}, {"f", true, false}, {"two", false, true}, {"yes", true, true},
               {"yes", false, false}, {"missing", true, true}};
  for (const auto& c : bools) EXPECT_EQ(ini.ReadBool("N", c.key, c.fallback), c.expected) << c.key;

  EXPECT_EQ(ini.ReadFloat("N", "fl", 0), 1.5);
  // The decimal sign is a point. 1,5 gives the default as a whole, not the 1 before the comma.
  EXPECT_EQ(ini.ReadFloat("N", "comma", 9), 9);

  ini.WriteInteger("W", "i", -12);
  // 2 to the power of 40 does not fit 32 bits, so a narrowed write would show.
  ini.WriteInt64("W", "l", 1LL << 40);
  ini.WriteBool("W", "b1", true);
  ini.WriteBool("W", "b0", false);
  ini.WriteFloat("W", "f", 0.25);
  EXPECT_EQ(ini.ReadSectionValues("W"),
            (std::vector<std::string>{"i=-12", "l=1099511627776", "b1=1", "b0=0", "f=0.25"}));
}

TEST(IniFile, WritesThatWouldNotReadBackAreRefused) {
  // Each entry would change meaning when read again. Key a=b with value v gives the line a=b=v,
  // which splits into a and b=v; ;k turns into a comment; [k=v] passes for a section. The last
  // value fills the line limit by itself, so k= pushes it over.
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"S", "k", "a\rb"},   {"S", "k", "a\nb"},           {"S", "k", std::string("a\0b", 3)},
      {"S", "a\nb", "v"},   {"S\r", "k", "v"},            {"S", "a=b", "v"},
      {"S", "", "v"},       {"S", ";k", "v"},             {"S", "[k", "v]"},
      {"S", "k", std::string(TMemIniFile::kMaxLineLength, 'x')},
  };
  for (const auto& c : cases) {
    TMemIniFile ini;
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), std::invalid_argument) << c.key << "=" << c.value;
    // The check comes before the section is created, so a refused write leaves no empty section
    // behind.
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_FALSE(ini.Modified());
  }
  // A key may start with "[" as long as the line cannot pass for a section.
  TMemIniFile ini;
  ini.WriteString("S", "[k", "v");
  TMemIniFile reread;
  reread.LoadFromText(ini.ToText());
  EXPECT_EQ(reread.ReadSectionValues("S"), std::vector<std::string>{"[k=v"});
}

TEST(IniFile, MissingFileIsEmptyAndFirstSaveCreatesIt) {
  TempFolder dir;
  const std::string path = dir.File("Ky.ini");
  TMemIniFile ini(path);
  EXPECT_EQ(ini.FileName(), path);
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
  EXPECT_FALSE(fs::exists(path));  // reading never creates the file
  ini.WriteString("S", "k", "v");
  EXPECT_TRUE(ini.Modified());
  EXPECT_FALSE(fs::exists(path));  // writes act on memory only
  ini.UpdateFile();
  EXPECT_FALSE(ini.Modified());
  // A fresh object has to load from disk, so this proves the save and not the state in memory.
  EXPECT_EQ(TMemIniFile(path).ReadString("S", "k", ""), "v");
}

TEST(IniFile, UnreadableFileIsAnErrorNotAnEmptyObject) {
  TempFolder dir;
  // Root may read any file, so use things that no one can read as a file.
  const std::string folder = dir.File("Ky.ini");
  fs::create_directory(folder);
  // Braces matter: with parentheses this statement would declare a new variable called folder.
  EXPECT_THROW(TMemIniFile{folder}, EIniFileError);
  const std::string fifo = dir.File("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(TMemIniFile{fifo}, EIniFileError);  // and does not hang waiting for a writer
  const std::string notFolder = dir.File("plain");
  WriteBytes(notFolder, "x");
  // Here a regular file stands where a folder is needed. That is a different error from a file
  // that does not exist, which would load as empty.
  EXPECT_THROW(TMemIniFile{notFolder + "/Ky.ini"}, EIniFileError);
  // The message must name the path. The check above already requires the throw, so this block
  // looks just at the text.
  try {
    TMemIniFile ini(folder);
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(folder), std::string::npos);
  }
}

TEST(IniFile, LongLines) {
  TempFolder dir;
  const std::string path = dir.File("long.ini");
  const std::string megabyte(1000000, 'x');
  // The value alone is over the limit, so the whole Huge line is skipped, and reading resumes at
  // the next line.
  const std::string tooLong(TMemIniFile::kMaxLineLength + 1, 'y');
  WriteBytes(path, "[S]\r\nBig=" + megabyte + "\r\nHuge=" + tooLong + "\r\nAfter=1\r\n");
  TMemIniFile ini(path);
  EXPECT_EQ(ini.ReadString("S", "Big", ""), megabyte);
  EXPECT_FALSE(ini.ValueExists("S", "Huge"));
  EXPECT_EQ(ini.ReadString("S", "After", ""), "1");
}

TEST(IniFile, UpdateFileWritesCrlfAtomicallyWithMode0600) {
  TempFolder dir;
  const std::string path = dir.File("Ky.ini");
  WriteBytes(path, "[Old]\nx=1\n");
  // Gives the old file a wider mode, so the check below shows that saving does not keep it.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  TMemIniFile ini(path);
  ini.EraseSection("Old");
  ini.WriteString("ServerData", "CacheSize", "64");
  ini.WriteString("ServerData", "Empty", "");
  ini.WriteString("Web Listeners", "Names", "Default,\"A B\"");
  const mode_t oldMask = ::umask(0077);
  ini.UpdateFile();
  ::umask(oldMask);
  // The lines end in CRLF although the old file used LF, and a blank line follows each section,
  // the last one included.
  EXPECT_EQ(ReadBytes(path),
            "[ServerData]\r\nCacheSize=64\r\nEmpty=\r\n\r\n[Web Listeners]\r\nNames=Default,\"A B\"\r\n\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Ky.ini"});  // no temporary file left

  // Saving an emptied object writes an empty file.
  ini.Clear();
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(path), "");
}

TEST(IniFile, FailedUpdateFileThrowsAndLeavesNothing) {
  TempFolder dir;
  TMemIniFile nowhere(dir.File("missing-folder/Ky.ini"));
  nowhere.WriteString("S", "k", "v");
  EXPECT_THROW(nowhere.UpdateFile(), EIniFileError);
  // A failed save leaves the changes marked as pending, so a caller can still try again.
  EXPECT_TRUE(nowhere.Modified());
  TMemIniFile unbound;
  EXPECT_THROW(unbound.UpdateFile(), EIniFileError);

  // The rename fails when a folder took the file's place: no temporary file may stay.
  const std::string path = dir.File("Ky.ini");
  TMemIniFile ini(path);
  ini.WriteString("S", "k", "v");
  // Made after the object was built, since the constructor throws on a folder. A file cannot be
  // renamed over a folder.
  fs::create_directories(path + "/inner");
  EXPECT_THROW(ini.UpdateFile(), EIniFileError);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Ky.ini"});
}

TEST(IniFile, RevertGoesBackToWhatTheFileHolds) {
  TempFolder dir;
  const std::string path = dir.File("Ky.ini");
  {
    // The inner block closes the stream, so the text is on disk before the object reads it.
    std::ofstream out(path, std::ios::binary);
    out << "[S]\r\nk=read\r\n";
  }
  TMemIniFile ini(path);
  ini.WriteString("S", "k", "changed");
  ini.Revert();  // as read
  EXPECT_EQ(ini.ReadString("S", "k", ""), "read");
  EXPECT_FALSE(ini.Modified());
  ini.WriteString("S", "k", "written");
  ini.UpdateFile();
  ini.WriteString("S", "k", "refused");
  ini.WriteString("T", "new", "1");
  ini.Revert();  // as last written
  EXPECT_EQ(ini.ReadSectionValues("S"), std::vector<std::string>{"k=written"});
  EXPECT_FALSE(ini.SectionExists("T"));
  EXPECT_EQ(ini.ReadSection("S").size(), 1u);
  ini.WriteString("S", "k2", "after");  // the index was rebuilt
  EXPECT_EQ(ini.ReadString("S", "k2", ""), "after");

  TMemIniFile missing(dir.File("none.ini"));
  missing.WriteString("S", "k", "v");
  // With no file to go back to, reverting leaves the object empty.
  missing.Revert();
  EXPECT_TRUE(missing.ReadSections().empty());
}

TEST(IniFile, CrLfFixtureLoads) {
  TMemIniFile ini(std::string(KY_SOURCE_DIR) + "/tests/platform/fixtures/Ky-windows.ini");
  ASSERT_EQ(ini.ReadSections(), (std::vector<std::string>{"ServerData", "Web Listeners", "AdminServer"}));
  EXPECT_EQ(ini.ReadInteger("ServerData", "CacheSize", 0), 64);
  EXPECT_EQ(ini.ReadInteger("serverdata", "WEBSERVERPORT", 0), 8080);
  EXPECT_EQ(ini.ReadInteger("ServerData", "WebServerConnections65", 0), 512);
  EXPECT_EQ(ini.ReadString("ServerData", "UserSetHTTPServerIP", ""), "0.0.0.0");
  EXPECT_TRUE(ini.ReadBool("ServerData", "RunWebServerNextTime", false));
  EXPECT_TRUE(ini.ReadBool("ServerData", "ScreenLoggingEnabled", false));
  EXPECT_EQ(ini.ReadString("ServerData", "DiskCacheFolder", ""), "C:\\Program Files\\Ky\\cache");
  EXPECT_EQ(ini.ReadString("Web Listeners", "Names", ""), "Default,\"Intranet Site\",Shop");
  // Shop is in the Names value but has no key here: the keys come from the lines of the section,
  // not from that list.
  EXPECT_EQ(ini.ReadSection("Web Listeners"), (std::vector<std::string>{"Names", "Default", "Intranet Site"}));
  EXPECT_EQ(ini.ReadInteger("AdminServer", "Port", 0), 8080);
  // The default is the opposite of the expected answer, so an absent key would fail the test.
  EXPECT_FALSE(ini.ReadBool("AdminServer", "UseTLSv1", true));
  EXPECT_TRUE(ini.ValueExists("AdminServer", "BindAddress"));
  EXPECT_EQ(ini.ReadString("AdminServer", "BindAddress", "x"), "");
}

// Our writer's output read by an independent reader: Python's configparser.
TEST(IniFile, WrittenFileReadsTheSameInPythonConfigParser) {
  TempFolder dir;
  const std::string path = dir.File("Ky - Site - 1.ini");
  // The map sorts sections by name while the vectors keep key order, so the final comparison
  // covers the order of keys but not of sections.
  const std::map<std::string, std::vector<std::pair<std::string, std::string>>> written = {
      {"ServerData", {{"CacheSize", "64"}, {"Empty", ""}, {"Equals", "a=b=c"}, {"Colon", "host:8080"}}},
      {"Web Listeners", {{"Names", "Default,\"Intranet Site\",\"a \"\"q\"\"\""}, {"Key With Spaces", "v  w"}}},
      {"Bytes \xE9", {{"Latin", "caf\xE9 \xFF\x80"}, {"Percent", "%(x)s 100%"}, {"Semi", "a ; b # c"}}},
  };
  TMemIniFile ini(path);
  for (const auto& [section, pairs] : written) {
    for (const auto& [key, value] : pairs) ini.WriteString(section, key, value);
  }
  ini.UpdateFile();

  // Latin-1 maps each byte to one character, so odd bytes survive. Interpolation is off for the
  // percent signs, and optionxform=str keeps the case of keys. Hex output keeps blanks in names
  // from splitting the fields.
  const std::string script =
      "import configparser,sys\n"
      "p=configparser.RawConfigParser(strict=False,interpolation=None)\n"
      "p.optionxform=str\n"
      "p.read_file(open(sys.argv[1],encoding='latin-1'))\n"
      "for s in p.sections():\n"
      "  for k,v in p.items(s):\n"
      "    print(s.encode('latin-1').hex(),k.encode('latin-1').hex(),v.encode('latin-1').hex())\n";
  const std::string scriptPath = dir.File("read.py");
  WriteBytes(scriptPath, script);
  // The quotes are needed because the file name holds spaces.
  FILE* pipe = ::popen(("python3 '" + scriptPath + "' '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // Waits for Python and checks its exit status, so a script error fails here and not as a
  // puzzling difference later.
  ASSERT_EQ(::pclose(pipe), 0) << output;

  auto unhex = [](const std::string& hex) {
    std::string out;
    // Two digits make one byte: e9 is 233, stored as the byte 0xE9.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> parsed;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string s, k, v;
    // An empty value prints no third field, so v simply stays empty.
    fields >> s >> k >> v;
    parsed[unhex(s)].emplace_back(unhex(k), unhex(v));
  }
  EXPECT_EQ(parsed, written);
  TMemIniFile again(path);
  for (const auto& [section, pairs] : written) {
    for (const auto& [key, value] : pairs) EXPECT_EQ(again.ReadString(section, key, "<none>"), value) << key;
  }
}

// The first line is stored under the key itself, and further lines under numbered keys from 2 up,
// with a count beside them. Line breaks come back as CRLF, and one at the end is lost.
TEST(IniFile, MultiLineValuesRoundTrip) {
  struct Case {
    std::string text;
    std::string readsBack;
    std::vector<std::string> keys;
  } cases[] = {
      {"one line", "one line", {"Rules"}},
      {"", "", {"Rules"}},
      {"a\r\nb\r\nc", "a\r\nb\r\nc", {"Rules", "Rules.Count", "Rules.2", "Rules.3"}},
      {"a\nb", "a\r\nb", {"Rules", "Rules.Count", "Rules.2"}},
      {"a\r\n\r\nc", "a\r\n\r\nc", {"Rules", "Rules.Count", "Rules.2", "Rules.3"}},
      {"a\r\nb\r\n", "a\r\nb", {"Rules", "Rules.Count", "Rules.2"}},
      {"x=1 ; y\r\n[not a section]", "x=1 ; y\r\n[not a section]", {"Rules", "Rules.Count", "Rules.2"}},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    const std::string path = dir.File("multi.ini");
    {
      TMemIniFile ini(path);
      ini.WriteMultiLine("Site", "Rules", c.text);
      ini.UpdateFile();
    }
    TMemIniFile ini(path);
    EXPECT_EQ(ini.ReadMultiLine("Site", "Rules", "<none>"), c.readsBack);
    EXPECT_EQ(ini.ReadSection("Site"), c.keys);
    // The cases share one path; without this, the next object would load the keys of the case
    // before.
    std::error_code ec;
    fs::remove(path, ec);
  }
}

TEST(IniFile, MultiLineRewritesRemoveStaleLines) {
  TMemIniFile ini;
  ini.WriteString("S", "Before", "1");
  ini.WriteMultiLine("S", "List", "a\r\nb\r\nc\r\nd");
  ini.WriteString("S", "After", "2");
  // Four lines shrink to two: List.3 and List.4 must go, the block stays between Before and After,
  // and the stored spelling List survives the lower-case name.
  ini.WriteMultiLine("S", "list", "x\r\ny");
  EXPECT_EQ(ini.ReadSectionValues("S"),
            (std::vector<std::string>{"Before=1", "List=x", "List.Count=2", "List.2=y", "After=2"}));
  ini.WriteMultiLine("S", "List", "only");
  EXPECT_EQ(ini.ReadSectionValues("S"), (std::vector<std::string>{"Before=1", "List=only", "After=2"}));
  EXPECT_EQ(ini.ReadMultiLine("S", "Before", "d"), "1");  // a plain key reads as one line
  EXPECT_EQ(ini.ReadMultiLine("S", "Missing", "d"), "d");
  // The NUL is in the second line, so the whole text has to be checked before the first line is
  // stored.
  EXPECT_THROW(ini.WriteMultiLine("S", "List", std::string("a\r\nb\0c", 7)), std::invalid_argument);
  EXPECT_EQ(ini.ReadMultiLine("S", "List", ""), "only");  // a refused text changes nothing

  // A damaged count asks for no more lines than the section holds.
  ini.LoadFromText("[S]\nL=a\nL.Count=2000000000\nL.2=b\n");
  // The section holds three keys, and three lines come back: a, b and an empty one, joined by
  // CRLF.
  EXPECT_EQ(ini.ReadMultiLine("S", "L", ""), "a\r\nb\r\n");
  // L.2 has to go as well, although the count beside it was wrong.
  ini.WriteMultiLine("S", "L", "z");
  EXPECT_EQ(ini.ReadSectionValues("S"), (std::vector<std::string>{"L=z"}));
}

}  // namespace
}  // namespace ky
