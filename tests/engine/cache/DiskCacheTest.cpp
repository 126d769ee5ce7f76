// The disk tier: its files and modes, a restart that serves what was
// stored, what loading drops and deletes (and when), a changed folder, the
// descriptors its objects hold, the writer's bounded queue, an index the
// disk cannot take, and an engine killed while it writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "CacheTestSupport.h"
#include "engine/cache/DiskCacheFiles.h"
#include "engine/cache/DiskCacheWriter.h"
#include "engine/cache/ProxyCache.h"

namespace ky {
namespace {

using test::BodyOf;
using test::ReadAll;
using test::StoreBody;

constexpr uint64_t kMiB = 1048576;

void Configure(ProxyCache& cache, const std::string& folder) {
  cache.SetSizeLimits(64 * kMiB, 64 * kMiB);
  cache.SetMaxObjectSizes(8 * kMiB, 8 * kMiB);
  cache.SetDiskFolder(folder);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

int OpenDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator())) - 1;  // the listing's own
}

class DiskCacheTest : public test::CacheFolderTest {};

TEST_F(DiskCacheTest, StoredObjectIsServedAfterARestartWithItsFilesPrivate) {
  const std::string key = "<RProxy:site>host:80/doc.html";
  const std::string body = BodyOf(key, 300000);
  {
    ProxyCache cache;
    Configure(cache, folder_);
    ASSERT_TRUE(StoreBody(cache, CacheTier::Disk, key, body, false, 10000, Now() + 1.0));
  }
  const std::string name = CacheFileName(key);
  EXPECT_EQ(name.size(), 40u);
  EXPECT_EQ(FolderNames(folder_), (std::set<std::string>{"index.ini", name + ".kycache", name + ".ini"}));
  EXPECT_EQ(Mode(folder_), 0700);
  for (const std::string& file : {std::string("index.ini"), name + ".kycache", name + ".ini"}) {
    EXPECT_EQ(Mode(folder_ + "/" + file), 0600) << file;
  }
  EXPECT_EQ(ParseIndex(*ReadCacheFile(folder_ + "/index.ini")), std::vector<std::string>{key});

  ProxyCache restarted;
  Configure(restarted, folder_);
  EXPECT_EQ(restarted.GetDiskUsed(), body.size());
  CacheLookupResult hit = restarted.Lookup(key, "html", false);
  EXPECT_EQ(hit.ram.state, kCacheNotHeld);
  ASSERT_EQ(hit.disk.state, kCacheFresh);
  EXPECT_EQ(hit.disk.reader.GetResponseInfo().header, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n");
  EXPECT_EQ(hit.disk.reader.GetModifiedTime(), 45000.5);
  EXPECT_TRUE(ReadAll(hit.disk.reader) == body);

  // Removed before the next stop: no files, no index entry.
  restarted.Remove(key);
  restarted.FlushDisk();
  EXPECT_EQ(FolderNames(folder_), std::set<std::string>{"index.ini"});
  EXPECT_TRUE(ParseIndex(*ReadCacheFile(folder_ + "/index.ini")).empty());
}

TEST_F(DiskCacheTest, LoadingDropsBrokenObjectsAndDeletesOnlyOurOwnUnlistedFiles) {
  std::vector<std::string> keys;
  {
    ProxyCache cache;
    Configure(cache, folder_);
    for (int i = 0; i < 5; ++i) {
      keys.push_back("/k" + std::to_string(i));
      ASSERT_TRUE(StoreBody(cache, CacheTier::Disk, keys.back(), BodyOf(keys.back(), 1000)));
    }
  }
  auto path = [&](int i, const char* extension) { return folder_ + "/" + CacheFileName(keys[i]) + extension; };
  // 0 stays; 1 has a time that is no number; 2 lost its attributes; 3 has
  // a cut body; 4 a range past its size.
  std::string attributes = *ReadCacheFile(path(1, ".ini"));
  attributes.replace(attributes.find("WriteTime=") + 10, 1, "x");
  WriteText(path(1, ".ini"), attributes);
  std::filesystem::remove(path(2, ".ini"));
  std::filesystem::resize_file(path(3, ".kycache"), 999);
  attributes = *ReadCacheFile(path(4, ".ini"));
  attributes.replace(attributes.find("Range-0=0-999"), 13, "Range-0=0-1000");
  WriteText(path(4, ".ini"), attributes);
  // What is not ours, or not a file of this folder, stays.
  const std::string orphan = std::string(40, 'a') + ".kycache";
  const std::string upper = std::string(40, 'A') + ".ini";
  WriteText(folder_ + "/" + orphan, "left by a crash");
  WriteText(folder_ + "/index.ini.tmp0badf00d", "half an index");
  WriteText(folder_ + "/notes.txt", "mine");
  WriteText(folder_ + "/" + upper, "mine too");
  std::filesystem::create_directory(folder_ + "/sub");
  WriteText(folder_ + "/sub/" + orphan, "not looked into");
  WriteText(root_ + "/target.ini", "outside");
  std::filesystem::create_symlink(root_ + "/target.ini", folder_ + "/" + std::string(40, 'b') + ".ini");

  ProxyCache cache;
  Configure(cache, folder_);
  EXPECT_EQ(cache.GetDiskUsed(), 1000u);
  EXPECT_NE(cache.Lookup(keys[0], "", true).disk.state, kCacheNotHeld);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(cache.Lookup(keys[i], "", true).disk.state, kCacheNotHeld) << i;
  cache.FlushDisk();
  const std::string kept = CacheFileName(keys[0]);
  EXPECT_EQ(FolderNames(folder_), (std::set<std::string>{"index.ini", kept + ".kycache", kept + ".ini", "notes.txt",
                                                         upper, "sub", std::string(40, 'b') + ".ini"}));
  EXPECT_EQ(*ReadCacheFile(folder_ + "/sub/" + orphan), "not looked into");
  EXPECT_EQ(*ReadCacheFile(root_ + "/target.ini"), "outside");
  EXPECT_EQ(ParseIndex(*ReadCacheFile(folder_ + "/index.ini")), std::vector<std::string>{keys[0]});
}

// Leftovers are deleted only once their removal is let go (the engine
// holds it until its listeners are open), a batch at a time; until they
// are gone the disk tier stores nothing new, the memory tier as ever.
TEST_F(DiskCacheTest, LeftoversWaitUntilTheirRemovalIsLetGoAndNothingIsStoredMeanwhile) {
  ASSERT_TRUE(EnsureCacheFolder(folder_));
  std::set<std::string> leftovers;
  for (int i = 0; i < 300; ++i) leftovers.insert(CacheFileName("/left/" + std::to_string(i)) + ".kycache");
  for (const std::string& name : leftovers) WriteText(folder_ + "/" + name, "half a body");
  WriteText(folder_ + "/notes.txt", "mine");

  ProxyCache cache;
  cache.HoldLeftoverRemoval(true);
  Configure(cache, folder_);
  cache.FlushDisk();
  EXPECT_EQ(FolderNames(folder_).size(), leftovers.size() + 1);
  EXPECT_FALSE(StoreBody(cache, CacheTier::Disk, "/new", "new"));
  EXPECT_TRUE(StoreBody(cache, CacheTier::RAM, "/new", "new"));

  cache.HoldLeftoverRemoval(false);
  cache.FlushDisk();
  EXPECT_EQ(FolderNames(folder_), std::set<std::string>{"notes.txt"});
  EXPECT_TRUE(StoreBody(cache, CacheTier::Disk, "/new", "new"));
}

// A body file is open only while a reader or a fill holds it: stored
// objects hold no descriptor, the readers of one object share one, and a
// reader keeps reading the bytes of an object removed meanwhile.
TEST_F(DiskCacheTest, BodyFilesAreOpenOnlyWhileReadOrWritten) {
  ProxyCache cache;
  Configure(cache, folder_);
  cache.FlushDisk();
  const int idle = OpenDescriptors();
  for (int i = 0; i < 100; ++i) {
    const std::string key = "/many/" + std::to_string(i);
    ASSERT_TRUE(StoreBody(cache, CacheTier::Disk, key, BodyOf(key, 1000)));
  }
  cache.FlushDisk();
  EXPECT_EQ(OpenDescriptors(), idle);

  CacheLookupResult first = cache.Lookup("/many/7", "", false);
  CacheLookupResult second = cache.Lookup("/many/7", "", false);
  ASSERT_EQ(first.disk.state, kCacheFresh);
  ASSERT_EQ(second.disk.state, kCacheFresh);
  EXPECT_EQ(OpenDescriptors(), idle + 1);
  cache.Remove("/many/7");
  EXPECT_TRUE(ReadAll(first.disk.reader) == BodyOf("/many/7", 1000));
  first.disk.reader.Release();
  EXPECT_EQ(OpenDescriptors(), idle + 1);
  second.disk.reader.Release();
  EXPECT_EQ(OpenDescriptors(), idle);

  CacheStoreResult begun = cache.BeginStore(CacheTier::Disk, "/filled", CacheReader(), {Now() + 1.0, 45000.5, 3});
  ASSERT_EQ(begun.state, kCacheFill);
  EXPECT_EQ(OpenDescriptors(), idle + 1);
  ASSERT_TRUE(begun.fill.Write("abc"));
  ASSERT_TRUE(begun.fill.Commit());
  cache.FlushDisk();
  EXPECT_EQ(OpenDescriptors(), idle);
  EXPECT_EQ(cache.Lookup("/filled", "", false).disk.state, kCacheFresh);
}

TEST_F(DiskCacheTest, ChangedFolderClosesTheTierThereAndOpensTheNewOne) {
  const std::string second = root_ + "/second";
  ProxyCache cache;
  Configure(cache, folder_);
  ASSERT_TRUE(StoreBody(cache, CacheTier::Disk, "/first", "one"));
  cache.SetDiskFolder(second);
  EXPECT_EQ(cache.Lookup("/first", "", false).disk.state, kCacheNotHeld);
  EXPECT_EQ(cache.GetDiskUsed(), 0u);
  ASSERT_TRUE(StoreBody(cache, CacheTier::Disk, "/second", "two"));
  // The first folder kept its index and files.
  EXPECT_EQ(ParseIndex(*ReadCacheFile(folder_ + "/index.ini")), std::vector<std::string>{"/first"});
  cache.SetDiskFolder(folder_);
  CacheLookupResult back = cache.Lookup("/first", "", true);
  ASSERT_NE(back.disk.state, kCacheNotHeld);
  EXPECT_EQ(ReadAll(back.disk.reader), "one");
  EXPECT_EQ(cache.Lookup("/second", "", true).disk.state, kCacheNotHeld);
  EXPECT_EQ(ParseIndex(*ReadCacheFile(second + "/index.ini")), std::vector<std::string>{"/second"});
}

TEST_F(DiskCacheTest, DiskLimitsHoldAndAFolderThatDoesNotExistIsNotMade) {
  ProxyCache cache;
  cache.SetSizeLimits(kMiB, 3000);
  cache.SetMaxObjectSizes(kMiB, 2000);
  cache.SetDiskFolder(folder_);
  EXPECT_FALSE(std::filesystem::exists(folder_));
  ASSERT_TRUE(StoreBody(cache, CacheTier::Disk, "/a", std::string(1500, 'a')));
  // No free room: the oldest goes, its files with it.
  ASSERT_TRUE(StoreBody(cache, CacheTier::Disk, "/b", std::string(1600, 'b')));
  EXPECT_FALSE(StoreBody(cache, CacheTier::Disk, "/c", std::string(2100, 'c'), false));  // past the largest
  EXPECT_EQ(cache.GetDiskUsed(), 1600u);
  cache.FlushDisk();
  EXPECT_EQ(ParseIndex(*ReadCacheFile(folder_ + "/index.ini")), std::vector<std::string>{"/b"});
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + CacheFileName("/a") + ".kycache"));
  cache.SetSizeLimits(kMiB, 0);
  EXPECT_EQ(cache.GetDiskUsed(), 0u);
  cache.FlushDisk();
  EXPECT_EQ(FolderNames(folder_), std::set<std::string>{"index.ini"});
  EXPECT_TRUE(ParseIndex(*ReadCacheFile(folder_ + "/index.ini")).empty());
}

// Run alone by CrashedWriterLeavesEveryListedObjectWholeOrDropped: stores
// and removes bounded objects in the folder named by the environment until
// it is killed. Skipped in a normal run.
// An index the disk cannot take (it is full) is not given up: a flush does
// not wait for it for ever, the write is tried again a period later, and
// once it went through nothing more is written until the index changes.
TEST(DiskCacheWriter, AnIndexThatCannotBeWrittenIsTriedAgain) {
  std::atomic<int> failed{0}, written{0};
  std::atomic<bool> full{true};
  DiskCacheWriter writer([&] {
    if (full.load()) {
      ++failed;
      return false;
    }
    ++written;
    return true;
  });
  writer.SetIndexPeriod(50);
  writer.MarkIndexChanged();
  writer.Flush();
  EXPECT_GE(failed.load(), 1);
  EXPECT_EQ(written.load(), 0);
  full = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (written.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(written.load(), 1);
  writer.Flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(written.load(), 1);
}

// A flush asked for while a save runs is not lost in it: the index that
// changed meanwhile is written at once, not a period later (60 s here).
TEST(DiskCacheWriter, AFlushAskedDuringASaveIsAnsweredAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  bool saving = false, release = false;
  int saves = 0;
  DiskCacheWriter writer([&] {
    std::unique_lock lock(mutex);
    ++saves;
    saving = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release || saves > 1; });
    return true;
  });
  writer.MarkIndexChanged();
  std::thread first([&] { writer.Flush(); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return saving; }));
  }
  // A commit lands while the first save runs, then a flush asks for it.
  writer.QueueJob([&] { writer.MarkIndexChanged(); });
  std::thread second([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  });
  const auto start = std::chrono::steady_clock::now();
  writer.Flush();
  const auto waited = std::chrono::steady_clock::now() - start;
  second.join();
  first.join();
  EXPECT_LT(waited, std::chrono::seconds(10));
  std::lock_guard lock(mutex);
  EXPECT_EQ(saves, 2);
}

// The writer takes kMaxQueuedCommits commits that wait for their turn and
// refuses the next ones, without queuing them; once it caught up it takes
// commits again, and every commit it took is done.
TEST(DiskCacheWriter, ItsQueueOfCommitsIsBounded) {
  DiskCacheWriter writer([] { return true; });
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false, release = false;
  writer.QueueJob([&] {
    std::unique_lock lock(mutex);
    busy = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return busy; }));
  }
  // Objects without files: each commit is done, with nothing written.
  auto object = std::make_shared<CacheObject>(CacheTier::Disk, "/k", "/nonexistent/k", 0, 0);
  object->DeleteFiles();
  std::atomic<size_t> done{0};
  for (size_t i = 0; i < DiskCacheWriter::kMaxQueuedCommits; ++i) {
    EXPECT_TRUE(writer.HasRoomForCommit());
    EXPECT_TRUE(writer.QueueCommit(object, [&](bool) { ++done; }));
  }
  EXPECT_FALSE(writer.HasRoomForCommit());
  EXPECT_FALSE(writer.QueueCommit(object, [&](bool) { ++done; }));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  writer.Flush();
  EXPECT_EQ(done.load(), DiskCacheWriter::kMaxQueuedCommits);
  EXPECT_TRUE(writer.HasRoomForCommit());
  EXPECT_TRUE(writer.QueueCommit(object, [&](bool) { ++done; }));
  writer.Flush();
  EXPECT_EQ(done.load(), DiskCacheWriter::kMaxQueuedCommits + 1);
}

TEST(DiskCacheCrashDriver, StoreUntilKilled) {
  const char* folder = std::getenv("KY_CACHE_CRASH_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only run as the crash test's driver";
  ProxyCache cache;
  cache.SetIndexPeriod(5);
  // Room for most of the objects: the stores mostly write, and evict
  // now and then.
  cache.SetSizeLimits(64 * kMiB, 8 * kMiB);
  cache.SetMaxObjectSizes(kMiB, 256 * 1024);
  cache.SetDiskFolder(folder);
  std::printf("ready\n");
  std::fflush(stdout);
  std::mt19937 random(static_cast<unsigned>(::getpid()));
  for (;;) {
    const std::string key = "/object/" + std::to_string(random() % 60);
    if (random() % 5 == 0) {
      cache.Remove(key);
      continue;
    }
    const std::string body = BodyOf(key, 1 + random() % (200 * 1024));
    StoreBody(cache, CacheTier::Disk, key, body, random() % 2 == 0, 1 + random() % 40000);
  }
}

TEST_F(DiskCacheTest, CrashedWriterLeavesEveryListedObjectWholeOrDropped) {
  const std::string foreign = folder_ + "/notes.txt";
  ASSERT_TRUE(EnsureCacheFolder(folder_));
  WriteText(foreign, "mine");
  std::mt19937 random(20261214);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  for (int round = 0; round < 20; ++round) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::setenv("KY_CACHE_CRASH_FOLDER", folder_.c_str(), 1);
      ::execl(self.c_str(), self.c_str(), "--gtest_filter=DiskCacheCrashDriver.StoreUntilKilled", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buffer[256];
    while (said.find("ready\n") == std::string::npos) {
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      said.append(buffer, static_cast<size_t>(got));
    }
    ASSERT_NE(said.find("ready\n"), std::string::npos) << "the driver did not start: " << said;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 250));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round;
  }
  // What the last run left, before any start cleans up.
  const std::vector<std::string> listed = ParseIndex(ReadCacheFile(folder_ + "/index.ini").value_or(""));
  ProxyCache cache;
  cache.SetSizeLimits(64 * kMiB, 64 * kMiB);
  cache.SetMaxObjectSizes(kMiB, kMiB);
  cache.SetDiskFolder(folder_);
  std::set<std::string> expected{"index.ini", "notes.txt"};
  int served = 0;
  for (const std::string& key : listed) {
    CacheLookupResult found = cache.Lookup(key, "", true);
    if (found.disk.state == kCacheNotHeld) continue;
    ASSERT_TRUE(found.disk.reader.IsComplete()) << key;
    const uint64_t size = found.disk.reader.GetSize();
    EXPECT_TRUE(ReadAll(found.disk.reader) == BodyOf(key, size)) << key;
    expected.insert(CacheFileName(key) + ".kycache");
    expected.insert(CacheFileName(key) + ".ini");
    ++served;
  }
  EXPECT_GT(served, 0);
  cache.FlushDisk();
  EXPECT_EQ(FolderNames(folder_), expected);
  EXPECT_EQ(*ReadCacheFile(foreign), "mine");
}

}  // namespace
}  // namespace ky
