// Delimited and comma text read item by item, without a list: the reader
// TStringList::SetDelimitedText uses, for callers that check a text of
// hundreds of thousands of items before they keep any.
#pragma once

#include <functional>
#include <string_view>

namespace ky {

// Each item as SetDelimitedText reads it: a view of the text, or of a
// buffer for a quoted item, valid during the call.
void VisitDelimitedText(std::string_view text, char delimiter, char quote,
                        const std::function<void(std::string_view)>& visit);

inline void VisitCommaText(std::string_view text, const std::function<void(std::string_view)>& visit) {
  VisitDelimitedText(text, ',', '"', visit);
}

}  // namespace ky
