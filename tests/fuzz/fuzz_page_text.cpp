// The page-text scanner against libxml2's HTML parser: the content filter
// must reach the same keyword verdicts on the text of either.
//
// The input's first byte picks the charset; the rest is read twice:
//  - as raw page bytes, which the scanner must survive (no verdict: on
//    broken markup the two parsers recover differently, and any text serves
//    the filter there);
//  - as a program that writes a page from pieces on which both parsers
//    agree (words, blanks, tags with attributes, comments, scripts, styles,
//    references, stray "<" and "&"), whose verdicts are compared.
// White space is dropped from both texts before matching: libxml2 leaves
// out some blank-only runs, which no keyword without blanks can see.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/http/HeaderRoutines.h"
#include "engine/http/KeywordMatcher.h"
#include "engine/http/PageText.h"

namespace {

using ky::PageCharset;

// "café" as the page writes it.
std::string Cafe(PageCharset charset) { return charset == PageCharset::Utf8 ? "caf\xc3\xa9" : "caf\xe9"; }

std::string BuildPage(std::string_view program, PageCharset charset) {
  static const char* const kWords[] = {"key", "word", "Key", "WORD", "amp", "x", "lt", "b"};
  static const char* const kOpenTags[] = {"<b>", "<i>", "<span class=\"key\">", "<div title='a > word'>",
                                          "<a href=\"/key?word=1\">", "<em\nid=x>", "<p>", "<u data-k=\"<b>\">"};
  static const char* const kCloseTags[] = {"</b>", "</i>", "</span>", "</div>", "</a>", "</em>", "</p>", "</u>"};
  static const char* const kReferences[] = {"&amp;", "&lt;", "&gt;", "&eacute;", "&quot;", "&#107;", "&#x57;",
                                            "&#X6B;", "&nbsp;", "&euro;", "&#233;", "&Eacute;"};
  std::string page = "<html><body>";
  for (size_t i = 0; i < program.size(); ++i) {
    const auto op = static_cast<uint8_t>(program[i]);
    const size_t arg = op >> 4;
    switch (op & 0x0F) {
      case 0:
      case 1:
        page += kWords[arg % 8];
        break;
      case 2:
        page += Cafe(charset);
        break;
      case 3:
        page += arg & 1 ? "\n" : " ";
        break;
      case 4:
        page += kOpenTags[arg % 8];
        break;
      case 5:
        page += kCloseTags[arg % 8];
        break;
      case 6:
        page += "<!-- key word keyword -->";
        break;
      case 7:
        page += arg & 1 ? "<script>var keyword = 1 < 2;</script>" : "<style>p.keyword { }</style>";
        break;
      case 8:
      case 9:
        page += kReferences[arg % 12];
        break;
      case 10:
        page += arg & 1 ? "< " : "& ";
        break;
      default:
        page += kWords[(arg + op) % 8];
        break;
    }
  }
  page += "</body></html>";
  return page;
}

void CollectText(xmlNode* node, std::string& text) {
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content != nullptr) text += reinterpret_cast<const char*>(node->content);
    } else if (node->type == XML_ELEMENT_NODE) {
      const std::string_view name = reinterpret_cast<const char*>(node->name);
      if (name != "script" && name != "style") CollectText(node->children, text);
    }
  }
}

std::string ReferenceText(const std::string& page, PageCharset charset) {
  const char* encoding = charset == PageCharset::Utf8     ? "UTF-8"
                         : charset == PageCharset::Latin1 ? "ISO-8859-1"
                                                          : "windows-1252";
  htmlDocPtr doc = htmlReadMemory(page.data(), int(page.size()), nullptr, encoding,
                                  HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  std::string text;
  if (doc != nullptr) {
    CollectText(xmlDocGetRootElement(doc), text);
    xmlFreeDoc(doc);
  }
  return text;
}

std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const PageCharset charset = static_cast<PageCharset>(static_cast<uint8_t>(input[0]) % 3);
  const std::string_view rest = input.substr(1);

  std::string rawText;
  ky::AppendPageText(rest, ky::PageCharsetOf("text/html", rest), rawText);

  const std::string page = BuildPage(rest.substr(0, 512), charset);
  std::string ours;
  ky::AppendPageText(page, charset, ours);
  ours = WithoutBlanks(ours);
  const std::string reference = WithoutBlanks(ReferenceText(page, charset));

  static const char* const kKeywords[] = {"keyword", "KEYWORD", "key",   "wordkey", "caf\xc3\xa9", "<b>",
                                          "&amp;",   "amp",     "&",     "<",       "\xe2\x82\xac", "k",
                                          "w",       "keyk",    "\xc3\xa9", "lt",    "\xc3\x89"};
  for (const char* keyword : kKeywords) {
    const bool ourVerdict = ky::KeywordMatcher(keyword).Matches(ours);
    if (ourVerdict != ky::ContainsKeyword(reference, keyword)) {
      std::fprintf(stderr, "keyword %s\npage: %s\nours: %s\nlibxml2: %s\n", keyword, page.c_str(), ours.c_str(),
                   reference.c_str());
      std::abort();
    }
  }
  return 0;
}
