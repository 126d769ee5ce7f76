// The administration branches of both proxies against what their
// connections read meanwhile (run under ThreadSanitizer as well): one
// thread posts SET and import commands to a site and to a content proxy
// while request threads take the users, client lists, rules, servers,
// rewrite rules, keyword filters, limits and logs as a connection does. A
// login during an import sees the old users or the new ones, never a mix;
// a request line written while the log settings change is in the format of
// the file it lands in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/admin/AdminCommands.h"
#include "engine/admin/ContentProxyAdminCommands.h"
#include "engine/admin/SiteAdminCommands.h"
#include "engine/content_proxy/ContentProxy.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/http/OwnFiles.h"
#include "common/RecordTexts.h"
#include "engine/log/AccessLog.h"
#include "engine/auth/ProxyUsers.h"
#include "engine/log/RequestLogData.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "tests/engine/admin/AdminTestSites.h"
#include "tests/support/FolderTest.h"

namespace ky {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Runs one command body on `listener`; a refusal or failure fails the test.
template <class Listener>
void Post(const std::vector<ListenerCommand<Listener>>& table, Listener& listener, std::string_view word,
          const Fields& fields) {
  const auto command = std::find_if(table.begin(), table.end(), [&](const auto& c) { return c.word == word; });
  ASSERT_NE(command, table.end()) << word;
  ZtData request(word, true);
  for (const auto& [name, value] : fields) request.SetValue(name, value);
  ZtData answer(word, false);
  try {
    command->run(&listener, request, answer);
  } catch (const std::exception& refused) {
    ADD_FAILURE() << word << ": " << refused.what();
  }
  if (answer.HasField(zt::result)) {
    EXPECT_EQ(answer.GetValue(zt::result), "true") << word;
  }
}

// Both users with the old passwords, or both with the new ones.
bool WholeUserList(const ProxyUserList& users) {
  const bool old = CheckProxyUser(users, "ann", "a1") && CheckProxyUser(users, "bob", "b1");
  const bool fresh = CheckProxyUser(users, "ann", "a2") && CheckProxyUser(users, "bob", "b2");
  return old != fresh;
}

constexpr const char* kOldUsers = "ann a1\r\nbob b1\r\n";
constexpr const char* kNewUsers = "ann a2\r\nbob b2\r\n";
const std::string kStoredOldUsers = "ann*" + ScrambleText("a1") + ",bob*" + ScrambleText("b1");

// The trace line a connection writes while the log is in mode 1.
void TraceRequest(AccessLog& log, const std::string& client) {
  if (log.GetHTTPLogMode() != 1) return;
  RequestLogData data;
  data.ClientAddress = client;
  data.Method = "GET";
  data.Path = "/y";
  log.WriteTraceLine(data);
}

// A request's line as a connection writes it: the mode read as the line is
// due, then the trace line (mode 1) or the W3C record (mode 2).
void WriteRequestLine(AccessLog& log, const std::string& client) {
  RequestLogData data;
  data.ClientAddress = client;
  data.ClientHostName = "-";
  data.ClientCountry = "-";
  data.LocalAddress = "127.0.0.1";
  data.Method = "GET";
  data.Path = "/y";
  data.Status = "200";
  data.Version = "HTTP/1.1";
  const int32_t mode = log.GetHTTPLogMode();
  if (mode == 1) log.WriteTraceLine(data);
  if (mode == 2) log.WriteRequestRecord(data);
}

// The lines of a log file that are not of its format: the engine's trace
// lines, or W3C directives and records of the default fields. An empty
// answer needs lines of that format.
std::vector<std::string> ForeignLines(const std::string& text, bool w3c) {
  static const std::regex trace(R"(< HTTP/1\.1 GET: /y \[127\.0\.0\.1 <- 127\.0\.0\.\d - - \(.*\)\])");
  static const std::regex record(R"(#.*|\d\d:\d\d:\d\d 127\.0\.0\.\d GET /y 200 )");
  std::vector<std::string> foreign;
  size_t count = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!std::regex_match(line, w3c ? record : trace) || end == std::string::npos) foreign.push_back(line);
    ++count;
    start = end == std::string::npos ? text.size() : end + 2;
  }
  if (count == 0) foreign.push_back("(no line at all)");
  return foreign;
}

class ProxyCommandsRaceTest : public test::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    WriteFile("Ky - shop - 1.ini", std::string(test::kShopSiteFile) + "AuthUserData=" + kStoredOldUsers + "\r\n");
    WriteFile("Ky - cp - 1.ini",
              "[CProxyServerData]\r\nRunWebServerNextTime=0\r\nAuthType=1\r\nAuthUserData=" + kStoredOldUsers + "\r\n");
    site_ = std::make_shared<ReverseProxy>("shop");
    site_->Open();
    instance_ = std::make_shared<ContentProxy>("cp");
    instance_->Open();
  }
  void TearDown() override {
    instance_->Close();
    site_->Close();
    instance_.reset();
    site_.reset();
    FolderTest::TearDown();
  }

  // Request threads run `request` until the commands are done and each
  // has served a few hundred requests; answers how many saw a torn state.
  template <class Request, class Commands>
  int RaceRequestsWith(Request request, Commands commands) {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> served{0};
    std::vector<std::thread> connections;
    for (int id = 1; id <= 3; ++id) {
      connections.emplace_back([&, id] {
        long own = 0;
        while (!stop.load() || own < 200) {
          if (!request(id)) ++torn;
          ++own;
        }
        served += own;
      });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int round = 0; round < 20 || std::chrono::steady_clock::now() < end; ++round) commands(round);
    stop = true;
    for (std::thread& t : connections) t.join();
    EXPECT_GE(served.load(), 600);
    return torn.load();
  }

  std::shared_ptr<ReverseProxy> site_;
  std::shared_ptr<ContentProxy> instance_;
};

TEST_F(ProxyCommandsRaceTest, SiteCommandsRaceTheRequestPath) {
  ReverseProxyPermissions& site = site_->Permissions();
  const std::vector<SiteCommand> table = AllSiteCommands();
  const std::string log = folder_ + "site.log";
  const int torn = RaceRequestsWith(
      [&](int id) {
        const std::string client = "127.0.0." + std::to_string(id);
        site.Filters().GetFilterSet()->CheckClientAccess(client, "-", "localhost");
        std::string query, path, host;
        site.RewriteURL("a.test", "/old/x", query, path, host);
        const auto servers = site.ServerPool().Snapshot();
        auto rule = site.FindURLRule("http://a.test/x/y", true, nullptr, false);
        if (rule == nullptr || servers->Servers.empty()) return false;
        auto fallback = site.FindURLRule("http://b.test/", true, nullptr, false);
        if (fallback == nullptr || !WholeUserList(*fallback->Users().Get())) return false;
        rule->Limits().Get();
        site.Compression().Get();
        TraceRequest(fallback->RuleAccessLog(), client);
        return true;
      },
      [&](int round) {
        const std::string odd = round % 2 ? "1" : "0";
        Post(table, *site_, zt::IMPORT_USER_DATA,
             {{"URL", "*://Default"}, {"userDataList", round % 2 ? kNewUsers : kOldUsers}});
        Post(table, *site_, zt::SET_RPROXY_IP_FIREWALL_MODE_DATA,
             {{"filterMode", odd}, {"filterData", round % 2 ? "127.0.0.2" : "127.0.0.3,10.0.0.x"}});
        Post(table, *site_, zt::SET_REG_EX_RULES,
             {{"urlRewriteEnabled", "true"}, {"regExRules", round % 2 ? "^/old/(.*)$ /new/$1" : "^/old/(.*)$ /v2/$1"},
              {"regExIncludesDomain", "false"}});
        Post(table, *site_, zt::SET_SERVERS_DATA,
             {{"serversData", round % 2 ? "10.0.0.1:80/*60*4097*128*0*0" : "10.0.0.1:80/*40*4097*128*0*0"}});
        Post(table, *site_, zt::SET_BANDWIDTH_LIMIT,
             {{"URL", "*://a.test/x"}, {"bandwidthLimit", odd}, {"ulbwLimit", "0"}, {"dlbwLimit", odd},
              {"connectionsPerIP", "0"}});
        Post(table, *site_, zt::SET_RPROXY_COMPRESSION_TYPES,
             {{"compressionExtensions", "text/html"}, {"compressionLevels", round % 2 ? "6" : "9"},
              {"compressionMinSize", "1"}, {"compressionMaxSize", "200"}});
        Post(table, *site_, zt::SET_RPROXY_LOG_SETTINGS,
             {{"domainName", "*://Default"}, {"fileLogsEnabled", "false"}, {"screenLogsEnabled", "true"},
              {"logFormat", round % 2 ? "1" : "0"}, {"logRotationDay", "0"}, {"logRotationHour", "0"},
              {"logFile", log}});
      });
  EXPECT_EQ(torn, 0);
}

TEST_F(ProxyCommandsRaceTest, ContentProxyCommandsRaceTheConnectionsChecks) {
  ContentProxyPermissions& instance = instance_->Permissions();
  const std::vector<ContentProxyCommand> table = AllContentProxyCommands();
  const std::string log = folder_ + "cp.log";
  const std::string page = folder_ + "403.htm";
  std::ofstream(page) << "<p>blocked</p>";
  std::filesystem::permissions(page, std::filesystem::perms(0644));
  // A page kept in the data folder, as the engine publishes that folder.
  PublishOwnFiles({{}, {}, folder_});
  const int torn = RaceRequestsWith(
      [&](int id) {
        const std::string client = "127.0.0." + std::to_string(id);
        instance.CheckClientAccess(client, "-", std::string_view("localhost"));
        // The login: one published list, checked whole.
        if (!WholeUserList(*instance.Users().Get())) return false;
        instance.IsURLFiltered("http://a.test/bad");
        instance.Limits().Get();
        instance.Compression().Get();
        instance.ErrorPages().Get();
        TraceRequest(instance.GetAccessLog(), client);
        return true;
      },
      [&](int round) {
        const std::string odd = round % 2 ? "1" : "0";
        Post(table, *instance_, zt::IMPORT_CPROXY_USER_DATA, {{"userDataList", round % 2 ? kNewUsers : kOldUsers}});
        Post(table, *instance_, zt::SET_CPROXY_IP_FIREWALL_MODE_DATA,
             {{"filterMode", odd}, {"filterData", round % 2 ? "127.0.0.2" : "127.0.0.3,10.0.0.x"}});
        Post(table, *instance_, zt::SET_CPROXY_CONTENT_FILTER_SETTINGS,
             {{"urlFilterEnabled", "true"}, {"contentFilterEnabled", "false"},
              {"urlFilterData", round % 2 ? "bad;worse" : "other"}, {"contentFilterData", ""}});
        Post(table, *instance_, zt::SET_CPROXY_AUTH_DATA, {{"authMode", odd}});
        Post(table, *instance_, zt::SET_CPROXY_COMPRESSION_TYPES,
             {{"compressionExtensions", "text/html"}, {"compressionLevels", round % 2 ? "6" : "9"},
              {"compressionMinSize", "1"}, {"compressionMaxSize", "200"}});
        Post(table, *instance_, zt::SET_CPROXY_ERROR_PAGES,
             {{"Error403Page", round % 2 ? page : ""}, {"Error404Page", ""}, {"Error407Page", ""},
              {"adminEmail", "web@proxy.test"}});
        Post(table, *instance_, zt::SET_CPROXY_LOG_SETTINGS,
             {{"fileLogsEnabled", "false"}, {"screenLogsEnabled", "true"}, {"logFormat", round % 2 ? "1" : "0"},
              {"logRotationDay", "0"}, {"logRotationHour", "0"}, {"logFile", log}});
      });
  EXPECT_EQ(torn, 0);
}

// Both proxies' log commands switch format and file together while
// requests write their lines: each line is wholly in the format of the
// file it reaches.
TEST_F(ProxyCommandsRaceTest, LogSettingsRaceTheRequestLines) {
  const ReverseProxyPermissions::RulePtr rule = site_->Permissions().GetURLRule("*://Default", false);
  ASSERT_NE(rule, nullptr);
  AccessLog& siteLog = rule->RuleAccessLog();
  AccessLog& instanceLog = instance_->Permissions().GetAccessLog();
  const std::vector<SiteCommand> siteTable = AllSiteCommands();
  const std::vector<ContentProxyCommand> instanceTable = AllContentProxyCommands();
  const int torn = RaceRequestsWith(
      [&](int id) {
        const std::string client = "127.0.0." + std::to_string(id);
        WriteRequestLine(siteLog, client);
        WriteRequestLine(instanceLog, client);
        return true;
      },
      [&](int round) {
        const std::string format = round % 2 ? "1" : "2";
        const std::string file = round % 2 ? "pellion" : "w3c";
        Post(siteTable, *site_, zt::SET_RPROXY_LOG_SETTINGS,
             {{"domainName", "*://Default"}, {"fileLogsEnabled", "true"}, {"screenLogsEnabled", "false"},
              {"logFormat", format}, {"logRotationDay", "0"}, {"logRotationHour", "0"},
              {"logFile", folder_ + "site-" + file + ".log"}});
        Post(instanceTable, *instance_, zt::SET_CPROXY_LOG_SETTINGS,
             {{"fileLogsEnabled", "true"}, {"screenLogsEnabled", "false"}, {"logFormat", format},
              {"logRotationDay", "0"}, {"logRotationHour", "0"}, {"logFile", folder_ + "cp-" + file + ".log"}});
      });
  EXPECT_EQ(torn, 0);
  siteLog.CloseLogFile();
  instanceLog.CloseLogFile();
  for (const std::string file : {"site-pellion.log", "site-w3c.log", "cp-pellion.log", "cp-w3c.log"}) {
    const std::vector<std::string> foreign = ForeignLines(ReadFile(file), file.ends_with("w3c.log"));
    EXPECT_TRUE(foreign.empty()) << file << ": " << foreign.size() << " lines of another format, the first "
                                 << (foreign.empty() ? "" : foreign.front());
  }
}

}  // namespace
}  // namespace ky
