// The content filter of a content proxy: an HTML page collected whole
// (CPClientRelay.cpp chose it) is refused with 403 when its visible text
// holds one of the instance's content keywords. The text is the page-text
// scanner's (markup, scripts and styles dropped, references decoded, UTF-8
// by the page's charset); a gzip page is read decoded and, when it passes,
// sent decoded. A page that cannot be read whole (another encoding, a gzip
// stream that does not inflate whole or inflates past the page limit) is
// refused: the filter never passes what it could not read.
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/http/PageText.h"

namespace ky {

ContentProxyClientClass::PageVerdict ContentProxyClientClass::ProcessWholePage(std::string& body) {
  if (pageFilter_ == nullptr || body.empty()) return PageVerdict::Kept;
  std::string decoded;
  if (answerEncoded_ &&
      (!answerGzip_ || !GzipDecompress(body, decoded, static_cast<size_t>(kWholePageLimit)))) {
    return PageVerdict::Refused;
  }
  const std::string_view page = answerEncoded_ ? std::string_view(decoded) : std::string_view(body);
  std::string text;
  text.reserve(page.size());
  AppendPageText(page, PageCharsetOf(answerContentType_, page), text);
  if (pageFilter_->ContentKeywords.Matches(text)) return PageVerdict::Refused;
  if (!answerEncoded_) return PageVerdict::Kept;
  body.swap(decoded);
  return PageVerdict::Decoded;
}

bool ContentProxyClientClass::ContentFilterInForce() const {
  if (!permissions_.ContentFilters().Visit([](const ContentFilterSettings& settings) { return settings.ContentFilterEnabled; }))
    return false;
  const std::shared_ptr<const ContentProxyPermissions::CompiledKeywordFilters> filters = permissions_.KeywordFilters();
  return filters->Source->ContentFilterEnabled && !filters->ContentKeywords.Empty();
}

}  // namespace ky
