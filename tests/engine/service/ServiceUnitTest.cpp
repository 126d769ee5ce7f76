/*
 * Covers the life of the service around a container, plus the helpers that install it and prepare
 * its data folder. TKyService gets its building blocks through ServiceParts, so the tests hand it
 * fakes that share one log and compare the order in which objects are created, started, opened,
 * closed and deleted. That order carries the guarantees: a start that fails must happen before any
 * site opens, and a stop must save before anything is deleted. The remaining tests run the helpers
 * on real files and inspect owners, modes and names.
 */
#include "engine/service/ServiceUnit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/engine/service/FakeListeners.h"
#include "engine/service/DataFolder.h"
#include "engine/service/ServiceInstall.h"

namespace ky {
namespace {

using test::EventLog;
using test::FakeParts;

// Stands in for the administration server and records its life in the log, which it does not own.
// The listens flag becomes the result of StartHttp, which is how a test simulates a port that
// cannot be opened.
class FakeAdminServer : public AdminServerInterface {
 public:
  FakeAdminServer(EventLog* log, bool listens) : log_(log), listens_(listens) { log_->Add("admin:create"); }
  ~FakeAdminServer() override { log_->Add("admin:delete"); }
  bool StartHttp() override {
    log_->Add("admin:start");
    return listens_;
  }
  void SetIPStatusString(std::string_view) override {}

 private:
  EventLog* log_;
  bool listens_;
};

// Keeps the log in the fixture so that it outlives the service each test creates locally; the
// fakes write to it up to their deletion.
class ServiceUnitTest : public test::DataFolderTest {
 protected:
  ServiceParts Parts(bool adminListens) {
    ServiceParts parts;
    parts.container = FakeParts(&log_);
    // Runs later, when the service starts, so it captures adminListens by value. The parameter
    // itself is gone by then.
    parts.createAdminServer = [this, adminListens](serverContainer&) {
      return std::make_unique<FakeAdminServer>(&log_, adminListens);
    };
    return parts;
  }
  // Drops the dynamic-DNS lines, which depend on this machine's addresses.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines = log_.lines;
    std::erase_if(lines, [](const std::string& l) { return l.rfind("dyndns:", 0) == 0; });
    return lines;
  }

  EventLog log_;
};

// The container comes first and creates its sites closed, then the administration server starts,
// and only then do sites open. A stop runs the other way round, and TheAdminServer must be null
// again afterwards so that nobody reaches the deleted server.
TEST_F(ServiceUnitTest, StartsAndStopsInOrder) {
  WriteKyIni("[Web Listeners]\r\nCount=1\r\n0=Site\r\n[Content Web Listeners]\r\nCount=0\r\n");
  TKyService service(Parts(true));
  ASSERT_TRUE(service.ServiceStart());
  EXPECT_NE(service.Container(), nullptr);
  EXPECT_NE(TheAdminServer, nullptr);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Site:create", "admin:create", "admin:start", "Site:open"}));

  log_.lines.clear();
  auto before = std::filesystem::last_write_time(KyIniPath());
  // Leaves a gap between the two timestamps; a save within the same clock step could show an
  // unchanged time.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(service.ServiceStop());
  // Sites close (and save) first; the administration server goes before the
  // container, so the container's objects are deleted last.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Site:close", "admin:delete", "Site:delete"}));
  EXPECT_NE(std::filesystem::last_write_time(KyIniPath()), before);  // Ky.ini saved by StopAll
  EXPECT_EQ(service.Container(), nullptr);
  EXPECT_EQ(TheAdminServer, nullptr);
  // A shutdown after a completed stop has nothing left to do, so the log must stay at the three
  // lines of the stop.
  service.ServiceShutdown();  // once only
  EXPECT_EQ(Lines().size(), 3u);
}

// Because the administration server starts before any site opens, its failure can be undone by
// deletions alone. The failed start must neither rewrite an existing Ky.ini nor leave a new one
// behind, which is why both situations are run.
TEST_F(ServiceUnitTest, AdminServerThatCannotListenFailsTheStartAndNothingIsSaved) {
  const std::string text =
      "[Web Listeners]\r\nCount=1\r\n0=Site\r\n[Content Web Listeners]\r\nCount=0\r\n[ServerData]\r\nCacheSize=9\r\n";
  for (bool withKyIni : {true, false}) {
    FreeIniFiles();
    std::filesystem::remove(KyIniPath());
    if (withKyIni) WriteKyIni(text);
    log_.lines.clear();
    {
      TKyService service(Parts(false));
      EXPECT_FALSE(service.ServiceStart());
      EXPECT_FALSE(service.Started());
      service.ServiceShutdown();
    }
    // No site or instance was opened, closed or saved.
    std::vector<std::string> want = {"Default:create", "Default:create", "admin:create", "admin:start",
                                     "admin:delete",   "Default:delete", "Default:delete"};
    if (withKyIni) want = {"Site:create", "admin:create", "admin:start", "admin:delete", "Site:delete"};
    EXPECT_EQ(Lines(), want);
    EXPECT_EQ(KyIniExists(), withKyIni);
    if (withKyIni) {
      // Compares the whole text, so even a save that only reordered or completed the keys would be
      // noticed.
      EXPECT_EQ(ReadKyIni(), text);
    }
  }
}

TEST_F(ServiceUnitTest, FirstStartWritesACompleteKyIni) {
  {
    // Default parts create no administration server, and the start must succeed without one.
    TKyService service(ServiceParts{});  // this engine's parts: no admin server yet
    ASSERT_TRUE(service.ServiceStart());
    EXPECT_EQ(TheAdminServer, nullptr);
    // Read while the service is still running: on a first start the defaults are on disk at once,
    // not only after a clean stop.
    TMemIniFile disk = DiskIni();
    EXPECT_EQ(disk.ReadString("ServerData", "CacheSize", ""), "256");
    EXPECT_EQ(disk.ReadString("Web Listeners", "Count", ""), "1");
    EXPECT_EQ(disk.ReadString("Web Listeners", "0", ""), "Default");
    EXPECT_EQ(disk.ReadString("Content Web Listeners", "0", ""), "Default");
  }
  // A start on an existing Ky.ini leaves it as it is until the stop.
  FreeIniFiles();
  WriteKyIni("[ServerData]\r\nCustom=1\r\n");
  TKyService service(ServiceParts{});
  ASSERT_TRUE(service.ServiceStart());
  // The keys missing from this file are filled in only in memory for now. The stop then writes
  // them, next to the Custom key that the engine does not know.
  EXPECT_EQ(ReadKyIni(), "[ServerData]\r\nCustom=1\r\n");
  service.ServiceStop();
  TMemIniFile disk = DiskIni();
  EXPECT_EQ(disk.ReadString("ServerData", "Custom", ""), "1");
  EXPECT_EQ(disk.ReadString("Web Listeners", "0", ""), "Default");
}

TEST_F(ServiceUnitTest, UnreadableKyIniFailsTheStart) {
  std::filesystem::create_directory(KyIniPath());
  TKyService service(Parts(true));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(service.ServiceStart());
  // Ends the capture before the next checks, so their own failure messages reach the console
  // again.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error"), std::string::npos) << err;
  // Shutting down after a failed start must be harmless, with no container to close, and must
  // leave the folder in Ky.ini's place alone.
  service.ServiceShutdown();
  EXPECT_TRUE(std::filesystem::is_directory(KyIniPath()));
  EXPECT_EQ(Lines(), std::vector<std::string>{});  // nothing built past the container
}

// Follows systemd's rules for ExecStart. Percent and dollar signs are doubled, since systemd would
// expand them even inside quotes. Quotes are added only when the text has white space, a quote or
// a backslash, and the last two also get a backslash in front: /a"b\c becomes "/a\"b\\c". A path
// such as /srv/100% is thus doubled but not quoted.
TEST(ServiceInstall, QuoteExecArgument) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/usr/local/bin/KyEngine", "/usr/local/bin/KyEngine"},
      {"/srv/ky data", "\"/srv/ky data\""},
      {"/srv/100%", "/srv/100%%"},
      {"/srv/$HOME", "/srv/$$HOME"},
      {"/a\"b\\c", "\"/a\\\"b\\\\c\""},
      {"/tab\there", "\"/tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteExecArgument(c.in), c.out) << c.in;
}

// The unit's lines, for a data folder outside the homes and one inside
// them (which must stay reachable).
TEST(ServiceInstall, UnitText) {
  // ProtectHome=yes would hide /home from the service altogether, so a data folder there needs
  // read-only, with ReadWritePaths opening just that folder for writing. The percent sign is
  // doubled in that line too: ky%1 becomes ky%%1.
  struct Case {
    const char* folder;
    const char* writable;
    const char* home;
  } cases[] = {
      {"/var/lib/ky data", "ReadWritePaths=\"/var/lib/ky data\"", "ProtectHome=yes"},
      {"/home/alice/ky%1", "ReadWritePaths=/home/alice/ky%%1", "ProtectHome=read-only"},
  };
  for (const Case& c : cases) {
    const std::string text = ServiceUnitText("/opt/ky/KyEngine", c.folder);
    // The line breaks at both ends make each entry match a complete line, so a longer value would
    // not pass as the expected one. Entries are searched separately; order is checked only within
    // an entry, such as [Service] directly followed by Type=notify.
    const std::string lines[] = {
        "\n[Unit]\n",
        ("\nDescription=Proxies web traffic to HTTP(S) servers. Works with Ky Proxy Server GUI client for "
         "administration.\n"),
        "\nWants=network-online.target\n",
        "\nAfter=network-online.target\n",
        "\n[Service]\nType=notify\n",
        "\nExecStart=/opt/ky/KyEngine --data-dir " + QuoteExecArgument(c.folder) + "\n",
        "\nRestart=on-failure\n",
        "\nLimitNOFILE=65536\n",
        "\nUser=kyengine\n",
        "\nGroup=kyengine\n",
        "\nAmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_RAW\n",
        "\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_RAW\n",
        "\nNoNewPrivileges=yes\n",
        "\nProtectSystem=strict\n",
        "\n" + std::string(c.writable) + "\n",
        "\n" + std::string(c.home) + "\n",
        "\nPrivateTmp=yes\n",
        "\n[Install]\nWantedBy=multi-user.target\n",
    };
    for (const std::string& line : lines) EXPECT_NE(text.find(line), std::string::npos) << c.folder << ": " << line;
  }
}

// The data folder becomes the service account's, all of it, but never what
// a link in it points at.
TEST_F(ServiceUnitTest, DataFolderIsGivenToTheServiceAccount) {
  // Only root may change a file's owner. It also means that the files created below start out
  // owned by 0, which the final check on the outside file relies on.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
  const std::string outside = folder_ + "outside";
  std::ofstream(outside) << "root's";
  const std::string data = folder_ + "data";
  std::string error;
  ASSERT_TRUE(PrepareDataFolder(data + "/cache", error)) << error;
  std::ofstream(data + "/Ky.ini") << "[AdminServer]\r\n";
  std::ofstream(data + "/cache/index") << "x";
  std::filesystem::create_symlink(outside, data + "/link");
  ASSERT_TRUE(GiveFolderToAccount(data, 65534, 65534, error)) << error;
  for (const char* name : {"", "/Ky.ini", "/cache", "/cache/index", "/link"}) {
    struct stat st {};
    // lstat examines the link itself, whose owner must change, while the stat further down checks
    // that its target still belongs to root.
    ASSERT_EQ(::lstat((data + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, 65534u) << name;
    EXPECT_EQ(st.st_gid, 65534u) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);

  // A folder still missing is made, private.
  ASSERT_TRUE(GiveFolderToAccount(folder_ + "new", 65534, 65534, error)) << error;
  ASSERT_EQ(::stat((folder_ + "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The unit starts the installed engine when there is one; a build tree's
// program only when nothing usable is installed.
TEST_F(ServiceUnitTest, UnitStartsTheInstalledEngineWhenThereIsOne) {
  const std::string running = "/build/bin/KyEngine";
  const std::string installed = folder_ + "KyEngine";
  const std::string notExecutable = folder_ + "KyEngine.plain";
  const std::string aFolder = folder_ + "folder";
  // The modes are set explicitly because the umask would otherwise decide them. 0755 and 0644
  // differ in the execute bits, which is what separates a usable program from a plain file.
  for (const auto& [path, mode] : {std::pair{installed, 0755}, {notExecutable, 0644}}) {
    std::ofstream(path) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  std::filesystem::create_directory(aFolder);
  struct Case {
    std::string installedPath;
    std::string expected;
  } cases[] = {
      {installed, installed},
      {notExecutable, running},
      {aFolder, running},
      {folder_ + "missing/KyEngine", running},
      {"", running},
  };
  for (const Case& c : cases) EXPECT_EQ(ServiceEnginePath(running, c.installedPath), c.expected) << c.installedPath;
}

TEST_F(ServiceUnitTest, DataFolderIsMadePrivateAndLockedOnce) {
  std::string error;
  std::string nested = folder_ + "a/b/data";
  // Creates the missing parents as well. The final folder must end up as 0700, because the
  // settings in it include passwords.
  ASSERT_TRUE(PrepareDataFolder(nested, error)) << error;
  struct stat st{};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(PrepareDataFolder(nested, error));  // existing: fine

  WriteKyIni("x");
  EXPECT_FALSE(PrepareDataFolder(KyIniPath(), error));  // a file, not a folder
  EXPECT_FALSE(PrepareDataFolder(KyIniPath() + "/sub", error));

  // Both locks live in one process and still conflict. A POSIX record lock taken with fcntl would
  // not do that, since it belongs to the process; a change to that kind would make the second call
  // succeed.
  DataFolderLock first, second;
  EXPECT_EQ(first.Acquire(nested, error), DataFolderLock::Result::Locked);
  EXPECT_EQ(second.Acquire(nested, error), DataFolderLock::Result::Busy);
  ASSERT_EQ(::stat((nested + "/KyEngine.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A save killed between writing its temporary file and the rename leaves
// that file behind; the next start removes exactly those of its own ini
// files, nothing else.
TEST_F(ServiceUnitTest, LeftoversOfInterruptedSavesAreRemovedAndNothingElse) {
  // A leftover is named after one of the engine's ini files, "Ky.ini" or "Ky - name.ini", then
  // .tmp and exactly eight lowercase hex digits. The near misses guard each part of that pattern:
  // an empty name between "Ky - " and ".ini", seven or nine digits, capitals, and a foreign base
  // name.
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"Ky.ini.tmp0123abcd", true},
      {"Ky - site - 1.ini.tmpdeadbeef", true},
      {"Ky - cp.ini.tmp00000000", true},
      {"Ky.ini.tmp0123abc", false},    // seven digits
      {"Ky.ini.tmp0123ABCD", false},   // never written in capitals
      {"Ky.ini.tmp0123abcde", false},  // nine
      {"Other.ini.tmp01234567", false},
      {"Ky - .ini.tmp01234567", false},
      {"Ky.ini", false},
      {"index.ini.tmp01234567", false},
  };
  for (const Case& c : cases) std::ofstream(folder_ + c.name) << "[AdminServer]\r\nPassword=x\r\n";
  // Not a regular file in the folder itself: left alone.
  std::filesystem::create_directory(folder_ + "Ky.ini.tmpaaaaaaaa");
  // These entries have names that match or hide a match, so only their type or place protects
  // them. The link's target is one of the files to be kept, so following the link would not leave
  // it dangling.
  std::filesystem::create_directory(folder_ + "sub");
  std::ofstream(folder_ + "sub/Ky.ini.tmpbbbbbbbb") << "x";
  std::filesystem::create_symlink(folder_ + "Other.ini.tmp01234567", folder_ + "Ky.ini.tmpcccccccc");

  std::vector<std::string> removed = RemoveIniSaveLeftovers(folder_);
  // The order in which a folder is listed is unspecified, so the names are sorted before
  // comparing. "Ky - " comes before "Ky." because a space sorts below a full stop.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"Ky - cp.ini.tmp00000000", "Ky - site - 1.ini.tmpdeadbeef",
                                               "Ky.ini.tmp0123abcd"}));
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(folder_ + c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "Ky.ini.tmpaaaaaaaa"));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "sub/Ky.ini.tmpbbbbbbbb"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ + "Ky.ini.tmpcccccccc"));
  // A folder that does not exist gives an empty result instead of an exception.
  EXPECT_TRUE(RemoveIniSaveLeftovers(folder_ + "missing").empty());
}

}  // namespace
}  // namespace ky
