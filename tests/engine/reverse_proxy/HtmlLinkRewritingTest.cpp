#include "engine/reverse_proxy/HtmlLinkRewriting.h"

#include "engine/pipeline/ProxyConnection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ky {
namespace {

LinkRewriteContext Site(bool secure = false) {
  LinkRewriteContext context;
  context.InternalAddress = "10.0.0.5:8080";
  context.PublicAddress = "www.example.test:80";
  context.Secure = secure;
  context.PublicBasePath = "/shop/";
  context.BackendBasePath = "/app/";
  return context;
}

TEST(HtmlLinkRewriting, ScannerListsTheLinkAttributesInPageOrder) {
  THTMLParserForReverseProxy parser;
  parser.Execute(
      "<html><HEAD profile=\"/p\"><link rel=x href=\"/style.css\"></head>\r\n"
      "<body background=\"/bg.png\"><a href=\"/a\" title=x>A</a><a href=\"/a\">again</a>\n"
      "<img src=\"/i.png\" usemap=\"#map\" longdesc=\"/d\"><a\nhref=\"/joined\">\n"
      "<a href=\"#top\"><a href=\"JavaScript:go()\"><a href=\"\"><a href=/bare>\n"
      "<form action=\"/post\"><br><p <a href=\"/inner\">\n"
      "<object usemap=\"/u\" archive=\"/ar\" codebase=\"/c\" data=\"/da\"></body>");
  const std::vector<std::string> expected = {"/p", "/style.css", "/bg.png", "/a", "/a", "/i.png", "/d",
                                             // "a" and "href" joined across the line: no name matches
                                             "/bare>", "/post", "/inner", "/u", "/ar", "/c", "/da"};
  EXPECT_EQ(parser.Parsed.Hyperlinks, expected);
}

TEST(HtmlLinkRewriting, RewritesLinksToTheBackEnd) {
  struct Case {
    std::string link;
    LinkRewriteContext context;
    std::string rewritten;  // empty: unchanged
  } cases[] = {
      {"http://10.0.0.5:8080/app/x.html?q=1", Site(), "http://www.example.test:80/shop/x.html?q=1"},
      {"HTTP://10.0.0.5:8080/app/x", Site(true), "https://www.example.test:80/shop/x"},
      {"http://10.0.0.5:8080", Site(), "http://www.example.test:80/shop/"},
      {"http://10.0.0.5:8080/other/x", Site(), "http://www.example.test:80/shop/other/x"},  // base kept unless it leads
      {"http://10.0.0.5:8080/application", Site(), "http://www.example.test:80/shop/application"},
      {"http://10.0.0.5:8080/app", Site(), "http://www.example.test:80/shop/"},
      {"http://10.0.0.5/app/x", Site(), ""},       // port 80 is another server
      {"http://10.0.0.6:8080/app/x", Site(), ""},  // another host
      {"ftp://10.0.0.5:8080/app/x", Site(), ""},
      {"mailto:a@10.0.0.5", Site(), ""},
      {"/app/img/a.png", Site(), "/shop/img/a.png"},
      {"/img/a.png", Site(), "/shop/img/a.png"},
      {"/app/../etc", Site(), ""},  // climbs
      {"/app/./x", Site(), ""},
      {"//cdn.test/app/x", Site(), ""},  // another host, no path
      {"img/a.png", Site(), ""},         // relative to the page
      {"/go?to=http://10.0.0.5:8080/app/", Site(), "/shop/go?to=http://10.0.0.5:8080/app/"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewrittenLink(c.link, c.context), c.rewritten) << c.link;

  // https links default to 443; "localhost:" reaches 127.0.0.1 links.
  LinkRewriteContext tls = Site();
  tls.InternalAddress = "backend.test:443";
  EXPECT_EQ(RewrittenLink("https://BACKEND.test/app/x", tls), "http://www.example.test:80/shop/x");
  EXPECT_EQ(RewrittenLink("http://backend.test/app/x", tls), "");
  LinkRewriteContext local = Site();
  local.InternalAddress = "localhost:8080";
  EXPECT_EQ(RewrittenLink("http://127.0.0.1:8080/app/x", local), "http://www.example.test:80/shop/x");
  // A site at the root with a back end at its root rewrites nothing.
  LinkRewriteContext root = Site();
  root.PublicBasePath = root.BackendBasePath = "/";
  EXPECT_EQ(RewrittenLink("/img/a.png", root), "");
}

TEST(HtmlLinkRewriting, PageChangesOnlyWhereALinkStandsInQuotes) {
  struct Case {
    std::string page, result;  // result empty: untouched
  } cases[] = {
      // Line ends of every kind survive; nothing to change leaves the bytes.
      {"<a href=\"img/a.png\">x</a>\n<a href=\"../b\">\r\n<a href=\"./c\">\r", ""},
      {"<p>no links</p>", ""},
      {"<a href=\"/app/x\">/app/x \"/app/x\"</a>\n<img src='/app/x'>\r\n",
       "<a href=\"/shop/x\">/app/x \"/shop/x\"</a>\n<img src='/app/x'>\r\n"},
      // One pass: the new text of one link is not taken for another link.
      {"<a href=\"/x\"><a href=\"/shop/x\">", "<a href=\"/shop/x\"><a href=\"/shop/shop/x\">"},
      {"<a href=\"/app/\">\"\"/app/\"\"", "<a href=\"/shop/\">\"\"/shop/\"\""},
      // A quote left open ends the page's candidates.
      {"<a href=\"/app/y\">\"/app/y", "<a href=\"/shop/y\">\"/app/y"},
  };
  for (const auto& c : cases) {
    std::string page = c.page;
    EXPECT_EQ(RewritePageLinks(page, Site()), !c.result.empty()) << c.page;
    EXPECT_EQ(page, c.result.empty() ? c.page : c.result) << c.page;
  }
}

TEST(HtmlLinkRewriting, GzipPagesAreDecodedFirstOrLeftAlone) {
  const std::string page = "<a href=\"/app/x\">x</a>\n";
  std::string gzip;
  ASSERT_TRUE(GzipCompress(page, 6, gzip));
  struct Case {
    std::string body;
    bool gzip;
    size_t limit;
    bool changed;
    std::string result;
  } cases[] = {
      {gzip, true, 1 << 20, true, "<a href=\"/shop/x\">x</a>\n"},           // decoded and rewritten
      {gzip.substr(0, gzip.size() - 4), true, 1 << 20, false, ""},             // cut short: relayed as sent
      {gzip, true, 10, false, ""},                                             // larger than the limit
      {page, true, 1 << 20, false, ""},                                        // not gzip after all
      {page, false, 1 << 20, true, "<a href=\"/shop/x\">x</a>\n"},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    EXPECT_EQ(RewriteRelayedPage(body, c.gzip, Site(), c.limit), c.changed);
    EXPECT_EQ(body, c.changed ? c.result : c.body);
  }
  // Nothing to change in a gzip page: its encoded bytes go on.
  std::string plain;
  ASSERT_TRUE(GzipCompress("<a href=\"x.html\">x</a>", 6, plain));
  std::string body = plain;
  EXPECT_FALSE(RewriteRelayedPage(body, true, Site(), 1 << 20));
  EXPECT_EQ(body, plain);
}

}  // namespace
}  // namespace ky
