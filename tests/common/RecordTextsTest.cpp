#include "common/RecordTexts.h"

#include <gtest/gtest.h>

namespace ky {
namespace {

HTTPClientConnectionOptions Parsed(std::string_view text) {
  HTTPClientConnectionOptions options;
  options.CertFile = "stale";  // every member is overwritten
  options.UseProxy = true;
  ParseConnectionOptions(options, text);
  return options;
}

TEST(RecordTexts, ConnectionOptionsFieldOrder) {
  HTTPClientConnectionOptions o = Parsed("yEs*c.pem*k.pem*1*ca.pem*1*socks*1080*2*1*HTTP/1.1*proxy*3128*secret");
  EXPECT_TRUE(o.UseSsl);
  EXPECT_EQ(o.CertFile, "c.pem");
  EXPECT_EQ(o.PrivKeyFile, "k.pem");
  EXPECT_TRUE(o.VerifyPeer);
  EXPECT_EQ(o.CAFile, "ca.pem");
  EXPECT_TRUE(o.UseSocks);
  EXPECT_EQ(o.SocksServer, "socks");
  EXPECT_EQ(o.SocksPort, "1080");
  EXPECT_EQ(o.SocksLevel, 2);
  EXPECT_TRUE(o.UseProxy);
  EXPECT_EQ(o.ProxyHttpVersion, "HTTP/1.1");
  EXPECT_EQ(o.ProxyHost, "proxy");
  EXPECT_EQ(o.ProxyPort, "3128");
  EXPECT_EQ(o.PassPhrase, "secret");
  EXPECT_EQ(ConnectionOptionsText(o), "Yes*c.pem*k.pem*1*ca.pem*1*socks*1080*2*1*HTTP/1.1*proxy*3128*secret");
}

TEST(RecordTexts, ConnectionOptionsDefaultsAndRepeats) {
  HTTPClientConnectionOptions off;
  off.CAFile = "TrustedCABundle.pem";
  EXPECT_EQ(Parsed("No***0**0***0*0****"), off);
  EXPECT_EQ(Parsed(""), off);

  // a lone field repeats into every later one; numbers read 0
  HTTPClientConnectionOptions o = Parsed("yes");
  EXPECT_TRUE(o.UseSsl);
  for (const std::string* text : {&o.CertFile, &o.PrivKeyFile, &o.CAFile, &o.SocksServer, &o.SocksPort,
                                  &o.ProxyHttpVersion, &o.ProxyHost, &o.ProxyPort, &o.PassPhrase}) {
    EXPECT_EQ(*text, "yes");
  }
  EXPECT_FALSE(o.VerifyPeer);
  EXPECT_FALSE(o.UseSocks);
  EXPECT_FALSE(o.UseProxy);
  EXPECT_EQ(o.SocksLevel, 0);

  // a truncated text repeats its last field, numbers included
  o = Parsed("No*c*k*7");
  EXPECT_TRUE(o.VerifyPeer);
  EXPECT_EQ(o.CAFile, "7");
  EXPECT_EQ(o.SocksLevel, 7);
  EXPECT_EQ(o.PassPhrase, "7");

  struct Case {
    std::string level;
    int32_t value;
  } levels[] = {{"1", 1}, {"-3", -3}, {"0x10", 0}, {"$10", 0}, {"1a", 0}, {"", 0}, {"99999999999", 0}};
  for (const auto& c : levels) {
    EXPECT_EQ(Parsed("No***0**0***" + c.level + "*0****").SocksLevel, c.value) << c.level;
  }
}

TEST(RecordTexts, ServerLine) {
  ServerLine expected{"10.0.0.5", "80", "/", 50, 4097, 128, 0, 0, false};
  EXPECT_EQ(ParseServerLine("10.0.0.5:80/*50*4097*128*0*0"), expected);
  expected.Tls = true;
  EXPECT_EQ(ParseServerLine("10.0.0.5:80/*50*4097*128*0*0*Yes"), expected);
  EXPECT_EQ(ParseServerLine("10.0.0.5:80/*50*4097*128*0*0*yes"), expected);

  EXPECT_EQ(ParseServerLine("h:8080/app/x*7*12*3*2*1*No"), (ServerLine{"h", "8080", "/app/x", 7, 12, 3, 2, 1, false}));
  // the last field repeats into every later one
  EXPECT_EQ(ParseServerLine("h:80/app/x*10"), (ServerLine{"h", "80", "/app/x", 10, 10, 10, 10, 10, false}));
  // fields that are no number take their defaults
  EXPECT_EQ(ParseServerLine("h:80/p*x*-*y*z*w*No"), (ServerLine{"h", "80", "/p", 50, 4097, 128, 0, 0, false}));
  EXPECT_EQ(ParseServerLine("h:80/p*99999999999*0x10*4294967295*+5*0"),
            (ServerLine{"h", "80", "/p", 50, 4097, 4294967295u, 5, 0, false}));
  EXPECT_EQ(ParseServerLine("h:80/p").Path, "/p");
  EXPECT_EQ(ParseServerLine("h:80/p").Capacity, 50u);
  EXPECT_EQ(ParseServerLine(""), (ServerLine{"", "", "/", 50, 4097, 128, 0, 0, false}));
}

TEST(RecordTexts, RedirectServerLine) {
  EXPECT_EQ(ParseRedirectServerLine("h:/*50*4097*Yes*No*Yes"),
            (RedirectServerLine{"h", "443", "/", 50, 4097, true, false, true}));
  EXPECT_EQ(ParseRedirectServerLine("h:/*50*4097*No*No*Yes"),
            (RedirectServerLine{"h", "80", "/", 50, 4097, false, false, true}));
  EXPECT_EQ(ParseRedirectServerLine("h:8443/app*5*9*yes*YES*no"),
            (RedirectServerLine{"h", "8443", "/app", 5, 9, true, true, false}));
  // a truncated line repeats its last field
  EXPECT_EQ(ParseRedirectServerLine("h:1/p*Yes"), (RedirectServerLine{"h", "1", "/p", 50, 4097, true, true, true}));
}

TEST(RecordTexts, ServerKey) {
  EXPECT_EQ(ParseServerKey("SSL://Host:443/app*10*20*30*4*5"),
            (ServerKey{"ssl", "Host", "443", "/app", 10, 20, 30, 4, 5}));
  // no path, user info dropped, no fields
  EXPECT_EQ(ParseServerKey("http://u:p@h:80"), (ServerKey{"http", "h", "80", "/", 50, 4097, 128, 0, 0}));
  EXPECT_EQ(ParseServerKey("http://h:80/*7"), (ServerKey{"http", "h", "80", "/", 7, 7, 7, 7, 7}));
  EXPECT_EQ(ParseServerKey(""), (ServerKey{"", "", "", "/", 50, 4097, 128, 0, 0}));
}

TEST(RecordTexts, LineWritersReadBack) {
  // The administration program writes the texts its rows show: the parser
  // reads "Untested" as the unmeasured ping.
  const std::string line = ServerLineText({"10.0.0.5", "8080", "/", "50", "Untested", "256", "0", "0"}, false);
  EXPECT_EQ(line, "10.0.0.5:8080/*50*Untested*256*0*0*No");
  EXPECT_EQ(ParseServerLine(line), (ServerLine{"10.0.0.5", "8080", "/", 50, 4097, 256, 0, 0, false}));
  EXPECT_EQ(SavedServerLineText({"h", "80", "app", "1", "2", "3", "4", "5"}), "h:80/app*1*2*3*4*5");
  EXPECT_EQ(ServerLineText({"h", "443", "/a/b", "1", "4096", "3", "4", "5"}, true), "h:443/a/b*1*4096*3*4*5*Yes");

  // Redirect lines keep TLS, permanent, relative in this order.
  struct Case {
    bool ssl, permanent, relative;
    std::string expected;
  } cases[] = {{false, false, false, "m:80/d*70*Untested*No*No*No"},
               {true, false, true, "m:80/d*70*Untested*Yes*No*Yes"},
               {false, true, false, "m:80/d*70*Untested*No*Yes*No"},
               {true, true, true, "m:80/d*70*Untested*Yes*Yes*Yes"}};
  for (const Case& c : cases) {
    const std::string text = RedirectServerLineText({"m", "80", "/d", "70", "Untested", c.ssl, c.permanent, c.relative});
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(ParseRedirectServerLine(text),
              (RedirectServerLine{"m", "80", "/d", 70, 4097, c.ssl, c.permanent, c.relative}));
  }

  EXPECT_EQ(MakeServerKey("ssl://", "Host", "8443", "/Docs", false), "ssl://Host:8443/Docs");
  EXPECT_EQ(MakeServerKey("rdhttp://", "Host", "80", "docs"), "rdhttp://host:80/docs");
  EXPECT_EQ(MakeServerKey("http://", "h", "80", "/"), "http://h:80/");
}

TEST(RecordTexts, BadInputGivesDefaultsNotCrashes) {
  const std::string megabyte(1 << 20, 'a');
  const std::string invalidUtf8 = "\xc3\x28\xff\xfe*\xed\xa0\x80";
  for (const std::string& text : {megabyte, invalidUtf8, std::string("***"), std::string(":/*"),
                                  std::string("\0*\0", 3), std::string(1 << 20, '*')}) {
    ServerLine line = ParseServerLine(text);
    RedirectServerLine redirect = ParseRedirectServerLine(text);
    ServerKey key = ParseServerKey(text);
    HTTPClientConnectionOptions options;
    ParseConnectionOptions(options, text);
    EXPECT_EQ(line.Path.front(), '/');
    EXPECT_EQ(redirect.Path.front(), '/');
    EXPECT_EQ(key.Path.front(), '/');
    EXPECT_FALSE(redirect.Port.empty());
    HTTPClientConnectionOptions again;
    ParseConnectionOptions(again, ConnectionOptionsText(options));
    EXPECT_EQ(again, options);
  }
  EXPECT_EQ(ParseServerLine(megabyte).Capacity, 50u);
  EXPECT_EQ(ParseServerLine(megabyte).Host, megabyte);
}

TEST(RecordTexts, ScrambleText) {
  EXPECT_EQ(ScrambleText(""), "");
  EXPECT_EQ(ScrambleText("abc"), "\x9e\x9d\x9c");
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  std::string scrambled = ScrambleText(all);
  ASSERT_EQ(scrambled.size(), all.size());
  for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<unsigned char>(scrambled[size_t(b)]), 255 - b);
  EXPECT_EQ(ScrambleText(scrambled), all);
}

}  // namespace
}  // namespace ky
