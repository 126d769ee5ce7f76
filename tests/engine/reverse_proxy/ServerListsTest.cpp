// Back-end server records, their storage in the site file and the
// administration edits of the two lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/StringList.h"
#include "engine/reverse_proxy/ReverseProxyServerPool.h"

namespace ky {
namespace {

namespace fs = std::filesystem;

// A site file as the engine writes it (CR LF): two routed servers with their
// connection options, one redirect server, the failover keys and a key of
// someone else that a save must keep.
constexpr std::string_view kSiteFile =
    "[ServerData]\r\n"
    "Servers=10.0.0.5:80/*50*4097*128*0*0,Backend.Example:8443/app*150*12*64*0*1\r\n"
    "Settings=No***0*TrustedCABundle.pem*0***0*0****,"
    "\"Yes*/etc/ky/client cert.pem*/etc/ky/key.pem*1*/etc/ky/ca.pem*1*socks.local*1080*2*0*1.1*proxy.local*3128*"
    "pass phrase\"\r\n"
    "Redirection Servers=mirror.example:443/*50*4097*Yes*Yes*No\r\n"
    "\r\n"
    "[HTTPServerData-Shop]\r\n"
    "Max Failure Limit=5\r\n"
    "Failure Expire Period=0\r\n"
    "Preferred Server Ping Limit=4294967295\r\n"
    "Keep-Alive Enabled=1\r\n"
    "\r\n";

class ServerListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_servers_XXXXXX";
    folder_ = ::mkdtemp(pattern);
    file_ = folder_ + "/Ky - Shop.ini";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  void WriteFile(std::string_view text) const {
    std::ofstream out(file_, std::ios::binary);
    out << text;
  }
  std::string ReadFile() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string folder_;
  std::string file_;
};

// The updater's calls, as the owner of the rules would see them.
struct RuleUpdate {
  bool Redirect;
  std::string OldKey;
  std::optional<std::string> NewKey;
  bool operator==(const RuleUpdate&) const = default;
};

struct RecordingUpdater {
  std::vector<RuleUpdate> Calls;
  ReverseProxyServerPool::RuleUpdater Function() {
    return [this](bool redirect, const std::string& oldKey, const std::optional<std::string>& newKey) {
      Calls.push_back({redirect, oldKey, newKey});
    };
  }
};

TEST(ServerRecordsTest, KeysIdsAndLines) {
  HTTPClientConnectionOptions tls;
  tls.UseSsl = true;
  ServerLine line = ParseServerLine("Backend.Example:8443/App*150*12*64*3*1*No");
  auto server = MakeReverseProxyData(line, tls);
  EXPECT_EQ(server->Host, "Backend.Example");  // as typed
  EXPECT_EQ(server->Key, "ssl://backend.example:8443/app");
  EXPECT_EQ(server->Id, MakeServerId(server->Key));
  // The line's count of requests is of requests long gone: a record starts
  // with none.
  EXPECT_EQ(server->SavedLine(), "Backend.Example:8443/App*150*12*64*0*1");
  EXPECT_EQ(server->AdminText(), "Backend.Example:8443/App*150*12*64*0*1*Yes");

  auto plain = MakeReverseProxyData(ParseServerLine("10.0.0.5:80/"), HTTPClientConnectionOptions{});
  EXPECT_EQ(plain->Key, "http://10.0.0.5:80/");
  EXPECT_EQ(plain->Id, "E0D34C1047447F84603513E07273A8D3");  // MD5("KyS:http://10.0.0.5:80/")
  EXPECT_EQ(plain->SavedLine(), "10.0.0.5:80/*50*4097*128*0*0");

  auto redirect = MakeReverseProxyRedirData(ParseRedirectServerLine("Mirror:/Files*70*4096*Yes*No*Yes"));
  EXPECT_EQ(redirect->Port, "443");  // empty port with SSL
  EXPECT_EQ(redirect->Key, "rdssl://mirror:443/files");
  EXPECT_EQ(redirect->Line(), "Mirror:443/Files*70*4096*Yes*No*Yes");
  auto plainRedirect = MakeReverseProxyRedirData(ParseRedirectServerLine("mirror:/*50*4097*No*No*No"));
  EXPECT_EQ(plainRedirect->Key, "rdhttp://mirror:80/");
}

TEST_F(ServerListsTest, LoadSaveLoadIsByteStable) {
  WriteFile(kSiteFile);
  ReverseProxyServerPool pool;
  {
    TMemIniFile ini(file_);
    pool.LoadServerLists(ini);
    pool.LoadFailoverSettings(ini, "HTTPServerData-Shop");
  }
  EXPECT_EQ(pool.GetServersData(),
            "10.0.0.5:80/*50*4097*128*0*0*No,Backend.Example:8443/app*150*12*64*0*1*Yes");
  EXPECT_EQ(pool.GetRedirectServersData(), "mirror.example:443/*50*4097*Yes*Yes*No");
  EXPECT_EQ(pool.GetServerSettings("https://Backend.Example:8443/app"),
            "Yes*/etc/ky/client cert.pem*/etc/ky/key.pem*1*/etc/ky/ca.pem*1*socks.local*1080*2*0*1.1*"
            "proxy.local*3128*pass phrase");
  EXPECT_EQ(pool.GetServerSettings("http://Backend.Example:8443/app"), "");  // other TLS class
  EXPECT_EQ(pool.GetServerSettings("https://backend.example:8443/app"), "");  // host compared exactly
  EXPECT_EQ((pool.GetFailoverSettings()), (FailoverSettings{5, 0, 4294967295u}));
  auto snapshot = pool.Snapshot();
  ASSERT_EQ(snapshot->Servers.size(), 2u);
  EXPECT_EQ(snapshot->Servers[1]->Key, "ssl://backend.example:8443/app");
  EXPECT_EQ(snapshot->RedirectServers[0]->Key, "rdssl://mirror.example:443/");

  {
    TMemIniFile ini(file_);
    pool.SaveServerLists(ini);
    pool.SaveFailoverSettings(ini, "HTTPServerData-Shop");
  }
  EXPECT_EQ(ReadFile(), kSiteFile);

  ReverseProxyServerPool again;
  {
    TMemIniFile ini(file_);
    again.LoadServerLists(ini);
    again.LoadFailoverSettings(ini, "HTTPServerData-Shop");
    again.SaveServerLists(ini);
    again.SaveFailoverSettings(ini, "HTTPServerData-Shop");
  }
  EXPECT_EQ(ReadFile(), kSiteFile);
}

TEST_F(ServerListsTest, MissingPartsTakeDefaults) {
  // No "Settings" entry: TLS off whatever the line's TLS field says; no
  // failover keys: the defaults; no section at all: empty lists.
  TMemIniFile ini;
  ini.LoadFromText("[ServerData]\nServers=HOST.example:81/x*50*4097*128*0*0*Yes\n");
  ReverseProxyServerPool pool;
  pool.LoadServerLists(ini);
  pool.LoadFailoverSettings(ini, "HTTPServerData");
  EXPECT_EQ(pool.Snapshot()->Servers.at(0)->Key, "http://host.example:81/x");
  EXPECT_EQ(pool.GetServersData(), "HOST.example:81/x*50*4097*128*0*0*No");
  EXPECT_EQ(pool.GetFailoverSettings(), FailoverSettings{});
  EXPECT_EQ(pool.GetRedirectServersData(), "");

  TMemIniFile empty;
  ReverseProxyServerPool none;
  none.LoadServerLists(empty);
  EXPECT_TRUE(none.Snapshot()->Servers.empty());
}

TEST(ServerListEditTest, CapacityChangeRenamesTheKeyInTheRules) {
  ReverseProxyServerPool pool;
  RecordingUpdater rules;
  pool.SetServersData("a.example:80/*50*4097*128*0*0*No", rules.Function());
  pool.SetServersData("a.example:80/*50*4097*128*0*0*No,B.example:443/*50*4097*128*0*0*Yes", rules.Function());
  pool.SetServerSettings("https://B.example:443/", "Yes*cert.pem*key.pem*1*ca.pem*0***0*0****secret");
  EXPECT_TRUE(rules.Calls.empty());  // additions alone touch no rule

  // The administration program sends the whole list with B's capacity changed.
  pool.SetServersData("a.example:80/*50*4097*128*0*0*No,B.example:443/*100*4097*128*0*0*Yes", rules.Function());
  ASSERT_EQ(rules.Calls.size(), 1u);
  EXPECT_EQ(rules.Calls[0], (RuleUpdate{false, "ssl://B.example:443/", "ssl://b.example:443/"}));
  EXPECT_EQ(pool.GetServersData(), "a.example:80/*50*4097*128*0*0*No,B.example:443/*100*4097*128*0*0*Yes");
  // Fresh options: only the TLS flag comes from the text.
  HTTPClientConnectionOptions fresh;
  fresh.UseSsl = true;
  EXPECT_EQ(pool.GetServerSettings("https://B.example:443/"), ConnectionOptionsText(fresh));
}

TEST(ServerListEditTest, RemovalAdditionAndNoChange) {
  ReverseProxyServerPool pool;
  RecordingUpdater rules;
  const std::string two = "a:80/*50*4097*128*0*0*No,b:80/*50*4097*128*0*0*No";
  pool.SetServersData(two, rules.Function());
  pool.SetServersData(two, rules.Function());
  ASSERT_EQ(pool.GetServersData(), two);

  // Ping and counters are not compared: a text with other values changes nothing.
  pool.SetServersData("a:80/*50*7*128*9*9*No,b:80/*50*4097*128*0*0*No", rules.Function());
  EXPECT_EQ(pool.GetServersData(), two);

  // Two new lines: only the first is added.
  pool.SetServersData(two + ",c:80/*50*4097*128*0*0*No,d:80/*50*4097*128*0*0*No", rules.Function());
  EXPECT_EQ(pool.GetServersData(), two + ",c:80/*50*4097*128*0*0*No");
  EXPECT_TRUE(rules.Calls.empty());

  // One line dropped: the record goes and its key leaves the rules.
  pool.SetServersData("a:80/*50*4097*128*0*0*No,c:80/*50*4097*128*0*0*No", rules.Function());
  EXPECT_EQ(pool.GetServersData(), "a:80/*50*4097*128*0*0*No,c:80/*50*4097*128*0*0*No");
  ASSERT_EQ(rules.Calls.size(), 1u);
  EXPECT_EQ(rules.Calls[0], (RuleUpdate{false, "http://b:80/", std::nullopt}));

  // Without an updater the rules are left alone; the list still changes.
  pool.SetServersData("c:80/*50*4097*128*0*0*No", nullptr);
  EXPECT_EQ(pool.GetServersData(), "c:80/*50*4097*128*0*0*No");
  EXPECT_EQ(pool.Snapshot()->Servers.size(), 1u);
}

TEST(ServerListEditTest, RedirectEdits) {
  ReverseProxyServerPool pool;
  RecordingUpdater rules;
  pool.SetRedirectServersData("m:/*50*4097*Yes*Yes*No", rules.Function());
  EXPECT_EQ(pool.GetRedirectServersData(), "m:443/*50*4097*Yes*Yes*No");
  // A round trip through the administration text changes nothing.
  pool.SetRedirectServersData(pool.GetRedirectServersData(), rules.Function());
  EXPECT_EQ(pool.GetRedirectServersData(), "m:443/*50*4097*Yes*Yes*No");
  EXPECT_TRUE(rules.Calls.empty());

  // Turning the permanent flag off replaces the record and renames the key
  // (unchanged here, the key holds no flag).
  pool.SetRedirectServersData("m:443/*50*4097*Yes*No*No", rules.Function());
  ASSERT_EQ(rules.Calls.size(), 1u);
  EXPECT_EQ(rules.Calls[0], (RuleUpdate{true, "rdssl://m:443/", "rdssl://m:443/"}));
  EXPECT_FALSE(pool.Snapshot()->RedirectServers.at(0)->Permanent);

  pool.SetRedirectServersData("", rules.Function());
  ASSERT_EQ(rules.Calls.size(), 2u);
  EXPECT_EQ(rules.Calls[1], (RuleUpdate{true, "rdssl://m:443/", std::nullopt}));
  EXPECT_EQ(pool.GetRedirectServersData(), "");
}

TEST(ServerListEditTest, HealthSurvivesEditsOfOtherServers) {
  ReverseProxyServerPool pool;
  pool.SetServersData("a:80/*50*4097*128*0*0*No", nullptr);
  pool.SetServersData("a:80/*50*4097*128*0*0*No,b:80/*50*4097*128*0*0*No", nullptr);
  pool.StorePing("A", 7);
  pool.AddServerFailure("a", "80");
  ServerSlot slot(pool);
  BackEndChoice choice;
  const std::vector<std::string> targets = {"http://a:80/"}, redirects;
  ASSERT_TRUE(pool.ChooseBackEnd(BackEndTargets{targets, redirects}, {}, choice, &slot));
  pool.SetServerSettings("http://a:80/", "No*c.pem***");
  pool.SetServersData("a:80/*50*4097*128*0*0*No", nullptr);  // b removed
  EXPECT_EQ(pool.GetServersData(), "a:80/*50*7*128*1*1*No");
}

}  // namespace
}  // namespace ky
