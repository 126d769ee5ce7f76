// The site commands' bodies on a site of their own (listeners off): what
// each answers, and that a refused value changes nothing. "refused" stands
// for the answer result "false" with nothing saved, "failed" for the
// failure answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/admin/AdminCommands.h"
#include "engine/admin/SiteAdminCommands.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "tests/engine/admin/AdminTestSites.h"
#include "tests/support/FolderTest.h"

namespace ky {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Runs the commands straight from AllSiteCommands() on a ReverseProxy, with no administration
// server or container between. Each test opens its own site from a newly written file, so what one
// test changes cannot reach another, while the cases inside one test share a site and see each
// other's changes.
class SiteCommandsTest : public test::FolderTest {
 protected:
  // The file has to be in the folder before the site is made and opened. Its name carries the
  // site's name, and Saved() reads the same file back.
  void SetUp() override {
    FolderTest::SetUp();
    WriteFile("Ky - shop - 1.ini", test::kShopSiteFile);
    site_ = std::make_shared<ReverseProxy>("shop");
    site_->Open();
  }
  // The site is closed and released before the base class tears down the folder that holds its
  // file.
  void TearDown() override {
    site_->Close();
    site_.reset();
    FolderTest::TearDown();
  }

  // "refused" or "failed" for the two throws, else "answered"; and the answer.
  std::pair<std::string, ZtData> Outcome(std::string_view word, const Fields& fields, bool withSite = true) {
    const std::vector<SiteCommand> all = AllSiteCommands();
    auto command = std::find_if(all.begin(), all.end(), [&](const SiteCommand& c) { return c.word == word; });
    EXPECT_NE(command, all.end()) << word;
    // The second argument picks the field set: true for the word's request, false for its answer.
    ZtData request(word, true);
    request.SetValue(zt::serverName, "shop");
    for (const auto& [name, value] : fields) request.SetValue(name, value);
    ZtData answer(word, false);
    try {
      // A null site stands for a server name that matches no site. The command itself decides what
      // that means, as the end of RefusedValuesChangeNothing shows.
      command->run(withSite ? site_.get() : nullptr, request, answer);
    } catch (const AdminValueRefused& refusal) {
      // The refusal's text goes into the answer here, so that a test can read it through the
      // second half of the pair.
      answer.SetValue(zt::errorMessage, refusal.ErrorMessage());
      return {"refused", answer};
    } catch (const AdminCommandFailure&) {
      return {"failed", answer};
    }
    return {"answered", answer};
  }
  // The answer's field, or the outcome for an empty field name.
  std::string Run(std::string_view word, const Fields& fields, std::string_view field, bool withSite = true) {
    // A refusal or failure comes back in place of the field's value, so a case that expected
    // "true" but was refused reports "refused" and not an empty text. A command that returns
    // normally counts as "answered" whatever its result field says.
    auto [outcome, answer] = Outcome(word, fields, withSite);
    return field.empty() || outcome != "answered" ? outcome : answer.GetValue(field);
  }
  // Saves first, then reads the file. A value that a command changed in memory without saving
  // therefore shows up too, in the settings as well as in the permissions.
  std::string Saved() {
    site_->SaveSettings();
    site_->SavePermissions();
    return ReadFile("Ky - shop - 1.ini");
  }

  std::shared_ptr<ReverseProxy> site_;
};

// The cases form one sequence on one site, and many GET rows answer what an earlier SET or ADD row
// stored. Moving or removing a row can break later ones: the URL list holds b.test/y because the
// first row added it.
TEST_F(SiteCommandsTest, AnswersOfTheParts) {
  struct Case {
    std::string_view word;
    Fields fields;
    // Empty where the case checks the outcome word and not a field of the answer.
    std::string_view field;
    std::string_view wanted;
  };
  const std::vector<Case> cases = {
      {zt::ADD_URL_DATA, {{"URL", "b.test/y"}}, zt::result, "true"},
      {zt::ADD_URL_DATA, {{"URL", "*://b.test/y"}}, {}, "refused"},
      // In before the default rule, which stays last.
      {zt::GET_URL_LIST, {}, zt::URLList, "*://a.test/x,*://b.test/y,*://Default"},
      {zt::EDIT_URL_DATA, {{"URL", "Default"}, {"URLTo", "c.test"}}, {}, "refused"},
      {zt::EDIT_URL_DATA, {{"URL", "b.test/y"}, {"URLTo", "Default"}}, {}, "refused"},
      {zt::REMOVE_URL_DATA, {{"URL", "*://DEFAULT"}}, {}, "refused"},
      {zt::SET_URL_DATA, {{"URL", "*://a.test/x"}, {"serversAssignmentData", "http://h:1/,rdhttp://r:2/"}},
       zt::result, "true"},
      {zt::GET_URL_DATA, {{"URL", "*://a.test/x"}}, zt::serversAssignmentData, "http://h:1/,rdhttp://r:2/"},
      {zt::GET_URL_DATA, {{"URL", "*://none.test"}}, zt::serversAssignmentData, ""},
      {zt::ADD_AUTH_USER, {{"URL", "*://a.test/x"}, {"authUsername", "Ann"}, {"authUserPassword", "p"}},
       zt::result, "true"},
      {zt::ADD_AUTH_USER, {{"URL", "*://a.test/x"}, {"authUsername", "ANN"}, {"authUserPassword", "q"}}, {},
       "refused"},
      {zt::GET_AUTH_USER_LIST, {{"URL", "*://a.test/x"}}, zt::authUsernameList, "Ann"},
      {zt::GET_BANDWIDTH_LIMIT, {{"URL", "*://none.test"}}, zt::connectionsPerIP, "0"},
      {zt::GET_PRESERVE_PATH, {{"URL", "*://none.test"}}, zt::preservePath, "0"},
      {zt::SET_PRESERVE_PATH, {{"URL", "*://none.test"}, {"preservePath", "true"}}, {}, "refused"},
      {zt::SET_RPROXY_IP_FIREWALL_MODE_DATA, {{"filterMode", "x"}, {"filterData", "10.0.0.x,10.0.0.100-199"}},
       zt::result, "true"},
      {zt::GET_RPROXY_IP_FIREWALL_MODE_DATA, {}, zt::filterData, "10.0.0.x,10.0.0.100-199"},
      {zt::GET_RPROXY_IP_FIREWALL_MODE_DATA, {}, zt::filterMode, "0"},
      // Domain masks are kept as written.
      {zt::SET_RPROXY_DOMAIN_FIREWALL_MODE_DATA, {{"filterMode", "1"}, {"filterData", "a.test.,*.Bücher.test,,"}},
       zt::result, "true"},
      {zt::GET_RPROXY_DOMAIN_FIREWALL_MODE_DATA, {}, zt::filterData, "a.test.,*.Bücher.test"},
      {zt::SET_RPROXY_LOG_SETTINGS, {{"domainName", "*://Default"}, {"logFormat", "0"}, {"logRotationDay", "3"},
                                     {"logRotationHour", "abc"}}, zt::result, "true"},
      {zt::GET_RPROXY_LOG_SETTINGS, {{"domainName", "*://Default"}}, zt::logRotationDay, "0"},
      {zt::GET_RPROXY_LOG_TEXT, {{"domainName", "*://Default"}, {"lastReadTime", ""}}, {}, "failed"},
      {zt::GET_RPROXY_LOG_FILE_LOC, {{"domainName", "*://none"}, {"logFormat", "true"}}, zt::logFile, ""},
      {zt::CLEAR_RPROXY_SCREEN_LOGS, {{"domainName", "*://none"}}, zt::result, "true"},
      {zt::TEST_REG_EX, {{"regExRules", "^/a /b\r\n^/o(.*) /n$1\r\n^/o /z"}, {"regExTestInput", "/old"}},
       zt::regExTestOutput, "Line 2 matched: /nld"},
      {zt::TEST_REG_EX, {{"regExRules", ""}, {"regExTestInput", "/old"}}, zt::regExTestOutput, "No match!"},
      {zt::SET_ANTI_HOTLINK_SETTINGS, {{"antiHotlinkEnabled", "true"}, {"antiHotlinkExtensions", "GIF JPG"}},
       zt::result, "true"},
      {zt::GET_ANTI_HOTLINK_SETTINGS, {}, zt::antiHotlinkExtensions, "gif jpg "},
      {zt::SET_RPROXY_COMPRESSION_TYPES, {{"compressionMinSize", "abc"}, {"compressionMaxSize", "7"}}, zt::result,
       "true"},
      {zt::GET_RPROXY_COMPRESSION_TYPES, {}, zt::compressionMinSize, "1"},
      {zt::SET_RPROXY_SERVER_OPTIONS, {{"listeningPort", "abc"}, {"secureServerPort", "8443"}}, zt::result, "true"},
      {zt::GET_RPROXY_OPTIONS, {}, zt::listeningPort, "80"},
      {zt::SET_SERVERS_DATA, {{"serversData", "10.0.0.1:80/*70*x*128*0*0"}}, zt::result, "true"},
      {zt::GET_SERVERS_DATA, {}, zt::serversData, "10.0.0.1:80/*70*4097*128*0*0*No"},
      {zt::GET_URL_DATA, {{"URL", "*://Default"}}, zt::serversAssignmentData, "http://10.0.0.1:80/"},
  };
  // In order, for the reason above. A mismatch does not stop the loop, so one broken early row may
  // show up as several failures.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.word, c.fields, c.field), c.wanted) << c.word;
  }
}

TEST_F(SiteCommandsTest, RefusedValuesChangeNothing) {
  // Several cases put a good value beside a bad one, such as keepAliveTimeout 5 with listeningPort
  // 0, or two good import lines before "c.d 3". They catch a command that stores fields while it
  // is still checking the rest. The password "a\0b" is given its length of 3 because a plain
  // literal would end at the zero byte. "\xF2" alone is not valid UTF-8.
  const std::vector<std::pair<std::string_view, Fields>> cases = {
      {zt::SET_RPROXY_SERVER_OPTIONS, {{"listeningPort", "0"}, {"keepAliveTimeout", "5"}}},
      {zt::SET_RPROXY_SERVER_OPTIONS, {{"listeningPort", "70000"}}},
      {zt::SET_RPROXY_SERVER_OPTIONS, {{"secureServerPort", "65536"}}},
      {zt::SET_RPROXY_SERVER_OPTIONS, {{"ip", "10.0.0.x"}}},
      {zt::SET_RPROXY_SERVER_OPTIONS, {{"connectionLimit", "20001"}}},
      {zt::SET_BANDWIDTH_LIMIT, {{"URL", "*://Default"}, {"bandwidthLimit", "5"}, {"ulbwLimit", "5"},
                                 {"dlbwLimit", "x"}, {"connectionsPerIP", "1"}}},
      {zt::ADD_AUTH_USER, {{"URL", "*://Default"}, {"authUsername", "eve"}, {"authUserPassword", std::string("a\0b", 3)}}},
      {zt::ADD_AUTH_USER, {{"URL", "*://Default"}, {"authUsername", "eve"}, {"authUserPassword", "\xF2"}}},
      {zt::ADD_RPROXY_DOMAIN, {{"domainName", "*://a\nb"}}},
      {zt::SET_SERVERS_DATA, {{"serversData", "10.0.0.2:0/*50*4097*128*0*0"}}},
      {zt::SET_RPROXY_IP_FIREWALL_MODE_DATA, {{"filterMode", "1"}, {"filterData", "1.2.3,10.0.0.300"}}},
      // One mask that names no host refuses the whole list.
      {zt::SET_RPROXY_DOMAIN_FIREWALL_MODE_DATA, {{"filterMode", "0"}, {"filterData", "a.test.,a..test"}}},
      {zt::SET_RPROXY_DOMAIN_FIREWALL_MODE_DATA, {{"filterMode", "0"}, {"filterData", "b\xFC.test"}}},
      {zt::SET_ANTI_HOTLINK_SETTINGS,
       {{"antiHotlinkEnabled", "true"}, {"hotlinkWhitelist", "a.test\r\n.\r\n"}}},
      {zt::SET_RPROXY_ERROR_PAGES, {{"Error401Page", "ok"}, {"Error404Page", "a\rb"}}},
      {zt::SET_RPROXY_COMPRESSION_TYPES, {{"compressionMaxSize", "2097152"}}},
      {zt::SET_AUTH_MODE, {{"URL", "*://Default"}, {"authMode", "7"}}},
      {zt::SET_URL_DATA, {{"URL", "*://Default"}, {"serversAssignmentData", "http://h:1/,6"}}},
      {zt::IMPORT_USER_DATA, {{"URL", "*://Default"}, {"userDataList", "a 1\r\nb 2\r\nc.d 3\r\n"}}},
  };
  // Taken through Saved() and not from kShopSiteFile, since saving may write the same settings in
  // another form than the file the test began with.
  const std::string before = Saved();
  for (const auto& [word, fields] : cases) {
    EXPECT_EQ(Run(word, fields, {}), "refused") << word;
    // Compared after each command and not once at the end, so the failure names the word that
    // changed something.
    EXPECT_EQ(Saved(), before) << word;
  }
  // A refused import names the line in error.
  EXPECT_EQ(Outcome(zt::IMPORT_USER_DATA, {{"URL", "*://a.test/x"}, {"userDataList", "a 1\r\nb 2\r\nc.d 3\r\n"}})
                .second.GetValue(zt::errorMessage),
            "Username cannot include \"-*/. (space)\". Error in line: 3");
  // A missing site fails the commands that need one, and answers the
  // others as their command says.
  EXPECT_EQ(Run(zt::GET_RPROXY_OPTIONS, {}, {}, false), "failed");
  // Adding a rule without a site is a refusal, unlike the failure of the GET above.
  EXPECT_EQ(Run(zt::ADD_URL_DATA, {{"URL", "x"}}, {}, false), "refused");
  // Neither refused nor failed: the command returns normally and puts the message in its output
  // field, which is why Run() can hand it back.
  EXPECT_EQ(Run(zt::TEST_REG_EX, {}, zt::regExTestOutput, false), "RProxy name not found!");
  // Here the site exists but the rule does not. SET_AUTH_MODE fails on that, while
  // SET_PRESERVE_PATH in the test above refuses the same kind of URL.
  EXPECT_EQ(Run(zt::SET_AUTH_MODE, {{"URL", "*://none"}, {"authMode", "1"}}, {}), "failed");
}

}  // namespace
}  // namespace ky
