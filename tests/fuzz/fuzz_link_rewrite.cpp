// The link rewriter of sites on arbitrary pages. The input's first byte
// picks the site's paths and addresses; the rest is the page.
// Checked: an unchanged verdict leaves the page byte for byte; a changed
// one changes it; links never hold a double quote, so the page keeps its
// number of quotes (a replacement never eats or adds a delimiter).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/reverse_proxy/HtmlLinkRewriting.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pick = static_cast<uint8_t>(input[0]);
  ky::LinkRewriteContext context;
  context.InternalAddress = pick & 1 ? "localhost:8080" : "10.0.0.5:80";
  context.PublicAddress = "www.example.test:443";
  context.Secure = (pick & 2) != 0;
  context.PublicBasePath = pick & 4 ? "/" : "/shop/";
  context.BackendBasePath = pick & 8 ? "/" : "/app/";

  const std::string original(input.substr(1));
  std::string page = original;
  const bool changed = ky::RewritePageLinks(page, context);
  Check(changed == (page != original));
  Check(std::count(page.begin(), page.end(), '"') == std::count(original.begin(), original.end(), '"'));
  return 0;
}
