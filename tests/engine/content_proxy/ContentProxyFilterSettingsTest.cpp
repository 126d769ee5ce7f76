// What a content proxy lets through, as its instance file says: the ports
// CONNECT tunnels may reach, and the URL keywords compiled anew whenever
// the filter settings change.
#include <string>

#include "InstanceTestSupport.h"
#include "engine/content_proxy/ContentProxyPermissions.h"

namespace ky::test {
namespace {

class ContentProxyFilterSettingsTest : public InstanceFolderTest {
 protected:
  void WriteInstance(const std::string& lines) {
    WriteFile("Ky - T - 1.ini", "[CProxyServerData]\r\n" + lines);
  }
};

TEST_F(ContentProxyFilterSettingsTest, ConnectPorts) {
  struct Case {
    std::string lines;
    std::vector<std::pair<std::string, bool>> ports;
  } cases[] = {
      {"", {{"443", true}, {"0443", true}, {"80", false}, {"8443", false}, {"", false}}},
      {"ConnectPorts=443,8443, 563\r\n", {{"443", true}, {"8443", true}, {"563", true}, {"80", false}}},
      {"ConnectPorts=\r\n", {{"443", false}, {"80", false}}},  // an empty list allows none
      {"ConnectPorts=x,-1,0,65536,22\r\n", {{"0", false}, {"65536", false}, {"22", true}, {"443", false}}},
  };
  for (const Case& c : cases) {
    WriteInstance(c.lines);
    auto instance = LoadInstance("T");
    for (const auto& [port, allowed] : c.ports) EXPECT_EQ(instance->ConnectPortAllowed(port), allowed) << c.lines << port;
  }
}

TEST_F(ContentProxyFilterSettingsTest, URLKeywordsFollowTheSettings) {
  WriteInstance("URLFilterEnabled=1\r\nURLFilterKeywords=casino;Poker\r\n");
  auto instance = LoadInstance("T");
  EXPECT_TRUE(instance->IsURLFiltered("www.example.test/CASINO/"));
  EXPECT_TRUE(instance->IsURLFiltered("poker.test/"));
  EXPECT_FALSE(instance->IsURLFiltered("www.example.test/cards"));
  // Percent-escapes spell a keyword as the origin reads it; escaped twice,
  // the origin reads "%63asino", no keyword.
  struct Case {
    const char* url;
    bool filtered;
  } escaped[] = {
      {"www.example.test/%63asino", true},   {"www.example.test/%43%41SINO", true},
      {"%70oker.test/", true},               {"www.example.test/a%2Fcasino", true},
      {"www.example.test/%2563asino", false}, {"www.example.test/%6", false},
  };
  for (const Case& c : escaped) EXPECT_EQ(instance->IsURLFiltered(c.url), c.filtered) << c.url;
  instance->ContentFilters().Update([](ContentFilterSettings& s) { s.URLFilterKeywords = "cards"; });
  EXPECT_TRUE(instance->IsURLFiltered("www.example.test/cards"));
  EXPECT_FALSE(instance->IsURLFiltered("poker.test/"));
  instance->ContentFilters().Update([](ContentFilterSettings& s) { s.URLFilterEnabled = false; });
  EXPECT_FALSE(instance->IsURLFiltered("www.example.test/cards"));
}

}  // namespace
}  // namespace ky::test
