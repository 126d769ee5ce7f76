// The kyroute tool run as a process against a data folder.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "SiteTestSupport.h"
#include "engine/reverse_proxy/ReverseProxyData.h"

namespace ky::test {
namespace {

// Runs the kyroute executable as a child process against a site folder and checks what it prints
// and how it exits: 0 with the matching rule and server for a URL, 2 for argument lists it
// refuses. Both tests go through Run, which hands one command string to the shell, so callers
// quote paths and URLs inside the arguments themselves. The look-up test sets up its fixture
// before the first run and compares the site file before and after.
class KyrouteTest : public SiteFolderTest {
 protected:
  // Output and exit code of kyroute with the given arguments.
  std::pair<std::string, int> Run(const std::string& arguments) {
    // KY_BIN_DIR from the environment wins at run time; otherwise the compile-time KY_BINARY_DIR
    // is used, which must be a string literal because it is joined to "/bin" by the preprocessor's
    // neighbouring-literal rule.
    const char* bin = std::getenv("KY_BIN_DIR");
    const std::string tool = std::string(bin != nullptr ? bin : KY_BINARY_DIR "/bin") + "/kyroute";
    // A hung tool is ended after 20 seconds, and timeout's own exit code 124 then fails either
    // expectation. Error output is merged in because the refusal test searches it for the tool's
    // name.
    const std::string command = "timeout 20 '" + tool + "' " + arguments + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {"popen failed", -1};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // The pipe is read to its end first, then pclose yields a wait status, not an exit code: exit
    // code 2 has to be unpacked with WEXITSTATUS. An end by signal becomes -1, which neither test
    // accepts.
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
};

TEST_F(KyrouteTest, PrintsTheRuleAndTheServerAUrlGets) {
  CopyFixture();
  const std::string plainId = MakeServerId("http://10.0.0.5:80/");
  const std::string tlsId = MakeServerId("ssl://backend.example:8443/app");
  const std::string cartRule =
      "rule: http://shop.example/cart\n"
      "target servers: http://10.0.0.5:80/,ssl://backend.example:8443/app\n"
      "redirect servers: \n"
      "authentication type: 1\n";
  const std::string toPlain = "server: http://10.0.0.5:80/\nserver id: " + plainId + "\n";
  const std::string toTls = "server: https://backend.example:8443/app\nserver id: " + tlsId + "\n";
  const struct {
    std::string options;
    const char* url;
    std::string expected;
  } cases[] = {
      {"", "http://shop.example/cart/item/7", ""},  // either server: checked below
      {"--sticky " + plainId, "http://shop.example/cart/item/7", cartRule + toPlain},
      {"--sticky " + tlsId, "http://shop.example/cart", cartRule + toTls},
      // A tried server is never chosen, the sticky one included; keys compare ignoring case.
      {"--tried HTTP://10.0.0.5:80/", "http://shop.example/cart/", cartRule + toTls},
      {"--sticky " + plainId + " --tried http://10.0.0.5:80/", "http://shop.example/cart", cartRule + toTls},
      {"--tried http://10.0.0.5:80/ --tried ssl://backend.example:8443/app", "http://shop.example/cart",
       cartRule + "server: none\n"},
      {"", "ssl://www.example/",
       "rule: *://*.example/\n"
       "target servers: \n"
       "redirect servers: rdhttp://mirror.example:80/\n"
       "authentication type: 3\n"
       "server: redirect 301 http://mirror.example:80/\n"
       "server id: " + MakeServerId("rdhttp://mirror.example:80/") + "\n"},
      {"", "http://elsewhere.test/x",
       "rule: *://Default\n"
       "target servers: \n"
       "redirect servers: \n"
       "authentication type: 0\n"
       "server: none\n"},
  };
  const std::string before = ReadFile(kFixtureFile);
  for (const auto& c : cases) {
    auto [output, code] = Run("--data-dir '" + folder_ + "' --site Shop " + c.options + " '" + c.url + "'");
    EXPECT_EQ(code, 0) << c.options << " " << c.url;
    if (c.expected.empty()) {
      // Comparing the whole output means that the server line and the id must belong together; one
      // server printed with the other's id fails.
      EXPECT_TRUE(output == cartRule + toPlain || output == cartRule + toTls) << output;
    } else {
      EXPECT_EQ(output, c.expected) << c.options;
    }
  }
  EXPECT_EQ(ReadFile(kFixtureFile), before);  // a look-up never writes the site
}

TEST_F(KyrouteTest, RefusesIncompleteArguments) {
  const std::vector<std::string> argumentLists = {
      "--site Shop http://a/",
      "--data-dir '" + folder_ + "' http://a/",
      "--data-dir '" + folder_ + "' --site Shop",
      "--data-dir /nonexistent/ky --site Shop http://a/",
      "--data-dir '" + folder_ + "' --site Shop --sticky",
  };
  // The exit code is what proves a refusal: a tool that could not be started would also leave
  // "kyroute" in the output, but with code 127.
  for (const std::string& arguments : argumentLists) {
    auto [output, code] = Run(arguments);
    EXPECT_EQ(code, 2) << arguments;
    EXPECT_NE(output.find("kyroute"), std::string::npos);
  }
}

}  // namespace
}  // namespace ky::test
