// The kyroute tool run as a process against a data folder.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "SiteTestSupport.h"

namespace ky::test {
namespace {

class KyrouteTest : public SiteFolderTest {
 protected:
  // Output and exit code of kyroute with the given arguments.
  std::pair<std::string, int> Run(const std::string& arguments) {
    const char* bin = std::getenv("KY_BIN_DIR");
    const std::string tool = std::string(bin != nullptr ? bin : KY_BINARY_DIR "/bin") + "/kyroute";
    const std::string command = "timeout 20 '" + tool + "' " + arguments + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {"popen failed", -1};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
};

TEST_F(KyrouteTest, PrintsTheRuleAUrlGets) {
  CopyFixture();
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"http://shop.example/cart/item/7",
       "rule: http://shop.example/cart\n"
       "target servers: http://10.0.0.5:80/,ssl://backend.example:8443/app\n"
       "redirect servers: \n"
       "authentication type: 1\n"
       "server choice: not available\n"},
      {"ssl://www.example/",
       "rule: *://*.example/\n"
       "target servers: \n"
       "redirect servers: rdhttp://mirror.example:80/\n"
       "authentication type: 3\n"
       "server choice: not available\n"},
      {"http://elsewhere.test/x",
       "rule: *://Default\n"
       "target servers: \n"
       "redirect servers: \n"
       "authentication type: 0\n"
       "server choice: not available\n"},
  };
  const std::string before = ReadFile(kFixtureFile);
  for (const auto& c : cases) {
    auto [output, code] = Run("--data-dir '" + folder_ + "' --site Shop '" + c.url + "'");
    EXPECT_EQ(code, 0) << c.url;
    EXPECT_EQ(output, c.expected);
  }
  EXPECT_EQ(ReadFile(kFixtureFile), before);  // a look-up never writes the site
}

TEST_F(KyrouteTest, RefusesIncompleteArguments) {
  const std::vector<std::string> argumentLists = {
      "--site Shop http://a/",
      "--data-dir '" + folder_ + "' http://a/",
      "--data-dir '" + folder_ + "' --site Shop",
      "--data-dir /nonexistent/ky --site Shop http://a/",
  };
  for (const std::string& arguments : argumentLists) {
    auto [output, code] = Run(arguments);
    EXPECT_EQ(code, 2) << arguments;
    EXPECT_NE(output.find("kyroute"), std::string::npos);
  }
}

}  // namespace
}  // namespace ky::test
