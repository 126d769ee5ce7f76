// URL and header rewrite rules, anti-hot-link test and the rule tester.
#include "engine/reverse_proxy/RewriteRules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace ky {
namespace {

// Checks the rewrite rules by loading rule text through the setters and comparing what the
// rewriting calls and getters give back. URL rules turn a host and URI into a new host, path and
// query; header rules change a list of lines, one by one or as a single block; the hot-link test
// weighs referer, extension and host. Most tests are tables run against a RewriteRules object,
// with Rewrite and RewriteHeaderLines as adapters that return results by value. The last test
// swaps all three kinds of settings while four threads read them.
struct Rewritten {
  bool changed;
  std::string host, path, query;
};

// The "untouched" marks show that path and query are left unwritten when no rule matches. The host
// starts empty, yet such cases expect the incoming host, so RewriteURL fills it in even when it
// returns false. Its outputs come in the order query, path, host, the reverse of the struct's
// fields.
Rewritten Rewrite(const RewriteRules& rules, std::string_view host, std::string_view uri) {
  Rewritten r{false, "", "untouched", "untouched"};
  r.changed = rules.RewriteURL(host, uri, r.query, r.path, r.host);
  return r;
}

TEST(RewriteRulesTest, RewriteURL) {
  struct Case {
    std::string rules;
    bool includeDomain;
    std::string host, uri;
    Rewritten expected;
  };
  // The result is cut at its first question mark: "/p?q?r" gives path "/p" and query "q?r". With
  // includeDomain the subject is host plus URI, and the result is split at its first slash, which
  // is dropped: "shop.example/c" becomes "img.example/b/c", hence host "img.example" and path
  // "b/c". A result without a slash, such as "nohost?q=1", serves as both host and path.
  const Case cases[] = {
      {"/old/(.*) /new/$1", false, "shop.example", "/old/a?x=1", {true, "shop.example", "/new/a", "x=1"}},
      {"/old/(.*) /new/$1", false, "h", "/OLD/a", {false, "h", "untouched", "untouched"}},
      {"/old/(.*) /new/$1 [NC]", false, "h", "/OLD/a", {true, "h", "/new/a", ""}},
      {"/old/(.*) /new/$1 [nocase]", false, "h", "/OLD/a", {true, "h", "/new/a", ""}},
      {"/old/(.*) /new/$1 [R, NC]", false, "h", "/OLD/a", {false, "h", "untouched", "untouched"}},  // " NC"
      {"/old/(.*) /new/$1 [Nc]", false, "h", "/OLD/a", {false, "h", "untouched", "untouched"}},
      // Unanchored: the pattern may match a part of the subject; anchors make it whole.
      {"old /x", false, "h", "/very/old/path", {true, "h", "/x", ""}},
      {"^old$ /x", false, "h", "/very/old/path", {false, "h", "untouched", "untouched"}},
      // The first matching rule wins; unparsable lines are skipped.
      {"broken\r\n^/a /first\n^/a /second", false, "h", "/a", {true, "h", "/first", ""}},
      {"^/(a)( /x\n^/a /second", false, "h", "/a", {true, "h", "/second", ""}},
      {"^/a /p?q?r", false, "h", "/a", {true, "h", "/p", "q?r"}},
      {"^shop\\.example/(.*)$ img.example/b/$1", true, "shop.example", "/c", {true, "img.example", "b/c", ""}},
      {"^(.*)$ $1", true, "shop.example", "/a", {true, "shop.example", "a", ""}},
      {"^.*$ nohost?q=1", true, "shop.example", "/a", {true, "nohost", "nohost", "q=1"}},
  };
  for (const Case& c : cases) {
    RewriteRules rules;
    rules.SetRegExRules(true, c.rules, c.includeDomain);
    const Rewritten r = Rewrite(rules, c.host, c.uri);
    EXPECT_EQ(r.changed, c.expected.changed) << c.rules << " / " << c.uri;
    EXPECT_EQ(r.host, c.expected.host) << c.rules << " / " << c.uri;
    EXPECT_EQ(r.path, c.expected.path) << c.rules << " / " << c.uri;
    EXPECT_EQ(r.query, c.expected.query) << c.rules << " / " << c.uri;
  }
}

TEST(RewriteRulesTest, SwitchAndEmptyListLeaveTheURLAlone) {
  RewriteRules rules;
  EXPECT_FALSE(rules.IsURLRewriteEnabled());
  rules.SetRegExRules(false, "^/a /b", false);
  EXPECT_FALSE(rules.IsURLRewriteEnabled());
  EXPECT_FALSE(Rewrite(rules, "h", "/a").changed);
  rules.SetRegExRules(true, "", false);
  EXPECT_FALSE(rules.IsURLRewriteEnabled());
  rules.SetRegExRules(true, "not a-rule-that-parses-as-one-part-only", false);
  EXPECT_TRUE(rules.IsURLRewriteEnabled());  // a line, even one that never matches

  rules.SetRegExRules(true, "^/a /b\n^/c /d", true);
  bool enabled = false, include = false;
  std::string text;
  rules.GetRegExRules(enabled, text, include);
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(include);
  // The text is read back with CR LF after each line, the last one included, although it was set
  // with bare LF and no final line end.
  EXPECT_EQ(text, "^/a /b\r\n^/c /d\r\n");
}

TEST(RewriteRulesTest, CatastrophicRuleCountsAsNoMatch) {
  RewriteRules rules;
  // The forty letters can be split among the nested repeats in about 2^39 ways, and the closing
  // "b" makes every attempt fail. The search has to be given up early and count as no match, so
  // that the second rule still gets its turn and captures the forty letters.
  rules.SetRegExRules(true, "(a+)+$ /never\n^/(a+)b$ /ok/$1", false);
  const std::string uri = "/" + std::string(40, 'a') + "b";
  const auto start = std::chrono::steady_clock::now();
  const Rewritten r = Rewrite(rules, "h", uri);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.path, "/ok/" + std::string(40, 'a'));
}

// The request flag picks both the argument that carries the rules and the direction that is
// rewritten; the other direction's list stays empty. The result may have fewer or more lines than
// went in.
std::vector<std::string> RewriteHeaderLines(bool lineByLine, std::string_view commaRules,
                                            std::vector<std::string> lines, bool request = true) {
  RewriteRules rules;
  if (request) {
    rules.SetHeaderRewriteRules(true, commaRules, lineByLine, "");
  } else {
    rules.SetHeaderRewriteRules(true, "", lineByLine, commaRules);
  }
  rules.RewriteHeaders(request, lines);
  return lines;
}

TEST(RewriteRulesTest, HeaderRulesLineByLine) {
  // "X-A: v" matches the first and third rules. The third decides and works on the original line,
  // giving "X-A: three-v"; had it seen the first rule's result, it would be "X-A: three-one-v". In
  // "X-b: three-w" the "b" keeps the case it was captured in.
  const std::string rules = ToCommaText({R"("^x-a: (.*)$" "X-A: one-$1")", R"("^X-B: (.*)$" "X-B: two-$1")",
                                         R"("^x-(.): (.*)$" "X-$1: three-$2")", R"("^zzz" "never")"});
  // Rules see the line as it came in; the last matching rule decides; header
  // rules are caseless whatever their flags.
  EXPECT_EQ(RewriteHeaderLines(true, rules, {"X-A: v", "x-b: w", "Other: z"}),
            (std::vector<std::string>{"X-A: three-v", "X-b: three-w", "Other: z"}));
  EXPECT_EQ(RewriteHeaderLines(true, ToCommaText({R"("^x-a: (.*)$" "X-A: one-$1")"}), {"X-A: v", "Host: h"}, false),
            (std::vector<std::string>{"X-A: one-v", "Host: h"}));
}

TEST(RewriteRulesTest, HeaderRulesOnTheWholeBlock) {
  // Each rule sees the block as the rule before left it; "." spans lines.
  const std::string rules =
      ToCommaText({R"(^(.*)Server:\x20[^\r]*\r\n(.*)$ $1$2)", "^(.*)$ \"$1Via: ky\r\n\""});
  // The block carries CR LF after each line, including the last. The first rule joins what stands
  // before and after the Server line; the second appends its text after "Date: d", and the block
  // is split into lines again. The pattern writes \x20 because a plain blank would end an unquoted
  // pattern.
  EXPECT_EQ(RewriteHeaderLines(false, rules, {"HTTP/1.1 200 OK", "Server: back", "Date: d"}, false),
            (std::vector<std::string>{"HTTP/1.1 200 OK", "Date: d", "Via: ky"}));
  // Line-by-line rules would never see two lines at once.
  EXPECT_EQ(RewriteHeaderLines(true, ToCommaText({R"(a\r\nb X)"}), {"a", "b"}),
            (std::vector<std::string>{"a", "b"}));
  // The match covers the line end between the two lines, so they collapse into a single one.
  EXPECT_EQ(RewriteHeaderLines(false, ToCommaText({R"(a\r\nb X)"}), {"a", "b"}), (std::vector<std::string>{"X"}));
}

// Request rules never make the engine's framing, Host or hop-by-hop lines:
// the client's keep their places unchanged, lines made with those names go.
TEST(RewriteRulesTest, RequestRulesLeaveTheEnginesOwnLines) {
  // The Connection line names X-Secret, which makes that a hop-by-hop name for this request, so
  // the line made from "X-S: 1" is dropped just like a made Content-Length or Host.
  const std::vector<std::string> head{"Host: shop.test", "Content-Length: 10", "Connection: X-Secret",
                                      "X-Len: 2",        "X-H: evil.test",     "X-S: 1",
                                      "X-A: 1"};
  const std::string lineRules =
      ToCommaText({"^X-Len:(.*)$ Content-Length:$1", "^X-H:(.*)$ Host:$1", "^X-S:(.*)$ X-Secret:$1",
                   R"("^X-A:(.*)$" "X-B:$1")", R"("^Content-Length:(.*)$" "Content-Length: 99")",
                   R"("^Host:(.*)$" "X-Orig-Host:$1")", R"("^X-H:(.*)$" " Host :$1")"});
  // "X-H: evil.test" matches two rules and the last one makes " Host :" of it; the blanks around
  // the name do not keep it from being recognised and dropped. The rules aimed at the client's own
  // Content-Length and Host have no effect, and only "X-A" becomes a new line.
  EXPECT_EQ(RewriteHeaderLines(true, lineRules, head),
            (std::vector<std::string>{"Host: shop.test", "Content-Length: 10", "Connection: X-Secret", "X-B: 1"}));
  // The whole block: what the rules add with those names goes too, and the
  // client's own lines come back where they were.
  const std::string blockRules =
      ToCommaText({"^(.*)$ \"$1Content-Length: 2\r\nHost: evil.test\r\nTransfer-Encoding: chunked\r\nX-Added: 1\r\n\"",
                   R"x("^(.*)shop\.test(.*)$" "$1evil.test$2")x"});
  // Of the four appended lines only X-Added stays. "X-H: evil.test" also stays, since lines are
  // judged by name and not by value.
  EXPECT_EQ(RewriteHeaderLines(false, blockRules, head),
            (std::vector<std::string>{"Host: shop.test", "Content-Length: 10", "Connection: X-Secret", "X-Len: 2",
                                      "X-H: evil.test", "X-S: 1", "X-A: 1", "X-Added: 1"}));
  // Response rules are the administrator's to write as they like.
  EXPECT_EQ(RewriteHeaderLines(true, ToCommaText({"^X-Len:(.*)$ Content-Length:$1"}), {"X-Len: 2"}, false),
            (std::vector<std::string>{"Content-Length: 2"}));
}

// The match limits leave room for a full header block (64 KiB, 100 lines).
TEST(RewriteRulesTest, WholeBlockRuleOnTheLargestHeader) {
  // With line ends this comes to about 64,200 bytes in 100 lines, just under 64 KiB. The Server
  // line is placed last, and the pattern's captures take in nearly the whole block.
  std::vector<std::string> lines{"HTTP/1.1 200 OK"};
  for (int i = 0; i < 98; ++i) lines.push_back("X-Filler-" + std::to_string(i) + ": " + std::string(640, 'v'));
  lines.push_back("Server: back");
  const std::string rules = ToCommaText({R"(^(.*)Server:\x20[^\r]*\r\n(.*)$ $1$2)"});
  const std::vector<std::string> rewritten = RewriteHeaderLines(false, rules, lines, false);
  ASSERT_EQ(rewritten.size(), 99u);
  EXPECT_EQ(rewritten.back().substr(0, 12), "X-Filler-97:");
}

TEST(RewriteRulesTest, HeaderStateAndSettingsRoundTrip) {
  RewriteRules rules;
  // The variables start with the opposite of the expected values here and before the later getter
  // call, so a getter that wrote nothing would be noticed.
  bool request = true, response = true;
  rules.GetHeaderRewriteState(request, response);
  EXPECT_FALSE(request);
  EXPECT_FALSE(response);
  const std::string commaRules = ToCommaText({"^a b", "\"q r\" s"});
  rules.SetHeaderRewriteRules(true, commaRules, false, "");
  rules.GetHeaderRewriteState(request, response);
  EXPECT_TRUE(request);
  // A direction counts as active only when the switch is on and its own list has rules: the
  // response list is empty here, and further down both lists are filled but the switch is off.
  EXPECT_FALSE(response);
  bool enabled = false, lineByLine = true;
  std::string requestText, responseText = "x";
  rules.GetHeaderRewriteRules(enabled, requestText, lineByLine, responseText);
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(lineByLine);
  EXPECT_EQ(requestText, commaRules);
  EXPECT_EQ(responseText, "");
  rules.SetHeaderRewriteRules(false, commaRules, true, commaRules);
  rules.GetHeaderRewriteState(request, response);
  EXPECT_FALSE(request);
  EXPECT_FALSE(response);
}

TEST(RewriteRulesTest, AntiHotlink) {
  RewriteRules rules;
  rules.SetAntiHotlinkSettings(true, kDefaultAntiHotlinkExtensions, kDefaultAntiHotlinkWhitelist);
  struct Case {
    std::string referer, extension, host;
    bool blocked;
  };
  // Blocking needs a listed extension, compared without regard to case, and a referer that is
  // neither empty, nor the site's own host, nor on the whitelist. Each row that passes lacks one
  // of these.
  const Case cases[] = {
      {"other.example", "JPG", "shop.example", true},
      {"www.google.de", "jpg", "shop.example", false},  // the default whitelist
      {"", "jpg", "shop.example", false},
      {"SHOP.example", "jpg", "shop.example", false},
      {"other.example", "html", "shop.example", false},
      {"other.example", "folder", "shop.example", false},
      {"other.example", "rar", "shop.example", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules.IsHotLinkBlocked(c.referer, c.extension, c.host), c.blocked) << c.referer << " " << c.extension;
  }
  rules.SetAntiHotlinkSettings(false, kDefaultAntiHotlinkExtensions, kDefaultAntiHotlinkWhitelist);
  EXPECT_FALSE(rules.IsHotLinkBlocked("other.example", "jpg", "shop.example"));

  // Whitelist masks are matched in host form: a line that names no host
  // (blank, "a..b") admits nobody.
  rules.SetAntiHotlinkSettings(true, "jpg", "friend.example.\r\n\r\nbücher.example\r\na..b\r\n");
  // The mask "friend.example." loses its final dot and admits the subdomain, and "bücher.example"
  // is compared in its xn-- form. The last row shows that the blank line does not act as a mask
  // that fits everyone.
  const Case whitelisted[] = {
      {"www.friend.example", "jpg", "shop.example", false},
      {"xn--bcher-kva.example", "jpg", "shop.example", false},
      {"other.example", "jpg", "shop.example", true},
  };
  for (const Case& c : whitelisted) {
    EXPECT_EQ(rules.IsHotLinkBlocked(c.referer, c.extension, c.host), c.blocked) << c.referer;
  }
}

TEST(RewriteRulesTest, AntiHotlinkSettingsText) {
  struct Case {
    std::string extensions;
    std::string stored;
  };
  // Extensions are stored in lower case with a blank after each, so "GIF Jpg" becomes "gif jpg ".
  // A leading blank ends the list at once and leaves it empty.
  const Case cases[] = {
      {"GIF Jpg", "gif jpg "},
      {"gif  jpg", "gif "},  // a doubled blank ends the list
      {" gif", ""},
      {"", ""},
  };
  RewriteRules rules;
  for (const Case& c : cases) {
    rules.SetAntiHotlinkSettings(true, c.extensions, "*.a.*\r\nb.example");
    bool enabled = false;
    std::string extensions, whitelist;
    rules.GetAntiHotlinkSettings(enabled, extensions, whitelist);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(extensions, c.stored) << c.extensions;
    EXPECT_EQ(whitelist, "*.a.*\r\nb.example\r\n");
  }
  rules.SetAntiHotlinkSettings(true, "gif", "*.a.*\r\nb.example");
  // A mask without stars also covers subdomains, so "b.example" admits "img.b.example", but it
  // must fit the end of the name: "b.example.org" stays blocked.
  EXPECT_FALSE(rules.IsHotLinkBlocked("img.b.example", "gif", "shop.example"));
  EXPECT_TRUE(rules.IsHotLinkBlocked("b.example.org", "gif", "shop.example"));
}

TEST(RewriteRulesTest, TestRegEx) {
  struct Case {
    std::string rules, url, answer;
  };
  const Case cases[] = {
      {"/old/(.*) /new/$1", "/old/a", "Line 1 matched: /new/a"},
      {"/old/(.*) /new/$1", "/x/old/a", "No match!"},  // the whole URL must match
      {"^/zzz /a\n/old/(.*) /new/$1 [NC]", "/OLD/b", "Line 2 matched: /new/b"},
      {"^/zzz /a\nonepart\n/old/(.*) /new/$1", "/old/b", "Cannot parse line: 2"},
      {"(a /b\n.* /c", "/x", "Line 2 matched: /c"},  // a bad pattern just never matches
      {"", "/x", "No match!"},
  };
  for (const Case& c : cases) EXPECT_EQ(RewriteRules::TestRegEx(c.rules, c.url), c.answer) << c.rules;
}

// Readers keep rewriting while the administration side swaps the rules;
// each call must see one whole list (run under ThreadSanitizer too).
TEST(RewriteRulesTest, SwapWhileMatching) {
  RewriteRules rules;
  rules.SetRegExRules(true, "^/p/(.*)$ /one/$1\n^/p/(.*)$ /never/$1", false);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        ++reads;
        std::string query, path, host;
        // Both lists in use answer "/p/x" with their first rule, as "/one/x" or "/two/x". The
        // "/never" rules behind them would show up only if a reader got past that first rule.
        if (!rules.RewriteURL("h", "/p/x", query, path, host) || (path != "/one/x" && path != "/two/x")) ++bad;
        std::vector<std::string> lines{"X-A: 1"};
        rules.RewriteHeaders(true, lines);
        if (lines[0] != "X-A: 1" && lines[0] != "X-A: 2") ++bad;
        // The answer is ignored because the switch flips between swaps and either result is right;
        // the call is here to read the settings while they are replaced.
        rules.IsHotLinkBlocked("o.example", "gif", "h");
      }
    });
  }
  // Swapping goes on until there were at least 300 swaps and 2000 reader passes, so threads that
  // start late still overlap with the changes.
  for (int i = 0; i < 300 || reads.load() < 2000; ++i) {
    rules.SetRegExRules(true, i % 2 ? "^/p/(.*)$ /one/$1" : "^/p/(.*)$ /two/$1\n^/p/ /never", false);
    rules.SetHeaderRewriteRules(true, ToCommaText({i % 2 ? R"("^X-A: 1$" "X-A: 2")" : "^nomatch x"}), true, "");
    rules.SetAntiHotlinkSettings(i % 2 == 0, "gif", "");
  }
  // The flag has to be set before joining, since the readers loop until they see it.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace ky
