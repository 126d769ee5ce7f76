/*
 * Runs an AdminServer on a data folder and checks its answers, the Ky.ini it leaves on disk and
 * the log its container's fake listeners write. Most requests go through Ask(), which hands the
 * XML straight to ProcessRequest with a made-up peer, so address and account can be chosen freely;
 * Exchange() takes the real path over TCP. SetUp only writes settings, so server_ and container_
 * stay null until a test calls Build() or makes the server itself. A test that needs another
 * Ky.ini must therefore write it first. The posted restart and the TCP requests need turns of
 * loop_ to make progress.
 */
#include "engine/admin/AdminServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/AdminXml.h"
#include "common/RecordTexts.h"
#include "tests/common/AdminRequestBuilder.h"
#include "tests/engine/service/FakeListeners.h"
#include "tests/platform/TlsTestUtil.h"

namespace ky {
namespace {

using test::AdminRequestBuilder;
using test::EventLog;

// The near misses in the tests differ from it by letter case or by a trailing blank, so a check
// that folds case or trims would let them in.
constexpr const char* kPassword = "s3cret pw";

// The engine's three root objects on a data folder whose Ky.ini puts the
// administration listeners on free loopback ports.
class AdminServerTest : public test::DataFolderTest {
 protected:
  // No server is built here, which leaves a test free to replace Ky.ini before Build(), as the
  // empty-password and busy-port tests do.
  void SetUp() override {
    DataFolderTest::SetUp();
    // The password goes in under the old key in its scrambled form, so a server built on this file
    // starts by converting it to PasswordHash. The single site, Shop, is the one the save-rule
    // test finds in the log.
    WriteKyIni("[Web Listeners]\r\nCount=1\r\n0=Shop\r\n[Content Web Listeners]\r\nCount=0\r\n"
               "[AdminServer]\r\nIP=127.0.0.1\r\nPort=0\r\nSecurePort=0\r\nPassword=" +
               ScrambleText(kPassword) + "\r\n");
  }
  // The server goes first because it was given the container's raw pointer. Leaving both to the
  // members' destructors would let them outlive DataFolderTest::TearDown.
  void TearDown() override {
    server_.reset();
    container_.reset();
    DataFolderTest::TearDown();
  }

  // Must run before Ask() or any use of container_. A second call without resetting server_ first
  // would free the old container while the old server still points to it.
  void Build() {
    container_ = std::make_unique<serverContainer>(test::FakeParts(&log_));
    server_ = std::make_unique<AdminServer>(container_.get());
    // Drops what construction logged, so that checks on log_.lines see only what the requests
    // caused.
    log_.lines.clear();
  }

  // `local`: the peer's socket as the kernel names it (root's by default).
  ZtData Ask(const AdminRequestBuilder& request, std::string_view peer = "127.0.0.1",
             std::optional<LocalPeer> local = LocalPeer{}) {
    // A `local` of std::nullopt stands for a peer whose account could not be told, which is not
    // the same as leaving the argument out.
    return ReadAdminAnswer(server_->ProcessRequest(request.Xml(), AdminPeer(peer, local)));
  }
  // Gives the right password unless told otherwise; fields are then chained onto the returned
  // builder.
  static AdminRequestBuilder Request(std::string_view word, std::string_view password = kPassword) {
    AdminRequestBuilder builder(word);
    builder.Password(password);
    return builder;
  }
  // Every declared field of the word's request type, empty unless given.
  static AdminRequestBuilder Full(std::string_view word,
                                  const std::vector<std::pair<std::string, std::string>>& values) {
    AdminRequestBuilder builder = Request(word);
    // Walks the declared names rather than `values`: a misspelled name in `values` is dropped
    // without notice, and of a name given twice the last value wins.
    for (const std::string& field : TheTypeList().FindRequestType(word).FieldNames()) {
      std::string value;
      for (const auto& [name, given] : values) {
        if (name == field) value = given;
      }
      builder.Field(field, value);
    }
    return builder;
  }
  // Matches a whole line anywhere in the log and says nothing about order; tests that care about
  // order compare log_.lines itself.
  bool Logged(const std::string& line) const {
    return std::find(log_.lines.begin(), log_.lines.end(), line) != log_.lines.end();
  }

  // Declared before container_, whose fake parts hold its address: members are destroyed in
  // reverse order, so the log outlives them.
  EventLog log_;
  std::unique_ptr<serverContainer> container_;
  std::unique_ptr<AdminServer> server_;
};

TEST_F(AdminServerTest, ScrambledPasswordBecomesAHashInAPrivateKyIni) {
  Build();
  // Read back from disk, so the conversion counts only if the start also saved it.
  TMemIniFile disk = DiskIni();
  const std::string stored = disk.ReadString("AdminServer", "PasswordHash", "");
  EXPECT_TRUE(IsAdminPasswordHash(stored)) << stored;
  EXPECT_FALSE(disk.ValueExists("AdminServer", "Password"));
  // The raw text is searched, not single keys, so a leftover of the password in either form would
  // be found wherever it stood.
  const std::string text = ReadKyIni();
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find(ScrambleText(kPassword)), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(KyIniPath().c_str(), &st), 0);
  // The mask strips the file type bits; what remains must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(server_->CheckPassword("", kPassword));
  EXPECT_FALSE(server_->CheckPassword("", "S3cret pw"));
  // First start: a certificate of our own serves HTTPS.
  EXPECT_EQ(disk.ReadString("AdminServer", "CertFile", ""), kAdminCertificateFile);
  EXPECT_TRUE(server_->HttpsListening());
}

TEST_F(AdminServerTest, DispatchFrame) {
  Build();
  // Word case does not matter; the answer carries the registered word.
  ZtData answer = Ask(Request("check_connection"));
  EXPECT_EQ(answer.TypeName(), "CHECK_CONNECTION");
  EXPECT_EQ(answer.GetValue(zt::result), "true");

  // A refused login answers under the type ERROR, not under the word that was asked.
  answer = Ask(Request("CHECK_CONNECTION", "s3cret PW"));
  EXPECT_EQ(answer.TypeName(), "ERROR");
  EXPECT_EQ(answer.GetValue(zt::errorMessage), kWrongPasswordError);

  // The message ends after the colon and blank: the unknown word is not echoed.
  answer = Ask(Request("NO_SUCH_COMMAND"));
  EXPECT_EQ(answer.GetValue(zt::errorMessage), "Undefined Command: ");

  // A content-proxy word reaches its branch: no instance of that name
  // answers empty fields.
  answer = Ask(Request("GET_CPROXY_STATUS").Field("serverName", "Shop"));
  EXPECT_EQ(answer.TypeName(), "GET_CPROXY_STATUS");
  EXPECT_EQ(answer.GetValue(zt::serverRunning), "");

  // The password is right here, so the error can only come from the type the message declares.
  answer = Ask(AdminRequestBuilder("CHECK_CONNECTION").Password(kPassword).Type("Request"));
  EXPECT_EQ(answer.GetValue(zt::errorMessage), kRequestTypeError);
}

TEST_F(AdminServerTest, SaveRuleFollowsTheAnswerTypeAndServerName) {
  Build();
  // No serverName: the dynamic-DNS settings and Ky.ini.
  Ask(Request("CHECK_CONNECTION"));
  EXPECT_TRUE(Logged("dyndns:save"));
  // SetUp writes no [ServerData] section, so one on disk can only come from the engine's own save.
  EXPECT_TRUE(DiskIni().SectionExists("ServerData"));
  log_.lines.clear();

  // A GET without `result` in its answer saves nothing.
  Ask(Request("GET_CACHE_OPTIONS"));
  EXPECT_TRUE(log_.lines.empty());

  // Stand-ins, so the rule is seen apart from what the branches do.
  static constexpr AdminCommand kStandIns[] = {
      {zt::SET_RPROXY_SERVER_OPTIONS, [](AdminServer&, const ZtData&, ZtData& a) { a.SetValue(zt::result, "false"); },
       OwnFiles::kKept},
      {zt::GET_PRESERVE_PATH, [](AdminServer&, const ZtData&, ZtData& a) { a.SetValue(zt::result, "true"); },
       OwnFiles::kKept},
      {zt::ADD_NEW_RPROXY_SERVER,
       [](AdminServer&, const ZtData&, ZtData& a) {
         // `result` is already "true" when the exception leaves, so the test also sees that a
         // failure discards a filled answer. The command is declared kChanged, and still nothing
         // is saved.
         a.SetValue(zt::result, "true");
         throw AdminCommandFailure("no such site");
       },
       OwnFiles::kChanged},
      {zt::IMPORT_USER_DATA,
       [](AdminServer&, const ZtData&, ZtData& a) {
         // Unlike the failure above, a refusal keeps the answer's type: `result` turns from "true"
         // to "false", and the second argument comes back as errorMessage.
         a.SetValue(zt::result, "true");
         throw AdminValueRefused("user name", "Error in line: 2");
       },
       OwnFiles::kKept},
  };
  // From here on these words run the bodies above, so the saves seen below come from the
  // dispatcher and not from a command.
  server_->AddCommands(kStandIns);

  // serverName and no "GET": that site, then the globals - whatever
  // `result` says.
  Ask(Full("SET_RPROXY_SERVER_OPTIONS", {{"serverName", "shop"}}));
  // The request says "shop" and the log "Shop": the site is found without regard to case.
  // Comparing the whole vector also fixes the order, site before globals, and rules out further
  // saves.
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"Shop:save", "Shop:saveall", "dyndns:save"}));
  log_.lines.clear();

  // This answer does carry `result`, unlike that of GET_CACHE_OPTIONS above; with a serverName it
  // is the "GET" in the word that prevents the save.
  Ask(Request("GET_PRESERVE_PATH").Field("serverName", "Shop").Field("URL", "*://Default"));
  EXPECT_TRUE(log_.lines.empty());

  // A branch that fails: WARNING_TYPE, nothing saved.
  ZtData answer = Ask(Request("ADD_NEW_RPROXY_SERVER").Field("serverName", "Blog"));
  // The exception's own text, "no such site", does not reach the client, which gets a fixed
  // message instead.
  EXPECT_EQ(answer.TypeName(), "WARNING_TYPE");
  EXPECT_EQ(answer.GetValue(zt::warningMessage), "Authentication Error!");
  EXPECT_TRUE(log_.lines.empty());

  // A refused value: "false" with the refusal's message, nothing saved.
  answer = Ask(Full("IMPORT_USER_DATA", {{"serverName", "Shop"}, {"URL", "*://Default"}}));
  EXPECT_EQ(answer.TypeName(), "IMPORT_USER_DATA");
  EXPECT_EQ(answer.GetValue(zt::result), "false");
  EXPECT_EQ(answer.GetValue(zt::errorMessage), "Error in line: 2");
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(AdminServerTest, DynamicDnsCommandsOnAnUnknownDomainFail) {
  Build();
  // Listing when there are no domains and deleting a name that is not there both succeed; only the
  // commands that have to read the domain fail.
  EXPECT_EQ(Ask(Request("GET_DYNAMIC_DNS_DOMAINS")).GetValue(zt::dynamicDNSDomainList), "");
  EXPECT_EQ(Ask(Request("DELETE_DYN_DNS_DOMAIN").Field("dynamicDNSDomainName", "x")).GetValue(zt::result), "true");
  for (const char* word : {"GET_DYNAMIC_DNS_PARAMETERS", "GET_DYNAMIC_DNS_STATUS"}) {
    AdminRequestBuilder request = Request(word).Field("dynamicDNSDomainName", "x");
    if (std::string_view(word) == "GET_DYNAMIC_DNS_STATUS") request.Field("lastReadTime", "0");
    EXPECT_EQ(Ask(request).GetValue(zt::warningMessage), "Authentication Error!") << word;
  }
}

// Without a password only a loopback peer of root or of the engine's own
// account is served, and never a connection an engine opened; each refusal
// is logged with the reason that holds for it.
TEST_F(AdminServerTest, EmptyPasswordServesOnlyPrivilegedLoopbackPeers) {
  // Replaces SetUp's file before Build(). With neither Password nor PasswordHash in it, the server
  // starts with an empty password.
  WriteKyIni("[AdminServer]\r\nIP=127.0.0.1\r\nPort=0\r\nSecurePort=0\r\n");
  Build();
  EXPECT_TRUE(server_->PasswordEmpty());
  // These are beginnings of the logged reasons. The check below expects them directly after
  // "refused: ", so they may be cut short at the end but not at the start.
  constexpr const char* kNotLocal = "no administration password is set, and only local (loopback) clients";
  constexpr const char* kNotPrivileged = "no administration password is set, and only root and the engine's own";
  constexpr const char* kUnknown = "no administration password is set, and the account that opened the connection "
                                   "could not be told";
  constexpr const char* kEngine = "no administration password is set, and a connection an engine opened is never";
  // `nobody`: any account that is neither root nor the engine's.
  const LocalPeer root{}, own{::geteuid(), false, false}, nobody{::geteuid() == 65534 ? 65533u : 65534u, false, false};
  // Each of these has an account that would be admitted by itself; the second value or the third
  // alone is enough to refuse it. Run as root, geteuid() is 0 and ownEngine equals rootEngine.
  const LocalPeer rootEngine{0, false, true}, ownEngine{::geteuid(), false, true}, thisEngine{0, true, false};
  // The rows also fix which reason wins when several hold: a remote peer of unknown account is
  // reported as not local, and a relay under root's account as an engine's connection.
  struct Case {
    const char* peer;
    std::optional<LocalPeer> local;
    const char* password;
    const char* reason;  // nullptr: admitted
  } cases[] = {
      {"127.0.0.1", root, "", nullptr},
      {"127.0.0.1", own, "", nullptr},
      {"127.0.0.2", root, "", nullptr},
      {"::1", root, "", nullptr},
      {"::ffff:127.0.0.1", root, "", nullptr},
      {"127.0.0.1", nobody, "", kNotPrivileged},
      {"::1", nobody, "", kNotPrivileged},
      {"127.0.0.1", std::nullopt, "", kUnknown},
      // Root's or the engine's account, yet an engine's relay speaks.
      {"127.0.0.1", rootEngine, "", kEngine},
      {"127.0.0.1", ownEngine, "", kEngine},
      {"::1", thisEngine, "", kEngine},
      {"192.0.2.2", root, "", kNotLocal},
      {"::ffff:10.1.2.3", root, "", kNotLocal},
      {"2001:db8::1", std::nullopt, "", kNotLocal},
      // A password of any kind does not open it either.
      {"127.0.0.1", root, "x", "wrong password"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since several rows share an address and differ only in
    // the account or its flags.
    const std::string what = std::string(c.peer) + (c.local ? " of account " + std::to_string(c.local->owner) : "") +
                             (c.local && c.local->engineOpened ? ", marked" : "") +
                             (c.local && c.local->thisProcess ? ", this process's" : "");
    // The capture spans a single Ask(), so the text belongs to this row alone. GoogleTest allows
    // one stderr capture at a time, so it has to end before the next round.
    testing::internal::CaptureStderr();
    const ZtData answer = Ask(Request("CHECK_CONNECTION", c.password), c.peer, c.local);
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.reason == nullptr) {
      EXPECT_EQ(answer.GetValue(zt::result), "true") << what;
      // An admitted login must leave no line at all, not merely no refusal.
      EXPECT_EQ(log, "") << what;
    } else {
      // The client gets the same error whatever the reason was; only the log tells the reasons
      // apart.
      EXPECT_EQ(answer.GetValue(zt::errorMessage), kWrongPasswordError) << what;
      EXPECT_NE(log.find(std::string("administration login from ") + NormalizePeerAddress(c.peer) +
                         " refused: " + c.reason),
                std::string::npos)
          << what << ": " << log;
    }
  }
  // With a password the account behind a socket no longer matters.
  ASSERT_TRUE(server_->SetPassword(kPassword));
  EXPECT_EQ(Ask(Request("CHECK_CONNECTION"), "127.0.0.1", nobody).GetValue(zt::result), "true");
  EXPECT_EQ(Ask(Request("CHECK_CONNECTION"), "127.0.0.1", rootEngine).GetValue(zt::result), "true");
  // Once a password is set, the exception for privileged local peers ends: even root can no longer
  // log in with an empty one.
  EXPECT_EQ(Ask(Request("CHECK_CONNECTION", ""), "127.0.0.1", root).GetValue(zt::errorMessage), kWrongPasswordError);
}

// Sends `request` over a blocking loopback connection to `port` and reads
// the answer into `answer` (NUL-terminated) until its end or 5 s, calling
// `turn` while nothing waits: it serves the administration when that runs
// in this process. Allocates nothing, so that a forked child may call it.
template <class Turn>
void Exchange(uint16_t port, std::string_view request, Turn turn, char* answer, size_t room) {
  // The answer is made an empty string before anything can fail, so after a failed connect or a
  // short send the caller's strstr finds nothing instead of reading stale bytes.
  size_t length = 0;
  answer[0] = '\0';
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection from the listener's backlog, so connect returns even when
  // the server runs on this same thread and has not accepted yet.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const uint64_t deadline = MonotonicMs() + 5000;
    // The whole buffer is searched each time, so a closing tag split over two reads is still
    // found. `length + 1 < room` keeps one byte for the NUL.
    while (std::strstr(answer, "</message>") == nullptr && length + 1 < room && MonotonicMs() < deadline) {
      // MSG_DONTWAIT is essential: a blocking recv would hang for good when the server needs
      // turn() on this thread to produce the answer.
      const ssize_t got = ::recv(fd, answer + length, room - 1 - length, MSG_DONTWAIT);
      // Zero means the server closed its end; what has arrived so far is the answer.
      if (got == 0) break;
      if (got < 0) {
        turn();
        continue;
      }
      length += static_cast<size_t>(got);
      // Terminated after every piece, because the loop condition runs strstr over the buffer next.
      answer[length] = '\0';
    }
  }
  ::close(fd);
}

// The account behind a loopback connection opens the administration
// without a password only to another program: a connection this very
// process opened (a relay of the engine's, carrying a client's words) is
// refused, while another program of the same account is served.
TEST_F(AdminServerTest, EmptyPasswordNeverAdmitsTheEnginesOwnConnections) {
  // A Port of 0 would not do here: HttpPort() then answers "0", as the restart test shows, and
  // Exchange needs a real number to connect to.
  const std::string port = test::FreePort();
  WriteKyIni("[AdminServer]\r\nIP=127.0.0.1\r\nPort=" + port + "\r\nSecurePort=0\r\n");
  Build();
  ASSERT_TRUE(server_->HttpListening());
  const std::string body = Request("CHECK_CONNECTION", "").Xml();
  // Built in full before the fork, like portNumber, so the child only has bytes to send and
  // nothing to allocate.
  const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  const auto portNumber = static_cast<uint16_t>(std::stoi(port));
  char answer[8192];

  testing::internal::CaptureStderr();
  // Client and server share this thread: each time no bytes wait, the lambda gives the loop one
  // turn to accept, read and answer. The connecting socket thus belongs to the engine's own
  // process.
  Exchange(portNumber, request, [&] { loop_->RunOnce(1); }, answer, sizeof answer);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::strstr(answer, std::string(kWrongPasswordError).c_str()), nullptr) << answer;
  // Looks only for the start that the empty-password reasons have in common, not for the
  // particular one.
  EXPECT_NE(log.find("administration login from 127.0.0.1 refused: no administration password is set"),
            std::string::npos)
      << log;

  // Non-blocking, so that the parent's read below returns at once while the child is still busy
  // and the loop can keep serving it.
  int verdict[2];
  ASSERT_EQ(::pipe2(verdict, O_NONBLOCK | O_CLOEXEC), 0);
  // The child has the same account but another process id, which is the one difference this test
  // is about.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child only sleeps between reads: its request is served by the parent, which runs the
    // loop further down.
    Exchange(portNumber, request, [] { ::usleep(1000); }, answer, sizeof answer);
    // Searches the raw XML, since parsing the answer would allocate in the forked child.
    const char admitted = std::strstr(answer, "<result>true</result>") != nullptr ? 'y' : 'n';
    // _exit skips the destructors and exit handlers inherited from the parent, which would
    // otherwise run a second time on the shared folder and test state.
    _exit(::write(verdict[1], &admitted, 1) == 1 ? 0 : 1);
  }
  // Stays 0 if no verdict arrives, which tells a silent child apart from one that reported 'n'.
  char admitted = 0;
  // The read fails until the child has written, and the loop serves the child's request meanwhile.
  // The 10 s limit exceeds the 5 s of Exchange, so a child that got no answer can still report
  // 'n'.
  EXPECT_TRUE(test::RunUntilTrue(*loop_, [&] { return ::read(verdict[0], &admitted, 1) == 1; }, 10000));
  EXPECT_EQ(admitted, 'y') << "another program of the engine's account";
  int status = 0;
  // Reaps the child so that no zombie stays behind; it ends by itself soon after its verdict.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : verdict) ::close(fd);
}

// Wrong passwords hold back the peer that sent them and no other: a remote
// peer by its address, a loopback peer by its account, since every local
// account shares the loopback addresses, and an engine's relays apart from
// that engine's account.
TEST_F(AdminServerTest, WrongPasswordsThrottleThatPeerOnly) {
  Build();
  // A fixed 65534 is enough for `nobody` here: with a password set, the account only chooses which
  // failure count is used.
  const LocalPeer root{}, nobody{65534, false, false}, rootEngine{0, false, true};
  // Forms the key from an AdminPeer just as Ask() does, so both speak of the same peer; 0 means
  // the peer is not held back.
  auto delay = [&](std::string_view peer, std::optional<LocalPeer> local) {
    return server_->Throttle().DelayFor(AdminPeer(peer, local).key, MonotonicMs());
  };
  // The fifth failure brings the first delay and the sixth, sent below in the mapped form, doubles
  // it. A delay being due does not keep Ask() from being processed, so failures go on counting and
  // a right password still gets in.
  for (int i = 0; i < 5; ++i) Ask(Request("CHECK_CONNECTION", "guess"), "192.0.2.7", std::nullopt);
  EXPECT_EQ(delay("192.0.2.7", std::nullopt), LoginThrottle::kFirstDelayMs);
  EXPECT_EQ(delay("192.0.2.8", std::nullopt), 0u);
  // The mapped form of an address is the same peer.
  Ask(Request("CHECK_CONNECTION", "guess"), "::ffff:192.0.2.7", std::nullopt);
  EXPECT_EQ(delay("192.0.2.7", std::nullopt), 2 * LoginThrottle::kFirstDelayMs);
  // A right password clears the count.
  Ask(Request("CHECK_CONNECTION"), "192.0.2.7", std::nullopt);
  EXPECT_EQ(delay("192.0.2.7", std::nullopt), 0u);

  // Six failures from one loopback address reach the doubled delay, as five and one did for the
  // remote peer.
  for (int i = 0; i < 6; ++i) Ask(Request("CHECK_CONNECTION", "guess"), "127.0.0.1", nobody);
  EXPECT_EQ(delay("127.0.0.1", nobody), 2 * LoginThrottle::kFirstDelayMs);
  EXPECT_EQ(delay("127.0.0.2", nobody), 2 * LoginThrottle::kFirstDelayMs) << "another loopback address";
  EXPECT_EQ(delay("::1", nobody), 2 * LoginThrottle::kFirstDelayMs) << "another loopback address";
  // These peers share nobody's address and still have no delay, so for loopback the address alone
  // cannot be the key.
  EXPECT_EQ(delay("127.0.0.1", root), 0u);
  EXPECT_EQ(delay("127.0.0.1", rootEngine), 0u);
  EXPECT_EQ(delay("127.0.0.1", std::nullopt), 0u) << "a loopback peer of no known account";
  // Root's login forgets root's failures, not nobody's.
  for (int i = 0; i < 5; ++i) Ask(Request("CHECK_CONNECTION", "guess"), "127.0.0.1", rootEngine);
  EXPECT_EQ(delay("127.0.0.1", rootEngine), LoginThrottle::kFirstDelayMs);
  EXPECT_EQ(delay("127.0.0.1", root), 0u) << "root held back by what an engine relayed";
  Ask(Request("CHECK_CONNECTION"), "127.0.0.1", root);
  EXPECT_EQ(delay("127.0.0.1", nobody), 2 * LoginThrottle::kFirstDelayMs);
  // Root and the relay have the same owner, 0, yet root's successful login leaves the relay's
  // count in place.
  EXPECT_EQ(delay("127.0.0.1", rootEngine), LoginThrottle::kFirstDelayMs);
}

TEST_F(AdminServerTest, RememberedLoginAdmitsNoOtherPasswordAndEndsWithAChange) {
  Build();
  struct Step {
    const char* word;
    const char* password;
    bool admitted;
  };
  // The steps run in order on one server, and each relies on the state left by those before it.
  // The near misses follow a remembered login directly, which is when a careless memo would admit
  // them.
  const Step steps[] = {
      {"CHECK_CONNECTION", kPassword, true},
      {"CHECK_CONNECTION", kPassword, true},  // from the memo
      {"CHECK_CONNECTION", "s3cret pw ", false},
      {"CHECK_CONNECTION", "", false},
      {"CHECK_CONNECTION", kPassword, true},
      {"CHANGE_ADMIN_PASSWORD", kPassword, true},
      {"CHECK_CONNECTION", kPassword, false},  // at once, though remembered a moment ago
      {"CHECK_CONNECTION", "new one", true},
      {"CHECK_CONNECTION", "new one", true},
      {"CHECK_CONNECTION", kPassword, false},
  };
  for (const Step& step : steps) {
    AdminRequestBuilder request = Request(step.word, step.password);
    if (std::string_view(step.word) == "CHANGE_ADMIN_PASSWORD") request.Field("adminPassword", "new one");
    const ZtData answer = Ask(request);
    // Admission is read from the absence of the wrong-password error, which works alike for both
    // words whatever else they answer.
    EXPECT_EQ(answer.GetValue(zt::errorMessage) != kWrongPasswordError, step.admitted)
        << step.word << " with \"" << step.password << "\"";
  }
}

TEST_F(AdminServerTest, PasswordAndTlsChangesAreSavedAtOnce) {
  Build();
  EXPECT_EQ(Ask(Request("CHANGE_ADMIN_PASSWORD").Field("adminPassword", "new one")).GetValue(zt::result), "true");
  // Checked against the file rather than the server, so a change held only in memory would fail.
  EXPECT_TRUE(VerifyAdminPassword(DiskIni().ReadString("AdminServer", "PasswordHash", ""), "new one"));
  // Request() still sends the old password here, which must be refused from the very next request.
  EXPECT_EQ(Ask(Request("CHECK_CONNECTION")).GetValue(zt::errorMessage), kWrongPasswordError);

  AdminRequestBuilder set = Request("SET_ADMIN_ENCRYPTION_SETTINGS", "new one");
  set.Field("certFile", "/etc/k.crt").Field("privateKey", "/etc/k.key").Field("passphrase", "phrase");
  set.Field("caFile", "ca.pem").Field("caPath", "/ca").Field("acceptedHosts", "admin.example");
  EXPECT_EQ(Ask(set).GetValue(zt::result), "true");
  TMemIniFile disk = DiskIni();
  EXPECT_EQ(disk.ReadString("AdminServer", "CertFile", ""), "/etc/k.crt");
  // The passphrase is scrambled on disk, while the GET below answers it in plain form.
  EXPECT_EQ(disk.ReadString("AdminServer", "PassPhrase", ""), ScrambleText("phrase"));
  EXPECT_EQ(disk.ReadString("AdminServer", "AcceptedHosts", ""), "admin.example");
  // No CAFile value is written, yet the GET below still answers "ca.pem" from the running server's
  // settings.
  EXPECT_FALSE(disk.ValueExists("AdminServer", "CAFile"));
  ZtData got = Ask(Request("GET_ADMIN_ENCRYPTION_SETTINGS", "new one"));
  EXPECT_EQ(got.Values(), (std::vector<std::string>{"/etc/k.crt", "/etc/k.key", "phrase", "ca.pem", "/ca",
                                                     "admin.example"}));

  // A value Ky.ini could not hold changes nothing.
  set = Request("SET_ADMIN_ENCRYPTION_SETTINGS", "new one");
  // A carriage return would end the line in Ky.ini, so this one field is enough to have the whole
  // set refused.
  set.Field("certFile", "a\rb").Field("privateKey", "").Field("passphrase", "").Field("caFile", "");
  set.Field("caPath", "").Field("acceptedHosts", "");
  EXPECT_EQ(Ask(set).GetValue(zt::result), "false");
  // Still the path from the first, accepted set, so the refusal came before the settings were
  // touched.
  EXPECT_EQ(server_->GetEncryptionSettings().CertFile, "/etc/k.crt");
}

TEST_F(AdminServerTest, ChangeAdminSettingsChecksBeforeItSetsAnything) {
  Build();
  struct Case {
    const char* ip;
    const char* port;
    const char* securePort;
    const char* result;
  };
  // Ports must be plain decimal from 1 to 65535: 0 is refused here although Ky.ini takes it, 65536
  // is one too many, and empty, signed and hexadecimal forms fail. The address must be numeric
  // IPv4, so "localhost" and "::1" fail too.
  const Case cases[] = {
      {"127.0.0.1", "0", "30034", "false"},     {"127.0.0.1", "65536", "30034", "false"},
      {"127.0.0.1", "30033", "", "false"},      {"localhost", "30033", "30034", "false"},
      {"::1", "30033", "30034", "false"},       {"127.0.0.1", "+30033", "30034", "false"},
      {"127.0.0.1", "0x10", "30034", "false"},  {"127.0.0.1", "30033", "30034", "true"},
  };
  for (const Case& c : cases) {
    AdminRequestBuilder request = Request("CHANGE_ADMIN_SETTINGS");
    request.Field("ip", c.ip).Field("listeningPort", c.port).Field("secureServerPort", c.securePort);
    EXPECT_EQ(Ask(request).GetValue(zt::result), c.result) << c.ip << " " << c.port << " " << c.securePort;
    // The valid row has to stay last: it leaves a restart pending that nothing in this test
    // carries out, and a refused row after it would then seem to have asked for one.
    EXPECT_EQ(server_->RestartPending(), std::string_view(c.result) == "true") << c.port;
  }
}

// The restart that a settings change asks for is posted to the server's own
// loop: it never runs inside the answer's event, and it needs neither the
// container's handle nor any global.
TEST_F(AdminServerTest, RestartIsPostedToItsOwnLoopAfterTheAnswer) {
  // The second round gives the server a null container, so a restart that went through the
  // container could not work there.
  for (bool withContainer : {true, false}) {
    // The first round saved its new port, so the old objects are released and Ky.ini is written
    // afresh to begin at port 0 again.
    server_.reset();
    container_.reset();
    FreeIniFiles();
    WriteKyIni("[AdminServer]\r\nIP=127.0.0.1\r\nPort=0\r\nSecurePort=0\r\nPassword=" + ScrambleText(kPassword) +
               "\r\n");
    if (withContainer) {
      Build();
    } else {
      server_ = std::make_unique<AdminServer>(nullptr);
    }
    ASSERT_TRUE(server_->HttpListening());
    const std::string port = test::FreePort();
    // Nothing holds the first port once it is handed out, so a second call may return the same
    // number, and both listeners would then want one port.
    std::string securePort = test::FreePort();
    while (securePort == port) securePort = test::FreePort();
    AdminRequestBuilder change = Request("CHANGE_ADMIN_SETTINGS");
    change.Field("ip", "127.0.0.1").Field("listeningPort", port).Field("secureServerPort", securePort);
    ASSERT_EQ(Ask(change).GetValue(zt::result), "true");

    // Ask() has no connection that could report the answer as sent, so the test does it by hand;
    // this is the call that posts the restart.
    server_->AnswerSent();
    EXPECT_EQ(server_->HttpPort(), "0") << "restarted inside the answer's event";
    if (withContainer) {
      // The container's handle has no part in it.
      Message message{};
      message.message = msgRestartAdminServer;
      EXPECT_EQ(container_->DeliverMessage(message), 0);
    }
    // Only turns of the loop can carry out the posted restart, so the port changes here and not
    // earlier.
    ASSERT_TRUE(test::RunUntilTrue(*loop_, [&] { return server_->HttpPort() == port; }, 2000));
    EXPECT_EQ(server_->HttpsPort(), securePort);
    EXPECT_TRUE(server_->HttpListening());
    EXPECT_FALSE(server_->RestartPending());
    EXPECT_EQ(DiskIni().ReadString("AdminServer", "Port", ""), port);

    // Nothing pending: an answer posts nothing.
    server_->AnswerSent();
    // One turn would run a restart posted by mistake.
    loop_->RunOnce(0);
    EXPECT_EQ(server_->HttpPort(), port);
  }
}

TEST_F(AdminServerTest, CacheOptionsRoundTripThroughTheEngineSettings) {
  Build();
  AdminRequestBuilder set = Request("SET_CACHE_OPTIONS");
  // Follow the values through to the GET: "x" is no number and becomes 16, "-3" becomes 0, and
  // "TRUE" comes back as "true"; the others return as given.
  set.Field("cacheMaxObjectSize", "x").Field("cacheSize", "64").Field("diskCacheMaxObjectSize", "8");
  set.Field("diskCacheSize", "-3").Field("diskCacheFolder", "/var/cache/ky").Field("overrideServerFrequency", "TRUE");
  set.Field("verifyFrequencyExtensions", "\"htm html\",gif").Field("frequencyLevels", "60,3600");
  EXPECT_EQ(Ask(set).GetValue(zt::result), "true");
  ZtData got = Ask(Request("GET_CACHE_OPTIONS"));
  EXPECT_EQ(got.Values(), (std::vector<std::string>{"16", "64", "8", "0", "/var/cache/ky", "true",
                                                     "\"htm html\",gif", "60,3600"}));
  EXPECT_EQ(DiskIni().ReadString("ServerData", "CacheSize", ""), "64");

  ZtData data = Ask(Request("GET_CACHE_DATA"));
  // With no lookups yet, the hit rate is "0%" rather than a division by zero.
  EXPECT_EQ(data.Values(), (std::vector<std::string>{"", "0%", "0KB"}));
}

// The cache commands act on the engine's cache: its rows, clearing, and
// new sizes trimming the tiers.
TEST_F(AdminServerTest, CacheCommandsListClearAndTrimTheEnginesCache) {
  Build();
  ProxyCache& cache = container_->GetCache();
  // A store takes three steps: begin, write, commit. A failing ASSERT leaves only this lambda and
  // not the test, so later checks may fail as a consequence.
  auto store = [&](const std::string& key, const std::string& body) {
    CacheStoreResult begun = cache.BeginStore(CacheTier::RAM, key, CacheReader(), {0, 45000.5, body.size()});
    ASSERT_EQ(begun.state, kCacheFill);
    ASSERT_TRUE(begun.fill.Write(body));
    ASSERT_TRUE(begun.fill.Commit());
  };
  store("<RProxy:a>h:80/x", std::string(3000, 'x'));
  store("<RProxy:a>h:80/y z", "y");
  // The one lookup so far, and a hit: it gives this object the 1 in its row and makes the total
  // rate 100%.
  cache.Lookup("<RProxy:a>h:80/x", "", false);
  ZtData data = Ask(Request("GET_CACHE_DATA"));
  // A name with a blank is quoted inside its row, and those quotes double when the row is quoted
  // as a list item. Sizes drop the fraction, 3000 / 1024 giving 2KB, but the object of a single
  // byte still shows 1KB.
  EXPECT_EQ(data.GetValue(zt::cacheData), "\"\"\"<RProxy:a>h:80/y z\"\",1KB,0,RAM\",\"<RProxy:a>h:80/x,2KB,1,RAM\"");
  EXPECT_EQ(data.GetValue(zt::totalCacheHitRate), "100%");
  EXPECT_EQ(data.GetValue(zt::totalCacheSize), "0KB");

  // A reader keeps its object through CLEAR_CACHE.
  CacheLookupResult held = cache.Lookup("<RProxy:a>h:80/x", "", false);
  EXPECT_EQ(Ask(Request("CLEAR_CACHE")).GetValue(zt::result), "true");
  // The cleared object no longer counts as used RAM, although `held` still keeps its 3000 bytes
  // readable below.
  EXPECT_EQ(cache.GetRAMUsed(), 0u);
  EXPECT_EQ(Ask(Request("GET_CACHE_DATA")).GetValue(zt::cacheData), "");
  EXPECT_EQ(held.ram.reader.HeldFrom(0), 3000u);

  // CLEAR_CACHE emptied the cache, so it needs an object again for the new sizes to push out.
  store("<RProxy:a>h:80/x", std::string(3000, 'x'));
  AdminRequestBuilder set = Request("SET_CACHE_OPTIONS");
  // A cacheSize of 0 leaves no room in RAM, so the object must go during the SET itself; no later
  // store comes along to cause the trimming.
  set.Field("cacheMaxObjectSize", "1").Field("cacheSize", "0").Field("diskCacheMaxObjectSize", "0");
  set.Field("diskCacheSize", "0").Field("diskCacheFolder", folder_ + "cache").Field("overrideServerFrequency", "false");
  set.Field("verifyFrequencyExtensions", "").Field("frequencyLevels", "");
  EXPECT_EQ(Ask(set).GetValue(zt::result), "true");
  EXPECT_EQ(cache.GetRAMUsed(), 0u);
  EXPECT_EQ(cache.Lookup("<RProxy:a>h:80/x", "", false).ram.state, kCacheNotHeld);
}

TEST_F(AdminServerTest, HttpListenerThatCannotStartTouchesNoFile) {
  // This socket occupies a port, so the server's HTTP listener finds it taken.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening and not merely bound: on Linux a listening socket keeps the port from others even if
  // they set SO_REUSEADDR.
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  // Kept in a variable so the file can be compared with it byte for byte at the end.
  const std::string text = "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(ntohs(address.sin_port)) +
                           "\r\nSecurePort=0\r\nPassword=" + ScrambleText(kPassword) + "\r\n";
  WriteKyIni(text);
  Build();
  // A second attempt fails as well, since `holder` is still listening.
  EXPECT_FALSE(server_->StartHttp());
  // Destroyed before the comparison, so that a save made on the way out would be noticed too.
  server_.reset();
  // Even the password stays in its old scrambled form: unlike in the first test, the conversion to
  // a hash does not take place when HTTP cannot start.
  EXPECT_EQ(ReadKyIni(), text);
  EXPECT_FALSE(std::filesystem::exists(folder_ + std::string(kAdminCertificateFile)));
  ::close(holder);
}

}  // namespace
}  // namespace ky
