// The host's accounts for NTLM (the data folder's `accounts` file, written
// by `KyEngine --set-account`) and the PAM check of form logins, through
// pam_exec in a PAM folder of the test's own.
#include "engine/auth/HostAccounts.h"
#include "engine/auth/PamAccountCheck.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>

#include "tests/support/FolderTest.h"

namespace ky {
namespace {

class HostAccountsTest : public test::FolderTest {
 protected:
  std::string Path() const { return folder_ + "accounts"; }
  // Gives the hash in the form the accounts file holds it, so tests can compare whole lines.
  std::string HashOf(const std::string& password) const {
    const NtHash hash = NtPasswordHash(password);
    return HexText(hash.data(), hash.size());
  }
};

TEST_F(HostAccountsTest, SetAccountWritesPrivateLinesThatARunningStoreRereads) {
  std::string error;
  ASSERT_TRUE(HostAccounts::SetAccount(Path(), "User", "Password", error)) << error;
  ASSERT_TRUE(HostAccounts::SetAccount(Path(), "bob", "one", error)) << error;
  // The first hash is spelled out rather than computed, so an error shared by the writer and
  // HashOf would still show.
  EXPECT_EQ(ReadFile("accounts"), "User:a4f49c406510bdcab6824ee7c30fd852\nbob:" + HashOf("one") + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(Path().c_str(), &info), 0);
  // The mask drops the file type bits. 0600 leaves the hashes readable and writable for the owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // This one store is kept through all the changes below, so each later lookup shows whether it
  // noticed the new state of the file.
  HostAccounts store(Path());
  ASSERT_TRUE(store.Find("user"));
  EXPECT_EQ(*store.Find("BOB"), NtPasswordHash("one"));
  EXPECT_FALSE(store.Find("carol"));
  // A new password for a name in another case replaces its line in place.
  ASSERT_TRUE(HostAccounts::SetAccount(Path(), "BOB", "two", error)) << error;
  // The line keeps its place but takes the new spelling: "bob" becomes "BOB", still after "User".
  // Appending instead would leave two lines for one account.
  EXPECT_EQ(ReadFile("accounts"), "User:a4f49c406510bdcab6824ee7c30fd852\nBOB:" + HashOf("two") + "\n");
  EXPECT_EQ(*store.Find("bob"), NtPasswordHash("two"));
  std::remove(Path().c_str());
  // Once the file is gone, accounts read from it earlier must not answer any more.
  EXPECT_FALSE(store.Find("bob"));

  // A ":" would shift the border between name and hash, and a line break would start a second
  // account line.
  for (const char* name : {"", "a:b", "line\nbreak", "tab\there"})
    EXPECT_FALSE(HostAccounts::SetAccount(Path(), name, "x", error)) << name;
  EXPECT_FALSE(HostAccounts::SetAccount(Path(), "empty", "", error));
}

TEST_F(HostAccountsTest, DamagedLinesAreSkipped) {
  const std::string good = HashOf("pw");
  // The first line shows that a CR before the line feed is dropped. Then come a hash that is too
  // short, an empty name, a line without ":", 32 characters whose last is no hex digit, blanks,
  // and a name with colons on a last line without a line end.
  const auto accounts = ParseAccountLines("ok:" + good + "\r\n" + "short:abc\n" + ":" + good + "\n" + "nohash\n" +
                                          "bad:" + std::string(31, 'a') + "g\n" + "  \n" + "d:o:main:" + good);
  ASSERT_EQ(accounts.size(), 1u);  // names never hold ":"
  EXPECT_EQ(accounts[0].first, "ok");
}

TEST_F(HostAccountsTest, TheEngineCommandReadsThePasswordFromStandardInput) {
  const std::string bin = std::string(KY_BINARY_DIR) + "/bin";
  // Two lines go in and the first one becomes the password. The hash checked below would differ if
  // "ignored" or the line feed were taken along.
  const std::string command =
      "printf 'Password\\nignored\\n' | " + bin + "/KyEngine --set-account User --data-dir " + folder_;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  const size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  // The shell's status for a pipeline is that of its last command, so 0 here means that KyEngine
  // itself succeeded.
  EXPECT_EQ(::pclose(pipe), 0) << std::string(buffer, got);
  EXPECT_EQ(ReadFile("accounts"), "User:a4f49c406510bdcab6824ee7c30fd852\n");
  // No engine lock was left behind or needed.
  const std::string refused = "printf '' | " + bin + "/KyEngine --set-account x --data-dir " + folder_ +
                              " 2>/dev/null";
  // Empty input gives no password, which must end in a failure status instead of an account with
  // an empty one.
  EXPECT_NE(std::system(refused.c_str()), 0);
}

// ---- PAM -----------------------------------------------------------------

class PamAccountCheckTest : public test::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    settings.PamService = "kytest";
    settings.PamConfigFolder = folder_ + "pam.d";
    ::mkdir(settings.PamConfigFolder.c_str(), 0700);
    // With expose_authtok the script gets the password on its standard input. The account step
    // permits everyone, so the script alone decides the verdict.
    WriteFile("pam.d/kytest", "auth required pam_exec.so quiet expose_authtok " + folder_ +
                                  "check.sh\naccount required pam_permit.so\n");
    Script("alice", "right pass");
  }
  // The script logs each call and passes one user with one password.
  void Script(const std::string& user, const std::string& password) {
    // The name is logged before the comparison, so refused calls count too. NUL bytes are stripped
    // from the input before comparing, and the status of the last line is the verdict that
    // pam_exec passes on.
    WriteFile("check.sh", "#!/bin/sh\necho \"$PAM_USER\" >> " + folder_ +
                              "calls\nIFS= read -r password || true\n"
                              "password=$(printf '%s' \"$password\" | tr -d '\\000')\n"
                              "[ \"$PAM_USER\" = '" + user + "' ] && [ \"$password\" = '" + password + "' ]\n");
    ::chmod((folder_ + "check.sh").c_str(), 0700);
  }
  // Turns the callback into a plain return value. The callback refers to a promise on this stack
  // frame, so the method must not return before the verdict is in; get() waits for that.
  bool Validate(PamAccountCheck& pool, const std::string& user, const std::string& password) {
    std::promise<bool> verdict;
    std::future<bool> result = verdict.get_future();
    pool.ValidateHostAccount(user, password, [&verdict](bool valid) { verdict.set_value(valid); });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return result.get();
  }
  // The script writes one line per call, so the line feeds count the calls that got as far as PAM.
  int Calls() const {
    const std::string calls = ReadFile("calls");
    return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
  }

  AccountCheckSettings settings;
  // Milliseconds, moved on by the test. It is atomic because the pool may read it from another
  // thread.
  std::atomic<uint64_t> now{1000};
};

TEST_F(PamAccountCheckTest, VerdictsComeFromPamOffTheCallersThread) {
  PamAccountCheck pool(2, [this] { return now.load(); });
  pool.SetSettings(settings);
  struct Case {
    std::string user, password;
    bool valid;
    int calls;  // calls of the script after the case
  };
  // The cases share one pool and one log, so their order matters. The last repeats the first and
  // leaves the count at 3: its verdict was kept, and the wrong password in between did not drop
  // it.
  const Case cases[] = {
      {"alice", "right pass", true, 1},
      {"alice", "wrong", false, 2},
      {"bob", "right pass", false, 3},
      {"alice", "", false, 3},  // never reaches PAM
      {"", "right pass", false, 3},
      {"alice", "right pass", true, 3},  // kept
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Validate(pool, test.user, test.password), test.valid) << test.user << "/" << test.password;
    EXPECT_EQ(Calls(), test.calls) << test.user << "/" << test.password;
  }
  // A kept verdict lasts about a minute.
  Script("nobody", "-");
  // The clock goes from 1000 to 60000. The verdict is 59000 ms old and still answers, though the
  // script would now refuse alice.
  now += 59000;
  EXPECT_TRUE(Validate(pool, "alice", "right pass"));
  // At 61000 the verdict is 60000 ms old and has run out; the lookup just before did not extend
  // it. The script is asked again, so the count goes from 3 to 4.
  now += 1000;
  EXPECT_FALSE(Validate(pool, "alice", "right pass"));
  EXPECT_EQ(Calls(), 4);
}

TEST_F(PamAccountCheckTest, NoServiceOrNoPamAnswersFalse) {
  PamAccountCheck pool(1);
  AccountCheckSettings missing = settings;
  missing.PamService = "no-such-service";
  // The same pool takes new settings twice in this test, and each check must follow the latest
  // ones.
  pool.SetSettings(missing);
  EXPECT_FALSE(Validate(pool, "alice", "right pass"));
  missing = settings;
  missing.PamConfigFolder = folder_ + "nowhere";
  pool.SetSettings(missing);
  EXPECT_FALSE(Validate(pool, "alice", "right pass"));
  // Neither a missing service nor a missing folder may fall back to a setup that runs the script.
  EXPECT_EQ(Calls(), 0);
  // The settings rows of Ky.ini.
  AccountCheckSettings read;
  TMemIniFile ini;
  // The ini is empty, so what comes back are the defaults of the fields.
  ReadIniSettings<AccountCheckSettings>(ini, kServerDataSection, kAccountCheckFields, read);
  EXPECT_EQ(read.PamService, "kyengine");
  EXPECT_EQ(read.PamConfigFolder, "");
}

}  // namespace
}  // namespace ky
