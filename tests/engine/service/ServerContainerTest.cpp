/*
 * Drives serverContainer against a Ky.ini on disk and checks what it loads, saves, opens, closes
 * and posts. A typical test writes the file, constructs a container, queries or changes it, calls
 * SaveSettings and reads the result back through DiskIni. Ini objects are cached, so FreeIniFiles
 * has to run before a second container can pick up new text or prove that a value came from disk.
 * Where the handling of sites and instances matters, FakeParts supplies fakes that write to a
 * shared EventLog, whose lines are compared in order. Reports and the real timer arrive only while
 * the test runs the service loop.
 */
#include "engine/service/ServerContainer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include "tests/engine/service/FakeListeners.h"
#include "common/RecordTexts.h"
#include "engine/filters/CountryLookup.h"

namespace ky {
namespace {

using test::EventLog;
using test::FakeInstance;
using test::FakeParts;
using test::FakeSite;
using test::TickListener;

using ServerContainerTest = test::DataFolderTest;

std::vector<std::string> ItemsOf(const TStringList& list) { return list.Items(); }

// A missing Count and a Count of 0 are different states: the first yields one "Default", the
// second an empty list. Each list decides for itself, so a file with only [Web Listeners] still
// gets the "Default" instance. Keys are read from 0 upwards and Names() returns them reversed:
// 0=Alpha, 1=beta site, 2=Gamma comes back as Gamma, beta site, Alpha. In the row without key 1
// the names read are Alpha, "0", ALPHA; the last is refused, leaving "0", Alpha. A negative Count
// lists nothing.
TEST_F(ServerContainerTest, ListenerListsFromKyIni) {
  struct Case {
    const char* ini;
    std::vector<std::string> sitesNewestFirst;
    std::vector<std::string> instancesNewestFirst;
  } cases[] = {
      {"", {"Default"}, {"Default"}},  // never saved: one "Default" each
      {"[Web Listeners]\r\nCount=0\r\n[Content Web Listeners]\r\nCount=0\r\n", {}, {}},
      {"[Web Listeners]\r\nCount=3\r\n0=Alpha\r\n1=beta site\r\n2=Gamma\r\n", {"Gamma", "beta site", "Alpha"}, {"Default"}},
      // a missing name key reads as "0"; a name that differs only in case is refused
      {"[Web Listeners]\r\nCount=3\r\n0=Alpha\r\n2=ALPHA\r\n", {"0", "Alpha"}, {"Default"}},
      // names that cannot be part of a file name are refused
      {"[Web Listeners]\r\nCount=3\r\n0=a/b\r\n1=..\r\n2=ok\r\n[Content Web Listeners]\r\nCount=1\r\n0=Proxy\r\n",
       {"ok"},
       {"Proxy"}},
      {"[Web Listeners]\r\nCount=-5\r\n", {}, {"Default"}},
  };
  for (const auto& c : cases) {
    // Drops the ini object cached by the previous case. Without this the new container would be
    // handed the old keys, whatever WriteKyIni puts on disk.
    FreeIniFiles();
    WriteKyIni(c.ini);
    serverContainer container;
    EXPECT_EQ(ItemsOf(container.Listeners().Sites().Names()), c.sitesNewestFirst) << c.ini;
    EXPECT_EQ(ItemsOf(container.Listeners().ContentProxies().Names()), c.instancesNewestFirst) << c.ini;
    // Without site and instance classes the names are kept but there is no object.
    for (const auto& name : c.sitesNewestFirst) EXPECT_EQ(container.Listeners().Sites().Find(name), nullptr);
  }
}

// A load followed by a save must not lose or reformat a setting, including keys in the shared
// sections that belong to other parts of the engine.
TEST_F(ServerContainerTest, SaveKeepsEveryKeyAndListsNamesInOrder) {
  // The file holds the password only in scrambled form, so the input has to be scrambled too. The
  // same bytes are expected back after the save, while GetProxyChain must return the plain text.
  const std::string scrambled = ScrambleText("pa ss=word");
  WriteKyIni(
      "[ServerData]\r\n"
      "WebServerPort=8080\r\n"  // the "Default" site's own key in the same section
      "CacheSize=64\r\nDiskCacheSize=8192\r\nDiskCacheFolder=/srv/cache\r\nCacheMaxFileSize=2\r\n"
      "DiskCacheMaxFileSize=100\r\nVerifyFrequencyOverride=1\r\nVerifyFrequencyStandard=0\r\n"
      "VerifyFrequencyTypes=\"gif png*30\",js*5\r\n"
      "IPGetterURLList=http://a.example/ip,http://b.example/ip\r\nIPGetterURLTime=45000.25\r\n"
      "UseProxyChain=1\r\nProxyIP=10.0.0.1\r\nProxyPort=3128\r\nProxyUsername=chain user\r\n"
      "ProxyPassword=" +
      scrambled +
      "\r\n"
      "[Web Listeners]\r\nCount=2\r\n0=Second\r\n1=First\r\n"
      "[Content Web Listeners]\r\nCount=0\r\n"
      "[DynamicDNS]\r\nCount=1\r\n"
      "[AdminServer]\r\nPort=9000\r\n");
  {
    serverContainer container;
    uint64_t memory = 0, disk = 0;
    // Ky.ini holds sizes in MiB and the getters return bytes: CacheSize=64 must come out as 64 *
    // kMiB. Each getter fills memory first and disk second, and the four different numbers would
    // expose a swap.
    container.GetCacheSizes(memory, disk);
    EXPECT_EQ(memory, 64 * serverContainer::kMiB);
    EXPECT_EQ(disk, 8192 * serverContainer::kMiB);
    container.GetMaxObjectSizes(memory, disk);
    EXPECT_EQ(memory, 2 * serverContainer::kMiB);
    EXPECT_EQ(disk, 100 * serverContainer::kMiB);
    bool use = false;
    std::string address, port, user, password;
    container.GetProxyChain(use, address, port, user, password);
    EXPECT_TRUE(use);
    EXPECT_EQ(password, "pa ss=word");
    EXPECT_EQ(container.GetIPGetterURLList().Count(), 2);
    container.SaveSettings();
  }
  // Read only after the container's scope has closed, and from the file instead of the cached
  // object, so values that were merely in memory would not pass.
  TMemIniFile disk = DiskIni();
  const std::pair<const char*, std::string> expected[] = {
      {"WebServerPort", "8080"},
      {"CacheSize", "64"},
      {"DiskCacheSize", "8192"},
      {"DiskCacheFolder", "/srv/cache"},
      {"CacheMaxFileSize", "2"},
      {"DiskCacheMaxFileSize", "100"},
      {"VerifyFrequencyOverride", "1"},
      {"VerifyFrequencyStandard", "0"},
      {"VerifyFrequencyTypes", "\"gif png*30\",js*5"},
      {"IPGetterURLList", "http://a.example/ip,http://b.example/ip"},
      {"IPGetterURLTime", "45000.25"},
      {"UseProxyChain", "1"},
      {"ProxyIP", "10.0.0.1"},
      {"ProxyPort", "3128"},
      {"ProxyUsername", "chain user"},
      {"ProxyPassword", scrambled},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(disk.ReadString("ServerData", key, "<none>"), value) << key;
  EXPECT_EQ(disk.ReadString("Web Listeners", "Count", ""), "2");
  // The file keeps the loading order although Names() lists the newest first. Saving in the order
  // of Names() would reverse the listeners at every restart.
  EXPECT_EQ(disk.ReadString("Web Listeners", "0", ""), "Second");
  EXPECT_EQ(disk.ReadString("Web Listeners", "1", ""), "First");
  EXPECT_EQ(disk.ReadString("Content Web Listeners", "Count", ""), "0");
  // Nothing in this test sets these two sections through the container, so they show that a save
  // leaves the keys it does not manage as they were.
  EXPECT_EQ(disk.ReadString("DynamicDNS", "Count", ""), "1");
  EXPECT_EQ(disk.ReadString("AdminServer", "Port", ""), "9000");
}

// Covers the three ways to reach a default: text that is no number (CacheSize=lots), a negative
// number (DiskCacheMaxFileSize=-3) and a key that is absent. All three give the built-in value,
// not 0.
TEST_F(ServerContainerTest, DefaultsAndTheStandardFrequencyTableSurviveTheFirstSave) {
  WriteKyIni("[ServerData]\r\nCacheSize=lots\r\nDiskCacheMaxFileSize=-3\r\n");
  std::string firstTable;
  {
    serverContainer container;
    uint64_t memory = 0, disk = 0;
    container.GetCacheSizes(memory, disk);
    EXPECT_EQ(memory, 256 * serverContainer::kMiB);  // no number: the default
    EXPECT_EQ(disk, 4096 * serverContainer::kMiB);   // missing
    container.GetMaxObjectSizes(memory, disk);
    EXPECT_EQ(memory, 32 * serverContainer::kMiB);
    EXPECT_EQ(disk, 4096 * serverContainer::kMiB);
    EXPECT_EQ(container.GetDiskCacheFolder(), folder_ + "cache");
    firstTable = container.GetFrequencyTypesText();
    // Each group is a list of types separated by spaces, then * and its number. Groups are
    // separated by commas, and one that contains spaces is quoted as a whole, which lets the text
    // survive as a single ini value.
    EXPECT_EQ(firstTable,
              "\"folder htm html css js php php3 php4 pl rb asp aspx py cfm cfc jsp*60\","
              "\"gif jpg png bmp mp2 mp3 aiff wmv wma avi flv swf class txt*3600\"");
    container.SaveSettings();
  }
  EXPECT_EQ(DiskIni().ReadString("ServerData", "VerifyFrequencyStandard", ""), "0");
  // Forces the second container to read the file that was just saved. With VerifyFrequencyStandard
  // now stored as 0, it must still report exactly the same table.
  FreeIniFiles();
  serverContainer reloaded;
  EXPECT_EQ(reloaded.GetFrequencyTypesText(), firstTable);
}

// The engine opens the country database Ky.ini names when it loads, before
// any site, and writes the setting back.
TEST_F(ServerContainerTest, CountryDatabaseSettingOpensTheLookupAndRoundTrips) {
  const std::string missing = folder_ + "no such.dat";
  WriteKyIni("[ServerData]\r\nCountry Database=" + missing + "\r\n");
  {
    serverContainer container;
    // A path that cannot be opened is no error for the container: the setting is kept as written,
    // the lookup stays closed and each address asked for yields "-". Saving must keep the path
    // too, so a database that is missing for a while does not cost the user the setting.
    EXPECT_EQ(container.GetCountryDatabase(), missing);
    EXPECT_FALSE(GetCountryLookup()->IsOpen());
    EXPECT_EQ(LookUpCountry("8.8.8.8"), "-");
    container.SaveSettings();
  }
  EXPECT_EQ(DiskIni().ReadString("ServerData", "Country Database", ""), missing);

  // Absent: the system's database, written out by the first save.
  FreeIniFiles();
  WriteKyIni("[ServerData]\r\nCacheSize=64\r\n");
  {
    serverContainer container;
    EXPECT_EQ(container.GetCountryDatabase(), kDefaultCountryDatabase);
    container.SaveSettings();
    // Whether the system database is installed depends on the machine, so the lookup itself is
    // checked only where the file can be read. The setting is checked either way.
    if (::access(std::string(kDefaultCountryDatabase).c_str(), R_OK) == 0) {
      EXPECT_TRUE(GetCountryLookup()->IsOpen());
      EXPECT_EQ(LookUpCountry("8.8.8.8"), "United States");
    }
  }
  EXPECT_EQ(DiskIni().ReadString("ServerData", "Country Database", ""), kDefaultCountryDatabase);
  // The lookup is reached without a container and so outlives the ones above. Pointing it at the
  // missing path again keeps the system database from influencing tests that run later in this
  // process.
  OpenCountryLookup(missing);
}

TEST_F(ServerContainerTest, ProxyPasswordIsComplementedInTheFile) {
  {
    serverContainer container;
    ASSERT_TRUE(container.SetProxyChain(true, "192.0.2.7", "8000", "u", "s3cret"));
    container.SaveSettings();
  }
  std::string stored = DiskIni().ReadString("ServerData", "ProxyPassword", "");
  // Has to be an ASSERT, since the loop below indexes stored by the length of the plain text and
  // would run past the end of a shorter value.
  ASSERT_EQ(stored.size(), 6u);
  const std::string plain = "s3cret";
  // Every byte is stored as its complement: 's' is 0x73 and becomes 0x8C. The casts matter where
  // char is signed, because 0x8C would otherwise promote to -116 and never equal 140.
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(static_cast<unsigned char>(stored[i]), 0xFF ^ static_cast<unsigned char>(plain[i]));
  EXPECT_EQ(ReadKyIni().find("s3cret"), std::string::npos);
  FreeIniFiles();
  serverContainer reloaded;
  bool use = false;
  std::string address, port, user, password;
  reloaded.GetProxyChain(use, address, port, user, password);
  EXPECT_EQ(password, "s3cret");
}

// A line break or NUL in a field would end the value early or start a new key, such as x=1, in the
// saved file. The password is judged by its stored form: 0xFF ^ 0xF2 is 0x0D, a CR, so a byte that
// looks harmless in plain text is refused as well.
TEST_F(ServerContainerTest, ProxyChainRefusesWhatKyIniCannotHold) {
  serverContainer container;
  ASSERT_TRUE(container.SetProxyChain(true, "h", "1", "u", "ok"));
  const std::string bad[][4] = {
      {"h\r\nx=1", "1", "u", "p"},
      {"h", "1\n", "u", "p"},
      {"h", "1", std::string("u\0", 2), "p"},
      {"h", "1", "u", "\xF2"},  // complements to CR
      {"h", "1", "u", "\xF5"},  // to LF
      {"h", "1", "u", "\xFF"},  // to NUL
  };
  // Passes false for the first argument on purpose. A refused call must change nothing at all, so
  // the flag is still true below and the password still "ok", not a mix of old and new values.
  for (const auto& b : bad) EXPECT_FALSE(container.SetProxyChain(false, b[0], b[1], b[2], b[3]));
  bool use = false;
  std::string address, port, user, password;
  container.GetProxyChain(use, address, port, user, password);
  EXPECT_TRUE(use);
  EXPECT_EQ(password, "ok");
  container.SaveSettings();  // still writable
}

// With the chain off, the client's own proxy address and port stay as they are. With it on, both
// are replaced, and a port text that is no number, or is empty, becomes "8080" instead of being
// passed on.
TEST_F(ServerContainerTest, ApplyProxySettings) {
  struct Case {
    bool use;
    const char* port;
    const char* wantProxy;
    const char* wantPort;
  } cases[] = {
      {false, "3128", "untouched", "untouched"},
      {true, "3128", "10.1.1.1", "3128"},
      {true, "no port", "10.1.1.1", "8080"},
      {true, "", "10.1.1.1", "8080"},
  };
  serverContainer container;
  for (const auto& c : cases) {
    ASSERT_TRUE(container.SetProxyChain(c.use, "10.1.1.1", c.port, "user", "pass"));
    // Starts with recognisable values, so a field left alone can be told from one set to an empty
    // string.
    ProxyClientSettings client{"untouched", "untouched", "x", "y"};
    container.ApplyProxySettings(client);
    EXPECT_EQ(client.Proxy, c.wantProxy);
    EXPECT_EQ(client.ProxyPort, c.wantPort);
    // The credentials are set whether the chain is on or not.
    EXPECT_EQ(client.ProxyUsername, "user");
    EXPECT_EQ(client.ProxyPassword, "pass");
  }
}

TEST_F(ServerContainerTest, AddFindRemoveAndStartOrder) {
  WriteKyIni("[Web Listeners]\r\nCount=2\r\n0=One\r\n1=Two\r\n[Content Web Listeners]\r\nCount=1\r\n0=Cp\r\n");
  // Declared before the container so that it is destroyed after it: the fakes still write to the
  // log while the container deletes them.
  EventLog log;
  std::vector<FakeSite*> sites;
  std::vector<FakeInstance*> instances;
  // The two vectors collect plain pointers in order of creation, while the objects belong to the
  // container. An entry is valid only as long as its site is listed: after "TWO" is removed below,
  // sites[1] must not be used.
  serverContainer container(FakeParts(&log, &sites, &instances));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"One:create", "Two:create", "Cp:create"}));  // nothing opened yet

  EXPECT_FALSE(container.AddReverseProxy("ONE", true));  // case-insensitive duplicate
  EXPECT_FALSE(container.AddReverseProxy("a/b", true));
  EXPECT_TRUE(container.AddReverseProxy("Late", true));  // opened at once, not queued
  // Lookup ignores case, and the newest fake is the last in the vector, so "late" has to lead to
  // the very object that AddReverseProxy had created.
  EXPECT_EQ(container.Listeners().Find<FakeSite>("late").get(), sites.back());
  EXPECT_EQ(container.Listeners().Find<FakeSite>("nobody"), nullptr);
  EXPECT_EQ(ItemsOf(container.Listeners().Sites().Names()), (std::vector<std::string>{"Late", "Two", "One"}));
  // What their connections and reports reach: the container's own cache and
  // handle, for the names Ky.ini lists and for one added later.
  ASSERT_EQ(sites.size(), 3u);
  ASSERT_EQ(instances.size(), 1u);
  ASSERT_NE(container.GetHandle(), 0u);
  for (const ListenerServices& services : {sites[0]->services, sites[2]->services, instances[0]->services}) {
    EXPECT_EQ(services.cache, &container.GetCache());
    EXPECT_EQ(services.reportHandle, container.GetHandle());
  }

  container.RemoveReverseProxy("TWO");  // closed and deleted; no longer queued
  container.RemoveReverseProxy("nobody");
  // Discards the lines written by creation, by opening Late and by removing Two, leaving only what
  // StartAll does.
  log.lines.clear();
  container.StartAll();
  // (a dynamic-DNS update follows when this machine has a public address)
  std::erase_if(log.lines, [](const std::string& line) { return line.rfind("dyndns:", 0) == 0; });
  // StartAll opens just the listeners still queued since loading. Late is absent because it was
  // opened when added; opening it again here would be a second open of a running site.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"One:open", "Cp:open"}));
  EXPECT_TRUE(container.TimerEnabled());

  log.lines.clear();
  container.StopAll();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"One:close", "Late:close", "Cp:close"}));
  // StopAll saves without a separate SaveSettings call. Numbering is closed up on the way: Two
  // held index 1 and is gone, so Late is written as 1 and Count stays 2.
  TMemIniFile disk = DiskIni();
  EXPECT_EQ(disk.ReadString("Web Listeners", "Count", ""), "2");
  EXPECT_EQ(disk.ReadString("Web Listeners", "0", ""), "One");
  EXPECT_EQ(disk.ReadString("Web Listeners", "1", ""), "Late");
}

// Decides by the request's name whether a change has to be stored. A name containing GET normally
// means no save, SET_LOGGING_ENABLED is exempt although it holds no GET, and the GET_SERVER_LIST
// row is saved all the same. When a save is due, only the named site or instance is written,
// matched without regard to case, followed by dynamic DNS and Ky.ini. Blog never appears, and an
// unlisted name such as "Other" still saves the shared parts.
TEST_F(ServerContainerTest, SaveAfterChange) {
  struct Case {
    const char* server;
    const char* request;
    std::vector<std::string> saves;
    bool kyIniWritten;
  } cases[] = {
      {"Shop", "GET_RPROXY_LOG_TEXT", {}, false},
      {"Shop", "SET_LOGGING_ENABLED", {}, false},
      {"Shop", "TARGET_GETTER", {}, false},  // "GET" anywhere
      {"notFound", "GET_SERVER_LIST", {"dyndns:save"}, true},
      {"shop", "SET_URL_LIST", {"Shop:save", "Shop:saveall", "dyndns:save"}, true},
      {"Cp", "SET_CPROXY_PORT", {"Cp:save", "Cp:saveall", "dyndns:save"}, true},
      {"Other", "ADD_URL_DATA", {"dyndns:save"}, true},
  };
  WriteKyIni("[Web Listeners]\r\nCount=2\r\n0=Shop\r\n1=Blog\r\n[Content Web Listeners]\r\nCount=1\r\n0=Cp\r\n");
  for (const auto& c : cases) {
    FreeIniFiles();
    WriteKyIni("[Web Listeners]\r\nCount=2\r\n0=Shop\r\n1=Blog\r\n[Content Web Listeners]\r\nCount=1\r\n0=Cp\r\n");
    // Every save replaces the file by a rename, so a write shows as a new
    // inode whatever the clock's resolution.
    const auto inodeOf = [](const std::string& path) {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    // Taken before the container exists, so the rows that expect no write also show that merely
    // loading does not rewrite Ky.ini.
    const ino_t before = inodeOf(KyIniPath());
    EventLog log;
    serverContainer container(FakeParts(&log));
    log.lines.clear();
    container.SaveAfterChange(c.server, c.request);
    EXPECT_EQ(log.lines, c.saves) << c.server << " " << c.request;
    bool written = inodeOf(KyIniPath()) != before;
    EXPECT_EQ(written, c.kyIniWritten) << c.server << " " << c.request;
  }
}

// OnTimer posts the current counter first and then adds 1000. Three calls therefore deliver 0,
// 1000, 2000 and leave the counter at 3000. "Stopped" has no listener objects at all, which the
// container must tolerate.
TEST_F(ServerContainerTest, TicksGoToRunningListenersOnly) {
  EventLog log;
  std::vector<FakeSite*> sites;
  std::vector<FakeInstance*> instances;
  WriteKyIni("[Web Listeners]\r\nCount=3\r\n0=Both\r\n1=Stopped\r\n2=Gone\r\n[Content Web Listeners]\r\nCount=1\r\n0=Cp\r\n");
  serverContainer container(FakeParts(&log, &sites, &instances));
  sites[0]->http = std::make_unique<TickListener>();
  sites[0]->https = std::make_unique<TickListener>();
  sites[2]->http = std::make_unique<TickListener>();
  instances[0]->listener = std::make_unique<TickListener>();
  // A listener whose thread has ended: the post fails and is not retried,
  // and the others still get theirs.
  sites[2]->http->Terminate();
  // Waits until the thread has really ended; otherwise it might still accept the first tick and
  // the final check would depend on timing.
  sites[2]->http->WaitFor();

  for (int i = 0; i < 3; ++i) container.OnTimer();
  EXPECT_EQ(container.GetTickCounter(), 3000u);
  const std::vector<uint64_t> want = {0, 1000, 2000};
  TickListener* receivers[] = {sites[0]->http.get(), sites[0]->https.get(), instances[0]->listener.get()};
  for (TickListener* listener : receivers) {
    std::vector<uint64_t> got;
    // Ticks arrive on the listener's own thread, so the test polls for up to 500 * 10 ms, five
    // seconds, and stops as soon as all three are there.
    for (int wait = 0; wait < 500 && got.size() < want.size(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      got = listener->Ticks();
    }
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(sites[2]->http->Ticks().empty());
}

TEST_F(ServerContainerTest, TimerTicksOnTheServiceLoop) {
  EventLog log;
  std::vector<FakeSite*> sites;
  serverContainer container(FakeParts(&log, &sites));
  sites[0]->http = std::make_unique<TickListener>();
  // Nothing is written to Ky.ini, so sites[0] is the "Default" site. StartAll switches the timer
  // on, and it fires only once the loop is run below.
  container.StartAll();
  // The real one-second timer, driven by the service loop.
  ASSERT_TRUE(test::RunUntilTrue(*loop_, [&] { return !sites[0]->http->Ticks().empty(); }, 5000));
  EXPECT_EQ(sites[0]->http->Ticks().front(), 0u);
  // The wait ends between callbacks on this same thread, so the OnTimer call that posted tick 0
  // has finished and already advanced the counter.
  EXPECT_GE(container.GetTickCounter(), 1000u);
}

// A report carries its owner as a plain pointer, which the container must find among its current
// sites or instances before using it. Without that check a late report from a removed site would
// write into freed memory.
TEST_F(ServerContainerTest, ReportsReachListedOwnersAndFreeTheirBlocks) {
  EventLog log;
  std::vector<FakeSite*> sites;
  std::vector<FakeInstance*> instances;
  serverContainer container(FakeParts(&log, &sites, &instances));
  HandleId handle = container.GetHandle();
  ASSERT_NE(handle, 0u);
  FakeSite* site = sites[0];
  FakeInstance* instance = instances[0];
  FakeSite stranger("Stranger", &log);  // never listed: its reports are dropped

  // Posts from a second thread, as a listener would, while delivery happens on this one when the
  // loop runs. A true result means only that the message was queued: the posts for the stranger
  // and for the wrong kind of owner succeed too and are dropped on delivery.
  std::thread listener([&] {
    EXPECT_TRUE(PostTrafficTotals(handle, msgHttpTraffic, site, 10, 20));
    EXPECT_TRUE(PostTrafficTotals(handle, msgHttpsTraffic, site, 30, 40));
    EXPECT_TRUE(PostTrafficTotals(handle, msgContentTraffic, instance, 50, 60));
    EXPECT_TRUE(PostTrafficTotals(handle, msgHttpTraffic, &stranger, 1, 1));
    EXPECT_TRUE(PostTrafficTotals(handle, msgContentTraffic, site, 1, 1));  // a site is no instance
    EXPECT_TRUE(PostClientCount(handle, msgHttpClientCount, site, 7));
    EXPECT_TRUE(PostClientCount(handle, msgHttpsClientCount, site, 8));
    EXPECT_TRUE(PostClientCount(handle, msgContentClientCount, instance, 9));
    EXPECT_TRUE(PostClientCount(handle, msgHttpClientCount, &stranger, 99));
  });
  listener.join();
  // Waits for the last report addressed to a listed owner. The result is not tested here because a
  // timeout shows up in the clientCount check below.
  test::RunUntilTrue(*loop_, [&] { return instance->clientCount == 9; }, 2000);
  EXPECT_EQ(site->httpTraffic.uploadBytes, 10u);
  EXPECT_EQ(site->httpTraffic.downloadBytes, 20u);
  EXPECT_EQ(site->httpsTraffic.uploadBytes, 30u);
  EXPECT_EQ(site->httpsTraffic.downloadBytes, 40u);
  EXPECT_EQ(instance->traffic.uploadBytes, 50u);
  EXPECT_EQ(instance->traffic.downloadBytes, 60u);
  EXPECT_EQ(instance->clientCount, 9u);
  EXPECT_EQ(site->httpCount, 7u);
  EXPECT_EQ(site->httpsCount, 8u);
  EXPECT_EQ(stranger.httpTraffic.uploadBytes, 0u);
  EXPECT_EQ(stranger.httpCount, 0u);

  // Blocks still queued when the container goes are freed by it (the leak
  // checker watches); a post to a handle that is gone frees its own block.
  EXPECT_TRUE(PostTrafficTotals(handle, msgHttpTraffic, site, 1, 2));
  Message other{kMessageRangeLow + 1, 0, 0, handle};
  EXPECT_EQ(container.DeliverMessage(other), 0);
}

TEST_F(ServerContainerTest, PostToAGoneHandleFreesTheBlock) {
  HandleId handle;
  {
    serverContainer container;
    handle = container.GetHandle();
  }
  // The number of a closed handle remains usable as a value, and posting to it must return false.
  // The owner can be null because no delivery takes place.
  EXPECT_FALSE(PostTrafficTotals(handle, msgHttpTraffic, nullptr, 1, 2));
  EXPECT_FALSE(PostClientCount(handle, msgHttpClientCount, nullptr, 1));
}

TEST_F(ServerContainerTest, UnreadableKyIniFailsInsteadOfStartingEmpty) {
  // A folder in the file's place cannot be read by any account, root included, whereas removed
  // permission bits would not stop root. If the constructor fell back to empty settings, the next
  // save would replace the user's configuration with defaults.
  std::filesystem::create_directory(KyIniPath());
  EXPECT_THROW(serverContainer container, EIniFileError);
}

}  // namespace
}  // namespace ky
