#include "engine/http/PageText.h"

#include <gtest/gtest.h>

#include <string>

namespace ky {
namespace {

std::string TextOf(std::string_view page, std::string_view contentType = "text/html") {
  std::string text;
  AppendPageText(page, PageCharsetOf(contentType, page), text);
  return text;
}

TEST(PageText, DropsMarkupAndDecodesReferences) {
  struct Case {
    std::string page, text;
  } cases[] = {
      {"<html><body><p>Hello <b>wor</b>ld</p></body></html>", "Hello world"},
      {"bad<i>wo</i>rd", "badword"},  // a word split by tags stays one word
      {"<p title=\"a > b\" data-x='c>d'>text</p>", "text"},  // ">" inside quoted values
      // A quote counts only right after "=" (blanks between allowed).
      {"<p a = \"x>y\" b=c d\"e>text", "text"},
      {"<p a=>b'c>d'>e", "b'c>d'>e"},
      {"<a href=x>one</a>< two <3 a", "one< two <3 a"},  // "<" that opens no tag
      {"text</b", "text"},  // a tag the page cuts off
      {"x<!-- keyword -->y<!DOCTYPE html><?pi z?>w", "xyw"},
      {"<!-- never closed keyword", ""},
      {"<script>var k = '<b>keyword</b>';</script>after", "after"},
      {"<SCRIPT type=x>a</b>keyword</ScRiPt >b<style>p{}</style>c", "bc"},
      {"<script>never closed keyword", ""},
      {"<p unfinished='tag>keyword", ""},
      {"&lt;b&gt; &amp;amp; &quot;&nbsp;&eacute;&euro;", "<b> &amp; \"\u00a0\u00e9\u20ac"},
      {"&Eacute;&eacute;&AElig;&zwnj;&Zeta;", "\u00c9\u00e9\u00c6\u200c\u0396"},  // the table's ends, both cases
      {"&#107;ey&#x57;ord &#X4b; &#65 &#0; &#xD800; &#;", "keyWord K A   &#;"},
      {"&unknown; &amp &AMP; & x", "&unknown; &amp &AMP; & x"},  // names are exact, with ";"
      {"<title>Title</title>text", "Titletext"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.page), c.text) << c.page;
}

TEST(PageText, DecodesThePagesCharset) {
  struct Case {
    std::string contentType, page, text;
  } cases[] = {
      {"text/html; charset=UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"text/html; charset=\"iso-8859-1\"", "caf\xe9 \x80", "caf\xc3\xa9 \xc2\x80"},
      {"text/html;charset=windows-1252", "caf\xe9 \x80", "caf\xc3\xa9 \xe2\x82\xac"},
      // The header wins over the page; the page's <meta> over the guess.
      {"text/html; charset=utf-8", "<meta charset=iso-8859-1>caf\xc3\xa9", "caf\xc3\xa9"},
      {"text/html", "<meta charset=\"ISO-8859-1\">caf\xe9", "caf\xc3\xa9"},
      {"text/html", "<meta http-equiv=Content-Type content='text/html; charset=latin1'>caf\xe9", "caf\xc3\xa9"},
      // Without a declaration: valid UTF-8 stays, anything else is windows-1252.
      {"text/html", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"text/html", "caf\xe9", "caf\xc3\xa9"},
      {"text/html; charset=koi8-r", "caf\xe9", "caf\xc3\xa9"},  // unknown name: guessed
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.page, c.contentType), c.text) << c.contentType << " " << c.page;
}

}  // namespace
}  // namespace ky
