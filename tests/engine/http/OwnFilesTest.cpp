#include "engine/http/OwnFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/http/LocalAnswerPages.h"

namespace ky {
namespace {

void Write(const std::string& path, mode_t mode) {
  std::ofstream(path) << "<p>page</p>";
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void Folder(const std::string& path, mode_t mode) {
  std::filesystem::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A page is a file every account may read already, along a way every
// account may walk (the data folder's own way excepted), and none of the
// engine's files: judged by the file itself, whatever name or link leads
// to it.
TEST(OwnFiles, PagesAreFilesAnyoneMayReadAndNoneOfTheEngines) {
  char made[] = "/tmp/ky_own_files_XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);  // 0700: it leads to the data folder
  const std::string root = made;
  Folder(root + "/data", 0700);
  Folder(root + "/data/pages", 0755);
  Folder(root + "/data/closed", 0700);
  Folder(root + "/public", 0755);
  Folder(root + "/private", 0700);
  Folder(root + "/cache/sub", 0755);
  Folder(root + "/certs", 0755);
  Write(root + "/data/page.htm", 0644);
  Write(root + "/data/Ky.ini", 0644);
  Write(root + "/data/key.pem", 0600);
  Write(root + "/data/pages/page.htm", 0644);
  Write(root + "/data/closed/page.htm", 0644);
  Write(root + "/public/page.htm", 0644);
  Write(root + "/public/secret.htm", 0600);
  Write(root + "/public/group.htm", 0640);
  Write(root + "/private/page.htm", 0644);
  Write(root + "/cache/sub/page.htm", 0644);
  Write(root + "/certs/site.crt", 0644);
  Write(root + "/certs/other.crt", 0644);
  std::filesystem::create_symlink(root + "/certs/site.crt", root + "/public/soft.htm");
  std::filesystem::create_hard_link(root + "/certs/site.crt", root + "/public/hard.htm");
  std::filesystem::create_hard_link(root + "/data/Ky.ini", root + "/public/settings.htm");
  std::filesystem::create_symlink(root + "/public/page.htm", root + "/private/link.htm");
  PublishOwnFiles({{root + "/data/Ky.ini", root + "/certs/site.crt", root + "/missing.pem"},
                   {root + "/cache"},
                   root + "/data/"});

  struct Case {
    const char* path;
    bool page;
  } cases[] = {
      {"/data/page.htm", true},          // in the data folder, readable by others
      {"/data/pages/page.htm", true},    //
      {"/public/page.htm", true},        // the folders up to the data folder's need not be open
      {"/certs/other.crt", true},        //
      {"/private/link.htm", true},       // a link out of a closed folder: the file counts
      {"/data/Ky.ini", false},           // the engine's own, whatever its mode
      {"/data/key.pem", false},          // others may not read it
      {"/data/closed/page.htm", false},  // a folder closed to others below the data folder
      {"/public/secret.htm", false},     //
      {"/public/group.htm", false},      //
      {"/private/page.htm", false},      // a folder closed to others
      {"/cache/sub/page.htm", false},    // under an own folder
      {"/certs/site.crt", false},        //
      {"/public/soft.htm", false},       // a link to an own file
      {"/public/hard.htm", false},       // another name of one
      {"/public/settings.htm", false},   //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPageFile(root + c.path), c.page) << c.path;
    // A file that exists is judged alike when it is set.
    EXPECT_EQ(IsSettablePagePath(root + c.path), c.page) << c.path;
  }

  // Without the list, no folder is passed and nothing is the engine's.
  PublishOwnFiles({});
  EXPECT_FALSE(IsPageFile(root + "/public/page.htm"));
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  EXPECT_TRUE(IsPageFile(root + "/public/page.htm"));
  EXPECT_TRUE(IsPageFile(root + "/certs/site.crt"));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ky
