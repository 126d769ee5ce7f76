// Header, cookie and keyword routines on the header blocks both proxies keep:
// the request or status line, then one "Name: value" line per header, each
// ended by CR LF, usually followed by an empty line.
//
// A header is found wherever its name stands at the start of a line, the
// block's first line included (a kept header block has no status line; a
// request or status line never matches, since a header name holds no
// blank), compared without regard to ASCII case and followed directly by
// ":". A name that is empty or holds ":", CR or LF never matches.
#pragma once

#include <string>
#include <string_view>

namespace ky {

class HopByHopHeaders;
class THttpCli;

// The value of the first header called `name`, in lower case: the rest of its
// line after the colon, leading blanks and control bytes skipped, trailing
// blanks kept, without the line end. Empty when the header is absent.
std::string GetHeaderValue(std::string_view name, std::string_view block);

// Sets the line "name: value" CR LF. When the header exists and `addAlways`
// is clear, its line is replaced (with `replaceExisting`) or left alone.
// Otherwise the line is added: a block ending with an empty line first loses
// that empty line; Content-Length goes in as the second line, any other
// header at the end. Refuses (false, block unchanged) a name or value holding
// CR or LF, so no caller can smuggle a header line in.
bool SetHeaderValue(std::string_view name, std::string_view value, bool replaceExisting,
                    std::string& block, bool addAlways);

// Removes the first line of the header through its LF; a header line without
// a line end stays, as does the block when the header is absent.
void RemoveHeader(std::string_view name, std::string& block);

// Removes every line of the header, as RemoveHeader removes the first.
void RemoveEveryHeader(std::string_view name, std::string& block);

// The value of cookie `name` in a Cookie header text (a leading "Cookie: " is
// dropped from `cookieText`). The name is matched case-sensitively at a cookie
// boundary: the start of the text or after ";", blanks allowed before it. The
// value runs to the next ";" and is not trimmed; of several pairs of that
// name, the first's. With `takeOut` every pair of that name and its ";" are
// removed from `cookieText`, which is then trimmed at both ends.
std::string ParseCookieHeader(std::string& cookieText, std::string_view name, bool takeOut);

// The media type of a Content-Type value into `type`: the text before any
// parameter, without surrounding blanks, in lower case (media types are
// compared without regard to case); empty for an empty value.
void MediaTypeOf(std::string_view contentType, std::string& type);

// True when one of the ";"-separated keywords, taken in order, occurs in the
// text (ASCII case ignored). An empty keyword ends the test with false.
bool ContainsKeyword(std::string_view text, std::string_view keywordList);

// A request header line whose name spells, with "_" for "-", one of the
// headers the proxies set or remove on the way to a server (X-Forwarded-For,
// Front-End-Https, Keep-Alive, Accept-Encoding, Transfer-Encoding,
// Content-Length, Proxy-*): servers that read "_" and "-" alike (CGI, WSGI,
// PHP) would take it for the proxy's own, so it is not forwarded. A name
// without "_" costs one scan.
bool PosesAsProxyHeader(std::string_view line);

// A request header line (or bare name) that names a header the proxies
// set, frame the body by or remove on the way to a server: Host,
// Content-Length, Transfer-Encoding, Connection, Keep-Alive,
// X-Forwarded-For, Front-End-Https, Proxy-*, a "_" spelling of one of
// those, or another hop-by-hop name of `hopByHop` (TE, Trailer, Upgrade
// and what its Connection lines named). Blanks around the name are
// ignored: a line a site's request rule made has passed no framing check.
bool NamesProxyOwnHeader(std::string_view line, const HopByHopHeaders& hopByHop);

// Detaches the request events of a pooled HTTP client before it is reused
// or freed: OnSessionConnected, OnSessionClosed, OnRequestHeaderBegin,
// OnDocBegin, OnDocData, OnDocEnd, OnSendBegin, OnSendData, OnSendEnd and
// OnRequestDone. The other handlers stay. Null is passed through.
THttpCli* ResetHttpClientEvents(THttpCli* client);

}  // namespace ky
