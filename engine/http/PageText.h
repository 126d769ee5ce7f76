// The visible text of an HTML page, for the content filter: one pass over
// the page, markup, comments, scripts and styles dropped, character
// references decoded, the result in UTF-8 whatever the page's charset.
//
// Text on either side of a tag is joined directly ("bad<b>word</b>" reads
// "badword"), so a word that markup splits is still one word; white space is
// kept as it stands.
#pragma once

#include <string>
#include <string_view>

namespace ky {

// The charsets the scanner decodes; any other page is read as UTF-8.
enum class PageCharset { Utf8, Latin1, Windows1252 };

// The charset of a page: the Content-Type value's charset parameter, else a
// <meta> declaration near the page's start, else UTF-8 when the bytes are
// valid UTF-8 and windows-1252 when they are not (as browsers guess).
PageCharset PageCharsetOf(std::string_view contentType, std::string_view page);

// Appends the page's visible text to `text` in UTF-8.
void AppendPageText(std::string_view page, PageCharset charset, std::string& text);

}  // namespace ky
