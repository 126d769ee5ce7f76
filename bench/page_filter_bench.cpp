// The content filter's cost on an 8 KiB page with 10 keywords, none of
// them present (the common case: every byte is read): the page-text scanner,
// the keyword pass, both together, and for comparison the keyword test by
// repeated searches and libxml2's HTML parser, the scanner's reference.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <string>

#include "engine/http/HeaderRoutines.h"
#include "engine/http/KeywordMatcher.h"
#include "engine/http/PageText.h"

namespace {

// Ten words separated by semicolons. None may occur in the page built below, or the benchmarks
// would time a match instead of a full pass.
constexpr const char* kKeywords = "casino;viagra;lottery;gambling;poker;jackpot;betting;roulette;blackjack;slots";

// Mixes styles, a script, attributes, entities and inline tags, so the scanner meets more than
// plain text.
std::string EightKiBPage() {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Weekly news &amp; notes</title>\n"
      "<style>body { font-family: sans-serif; } p.note { color: #333; }</style>\n"
      "<script>window.dataLayer = window.dataLayer || []; function g(){dataLayer.push(arguments);}</script>\n"
      "</head><body><div id=\"main\" class=\"content wide\">\n";
  int paragraph = 0;
  // Paragraphs of a little over 200 bytes are added until the page reaches 7992 bytes, so the
  // result is close to 8192 but not exact; the benchmarks therefore report page.size().
  while (page.size() < 8192 - 200) {
    ++paragraph;
    page += "<p class=\"note\">Paragraph " + std::to_string(paragraph) +
            ": the <a href=\"/articles/" + std::to_string(paragraph) +
            ".html\">report</a> on caf&eacute; prices &mdash; with <b>bold</b> and <i>italic</i> words, "
            "numbers like 3 &lt; 4, and plain text that runs on for a while.</p>\n";
  }
  page += "</div></body></html>\n";
  return page;
}

void BM_PageText(benchmark::State& state) {
  const std::string page = EightKiBPage();
  std::string text;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later rounds do not pay for growing it again.
    text.clear();
    // The charset lookup sits inside the loop and is part of the measured cost.
    ky::AppendPageText(page, ky::PageCharsetOf("text/html; charset=utf-8", page), text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

void BM_KeywordMatcher(benchmark::State& state) {
  const std::string page = EightKiBPage();
  // Built outside the loop, so constructing the matcher is not timed.
  const ky::KeywordMatcher matcher(kKeywords);
  for (auto _ : state) benchmark::DoNotOptimize(matcher.Matches(page));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

// The matcher reads the extracted text here but the raw page in BM_KeywordMatcher, so the two
// separate times need not add up to this one. The rate still counts page bytes, which keeps it
// comparable with the others.
void BM_PageTextAndKeywords(benchmark::State& state) {
  const std::string page = EightKiBPage();
  const ky::KeywordMatcher matcher(kKeywords);
  std::string text;
  for (auto _ : state) {
    text.clear();
    ky::AppendPageText(page, ky::PageCharsetOf("text/html; charset=utf-8", page), text);
    benchmark::DoNotOptimize(matcher.Matches(text));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

void BM_ContainsKeyword(benchmark::State& state) {
  const std::string page = EightKiBPage();
  // Takes the keyword list as text on every call, so any work on the list is timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(ky::ContainsKeyword(page, kKeywords));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

void BM_Libxml2Parse(benchmark::State& state) {
  const std::string page = EightKiBPage();
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(page.data(), int(page.size()), nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    benchmark::DoNotOptimize(doc);
    // Each round builds a whole document tree that must be freed, so the figure includes building
    // and releasing it.
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

BENCHMARK(BM_PageText);
BENCHMARK(BM_KeywordMatcher);
BENCHMARK(BM_PageTextAndKeywords);
BENCHMARK(BM_ContainsKeyword);
BENCHMARK(BM_Libxml2Parse);

}  // namespace

BENCHMARK_MAIN();
