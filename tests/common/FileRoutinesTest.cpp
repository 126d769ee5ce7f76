#include "common/FileRoutines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ky {
namespace {

namespace fs = std::filesystem;

TEST(FileRoutines, PathJoining) {
  struct Case {
    std::string folder, name, result;
  } cases[] = {
      {"/d", "/f.txt", "/d/f.txt"}, {"/d/", "f.txt", "/d/f.txt"}, {"", "f", "/f"},
      {"/d", "", "/d/"},            {"/d/", "//f", "/d//f"},      {"rel", "f", "rel/f"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinFilePath(c.folder, c.name), c.result) << c.folder << " + " << c.name;

  std::string path;
  EnsureTrailingPathDelimiter(path);
  EXPECT_EQ(path, "/");
  path = "/a";
  EnsureTrailingPathDelimiter(path);
  EnsureTrailingPathDelimiter(path);
  EXPECT_EQ(path, "/a/");
}

class ListFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ky-listfolder-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ + "/sub");
    fs::create_directory(root_ + "/.hiddenDir");
    std::ofstream(root_ + "/a.txt") << "a";
    std::ofstream(root_ + "/.hidden") << "h";
    fs::create_symlink(root_ + "/sub", root_ + "/link-to-sub");
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::vector<std::string> Sorted(const TStringList& list) {
    std::vector<std::string> items = list.Items();
    std::sort(items.begin(), items.end());
    return items;
  }

  std::string root_;
};

TEST_F(ListFolderTest, ListsEverythingButDotEntriesAndKeepsListContents) {
  TStringList folders, files;
  folders.Add("kept");
  bool ok = false;
  ListFolder(root_, folders, files, true, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Sorted(folders), (std::vector<std::string>{root_ + "/.hiddenDir", root_ + "/sub", "kept"}));
  EXPECT_EQ(Sorted(files), (std::vector<std::string>{root_ + "/.hidden", root_ + "/a.txt", root_ + "/link-to-sub"}));

  TStringList folders2, files2;
  ListFolder(root_ + "/", folders2, files2, false, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folders2.Count(), 2);
  EXPECT_EQ(files2.Count(), 0);
}

TEST_F(ListFolderTest, MissingOrUnreadableFolderReportsNotOk) {
  TStringList folders, files;
  bool ok = true;
  ListFolder(root_ + "/missing", folders, files, true, ok);
  EXPECT_FALSE(ok);
  ListFolder(root_ + "/a.txt", folders, files, true, ok);
  EXPECT_FALSE(ok);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((root_ + "/sub").c_str(), 0), 0);
    ListFolder(root_ + "/sub", folders, files, true, ok);
    EXPECT_FALSE(ok);
    chmod((root_ + "/sub").c_str(), 0700);
  }
  EXPECT_EQ(folders.Count() + files.Count(), 0);
}

std::vector<std::string> AllLines(std::string_view stream, std::size_t extra) {
  std::vector<std::string> lines;
  std::size_t position = 0;
  while (position < stream.size()) lines.push_back(ReadStreamLine(stream, position));
  for (std::size_t i = 0; i < extra; ++i) lines.push_back(ReadStreamLine(stream, position));
  return lines;
}

TEST(FileRoutines, ReadStreamLine) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string stream;
    Lines lines;
  } cases[] = {
      {"a\r\nb\nc", {"a", "b", "c", "", ""}},
      {"a\n", {"a", "", ""}},
      {"\n\n", {"", "", "", ""}},
      {"a\rb\r\n", {"a\rb", "", ""}},  // an inner CR stays
      {"a\r", {"a", "", ""}},          // a CR ending the stream goes
      {"\r\n", {"", "", ""}},
      {"\r", {"", "", ""}},
      {"", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(AllLines(c.stream, 2), c.lines) << c.stream;

  std::size_t position = 0;
  ReadStreamLine("ab", position);
  EXPECT_EQ(position, 3u);  // size + 1 at the end
  ReadStreamLine("ab", position);
  EXPECT_EQ(position, 4u);
  position = 2;
  EXPECT_EQ(ReadStreamLine("a\nbc\nd", position), "bc");
  EXPECT_EQ(position, 5u);

  const std::string big(1 << 20, 'x');
  position = 0;
  EXPECT_EQ(ReadStreamLine(big, position).size(), big.size());
  EXPECT_EQ(ReadStreamText(big), big);
  EXPECT_EQ(ReadStreamText(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace ky
