/*
 * Finds, changes and removes single lines in a header block held as one string, and applies the
 * rules on which request headers may pass through a proxy. FindHeaderLine is the common base:
 * reading, setting and removing a header all start from the offset it returns, so they agree on
 * what counts as a match. Edits happen in place, which makes offsets and views into the block
 * stale after a change. The cookie routines work the same way on one Cookie text, with
 * FindCookiePair as their search. The proxy checks share SpellsWithUnderscores, which treats "_"
 * and "-" as one character.
 */
#include "engine/http/HeaderRoutines.h"

#include "platform/HttpCli.h"
#include "platform/HttpFraming.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace ky {

namespace {

constexpr size_t npos = std::string_view::npos;

// Offset of the first line whose name is exactly `name`, or npos. The
// block's first line is looked at too: a kept header has no status line,
// and a request or status line never starts with a name and a colon (a
// name holds no blank).
size_t FindHeaderLine(std::string_view name, std::string_view block) {
  // Such a name could otherwise match across a colon or a line end, for example "a:b" within the
  // line "a:b:c".
  if (name.empty() || FindFirstOf(name, ":\r\n") != npos) return npos;
  for (size_t lineStart = 0; lineStart != npos;) {
    // The size test comes first so that the index of the colon stays inside the block. It also
    // fails cleanly when lineStart equals the block size, after a final LF.
    if (block.size() - lineStart > name.size() && block[lineStart + name.size()] == ':' &&
        SameText(block.substr(lineStart, name.size()), name))
      return lineStart;
    lineStart = block.find('\n', lineStart);
    if (lineStart != npos) ++lineStart;
  }
  return npos;
}

bool HoldsLineBreak(std::string_view text) { return FindFirstOf(text, "\r\n") != npos; }

// `name` as written, with "_" read as "-" and ASCII case ignored, starts
// with `lowerName` (or equals it, with `whole`).
bool SpellsWithUnderscores(std::string_view name, std::string_view lowerName, bool whole) {
  // `lowerName` has to be given in lower case with "-", because only `name` is folded.
  // "Content_Length" matches "content-length"; without `whole`, "Proxy_Foo" matches "proxy-".
  if (name.size() < lowerName.size() || (whole && name.size() != lowerName.size())) return false;
  for (size_t i = 0; i < lowerName.size(); ++i) {
    const char c = name[i] == '_' ? '-' : AsciiLower(name[i]);
    if (c != lowerName[i]) return false;
  }
  return true;
}

// The first pair called `name` at a cookie boundary: where it starts and
// where its value ends (at the next ";" or the end of the text).
bool FindCookiePair(std::string_view cookieText, std::string_view name, size_t& pairStart, size_t& valueEnd) {
  pairStart = 0;
  for (;;) {
    while (pairStart < cookieText.size() && (cookieText[pairStart] == ' ' || cookieText[pairStart] == '\t'))
      ++pairStart;
    // Needing "=" right after the name keeps "id" from matching "idx=1", and starting only after a
    // ";" keeps it from matching inside "sid=1".
    if (cookieText.size() - pairStart > name.size() && cookieText.substr(pairStart, name.size()) == name &&
        cookieText[pairStart + name.size()] == '=')
      break;
    const size_t separator = cookieText.find(';', pairStart);
    if (separator == npos) return false;
    pairStart = separator + 1;
  }
  // Without a further ";" the search gives npos, the largest size_t, so the minimum is the end of
  // the text.
  valueEnd = std::min(cookieText.find(';', pairStart + name.size() + 1), cookieText.size());
  return true;
}

}  // namespace

std::string GetHeaderValue(std::string_view name, std::string_view block) {
  const size_t line = FindHeaderLine(name, block);
  if (line == npos) return {};
  size_t start = line + name.size() + 1;
  const size_t lineFeed = block.find('\n', start);
  size_t end = lineFeed == npos ? block.size() : lineFeed;
  // The CR is dropped only as part of a CR LF pair. Comparing `end` with `start` keeps the step
  // from reaching back over the colon when the value is empty.
  if (lineFeed != npos && end > start && block[end - 1] == '\r') --end;
  while (start < end && static_cast<unsigned char>(block[start]) <= 0x20) ++start;
  // The whole value is lowered, so the result suits comparisons but not values whose case matters.
  // "X-A:  Foo " ended by CR LF gives "foo " with its trailing blank.
  return LowerCase(block.substr(start, end - start));
}

bool SetHeaderValue(std::string_view name, std::string_view value, bool replaceExisting,
                    std::string& block, bool addAlways) {
  // Checked before anything is written, so a refused call leaves the block as it was.
  if (HoldsLineBreak(name) || HoldsLineBreak(value)) return false;
  // Texts that point into the block itself are copied first: the block moves
  // while the line is written.
  auto inBlock = [&](std::string_view text) {
    // std::less_equal gives a total order even for pointers into different objects, where the
    // built-in <= promises none.
    const std::less_equal<const char*> notAfter;
    return !text.empty() && notAfter(block.data(), text.data()) && notAfter(text.data(), block.data() + block.size());
  };
  // The second call gets texts outside the block, so it goes on past this test and the recursion
  // is one level deep.
  if (inBlock(name) || inBlock(value)) {
    const std::string nameCopy(name), valueCopy(value);
    return SetHeaderValue(nameCopy, valueCopy, replaceExisting, block, addAlways);
  }
  // "name: value" CRLF written straight into the block at `at`, in place of
  // `count` bytes: no line is built on the side.
  auto writeLine = [&](size_t at, size_t count) {
    // The 4 extra bytes are ":", a blank, CR and LF: "Host" and "a" need 4 + 1 + 4 = 9. `out` is
    // taken after the replace, since that may reallocate the block.
    block.replace(at, count, name.size() + value.size() + 4, ' ');
    char* out = block.data() + at;
    std::memcpy(out, name.data(), name.size());
    out += name.size();
    *out++ = ':';
    *out++ = ' ';
    std::memcpy(out, value.data(), value.size());
    out += value.size();
    *out++ = '\r';
    *out = '\n';
  };

  const size_t found = FindHeaderLine(name, block);
  // With `addAlways` an existing line is kept and another of the same name is added, as repeated
  // headers need.
  if (found != npos && !addAlways) {
    if (replaceExisting) {
      const size_t lineFeed = block.find('\n', found);
      const size_t end = lineFeed == npos ? block.size() : lineFeed + 1;
      writeLine(found, end - found);
    }
    // Also reached when the existing line was left alone, so true does not mean that `value` is
    // now in the block.
    return true;
  }

  // The caller adds the closing empty line when it sends the block.
  if (block.size() > 4 && block.ends_with("\r\n\r\n")) block.resize(block.size() - 2);
  // Inserting after the first CR LF makes it the second line. A block without a CR LF has no such
  // place and gets the line at its end.
  if (SameText(name, "content-length")) {
    const size_t firstLineEnd = block.find("\r\n");
    if (firstLineEnd != npos) {
      writeLine(firstLineEnd + 2, 0);
      return true;
    }
  }
  writeLine(block.size(), 0);
  return true;
}

void RemoveHeader(std::string_view name, std::string& block) {
  const size_t found = FindHeaderLine(name, block);
  if (found == npos) return;
  const size_t lineFeed = block.find('\n', found);
  if (lineFeed == npos) return;
  block.erase(found, lineFeed + 1 - found);
}

void RemoveEveryHeader(std::string_view name, std::string& block) {
  // A pass that removes nothing leaves the size unchanged and ends the loop. This also covers a
  // matching last line without LF, which RemoveHeader leaves in place.
  for (size_t size = 0; size != block.size();) {
    size = block.size();
    RemoveHeader(name, block);
  }
}

std::string ParseCookieHeader(std::string& cookieText, std::string_view name, bool takeOut) {
  // The prefix is erased from the caller's text even when the cookie is not found or `takeOut` is
  // clear.
  if (cookieText.starts_with("Cookie: ")) cookieText.erase(0, 8);
  size_t pairStart = 0, valueEnd = 0;
  if (!FindCookiePair(cookieText, name, pairStart, valueEnd)) return {};
  const size_t valueStart = pairStart + name.size() + 1;
  // Copied before any erasing, so the result is the first pair's value even when later pairs are
  // taken out too.
  std::string value = cookieText.substr(valueStart, valueEnd - valueStart);
  if (!takeOut) return value;
  // Every copy goes: one left behind would still reach the server.
  do {
    // The pair's own ";" goes with it. Taking "a" out of "a=1; b=2; a=3" leaves "b=2; a=3" after
    // the first round and "b=2;" after the second, and returns "1".
    const size_t pairEnd = valueEnd == cookieText.size() ? valueEnd : valueEnd + 1;
    cookieText.erase(pairStart, pairEnd - pairStart);
    cookieText = Trim(cookieText);
  } while (FindCookiePair(cookieText, name, pairStart, valueEnd));
  return value;
}

bool ContainsKeyword(std::string_view text, std::string_view keywordList) {
  const std::string lowerText = LowerCase(text);
  const std::string lowerList = LowerCase(keywordList);
  std::string_view rest = lowerList;
  for (;;) {
    const size_t separator = rest.find(';');
    const std::string_view keyword = rest.substr(0, separator);
    // In "a;;b" the test stops at the gap and "b" is not tried. Without this check an empty
    // keyword would be found in every text.
    if (keyword.empty()) return false;
    if (lowerText.find(keyword) != npos) return true;
    if (separator == npos) return false;
    rest.remove_prefix(separator + 1);
  }
}

THttpCli* ResetHttpClientEvents(THttpCli* client) {
  // The same pointer comes back, so the call can be used inside an expression.
  if (!client) return client;
  client->OnSessionConnected = nullptr;
  client->OnSessionClosed = nullptr;
  client->OnRequestHeaderBegin = nullptr;
  client->OnDocBegin = nullptr;
  client->OnDocData = nullptr;
  client->OnDocEnd = nullptr;
  client->OnSendBegin = nullptr;
  client->OnSendData = nullptr;
  client->OnSendEnd = nullptr;
  client->OnRequestDone = nullptr;
  return client;
}

void MediaTypeOf(std::string_view contentType, std::string& type) {
  // Parameters are cut before trimming, so the blank in front of ";" goes too: " Text/HTML ;
  // charset=utf-8" becomes "text/html".
  contentType = contentType.substr(0, contentType.find(';'));
  while (!contentType.empty() && static_cast<unsigned char>(contentType.front()) <= ' ') contentType.remove_prefix(1);
  while (!contentType.empty() && static_cast<unsigned char>(contentType.back()) <= ' ') contentType.remove_suffix(1);
  type.assign(contentType);
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

bool PosesAsProxyHeader(std::string_view line) {
  const size_t colon = line.find(':');
  const std::string_view name = line.substr(0, colon);
  // Properly spelled names such as "Content-Length" leave here with false; this check is about "_"
  // spellings alone.
  if (colon == std::string_view::npos || name.find('_') == std::string_view::npos) return false;
  static constexpr std::string_view kOwnHeaders[] = {"x-forwarded-for", "front-end-https",   "keep-alive",
                                                     "accept-encoding", "transfer-encoding", "content-length"};
  for (const std::string_view own : kOwnHeaders) {
    if (SpellsWithUnderscores(name, own, true)) return true;
  }
  // "proxy-" has 6 characters, so at least one more must follow the prefix.
  return name.size() > 6 && SpellsWithUnderscores(name, "proxy-", false);
}

bool NamesProxyOwnHeader(std::string_view line, const HopByHopHeaders& hopByHop) {
  // A bare name has no colon; find then gives npos and the whole text is taken as the name.
  std::string_view name = line.substr(0, line.find(':'));
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  // Unlike the list in PosesAsProxyHeader, this one has Host and Connection but not
  // Accept-Encoding, and it matches plain "-" spellings as well.
  static constexpr std::string_view kOwnHeaders[] = {"host",       "content-length",  "transfer-encoding", "connection",
                                                     "keep-alive", "x-forwarded-for", "front-end-https"};
  for (const std::string_view own : kOwnHeaders) {
    if (SpellsWithUnderscores(name, own, true)) return true;
  }
  if (name.size() > 6 && SpellsWithUnderscores(name, "proxy-", false)) return true;
  // Asked last, with the trimmed name as written, for names that depend on this particular
  // message.
  return hopByHop.IsHopByHop(name);
}

}  // namespace ky
