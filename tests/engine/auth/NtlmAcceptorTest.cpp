// NTLM: the hashes and responses against the published test vectors, the
// acceptor's handshake with good and broken messages, and real client
// messages from Debian's python3-ntlm-auth.
#include "engine/auth/NtlmAcceptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/Base64.h"
#include "platform/SysUtils.h"
#include "tests/engine/auth/NtlmTestClient.h"

namespace ky {
namespace {

using namespace ntlm_test;

// N is deduced from the argument, so one helper serves both the 16-byte hashes and the 24-byte
// responses.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  return HexText(bytes.data(), bytes.size());
}

TEST(NtlmCrypto, Md4MatchesTheReferenceVectors) {
  // The last input has 80 characters, more than one 64-byte MD4 block, so it also covers carrying
  // the state from block to block.
  const std::pair<std::string, std::string> cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& [input, digest] : cases) EXPECT_EQ(Hex(Md4(input)), digest) << '"' << input << '"';
}

// The published NTLM test vectors: user "User", domain "Domain", password
// "Password", server challenge 0123456789abcdef, client challenge aa..aa,
// time 0, target info of NetBIOS domain "Domain" and computer "Server".
TEST(NtlmCrypto, ResponsesMatchThePublishedTestVectors) {
  const NtHash hash = NtPasswordHash("Password");
  const NtHash v2Key = NtlmV2Key(hash, Utf16LittleEndian("User"), Utf16LittleEndian("Domain"));
  std::string targetInfo;
  for (const char* hex : {"02000c0044006f006d00610069006e00", "01000c00530065007200760065007200" "00000000"}) {
    // Each pair of hex digits becomes one byte.
    for (size_t i = 0; hex[i] != 0; i += 2) targetInfo += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  }
  // The blob is built in wire order: 8 leading bytes, the time, the client challenge, 4 zero
  // bytes, the target info and 4 more zero bytes. The proof covers all of it, so one byte moved or
  // left out changes the result.
  std::string blob = {1, 1, 0, 0, 0, 0, 0, 0};
  blob.append(8, '\0');
  blob += Raw(kClientChallenge.data(), kClientChallenge.size());
  blob.append(4, '\0');
  blob += targetInfo;
  blob.append(4, '\0');

  const std::pair<std::string, std::string> cases[] = {
      {"NT hash", Hex(hash)},
      {"NTOWFv2", Hex(v2Key)},
      {"NTLMv1 response", Hex(NtlmDesl(hash, kServerChallenge))},
      {"NTLM2 session response", Hex(Ntlm2SessionResponse(hash, kServerChallenge, kClientChallenge))},
      {"NTLMv2 proof", Hex(NtlmV2Proof(v2Key, kServerChallenge, blob))},
  };
  // Values and expectations are matched by name. A case without an entry here makes at() throw
  // instead of passing unnoticed.
  const std::map<std::string, std::string> expected = {
      {"NT hash", "a4f49c406510bdcab6824ee7c30fd852"},
      {"NTOWFv2", "0c868a403bfd7a93a3001ef22ef02e3f"},
      {"NTLMv1 response", "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
      {"NTLM2 session response", "7537f803ae367128ca458204bde7caf81e97ed2683267232"},
      {"NTLMv2 proof", "68cd0ab851e51c96aabc927bebef6a1c"},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(value, expected.at(name)) << name;
  // The user name is upper-cased, the domain is not.
  EXPECT_EQ(Hex(NtlmV2Key(hash, Utf16LittleEndian("user"), Utf16LittleEndian("Domain"))), Hex(v2Key));
  // The domain goes into the key as the client sent it, so a server that changed its case would
  // refuse a right password.
  EXPECT_NE(Hex(NtlmV2Key(hash, Utf16LittleEndian("User"), Utf16LittleEndian("domain"))), Hex(v2Key));
}

TEST(NtlmCrypto, Utf16RoundTripsAndTakesNonUtf8ByteByByte) {
  EXPECT_EQ(Utf16LittleEndian("Ab"), std::string("A\0b\0", 4));
  EXPECT_EQ(Utf16LittleEndian("\xc3\xa9"), std::string("\xe9\0", 2));                    // é
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits are 0x3D and its lower ten 0x200, which
  // gives the units D83D and DE00, each written low byte first.
  EXPECT_EQ(Utf16LittleEndian("\xf0\x9f\x98\x80"), std::string("\x3d\xd8\x00\xde", 4));  // a surrogate pair
  // A lone E9 is not valid UTF-8, so the byte itself becomes the unit 00E9, the same result as for
  // the two-byte form above.
  EXPECT_EQ(Utf16LittleEndian("\xe9"), std::string("\xe9\0", 2));                        // Latin-1
  for (std::string text : {"User", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80x"})
    EXPECT_EQ(Utf8FromUtf16LittleEndian(Utf16LittleEndian(text)), text);
  // The unit D800 has no partner and becomes U+FFFD, which is EF BF BD in UTF-8. The length is
  // given because the text starts with a NUL byte.
  EXPECT_EQ(Utf8FromUtf16LittleEndian(std::string("\x00\xd8", 2)), "\xef\xbf\xbd");  // lone surrogate
}

class NtlmAcceptorTest : public ::testing::Test {
 protected:
  // With the fixed challenge a test can compute its responses in advance. Otherwise the source is
  // null and the acceptor picks its own challenge, which the tests of replayed and real messages
  // need.
  NtlmAcceptor MakeAcceptor(bool fixedChallenge = true) {
    return NtlmAcceptor(
        [this](std::string_view user) -> std::optional<NtHash> {
          // The map is searched at each lookup, not copied, so a test may add accounts after
          // making the acceptor. Names compare without case, while the map's own find() would not.
          for (const auto& [name, hash] : accounts)
            if (SameText(name, user)) return hash;
          return std::nullopt;
        },
        "KY", fixedChallenge ? NtlmAcceptor::ChallengeSource([] { return kServerChallenge; }) : nullptr);
  }
  // Type 1 with the given flags; the acceptor's Type 2 must follow.
  std::string Start(NtlmAcceptor& acceptor, uint32_t flags = kNtlmUnicode | kNtlmNtlm | kNtlmExtendedSessionSecurity) {
    // ProcessMessage returns true for a finished login, so false is the right answer to a Type 1.
    // The state tells this apart from a failure.
    EXPECT_FALSE(acceptor.ProcessMessage(Base64Encode(Negotiate(flags))));
    EXPECT_EQ(acceptor.GetState(), NtlmAcceptor::State::Challenged);
    return acceptor.ChallengeMessage();
  }

  // Must stay above accounts: members are initialised in the order of their declaration, and
  // accounts copies this hash.
  NtHash passwordHash = NtPasswordHash("Password");
  std::map<std::string, NtHash> accounts = {{"User", passwordHash}};
};

TEST_F(NtlmAcceptorTest, ChallengeCarriesTheServerChallengeAndTargetInfo) {
  NtlmAcceptor acceptor = MakeAcceptor();
  const std::string challenge = Start(acceptor);
  const auto parsed = ParseNtlmMessage(*Base64Decode(challenge));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->type, 2u);
  EXPECT_EQ(parsed->serverChallenge, kServerChallenge);
  EXPECT_TRUE(parsed->flags & kNtlmUnicode);
  EXPECT_TRUE(parsed->flags & kNtlmExtendedSessionSecurity);
  EXPECT_TRUE(parsed->flags & kNtlmTargetInfo);
  // The name given to the acceptor must turn up in the target info as UTF-16.
  EXPECT_NE(parsed->targetInfo.find(Utf16LittleEndian("KY")), std::string::npos);
  EXPECT_EQ(parsed->targetInfo.substr(parsed->targetInfo.size() - 4), std::string(4, '\0'));  // end of the list
  // A client that asks for neither gets OEM text and no session security.
  NtlmAcceptor oem = MakeAcceptor();
  const auto plain = ParseNtlmMessage(*Base64Decode(Start(oem, kNtlmOem | kNtlmNtlm)));
  ASSERT_TRUE(plain);
  // The mask holds both flags, so the check fails if either one is set.
  EXPECT_FALSE(plain->flags & (kNtlmUnicode | kNtlmExtendedSessionSecurity));
  EXPECT_TRUE(plain->flags & kNtlmOem);
}

TEST_F(NtlmAcceptorTest, OnlyNtlmV2AndNtlm2SessionResponsesPass) {
  struct Case {
    const char* name;
    // Builds the Type 3 once the acceptor has sent its Type 2, because an NTLMv2 response has to
    // include the target info from it.
    std::function<Authenticate(const std::string& targetInfo)> make;
    bool passes;
  };
  const Case cases[] = {
      {"NTLMv2", [&](const std::string& info) { return V2Message(passwordHash, "User", "Domain", kServerChallenge, info); },
       true},
      {"NTLMv2, user in another case",
       [&](const std::string& info) { return V2Message(passwordHash, "uSER", "Domain", kServerChallenge, info); }, true},
      {"NTLM2 session", [&](const std::string&) { return SessionMessage(passwordHash, "User", kServerChallenge); }, true},
      {"NTLMv2, wrong password",
       [&](const std::string& info) {
         // The password differs from the right one just in the case of its first letter. Unlike
         // user names, passwords are compared with case.
         return V2Message(NtPasswordHash("password"), "User", "Domain", kServerChallenge, info);
       },
       false},
      {"NTLMv2, unknown user",
       [&](const std::string& info) { return V2Message(passwordHash, "Other", "Domain", kServerChallenge, info); },
       false},
      {"NTLMv2 for another challenge",
       [&](const std::string& info) { return V2Message(passwordHash, "User", "Domain", kClientChallenge, info); },
       false},
      {"NTLMv2, proof flipped",
       [&](const std::string& info) {
         Authenticate message = V2Message(passwordHash, "User", "Domain", kServerChallenge, info);
         // The first 16 bytes of an NTLMv2 response are the proof, so index 3 lies inside it.
         message.nt[3] ^= 1;
         return message;
       },
       false},
      {"NTLMv2, blob changed after the proof",
       [&](const std::string& info) {
         Authenticate message = V2Message(passwordHash, "User", "Domain", kServerChallenge, info);
         // Index 30 is past the 16-byte proof, at byte 14 of the blob. The server computes the
         // proof over the blob it received, so the two no longer match.
         message.nt[30] ^= 1;
         return message;
       },
       false},
      {"NTLM2 session without the flag",
       [&](const std::string&) {
         Authenticate message = SessionMessage(passwordHash, "User", kServerChallenge);
         // The response bytes are the ones that pass above. Without the flag they do not count as
         // an NTLM2 session response, so the server must not go by their length alone.
         message.flags &= ~kNtlmExtendedSessionSecurity;
         return message;
       },
       false},
      {"NTLMv1",
       [&](const std::string&) {
         Authenticate message = SessionMessage(passwordHash, "User", kServerChallenge);
         // A correct NTLMv1 response for the right password, in both fields. It is refused for its
         // kind, not for a wrong value.
         const auto v1 = NtlmDesl(passwordHash, kServerChallenge);
         message.nt = Raw(v1.data(), v1.size());
         message.lm = message.nt;
         message.flags &= ~kNtlmExtendedSessionSecurity;
         return message;
       },
       false},
      {"LM response only",
       [&](const std::string&) {
         Authenticate message = SessionMessage(passwordHash, "User", kServerChallenge);
         // With the NT response gone just the LM field is left, and that must not be enough for a
         // login.
         message.nt.clear();
         return message;
       },
       false},
      {"anonymous",
       [&](const std::string&) {
         Authenticate message;
         // An anonymous message has no user and no NT response, and a single zero byte as its LM
         // response.
         message.flags |= kNtlmAnonymous;
         message.lm = std::string(1, '\0');
         return message;
       },
       false},
      {"empty user name with a right response",
       [&](const std::string& info) {
         // An account with an empty name is added so that the lookup and the proof would both
         // succeed. The refusal must therefore come from the empty name itself.
         accounts[""] = passwordHash;
         return V2Message(passwordHash, "", "Domain", kServerChallenge, info);
       },
       false},
      {"odd-length UTF-16 user",
       [&](const std::string& info) {
         Authenticate message = V2Message(passwordHash, "User", "Domain", kServerChallenge, info);
         // The name is held as UTF-16 bytes: "User" takes 8, and one more makes 9, which cannot be
         // split into whole units.
         message.user += 'x';
         return message;
       },
       false},
  };
  for (const Case& test : cases) {
    // Each case needs its own acceptor, since a challenge is spent by the first answer to it.
    NtlmAcceptor acceptor = MakeAcceptor();
    const std::string info = TargetInfoOf(Start(acceptor));
    const bool passed = acceptor.ProcessMessage(Base64Encode(Encode(test.make(info))));
    EXPECT_EQ(passed, test.passes) << test.name;
    EXPECT_EQ(acceptor.Accepted(), test.passes) << test.name;
    // The name is compared without case because "uSER" passes too. After a refusal User() must not
    // give the name that was claimed.
    EXPECT_EQ(SameText(acceptor.User(), "User"), test.passes) << test.name;
    // After a Type 3, passed or not, no old Type 2 may remain that could be sent again.
    EXPECT_TRUE(acceptor.ChallengeMessage().empty()) << test.name;
  }
}

TEST_F(NtlmAcceptorTest, AType3AnswersOneChallengeOfOneConnectionOnce) {
  // The acceptors choose their own challenges here. With the fixed one, the second connection
  // would accept the first one's message.
  NtlmAcceptor first = MakeAcceptor(false);
  const std::string info = TargetInfoOf(Start(first));
  // The challenge is not known in advance, so it is read back from the Type 2 that Start() left in
  // place.
  const auto challenge = ParseNtlmMessage(*Base64Decode(first.ChallengeMessage()))->serverChallenge;
  const std::string type3 = Base64Encode(Encode(V2Message(passwordHash, "User", "Domain", challenge, info)));
  EXPECT_TRUE(first.ProcessMessage(type3));
  // Again on the same connection: its challenge is spent.
  EXPECT_FALSE(first.ProcessMessage(type3));
  // The repeat does not just return false: it also ends the login that was accepted a moment ago.
  EXPECT_EQ(first.GetState(), NtlmAcceptor::State::Failed);

  // On another connection, after that connection's own challenge.
  NtlmAcceptor second = MakeAcceptor(false);
  // The second acceptor is waiting for a Type 3, so the refusal comes from its different challenge
  // and not from its state.
  Start(second);
  EXPECT_FALSE(second.ProcessMessage(type3));
  // On a connection that sent no challenge at all.
  NtlmAcceptor third = MakeAcceptor(false);
  // Start() is left out on purpose: a Type 3 that comes first has no challenge to be checked
  // against.
  EXPECT_FALSE(third.ProcessMessage(type3));
}

TEST_F(NtlmAcceptorTest, ANewNegotiateRestartsTheHandshakeAndResetForgetsTheLogin) {
  NtlmAcceptor acceptor = MakeAcceptor();
  const std::string info = TargetInfoOf(Start(acceptor));
  ASSERT_TRUE(acceptor.ProcessMessage(Base64Encode(Encode(V2Message(passwordHash, "User", "Domain", kServerChallenge, info)))));
  // A Type 1 after a finished login must open a new handshake. The old login ends at once, not
  // when the next Type 3 arrives, so the connection has no user in between.
  Start(acceptor);
  EXPECT_FALSE(acceptor.Accepted());
  EXPECT_TRUE(acceptor.User().empty());
  acceptor.Reset();
  EXPECT_EQ(acceptor.GetState(), NtlmAcceptor::State::Idle);
}

TEST_F(NtlmAcceptorTest, MalformedMessagesFailCleanly) {
  const std::string good = Encode(V2Message(passwordHash, "User", "Domain", kServerChallenge, "\0\0\0\0"));
  // Overwrites one field of a copy of the good message, so each case differs from it in one place.
  // wide selects a 32-bit field, otherwise a 16-bit one.
  auto changed = [&](size_t at, uint32_t value, bool wide) {
    std::string bytes = good;
    wide ? Put32(bytes, at, value) : Put16(bytes, at, value);
    return Base64Encode(bytes);
  };
  // In a Type 3 the type is at byte 8, the NT response has its length at 20 and its offset at 24,
  // the user's offset is at 40 and the session key's length at 52. The fixed head is 64 bytes, so
  // 63 cut it short by one. With the offset 0xffffffff, adding the length in 32 bits would wrap to
  // a small number and slip through a plain end check.
  const std::pair<const char*, std::string> cases[] = {
      {"bad Base64", "TlRMTVNTUAADAAAA*"},
      {"Base64 with one stray character", Base64Encode(good) + "A"},
      {"empty", ""},
      {"signature", Base64Encode("NTLMSSX" + good.substr(7))},
      {"signature only", Base64Encode(good.substr(0, 8))},
      {"type 0", changed(8, 0, true)},
      {"type 2 from a client", changed(8, 2, true)},
      {"type 4", changed(8, 4, true)},
      {"truncated head", Base64Encode(good.substr(0, 63))},
      {"truncated payload", Base64Encode(good.substr(0, good.size() - 1))},
      {"NT response offset past the end", changed(24, static_cast<uint32_t>(good.size()), true)},
      {"NT response offset wraps", changed(24, 0xffffffffu, true)},
      {"NT response length past the end", changed(20, 0xffff, false)},
      {"user offset past the end", changed(40, 0x7fffffffu, true)},
      {"session key past the end", changed(52, 0x10, false)},
      {"negotiate shorter than its flags", Base64Encode(Negotiate(kNtlmUnicode).substr(0, 15))},
  };
  for (const auto& [name, token] : cases) {
    NtlmAcceptor acceptor = MakeAcceptor();
    // Puts the acceptor in the state where a Type 3 is due, so a failure is caused by the message
    // and not by a missing challenge.
    Start(acceptor);
    EXPECT_FALSE(acceptor.ProcessMessage(token)) << name;
    // Broken input must end in Failed. If the state stayed Challenged, the same challenge could be
    // tried again.
    EXPECT_EQ(acceptor.GetState(), NtlmAcceptor::State::Failed) << name;
  }
}

// ---- real client messages: Debian's python3-ntlm-auth -----------------------

// The client script over two pipes: it prints its Type 1, reads our Type 2,
// prints its Type 3.
class PythonNtlmClient {
 public:
  PythonNtlmClient(int level, const std::string& user, const std::string& password) {
    int toChild[2], fromChild[2];
    // Both pipes close on exec, so the client does not inherit the parent's ends. dup2 clears that
    // mark on its copies, so descriptors 0 and 1 stay open. If a pipe cannot be made, pid_, in_
    // and out_ stay -1 and the destructor has nothing to undo.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      const std::string script = std::string(KY_SOURCE_DIR) + "/tests/engine/auth/peers/ntlm_client.py";
      const std::string levelText = std::to_string(level);
      // The path is given twice because the second one is argv[0]. The list must end in a null
      // pointer, and the cast makes it a pointer in a variadic call.
      execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), levelText.c_str(), user.c_str(), password.c_str(),
            static_cast<char*>(nullptr));
      // Reached when exec fails. _exit leaves without running the exit handlers copied from the
      // test program, so the child cannot act as a second test run.
      _exit(127);
    }
    close(toChild[0]);
    // If the parent kept this write end open, ReadLine would see no end of file when the client
    // dies and would wait out its time limit instead.
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }
  ~PythonNtlmClient() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    // The check matters: kill() with -1 would signal every process it may reach.
    if (pid_ > 0) {
      // The kill comes before waitpid, so a client that hangs cannot block the test, and the wait
      // then leaves no zombie behind.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Reads single bytes so that nothing after the line feed is taken. A line feed, the end of the
  // output or 10 seconds without a byte ends the loop, so a client that fails early gives an empty
  // line, which the test checks for.
  std::string ReadLine() {
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // The client reads by lines, so it would go on waiting without the line feed.
  void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

TEST_F(NtlmAcceptorTest, RealClientMessagesOfEachCompatibilityLevel) {
  const std::string hashes = "Password";
  const std::string wrong = "wrong";
  struct Case {
    int level;
    const std::string* password;
    bool passes;
    const char* name;
  };
  // Level 0 sends the right password and is refused for the kind of its response alone. The two
  // cases with the wrong password show that the accepted kinds are really checked.
  const Case cases[] = {
      {3, &hashes, true, "NTLMv2"},
      {1, &hashes, true, "NTLM2 session"},
      {0, &hashes, false, "LM and NTLMv1"},
      {3, &wrong, false, "NTLMv2, wrong password"},
      {1, &wrong, false, "NTLM2 session, wrong password"},
  };
  for (const Case& test : cases) {
    // Every case starts a new client process, which its destructor ends before the next case.
    PythonNtlmClient client(test.level, "User", *test.password);
    NtlmAcceptor acceptor = MakeAcceptor(false);
    const std::string negotiate = client.ReadLine();
    ASSERT_FALSE(negotiate.empty()) << test.name << ": is python3-ntlm-auth installed?";
    // The client speaks first. Its Type 1 gives false like any unfinished login, and this call
    // also creates the Type 2 that is sent back next.
    EXPECT_FALSE(acceptor.ProcessMessage(negotiate)) << test.name;
    client.WriteLine(acceptor.ChallengeMessage());
    const std::string authenticate = client.ReadLine();
    ASSERT_FALSE(authenticate.empty()) << test.name;
    EXPECT_EQ(acceptor.ProcessMessage(authenticate), test.passes) << test.name;
    if (test.passes) {
      // The name must come out of the client's own encoding exactly as it was passed on the
      // command line.
      EXPECT_EQ(acceptor.User(), "User") << test.name;
    }
  }
}

}  // namespace
}  // namespace ky
