/*
 * Runs one HTTP request at a time as a state machine on a loop's thread. Start checks the
 * settings, chooses a connection and posts kMsgStart; the connection then passes through lookup,
 * connect, SOCKS, proxy CONNECT and TLS as needed before the head goes out. Received bytes wait in
 * inBuf_ from inPos_ on, and Process hands them to the step of the current phase. Finish ends a
 * started request: it raises serial_, so that callbacks holding the old number fall away, settles
 * what becomes of the connection and posts the completion. Handlers may end the request or destroy
 * the client, so events raised midway go through Raise.
 */
#include "platform/HttpCli.h"

#include "platform/Base64.h"
#include "platform/ChunkedDecoder.h"
#include "platform/Descriptors.h"
#include "platform/HttpCliDefaults.h"
#include "platform/HttpFraming.h"
#include "platform/HttpText.h"
#include "platform/ListenSocket.h"
#include "platform/NumericAddress.h"
#include "platform/PeerCloseWait.h"
#include "platform/ReadScratch.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace ky {

namespace {

// Guards text that is written into header lines: a line break inside a value would end its line
// early and begin another one.
bool HasLineBreakOrNul(std::string_view text) {
  return ContainsAnyOf(text, '\r', '\n', '\0');
}

// Empty text yields the fallback. Anything else must be a whole decimal number from 1 to 65535, so
// "80a", "0" and "65536" fail and leave port unchanged.
bool ParsePort(std::string_view text, uint16_t fallback, uint16_t& port) {
  if (text.empty()) {
    port = fallback;
    return true;
  }
  unsigned value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value == 0 || value > 65535)
    return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// A colon in the host means an IPv6 address, which needs brackets to keep its colons apart from
// the one before the port: ::1 on port 8080 becomes [::1]:8080.
std::string HostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Splits "scheme://[user@]host[:port][/path][?query][#fragment]".
struct ParsedUrl {
  bool tls = false;
  std::string host;
  uint16_t port = 0;
  std::string pathAndQuery;
};

bool ParseHttpUrl(std::string_view url, ParsedUrl& out) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, schemeEnd);
  if (http_text::EqualsIgnoreCase(scheme, "http")) {
    out.tls = false;
  } else if (http_text::EqualsIgnoreCase(scheme, "https")) {
    out.tls = true;
  } else {
    return false;
  }
  std::string_view rest = url.substr(schemeEnd + 3);
  // The fragment is cut before the authority is sought, so that a '/', '?' or '@' behind the '#'
  // has no say in the split.
  const size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const size_t authorityEnd = FindFirstOf(rest, "/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view path = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // The last '@' counts, so user text that itself holds one goes as a whole: "u@v@host" leaves
  // "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host, port;
  if (!SplitHostAndPort(authority, host, port) || host.empty()) return false;
  // Host and path end up in the request line and the Host header, where a blank or a line break
  // would end the field, so control characters and blanks are refused.
  for (const char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  for (const char c : path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  if (!ParsePort(port, out.tls ? 443 : 80, out.port)) return false;
  out.host.assign(host);
  // The request line needs a path that begins with a slash: an empty one becomes "/", and "?x=1"
  // becomes "/?x=1".
  out.pathAndQuery = path.empty() || path.front() == '?' ? "/" + std::string(path) : std::string(path);
  return true;
}

const char* MethodName(THttpRequest request) {
  switch (request) {
    case httpPOST: return "POST";
    case httpPUT: return "PUT";
    case httpHEAD: return "HEAD";
    default: return "GET";
  }
}

// The head asks to keep the connection: HTTP/1.1 unless "close", HTTP/1.0
// only with "keep-alive".
bool AsksKeepAlive(const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  const std::string_view requestLine = lines.front();
  // The version stands at the end of the request line, so its last eight characters decide. The
  // size test comes first because the subtraction would wrap around on a shorter line.
  bool keep = requestLine.size() >= 8 && requestLine.substr(requestLine.size() - 8) == "HTTP/1.1";
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!HeaderNameIs(lines[i], "Connection") && !HeaderNameIs(lines[i], "Proxy-Connection")) continue;
    const std::string_view value = HeaderValue(lines[i]);
    if (HasToken(value, "close")) return false;
    if (HasToken(value, "keep-alive")) keep = true;
  }
  return keep;
}

// Asks the server to close the connection after its answer: every
// Connection line says "close", and Keep-Alive lines are emptied (empty
// lines are not sent). Without a Connection line, one is written into the
// first empty string (the list serves head after head: it must not grow).
void AskToClose(std::vector<std::string>& lines) {
  bool said = false;
  // The index of the first empty line after the request line; the list's size stands for none
  // found.
  size_t spare = lines.size();
  for (size_t i = 1; i < lines.size(); ++i) {
    if (HeaderNameIs(lines[i], "Connection")) {
      lines[i].assign("Connection: close");
      said = true;
    } else if (HeaderNameIs(lines[i], "Keep-Alive")) {
      lines[i].clear();
    }
    // Tested after the clear above, so a Keep-Alive line just emptied can take the new Connection
    // line.
    if (lines[i].empty() && spare == lines.size()) spare = i;
  }
  if (said) return;
  if (spare == lines.size()) lines.emplace_back();
  lines[spare].assign("Connection: close");
}

}  // namespace

std::string HttpCliErrorDesc(int error) {
  switch (error) {
    case 0: return "No error";
    case httperrNoData: return "Connection closed before an answer";
    case httperrBadAnswer: return "Malformed answer";
    case httperrBodyIncomplete: return "Connection closed before the end of the answer";
    case httperrTimeout: return "Request timed out";
    case httperrProxyFailed: return "Proxy or SOCKS handshake failed";
    case httperrDnsLookup: return "Host name lookup failed";
    case httperrTls: return "TLS could not be established";
    case httperrBadHeader: return "Invalid request header line";
    case httperrOwnAdministration: return "Refused: the address is this program's own administration";
    case httperrKeptConnectionLost: return "Kept connection closed by the server before an answer";
    case httperrTlsTryAgain: return "TLS handshake failed; a new connection may pass";
    // Other codes are socket error numbers, such as the ENOTCONN and EINVAL that ConnectTo and
    // StartConnect pass to Finish.
    default: return SocketErrorDesc(error);
  }
}

// Handle's default constructor attaches to the calling thread's loop if there is one. Without a
// loop Start fails, since it cannot post its first message.
THttpCli::THttpCli()
    : factory_(std::make_shared<HttpCliSslSocketFactory>()), resolver_(std::make_shared<HttpCliDnsResolver>()) {}

THttpCli::THttpCli(Loop& loop)
    : Handle(loop),
      factory_(std::make_shared<HttpCliSslSocketFactory>()),
      resolver_(std::make_shared<HttpCliDnsResolver>()) {}

// A handler further up the stack may be what destroys the client, so its watch is told first. The
// timer and the lookup hold this in their callbacks and must be stopped here, while the Handle
// base is still attached to its loop.
THttpCli::~THttpCli() {
  if (destroyed_) *destroyed_ = true;
  KeepUnparsed();
  StopTimer();
  if (lookupId_ && resolver_) resolver_->Cancel(lookupId_);
}

// Null brings back the default factory, because ConnectTo and MakeConnectionKey use factory_
// without a test.
void THttpCli::SetSocketFactory(std::shared_ptr<HttpCliSocketFactory> factory) {
  factory_ = factory ? std::move(factory) : std::make_shared<HttpCliSslSocketFactory>();
}

void THttpCli::SetSslContext(SslContext* context) { factory_ = std::make_shared<HttpCliSslSocketFactory>(context); }

// Watches nest: each puts the address of its own flag into destroyed_ and remembers the one it
// displaced. The destructor of the client sets only the innermost flag.
THttpCli::DestroyWatch::DestroyWatch(THttpCli& client) : self_(client), outer_(client.destroyed_) {
  // The address of the flag is taken back by the destructor before the
  // watch goes, which GCC's dangling-pointer check cannot follow.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
  client.destroyed_ = &destroyed_;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

THttpCli::DestroyWatch::~DestroyWatch() {
  // Once the client is gone self_ must not be touched, so the news is handed to the next outer
  // watch, which passes it on in its turn. Otherwise the outer flag takes its place again.
  if (destroyed_) {
    if (outer_) *outer_ = true;
  } else {
    self_.destroyed_ = outer_;
  }
}

// Runs a handler and tells whether the caller may go on. False means that the client was destroyed
// or that serial_ moved, as it does when the handler ends the request with Abort. The caller must
// then return at once. Destruction is tested first because reading serial_ would touch a dead
// object.
template <typename F>
bool THttpCli::Raise(F&& call) {
  DestroyWatch watch(*this);
  const uint64_t serial = serial_;
  call();
  if (watch.Destroyed()) return false;
  return serial_ == serial;
}

// ---------------------------------------------------------------- body setup

void THttpCli::SetSendStream(std::string body) {
  sendStream_ = std::move(body);
  nextBodyMode_ = BodyMode::Whole;
}

void THttpCli::SetStreamedBody(int64_t length) {
  // A negative length means unknown, and the body goes out chunked; zero or more is announced as
  // Content-Length.
  streamLength_ = length < 0 ? -1 : length;
  sendStream_.clear();
  nextBodyMode_ = BodyMode::Streamed;
}

// Counts all that the socket still buffers, the head and chunk framing included, so the number can
// exceed the body bytes given.
size_t THttpCli::BodyBytesQueued() const { return socket_ ? socket_->BufferedByteCount() : 0; }

// Returns how many bytes were taken: -1 without a running streamed request, 0 once the body has
// ended, and fewer than given when the announced length is reached.
int64_t THttpCli::SendBody(std::string_view data) {
  if (phase_ == Phase::Idle || bodyMode_ != BodyMode::Streamed) return -1;
  if (bodyEnded_) return 0;
  if (streamLength_ >= 0) {
    // Bytes already written and bytes still waiting for the head both use up the announced length:
    // of 10 with 4 written and 3 waiting, room is 3, and a piece of 5 is cut to 3.
    const uint64_t room = static_cast<uint64_t>(streamLength_) - bodySent_ - earlyBody_.size();
    if (data.size() > room) data = data.substr(0, static_cast<size_t>(room));
  }
  // Until the first data-sent event bytes only collect here; SendRequestHead or SocketDataSent
  // writes them behind the head.
  if (!headSent_) {
    earlyBody_.append(data);
  } else {
    WriteBody(data);
  }
  // The last announced byte ends the body by itself, so EndBody is not needed for a body of known
  // length that was given in full.
  if (streamLength_ >= 0 && bodySent_ + earlyBody_.size() == static_cast<uint64_t>(streamLength_)) {
    bodyEnded_ = true;
    bodyComplete_ = true;
  }
  return static_cast<int64_t>(data.size());
}

void THttpCli::EndBody() {
  if (phase_ == Phase::Idle || bodyMode_ != BodyMode::Streamed || bodyEnded_) return;
  bodyEnded_ = true;
  // A known length that gets here was not given in full, since SendBody would have ended the body.
  // bodyComplete_ then stays false, and AnswerComplete does not keep the connection.
  if (streamLength_ < 0) {
    bodyComplete_ = true;
    // Before the head has gone nothing is written: SocketDataSent sends the last chunk after the
    // early bytes.
    if (headSent_ && socket_) socket_->SendStr(kLastChunk);
  }
}

// Writes body bytes after the head (chunk framing for a chunked body).
void THttpCli::WriteBody(std::string_view data) {
  // In chunked coding a chunk of size zero marks the end of the body, so empty data must not
  // become a chunk.
  if (data.empty() || !socket_) return;
  if (bodyMode_ == BodyMode::Streamed && streamLength_ < 0) {
    std::string chunk;
    AppendChunk(chunk, data);
    socket_->SendStr(chunk);
  } else {
    socket_->Send(data.data(), data.size());
  }
  // Both counts leave out the chunk framing. bodyUnreported_ is what OnSendData has still to
  // report.
  bodySent_ += data.size();
  bodyUnreported_ += data.size();
}

// Queues the next piece of a whole body and is called again by SocketDataSent, so a large body
// does not enter the socket's buffer all at once. A body of two and a half pieces takes three
// calls, and the last one marks it ended.
void THttpCli::SendNextWholePiece() {
  const size_t length = std::min(kSendPieceSize, sendStream_.size() - sendOffset_);
  WriteBody(std::string_view(sendStream_).substr(sendOffset_, length));
  sendOffset_ += length;
  if (sendOffset_ == sendStream_.size()) {
    bodyEnded_ = true;
    bodyComplete_ = true;
  }
}

// ------------------------------------------------------------- starting

bool THttpCli::Start(THttpRequest request) {
  // Between Finish and its kMsgRequestDone no new request may start. From within OnRequestDone it
  // may, since DeliverMessage clears donePending_ and sets httpReady first.
  if (phase_ != Phase::Idle || donePending_ || state_ == httpClosing) return false;
  ParsedUrl url;
  if (!ParseHttpUrl(URL, url)) return false;
  // All checks run before the first member changes, so a refused Start leaves the earlier answer
  // and the body set for this request as they were.
  for (const std::string* text : {&Proxy, &ProxyPort, &ProxyUsername, &ProxyPassword, &SocksServer, &SocksPort,
                                  &Agent, &Accept, &Connection, &Cookie, &Reference, &ContentTypePost,
                                  &RequestVer})
    if (HasLineBreakOrNul(*text)) return false;
  for (const std::string& line : ExtraHeaders)
    if (HasLineBreakOrNul(line)) return false;
  if (RequestVer != "1.0" && RequestVer != "1.1") return false;
  uint16_t port;
  if (!SocksServer.empty() && (!SocksLevelFromText(SocksLevel) || !ParsePort(SocksPort, 1080, port))) return false;
  if (!Proxy.empty() && !ParsePort(ProxyPort, 80, port)) return false;
  // ConnectAddress counts only on the direct way; with a proxy or a SOCKS server it is neither
  // checked nor taken into target_.
  const bool direct = SocksServer.empty() && Proxy.empty();
  if (direct && !ConnectAddress.empty() && !IsNumericAddress(ConnectAddress, AddressFamilies::kIPv4OrIPv6))
    return false;

  requestType_ = request;
  method_ = MethodName(request);
  target_.tls = url.tls;
  target_.host = std::move(url.host);
  target_.port = url.port;
  target_.pathAndQuery = std::move(url.pathAndQuery);
  if (direct) {
    target_.address = ConnectAddress;
  } else {
    target_.address.clear();
  }
  MakeConnectionKey(connectionKey_);

  // Answer of the previous request.
  statusCode_ = 0;
  reasonPhrase_.clear();
  contentLength_ = -1;
  contentType_.clear();
  location_.clear();
  // Kept aside (not freed) for the next answer's lines.
  if (!rcvdHeader_.empty()) spareHeader_.swap(rcvdHeader_);
  rcvdHeader_.clear();
  lastResponse_.clear();
  rcvdCount_ = 0;
  chunked_ = false;

  // Body: only POST and PUT carry the body that was set; it is used once.
  bodyMode_ = (request == httpPOST || request == httpPUT) ? nextBodyMode_ : BodyMode::None;
  if (bodyMode_ != BodyMode::Whole) sendStream_.clear();
  nextBodyMode_ = BodyMode::None;
  sendOffset_ = 0;
  bodySent_ = bodyUnreported_ = 0;
  earlyBody_.clear();
  // A request with nothing to send counts as complete from the start; otherwise bodyComplete_
  // would stay false and AnswerComplete could not keep its connection.
  bodyEnded_ = bodyComplete_ = bodyMode_ == BodyMode::None ||
                               (bodyMode_ == BodyMode::Whole && sendStream_.empty()) ||
                               (bodyMode_ == BodyMode::Streamed && streamLength_ == 0);
  sendEndRaised_ = false;

  headBytes_.clear();
  headSent_ = answerStarted_ = keepAliveAsked_ = false;
  requestWritten_ = false;
  retried_ = false;
  socksDone_ = proxyConnectDone_ = tlsDone_ = tlsTriedAgain_ = shortageEased_ = false;
  socks_.reset();
  proxyConnect_.reset();
  chunkedDecoder_.reset();
  framing_ = BodyFraming::None;
  bodyRemaining_ = 0;

  // From here on timers, lookups and messages that carry the previous number no longer match.
  ++serial_;
  phase_ = Phase::Starting;
  state_ = httpNotConnected;
  // keptKey_ is filled only while socket_ may serve another request, so an empty key rules out
  // reuse even if the socket is still connected.
  const bool keptUsable = socket_ && !keptKey_.empty() && socket_->State() == wsConnected &&
                          !socket_->CloseInvoked() && !socketClosed_;
  if (keptUsable && keptKey_ == connectionKey_ && !OwnConnection && !NewConnection) {
    reusedConnection_ = true;
  } else if (OwnConnection) {
    // The kept connection serves the requests after this one, which goes
    // on a connection its server closes after the answer.
    if (keptUsable) HoldKeptAside();
    DropConnection(false);
    reusedConnection_ = false;
  } else {
    // A paused connection would not see its server close it while aside.
    if (keptUsable && !paused_) ParkKeptConnection();
    // After parking, socket_ is empty and this closes nothing; a paused or no longer usable
    // connection is closed here.
    DropConnection(false);
    // NewConnection passes over the parked connections but leaves them for later requests.
    reusedConnection_ = !NewConnection && TakeParkedConnection();
  }
  if (reusedConnection_) {
    state_ = httpConnected;
    // A kept connection may have grown its reads past this request's limit.
    if (socket_->BufSize() > MaxReadSize) socket_->SetBufSize(MaxReadSize);
  }
  // The connection is in use now; Finish writes the key again if it can be kept.
  keptKey_.clear();
  // The connection begins from the loop, not from here, so no event comes before Start has
  // returned. If the post fails, the client goes back to ready and the held connection returns to
  // its place.
  if (!PostMessage(kMsgStart, static_cast<uintptr_t>(serial_))) {
    phase_ = Phase::Idle;
    state_ = httpReady;
    RestoreKeptAside();
    return false;
  }
  return true;
}

// Stands for a factory that names no TLS checks and adds nothing to the key. It is static because
// a reference to it is returned.
const std::string& HttpCliSocketFactory::TlsChecks() const {
  static const std::string none;
  return none;
}

// Into `key`, whose memory is reused: scheme, host and port, the address
// given to connect to, the TLS checks of an https connection, then the
// HTTP proxy's and the SOCKS server's settings when they are in use (most
// requests go direct, and unused settings do not change the connection).
void THttpCli::MakeConnectionKey(std::string& key) const {
  // Five digits at most are written, and to_chars adds no closing nul, hence the explicit length.
  char port[8];
  const auto written = std::to_chars(port, port + sizeof port, target_.port);
  const std::string_view portText(port, static_cast<size_t>(written.ptr - port));
  const std::string_view scheme = target_.tls ? "https" : "http";
  const std::string_view checks = target_.tls ? std::string_view(factory_->TlsChecks()) : std::string_view();
  // The line breaks keep neighbouring parts from running together; ParseHttpUrl lets none into the
  // host. Plain http to host a on port 80 without an address gives "http\na\n80\n\n".
  const std::string_view parts[] = {scheme, "\n", target_.host, "\n", portText, "\n", target_.address, "\n", checks};
  // Most requests go where the one before went: the key stands.
  if (Proxy.empty() && SocksServer.empty()) {
    // Compares the old key part by part without building a new string. Nothing may be left over,
    // or a key with a proxy's settings behind the same beginning would pass as a direct one.
    std::string_view old = key;
    bool same = true;
    for (std::string_view part : parts) {
      if (!old.starts_with(part)) {
        same = false;
        break;
      }
      old.remove_prefix(part.size());
    }
    if (same && old.empty()) return;
  }
  key.clear();
  for (std::string_view part : parts) key += part;
  // User name and password belong to the key, so a connection opened for one proxy user does not
  // serve another.
  if (!Proxy.empty()) {
    key += "\nproxy";
    for (const std::string* part : {&Proxy, &ProxyPort, &ProxyUsername, &ProxyPassword}) {
      key += '\n';
      key += *part;
    }
  }
  if (!SocksServer.empty()) {
    key += "\nsocks";
    for (const std::string* part : {&SocksServer, &SocksPort, &SocksLevel, &SocksUsercode, &SocksPassword}) {
      key += '\n';
      key += *part;
    }
  }
}

void THttpCli::BeginConnection() {
  // A connection taken over has its handshakes behind it, so AdvanceConnection goes straight to
  // the request head.
  if (reusedConnection_) {
    AdvanceConnection();
    return;
  }
  // Only the first hop is resolved here: the SOCKS server, else the proxy, else the target. The
  // names of later hops are passed on to the hop before them as text.
  std::string host;
  uint16_t port = 0;
  if (!SocksServer.empty()) {
    host = SocksServer;
    ParsePort(SocksPort, 1080, port);
  } else if (!Proxy.empty()) {
    host = Proxy;
    ParsePort(ProxyPort, 80, port);
  } else {
    host = target_.address.empty() ? target_.host : target_.address;
    port = target_.port;
  }
  if (IsNumericAddress(Trim(host), AddressFamilies::kIPv4OrIPv6)) {
    ConnectTo(host, port);
    return;
  }
  if (!resolver_) {
    Finish(httperrDnsLookup);
    return;
  }
  phase_ = Phase::Lookup;
  state_ = httpDnsLookup;
  const uint64_t serial = serial_;
  lookupId_ = resolver_->Lookup(host, [this, serial, port](int error, std::vector<std::string> addresses) {
    // Drops a result that arrives for a request that has ended or moved on.
    if (serial != serial_ || phase_ != Phase::Lookup) return;
    lookupId_ = 0;
    state_ = httpDnsLookupDone;
    if (error != 0 || addresses.empty()) {
      Finish(httperrDnsLookup);
      return;
    }
    // Only the first address found is used; the others are not tried if it fails.
    ConnectTo(addresses.front(), port);
  });
}

void THttpCli::ConnectTo(const std::string& address, uint16_t port) {
  // Whoever asked for it (a back end, an origin, a proxy on the way), a
  // connection of this process never reaches its own administration, which
  // would take the process's own connection for its administrator's.
  if (IsOwnAdministrationEndpoint(address, port)) {
    Finish(httperrOwnAdministration);
    return;
  }
  Loop* loop = GetLoop();
  if (!loop) {
    Finish(ENOTCONN);
    return;
  }
  socket_ = factory_->CreateSocket(*loop, target_.tls);
  if (!socket_) {
    Finish(httperrTls);
    return;
  }
  socketClosed_ = false;
  socketCloseError_ = 0;
  // What is left in the buffer came from an earlier socket and must not be read as this one's
  // answer.
  inBuf_.Clear();
  inPos_ = 0;
  WireSocket(*socket_);
  // A server may answer before it has read our body and then reset the
  // connection: its answer still counts.
  socket_->SetReadsPastReset(true);
  if (paused_) socket_->Pause();
  socket_->SetAddr(address);
  socket_->SetPort(std::to_string(port));
  // The phase is set before the connect begins, because SocketConnected ignores an event in any
  // other phase.
  phase_ = Phase::Connecting;
  state_ = httpNotConnected;
  ArmTimer();
  StartConnect();
}

void THttpCli::StartConnect() {
  if (socket_->Connect()) return;
  // A failed connect must not finish with 0, which would report success, so EINVAL steps in when
  // the socket names no error.
  const int error = socket_->LastError() ? socket_->LastError() : EINVAL;
  // Out of descriptors: the connections waiting for their servers' close
  // go first, on every loop, and the connect is tried once more after
  // they have.
  if (IsDescriptorShortage(error) && !shortageEased_ && GetLoop() != nullptr) {
    // Only Start clears this flag, so a request gets one such second try.
    shortageEased_ = true;
    // The callback goes by id and number instead of this: the client may be gone or on another
    // loop by then, and a message to a forgotten id is dropped.
    const HandleId self = GetHandle();
    const uint64_t serial = serial_;
    if (LetPeerCloseWaitsGo(*GetLoop(), [self, serial] { ky::PostMessage(self, kMsgConnectAgain, serial); }))
      return;
  }
  Finish(error);
}

// The handlers hold this; ReleaseKeptConnection replaces them when a connection is put aside.
void THttpCli::WireSocket(Socket& socket) {
  socket.OnSessionConnected = [this](Socket&, int error) { SocketConnected(error); };
  socket.OnDataAvailable = [this](Socket&, int) { SocketDataAvailable(); };
  socket.OnDataSent = [this](Socket&, int error) { SocketDataSent(error); };
  socket.OnSessionClosed = [this](Socket&, int error) { SocketClosed(error); };
}

// Next step once connected: SOCKS, proxy CONNECT, TLS, then the request.
void THttpCli::AdvanceConnection() {
  // Called again after each finished stage, and the done flags lead it to the next one. For https
  // through SOCKS and a proxy it runs four times: SOCKS, CONNECT, TLS, head.
  if (!reusedConnection_) {
    if (!SocksServer.empty() && !socksDone_) {
      // The SOCKS server connects to the next hop, which is the HTTP proxy if one is set and the
      // target otherwise.
      std::string host = Proxy.empty() ? target_.host : Proxy;
      uint16_t port = target_.port;
      if (!Proxy.empty()) ParsePort(ProxyPort, 80, port);
      socks_ = std::make_unique<SocksHandshake>(*SocksLevelFromText(SocksLevel), std::move(host), port,
                                                SocksUsercode, SocksPassword);
      if (socks_->Start() == HandshakeStatus::Error) {
        Finish(httperrProxyFailed);
        return;
      }
      phase_ = Phase::Handshake;
      state_ = httpWaitingProxyConnect;
      socket_->SendStr(socks_->TakeOutput());
      // Bytes already in inBuf_ raise no further socket event, so Process is posted to look at
      // them.
      PostProcess();
      return;
    }
    // Only https needs a tunnel. Plain http gives the proxy the full address in the request line
    // instead, see BuildRequestLines.
    if (!Proxy.empty() && target_.tls && !proxyConnectDone_) {
      std::vector<std::string> extra;
      if (!ProxyUsername.empty())
        extra.push_back("Proxy-Authorization: Basic " + Base64Encode(ProxyUsername + ":" + ProxyPassword));
      proxyConnect_ = std::make_unique<HttpConnectHandshake>(target_.host, target_.port, std::move(extra));
      if (proxyConnect_->Start() == HandshakeStatus::Error) {
        Finish(httperrProxyFailed);
        return;
      }
      phase_ = Phase::Handshake;
      state_ = httpWaitingProxyConnect;
      socket_->SendStr(proxyConnect_->TakeOutput());
      PostProcess();
      return;
    }
    if (target_.tls && !tlsDone_) {
      if (inPos_ < inBuf_.size()) {  // bytes after the tunnel's answer before our hello
        Finish(httperrProxyFailed);
        return;
      }
      phase_ = Phase::Tls;
      const uint64_t serial = serial_;
      const bool started = factory_->StartTls(*socket_, target_.host, target_.port, [this, serial](int error) {
        if (serial != serial_ || phase_ != Phase::Tls) return;
        if (error == httperrTlsTryAgain && !tlsTriedAgain_) {
          // Nothing of the request went out: the same way once more, on
          // a new connection.
          tlsTriedAgain_ = true;
          // Address and port are copied first, since DropConnection destroys the socket that holds
          // them.
          const std::string address = socket_->Addr();
          uint16_t port = 0;
          ParsePort(socket_->Port(), 0, port);
          DropConnection(false);
          // The new connection starts at the first hop again, so the SOCKS and CONNECT stages must
          // run again too. tlsTriedAgain_ stays set and allows no third try.
          socksDone_ = proxyConnectDone_ = false;
          ConnectTo(address, port);
          return;
        }
        if (error != 0) {
          Finish(httperrTls);
          return;
        }
        tlsDone_ = true;
        AdvanceConnection();
      });
      if (!started) Finish(httperrTls);
      return;
    }
  }
  SendRequestHead();
}

// Into `lines`, reusing the strings a previous request left there.
void THttpCli::BuildRequestLines(std::vector<std::string>& lines) const {
  ReusedLines out(lines);
  auto next = [&]() -> std::string& { return out.Next(); };
  auto header = [&](std::string_view name, std::string_view value) {
    std::string& line = next();
    line += name;
    line += ": ";
    line += value;
  };
  // Inside a tunnel the target receives an ordinary request line, and the proxy's credentials must
  // not travel on to it.
  const bool viaProxy = !Proxy.empty() && !target_.tls;
  const uint16_t defaultPort = target_.tls ? 443 : 80;
  std::string hostPort = HostForUrl(target_.host);
  // The port is written only when it differs from the scheme's own: https on 443 gives just the
  // host, https on 8443 gives host:8443.
  if (target_.port != defaultPort) {
    hostPort += ':';
    hostPort += std::to_string(target_.port);
  }
  std::string& requestLine = next();
  requestLine += method_;
  requestLine += ' ';
  if (viaProxy) {
    requestLine += "http://";
    requestLine += hostPort;
  }
  requestLine += target_.pathAndQuery;
  requestLine += " HTTP/";
  requestLine += RequestVer;
  header("Host", hostPort);
  if (!Accept.empty()) header("Accept", Accept);
  if (!Reference.empty()) header("Referer", Reference);
  if (!Agent.empty()) header("User-Agent", Agent);
  if (!Connection.empty()) header("Connection", Connection);
  if (NoCache) header("Pragma", "no-cache");
  if (!Cookie.empty()) header("Cookie", Cookie);
  if (viaProxy && !ProxyUsername.empty())
    header("Proxy-Authorization", "Basic " + Base64Encode(ProxyUsername + ":" + ProxyPassword));
  if (requestType_ == httpPOST || requestType_ == httpPUT) {
    if (!ContentTypePost.empty()) header("Content-Type", ContentTypePost);
    // A POST or PUT states how its body ends: chunked when the length is unknown, otherwise
    // Content-Length, which is 0 when no body was set.
    if (bodyMode_ == BodyMode::Streamed && streamLength_ < 0) {
      header("Transfer-Encoding", "chunked");
    } else {
      const uint64_t length = bodyMode_ == BodyMode::Whole      ? sendStream_.size()
                              : bodyMode_ == BodyMode::Streamed ? static_cast<uint64_t>(streamLength_)
                                                                : 0;
      header("Content-Length", std::to_string(length));
    }
  }
  for (const std::string& line : ExtraHeaders)
    if (!line.empty()) next() = line;
  out.Finish();
}

void THttpCli::SendRequestHead() {
  if (retried_ && !headBytes_.empty()) {  // the one resend: same bytes, no events
    phase_ = Phase::Answer;
    state_ = httpWaitingHeader;
    head_.Reset(method_);
    socket_->SendStr(headBytes_);
    ArmTimer();
    return;
  }
  std::vector<std::string>& lines = requestLines_;
  BuildRequestLines(lines);
  // The handler may change, empty or add lines, so the line break test and the keep-alive decision
  // below work on what it leaves behind.
  if (!Raise([&] {
        if (OnBeforeHeaderSend) OnBeforeHeaderSend(*this, method_, lines);
      }))
    return;
  if (OwnConnection) AskToClose(lines);
  // Empty lines are not sent. They move behind the others instead of being
  // erased, so that the strings keep their memory for the next head.
  size_t sent = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    if (i != sent) std::swap(lines[i], lines[sent]);
    ++sent;
  }
  // A handler that emptied every line leaves no request to send.
  if (sent == 0) {
    Finish(httperrBadHeader);
    return;
  }
  for (const std::string& line : lines) {
    if (HasLineBreakOrNul(line)) {
      Finish(httperrBadHeader);
      return;
    }
  }
  // Decided on the final lines, because the handler or AskToClose may have changed the Connection
  // header. AnswerComplete uses the result.
  keepAliveAsked_ = AsksKeepAlive(lines);
  if (!Raise([&] {
        if (OnRequestHeaderBegin) OnRequestHeaderBegin(*this);
      }))
    return;
  headBytes_.clear();
  for (size_t i = 0; i < sent; ++i) {
    headBytes_ += lines[i];
    headBytes_ += "\r\n";
  }
  headBytes_ += "\r\n";
  // Phase and parser are ready before the first byte is written, since SocketDataSent and Process
  // act by the phase.
  phase_ = Phase::Answer;
  state_ = httpWaitingHeader;
  head_.Reset(method_);
  requestWritten_ = true;
  if (bodyMode_ == BodyMode::Streamed && !earlyBody_.empty()) {
    // The body bytes given so far leave with the head, in one write.
    socket_->PutDataInSendBuffer(headBytes_.data(), headBytes_.size());
    WriteBody(earlyBody_);
    earlyBody_.clear();
  } else {
    socket_->SendStr(headBytes_);
  }
  ArmTimer();
  if (!Raise([&] {
        if (OnRequestHeaderEnd) OnRequestHeaderEnd(*this);
      }))
    return;
  if (inPos_ < inBuf_.size()) PostProcess();
}

// ------------------------------------------------------------- socket events

void THttpCli::SocketConnected(int error) {
  if (phase_ != Phase::Connecting) return;
  if (!Raise([&] {
        if (OnSessionConnected) OnSessionConnected(*this, error);
      }))
    return;
  // A failed connect is reported through OnSessionConnected first; only then does the request end
  // with the same error.
  if (error != 0) {
    Finish(error);
    return;
  }
  state_ = httpConnected;
  ArmTimer();
  AdvanceConnection();
}

void THttpCli::FreeIdleMemory() {
  // Does nothing during a request, before its OnRequestDone, or while unparsed bytes remain.
  if (phase_ != Phase::Idle || donePending_ || inPos_ != inBuf_.size()) return;
  inBuf_.Release();
  inPos_ = 0;
  if (socket_) {
    // A receive buffer that still holds bytes is left alone, or those bytes would be lost.
    if (socket_->RcvdCount() == 0) socket_->FreeReceiveBuffer();
    socket_->FreeSendBuffer();
  }
  for (ParkedConnection& parked : parked_) {
    if (parked.socket->RcvdCount() == 0) parked.socket->FreeReceiveBuffer();
    parked.socket->FreeSendBuffer();
  }
  // Swapping with an empty object gives the memory back, where clear would keep the capacity.
  std::string().swap(headBytes_);
  std::string().swap(lastResponse_);
  std::vector<std::string>().swap(rcvdHeader_);
  std::vector<std::string>().swap(spareHeader_);
  std::vector<std::string>().swap(requestLines_);
}

void THttpCli::SocketDataAvailable() {
  if (!socket_ || paused_) return;
  if (inPos_ == inBuf_.size()) {
    inBuf_.Clear();
    inPos_ = 0;
  }
  // What comes is parsed in the thread's read buffer; only what is left
  // unparsed stays with the client (an idle client holds no read buffer).
  // Usually the socket's own read buffer is taken over whole, without a
  // copy.
  const size_t readSize = socket_->BufSize();
  size_t n = 0;
  // The socket's buffer can be taken over only into an empty inBuf_. With unparsed bytes left,
  // Receive below adds the new ones behind them.
  if (inBuf_.empty()) {
    bool scratch = false;
    n = socket_->TakeReceived(inBuf_, scratch);
    if (n > 0)
      inBufBorrowed_ = scratch;
    else
      inBufBorrowed_ = BorrowReadScratch(inBuf_);
  }
  if (n == 0) {
    // Asks for more than the usual read size when the socket already holds more, so that one call
    // can take it all.
    const size_t size = std::max(readSize, socket_->RcvdCount());
    const int got = socket_->Receive(inBuf_.PrepareWrite(size), size);
    if (got > 0) {
      inBuf_.Commit(static_cast<size_t>(got));
      n = static_cast<size_t>(got);
    }
  }
  if (n > 0) {
    // The socket's reads grow while they come back full (a large answer
    // streaming in), so that a big body moves in few large pieces; small
    // answers keep small reads.
    if (n >= readSize && readSize < MaxReadSize)
      socket_->SetBufSize(std::min(readSize * 2, MaxReadSize));
    // A single byte of an answer is enough to rule out the silent resend in HandleClose.
    if (phase_ == Phase::Answer) answerStarted_ = true;
    ArmTimer();
    DestroyWatch watch(*this);
    Process();
    if (watch.Destroyed()) return;  // the destructor took the buffer back
  }
  KeepUnparsed();
}

void THttpCli::KeepUnparsed() {
  // Runs after each read, and also from the destructor and ThreadDetach, because a borrowed buffer
  // belongs to the thread and must not stay with the client.
  if (!inBufBorrowed_) return;
  inBufBorrowed_ = false;
  // Cuts off what is parsed: of 100 bytes with inPos_ at 60, the last 40 stay and inPos_ goes back
  // to 0.
  inBuf_.Consume(std::min(inPos_, inBuf_.size()));
  inPos_ = 0;
  GiveBackReadScratch(inBuf_);
}

void THttpCli::SocketDataSent(int error) {
  if (phase_ != Phase::Answer) return;
  if (error != 0) {
    Finish(error);
    return;
  }
  ArmTimer();
  // The first event of this phase stands for the head. From here on SendBody writes directly
  // instead of collecting.
  if (!headSent_) {
    headSent_ = true;
    if (bodyMode_ == BodyMode::None) return;
    // Body bytes that left with the head are on the network with it.
    const uint64_t sentWithHead = bodyUnreported_;
    // What was given while the head was going goes first, ahead of
    // anything the OnSendBegin handler adds.
    if (bodyMode_ == BodyMode::Streamed) {
      WriteBody(earlyBody_);
      earlyBody_.clear();
      if (bodyEnded_ && streamLength_ < 0) socket_->SendStr(kLastChunk);
    }
    if (!Raise([&] {
          if (OnSendBegin) OnSendBegin(*this);
        }))
      return;
    if (bodyMode_ == BodyMode::Whole) {
      if (!sendStream_.empty()) {
        SendNextWholePiece();
        return;
      }
    } else if (bodyUnreported_ > sentWithHead || !bodyEnded_) {
      // Say 5 bytes left with the head and 3 were written just now: 8 against 5, so the report
      // waits for the next event. With nothing added and the body ended, the 5 are reported below.
      return;  // reported when what was written since has gone
    }
  }
  if (bodyUnreported_ > 0) {
    const uint64_t length = bodyUnreported_;
    // Set to zero before the event, because the handler may call SendBody, whose bytes belong to
    // the next report.
    bodyUnreported_ = 0;
    if (!Raise([&] {
          if (OnSendData) OnSendData(*this, length);
        }))
      return;
  }
  if (bodyMode_ == BodyMode::Whole && sendOffset_ < sendStream_.size()) {
    SendNextWholePiece();
    return;
  }
  // Raised once, and only when the socket holds nothing more; if bytes are still queued when the
  // body ends, a later event gets here.
  if (bodyEnded_ && !sendEndRaised_ && socket_ && socket_->BufferedByteCount() == 0) {
    sendEndRaised_ = true;
    if (!Raise([&] {
          if (OnSendEnd) OnSendEnd(*this);
        }))
      return;
  }
}

void THttpCli::SocketClosed(int error) {
  socketClosed_ = true;
  socketCloseError_ = error;
  if (phase_ == Phase::Idle) {  // a kept connection ended while idle
    keptKey_.clear();
    if (!Raise([&] {
          if (OnSessionClosed) OnSessionClosed(*this, error);
        }))
      return;
    if (phase_ == Phase::Idle) {
      socket_.reset();
      // This is the close that CloseAsync waits for.
      if (state_ == httpClosing) Finish(0);
    }
    return;
  }
  // Bytes that came before the close are parsed first; Process turns to HandleClose when it can
  // get no further.
  Process();
}

void THttpCli::PostProcess() {
  if (processPosted_) return;
  // One such message is under way at most. If the post fails the flag stays false, so a later call
  // tries again.
  processPosted_ = PostMessage(kMsgProcess, static_cast<uintptr_t>(serial_));
}

// ------------------------------------------------------------- reading

void THttpCli::Process() {
  // Each round gives the input to the step of the current phase. Continue goes round again and
  // Wait leaves the rest until more bytes come. After Stop the request has ended or the client is
  // gone, so nothing may be touched.
  while (!paused_ && inPos_ < inBuf_.size()) {
    Step step = Step::Wait;
    switch (phase_) {
      case Phase::Handshake: step = ProcessHandshake(); break;
      case Phase::Answer: step = head_.GetStatus() == ResponseHeadParser::Status::Complete ? ProcessBody() : ProcessHead(); break;
      case Phase::Idle:
        // Bytes on an idle kept connection: the server is out of step.
        if (socket_ && !keptKey_.empty()) DropConnection(true);
        inBuf_.Clear();
        inPos_ = 0;
        return;
      // In the other phases bytes simply stay in the buffer until a later phase reads them.
      default: break;
    }
    if (step == Step::Stop) return;
    if (step == Step::Wait) break;
  }
  if (inPos_ == inBuf_.size()) {
    inBuf_.Clear();
    inPos_ = 0;
  }
  // The close is taken up only after the input, so an answer that arrived in full just before it
  // still counts. While paused it waits for Resume.
  if (socketClosed_ && !paused_ && phase_ != Phase::Idle) HandleClose();
}

THttpCli::Step THttpCli::ProcessHandshake() {
  const std::string_view input = InputView().substr(inPos_);
  size_t consumed = 0;
  HandshakeStatus status;
  std::string output;
  if (socks_ && !socksDone_) {
    status = socks_->Feed(input, consumed);
    output = socks_->TakeOutput();
  } else if (proxyConnect_ && !proxyConnectDone_) {
    status = proxyConnect_->Feed(input, consumed);
    output = proxyConnect_->TakeOutput();
    if (status != HandshakeStatus::NeedMore) statusCode_ = proxyConnect_->Answer().StatusCode();
  } else {
    return Step::Wait;
  }
  inPos_ += consumed;
  if (!output.empty()) socket_->SendStr(output);
  if (status == HandshakeStatus::Error) {
    Finish(httperrProxyFailed);
    return Step::Stop;
  }
  if (status == HandshakeStatus::NeedMore) return Step::Wait;
  if (socks_ && !socksDone_) {
    socksDone_ = true;
  } else {
    proxyConnectDone_ = true;
    // The tunnel's own status must not pass for that of the answer. After a refusal this is not
    // reached, and the proxy's code stays readable.
    statusCode_ = 0;
  }
  const uint64_t serial = serial_;
  AdvanceConnection();
  return serial == serial_ ? Step::Continue : Step::Stop;
}

THttpCli::Step THttpCli::ProcessHead() {
  size_t consumed = 0;
  const auto status = head_.Feed(InputView().substr(inPos_), consumed);
  inPos_ += consumed;
  if (status == ResponseHeadParser::Status::Error) {
    Finish(httperrBadAnswer);
    return Step::Stop;
  }
  if (status == ResponseHeadParser::Status::NeedMore) return Step::Wait;
  // An interim head such as 100 Continue raises no event; the parser is made ready for the head
  // that follows.
  if (head_.IsInterim()) {
    head_.ResetForNextHead();
    return Step::Continue;
  }
  statusCode_ = head_.StatusCode();
  reasonPhrase_.assign(head_.Reason());
  framing_ = head_.Framing();
  chunked_ = framing_ == BodyFraming::Chunked;
  // One pass for the three values (the first line of each name counts);
  // the previous answer's line strings are reused: no allocation per line.
  std::string_view length;
  bool lengthSeen = false, typeSeen = false, locationSeen = false;
  contentType_.clear();
  location_.clear();
  rcvdHeader_.swap(spareHeader_);
  rcvdHeader_.resize(head_.LineCount());
  for (size_t i = 0; i < head_.LineCount(); ++i) {
    const std::string_view line = head_.Line(i);
    // clear + append keeps the line's old capacity and stays a plain copy;
    // assign() goes through the general replace, several times dearer here.
    rcvdHeader_[i].clear();
    rcvdHeader_[i].append(line);
    if (i == 0) continue;
    if (!lengthSeen && HeaderNameIs(line, "Content-Length")) {
      lengthSeen = true;
      length = HeaderValue(line);
    } else if (!typeSeen && HeaderNameIs(line, "Content-Type")) {
      typeSeen = true;
      contentType_.assign(HeaderValue(line));
    } else if (!locationSeen && HeaderNameIs(line, "Location")) {
      locationSeen = true;
      location_.assign(HeaderValue(line));
    }
  }
  // A transfer coding overrides Content-Length, so the length then counts as unknown, -1. The body
  // is read by framing_, not by this value.
  contentLength_ = length.empty() || head_.TransferCoded() ? -1 : ParseContentLength(length);

  if (!Raise([&] {
        if (OnHeaderBegin) OnHeaderBegin(*this);
      }))
    return Step::Stop;
  // The handler finds the current line in lastResponse_. Without a handler only the last line is
  // copied, which is also what the loop would leave there.
  if (OnHeaderData) {
    for (const std::string& line : rcvdHeader_) {
      lastResponse_ = line;
      if (!Raise([&] {
            if (OnHeaderData) OnHeaderData(*this);
          }))
        return Step::Stop;
    }
  } else if (!rcvdHeader_.empty()) {
    lastResponse_ = rcvdHeader_.back();
  }
  if (!Raise([&] {
        if (OnHeaderEnd) OnHeaderEnd(*this);
      }))
    return Step::Stop;
  state_ = httpWaitingBody;
  if (!Raise([&] {
        if (OnDocBegin) OnDocBegin(*this);
      }))
    return Step::Stop;
  if (framing_ == BodyFraming::Chunked) {
    chunkedDecoder_ = std::make_unique<ChunkedDecoder>(ChunkedDecoder::LineEnds::CrLfOrLf);
  } else if (framing_ == BodyFraming::Length) {
    bodyRemaining_ = head_.ContentLength();
  }
  // An answer without a body must end here: Process calls ProcessBody only while input remains, so
  // none might ever come to end it.
  if (framing_ == BodyFraming::None || (framing_ == BodyFraming::Length && bodyRemaining_ == 0)) {
    AnswerComplete();
    return Step::Stop;
  }
  return Step::Continue;
}

THttpCli::Step THttpCli::Deliver(std::string_view piece) {
  // Count and stream are brought up to date before the event, so the handler sees them with this
  // piece included. The piece is a view, and a handler that wants the bytes later must copy them.
  rcvdCount_ += piece.size();
  if (RcvdStream) RcvdStream->append(piece);
  return Raise([&] {
           if (OnDocData) OnDocData(*this, piece);
         })
             ? Step::Continue
             : Step::Stop;
}

THttpCli::Step THttpCli::ProcessBody() {
  std::string_view input = InputView().substr(inPos_);
  if (framing_ == BodyFraming::Chunked) {
    // Next shortens input by what it used: from 10 bytes down to 3 moves inPos_ by 7. The position
    // moves before the piece is delivered, so the same bytes are not delivered twice.
    const size_t before = input.size();
    const std::string_view piece = chunkedDecoder_->Next(input);
    inPos_ += before - input.size();
    if (!piece.empty() && Deliver(piece) == Step::Stop) return Step::Stop;
    if (chunkedDecoder_->GetStatus() == ChunkedDecoder::Status::Error) {
      Finish(httperrBadAnswer);
      return Step::Stop;
    }
    if (chunkedDecoder_->GetStatus() == ChunkedDecoder::Status::Done) {
      AnswerComplete();
      return Step::Stop;
    }
    return Step::Continue;
  }
  if (framing_ == BodyFraming::Length) {
    // Takes no more than the announced length: with 5 bytes due and 8 in the buffer, 5 are
    // delivered and the other 3 count as stray in AnswerComplete.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(bodyRemaining_, input.size()));
    inPos_ += take;
    bodyRemaining_ -= take;
    if (Deliver(input.substr(0, take)) == Step::Stop) return Step::Stop;
    if (bodyRemaining_ == 0) {
      AnswerComplete();
      return Step::Stop;
    }
    return Step::Continue;
  }
  // Without a length everything is body, and HandleClose completes the answer when the connection
  // closes without an error.
  inPos_ += input.size();  // until close
  return Deliver(input);
}

void THttpCli::AnswerComplete() {
  // Nothing may follow an answer on a connection we keep: bytes after it
  // mean the server and we disagree on where it ended, and reset the
  // connection (as they do when they come later, PeerCloseWait.h).
  const bool stray = inPos_ != inBuf_.size() || (socket_ && socket_->RcvdCount() != 0);
  // Reuse needs both directions finished. A server may answer before it has read the whole request
  // body, and the rest of that body would then stand in front of the next request.
  const bool clean = bodyComplete_ && !stray && !socketClosed_ && socket_ && socket_->State() == wsConnected &&
                     !socket_->CloseInvoked() && socket_->BufferedByteCount() == 0 && bodyUnreported_ == 0 &&
                     !head_.FramingDoubt();
  AfterAnswer after = stray ? AfterAnswer::Reset : AfterAnswer::Drop;
  // Request and answer must both allow reuse. A 101 answer gets neither this treatment nor the
  // wait for the server's close, as the connection then leaves HTTP.
  if (clean && head_.Reusable() && keepAliveAsked_) {
    after = AfterAnswer::Keep;
  } else if (clean && (!keepAliveAsked_ || !head_.KeepAlive()) && statusCode_ != 101) {
    // The request or the answer said close: the server closes next.
    after = AfterAnswer::PeerCloses;
  }
  state_ = httpBodyReceived;
  if (!Raise([&] {
        if (OnDocEnd) OnDocEnd(*this);
      }))
    return;
  Finish(0, after);
}

void THttpCli::HandleClose() {
  const int error = socketCloseError_;
  // Only a close without an error can end a body of unknown length; after a reset nobody knows
  // whether bytes are missing.
  const bool untilCloseDone = phase_ == Phase::Answer && error == 0 &&
                              head_.GetStatus() == ResponseHeadParser::Status::Complete &&
                              framing_ == BodyFraming::UntilClose;
  const bool keptLost =
      (phase_ == Phase::Answer || phase_ == Phase::Starting) && reusedConnection_ && !answerStarted_ && !retried_;
  // A server may close a kept connection just as the next request goes out. With no answer byte
  // seen, a request without a body is sent once more on a new connection; one with a body ends
  // with httperrKeptConnectionLost.
  const bool retry = keptLost && bodyMode_ == BodyMode::None;
  if (!Raise([&] {
        if (OnSessionClosed) OnSessionClosed(*this, error);
      }))
    return;
  if (retry) {
    retried_ = true;
    // BeginConnection now opens a new connection through all its stages, and a head already built
    // is sent again unchanged.
    reusedConnection_ = false;
    DropConnection(false);
    headSent_ = false;
    BeginConnection();
    return;
  }
  if (untilCloseDone) {
    AnswerComplete();
    return;
  }
  if (keptLost) {
    Finish(httperrKeptConnectionLost);
  } else if (error != 0) {
    Finish(error);
  } else if (phase_ == Phase::Handshake) {
    Finish(httperrProxyFailed);
  } else if (phase_ == Phase::Tls) {
    Finish(httperrTls);
  } else if (phase_ == Phase::Answer && head_.GetStatus() == ResponseHeadParser::Status::Complete) {
    Finish(httperrBodyIncomplete);
  } else {
    // A head that began but was cut off counts as malformed, silence as no data.
    Finish(answerStarted_ ? httperrBadAnswer : httperrNoData);
  }
}

// ------------------------------------------------------------- ending

void THttpCli::Finish(int error, AfterAnswer after) {
  // Without a running request there is nothing to end, except for CloseAsync, which comes through
  // here from Idle.
  if (phase_ == Phase::Idle && state_ != httpClosing) return;
  // Raised before the teardown, so that whatever the teardown sets off already finds an old
  // number.
  ++serial_;
  phase_ = Phase::Idle;
  StopTimer();
  if (lookupId_ && resolver_) resolver_->Cancel(lookupId_);
  lookupId_ = 0;
  socks_.reset();
  proxyConnect_.reset();
  chunkedDecoder_.reset();
  earlyBody_.clear();
  if (after == AfterAnswer::Keep) {
    keptKey_ = connectionKey_;
  } else if (after == AfterAnswer::PeerCloses && GetLoop() != nullptr) {
    keptKey_.clear();
    CloseAfterPeer(*GetLoop(), std::move(socket_));
    // The socket has been handed over and socket_ is empty, so its close marks are cleared here,
    // as DropConnection does on the other way.
    socketClosed_ = false;
    socketCloseError_ = 0;
  } else {
    DropConnection(error != 0 || after == AfterAnswer::Reset);
  }
  RestoreKeptAside();
  // Grown read buffers are not kept between requests (a kept connection
  // keeps its read size).
  if (inBuf_.capacity() > kDefaultMaxReadSize / 2) {
    inBuf_.Release();
    if (socket_ && socket_->RcvdCount() == 0) socket_->FreeReceiveBuffer();
  } else {
    inBuf_.Clear();
  }
  inPos_ = 0;
  if (error != 0 && state_ != httpClosing) state_ = httpAborting;
  // The result is stored and OnRequestDone is raised from the loop, not from inside the method
  // that ended the request. If the client is detached the post fails, and ThreadAttach posts
  // again.
  donePending_ = true;
  doneRequest_ = state_ == httpClosing ? httpCLOSE : requestType_;
  doneError_ = error;
  PostMessage(kMsgRequestDone);
}

void THttpCli::DropConnection(bool reset) {
  // Cleared even without a socket, so that no key outlives its connection.
  keptKey_.clear();
  if (!socket_) return;
  if (reset) socket_->Abort();
  socket_.reset();  // closes without raising its events
  socketClosed_ = false;
  socketCloseError_ = 0;
}

// Moves socket_ out to be put aside, with handlers that no longer touch the request: any byte or a
// close calls drop, which must remove the socket from where it is kept. True asks for a reset.
template <class Drop>
std::unique_ptr<Socket> THttpCli::ReleaseKeptConnection(Drop drop) {
  Socket& socket = *socket_;
  socket.OnSessionConnected = nullptr;
  socket.OnDataSent = nullptr;
  // Bytes on an idle connection: the server is out of step.
  socket.OnDataAvailable = [drop](Socket&, int) { drop(true); };
  socket.OnSessionClosed = [drop](Socket&, int) { drop(false); };
  keptKey_.clear();
  socketClosed_ = false;
  socketCloseError_ = 0;
  return std::move(socket_);
}

// Undoes ReleaseKeptConnection: the client's own handlers come back, and a pause asked for
// meanwhile takes effect.
void THttpCli::AdoptConnection(std::unique_ptr<Socket> socket) {
  socket_ = std::move(socket);
  socketClosed_ = false;
  socketCloseError_ = 0;
  WireSocket(*socket_);
  if (paused_) socket_->Pause();
}

void THttpCli::ParkKeptConnection() {
  // The address serves only to find the entry again, since positions shift when others are
  // removed.
  const Socket* socket = socket_.get();
  // New entries go to the back, so a full list gives up its oldest at the front.
  if (parked_.size() >= kMaxParked) parked_.erase(parked_.begin());
  // Moved out first, because ReleaseKeptConnection clears keptKey_.
  std::string key = std::move(keptKey_);
  parked_.push_back(
      {std::move(key), ReleaseKeptConnection([this, socket](bool reset) { DropParked(socket, reset); })});
}

void THttpCli::HoldKeptAside() {
  heldKept_.key = std::move(keptKey_);
  heldKept_.socket = ReleaseKeptConnection([this](bool reset) {
    if (reset) heldKept_.socket->Abort();
    heldKept_.socket.reset();  // closes without raising its events
  });
  // Its server's close is seen meanwhile, whatever holds this client's
  // reading.
  heldKept_.socket->Resume();
}

void THttpCli::RestoreKeptAside() {
  if (!heldKept_.socket) return;
  std::unique_ptr<Socket> socket = std::move(heldKept_.socket);
  std::string key;
  // The place is emptied in either case. If socket_ is taken or the held connection has ended
  // meanwhile, the local pointer closes it on return.
  key.swap(heldKept_.key);
  if (socket_ || socket->State() != wsConnected || socket->CloseInvoked()) return;  // closed here
  AdoptConnection(std::move(socket));
  keptKey_ = std::move(key);
}

bool THttpCli::TakeParkedConnection() {
  // Searches from the newest to the oldest. Going downwards, erasing an entry does not shift those
  // still to come, so ended connections are cleared out on the way.
  for (size_t i = parked_.size(); i-- > 0;) {
    if (parked_[i].key != connectionKey_) continue;
    std::unique_ptr<Socket> socket = std::move(parked_[i].socket);
    parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
    if (socket->State() != wsConnected || socket->CloseInvoked()) continue;
    AdoptConnection(std::move(socket));
    return true;
  }
  return false;
}

void THttpCli::DropParked(const Socket* socket, bool reset) {
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    if (it->socket.get() != socket) continue;
    if (reset) it->socket->Abort();
    parked_.erase(it);  // closes without raising its events
    // The erase made the iterator invalid, so the loop must not go on.
    return;
  }
}

void THttpCli::Abort() {
  if (phase_ == Phase::Idle) {
    // Cuts short the wait of CloseAsync; OnRequestDone then reports httpCLOSE with this error.
    if (state_ == httpClosing) {
      Finish(kErrorLocallyAborted);
      return;
    }
    // No request is running, so the kept connection goes without an OnRequestDone.
    if (socket_) DropConnection(true);
    return;
  }
  Finish(kErrorLocallyAborted);
}

void THttpCli::CloseAsync() {
  // A running request is aborted and reports its own end. Otherwise the end is reported as
  // httpCLOSE, after the socket's close event or at once if no kept connection is open.
  if (phase_ != Phase::Idle) {
    Abort();
    return;
  }
  if (donePending_ || state_ == httpClosing) return;
  state_ = httpClosing;
  parked_.clear();
  if (socket_ && !keptKey_.empty() && socket_->State() == wsConnected) {
    // With the key gone, late bytes from the server are thrown away by Process instead of dropping
    // the socket, whose close event is still awaited.
    keptKey_.clear();
    socket_->Close();  // its close event finishes
    return;
  }
  DropConnection(false);
  Finish(0);
}

void THttpCli::Pause() {
  paused_ = true;
  if (socket_) socket_->Pause();
  // A paused client receives nothing by its own wish, so the timeout must not run.
  StopTimer();
}

void THttpCli::Resume() {
  if (!paused_) return;
  paused_ = false;
  if (socket_) socket_->Resume();
  if (phase_ != Phase::Idle) {
    ArmTimer();
    // Bytes or a close from before raise no new event. Process is posted rather than called, so a
    // handler that calls Resume is not entered again from within.
    if (inPos_ < inBuf_.size() || socketClosed_) PostProcess();
  }
}

// ------------------------------------------------------------- timers, messages, threads

void THttpCli::ArmTimer() {
  // Each sign of progress starts the time anew, so Timeout limits the silence between two steps
  // and not the whole request.
  StopTimer();
  if (Timeout <= 0 || paused_ || phase_ == Phase::Idle || !GetLoop()) return;
  const uint64_t serial = serial_;
  // A Timeout of 30 becomes 30000; the cast comes before the multiplication so that a large value
  // does not overflow int.
  timerId_ = GetLoop()->SetTimer(static_cast<uint64_t>(Timeout) * 1000, [this, serial] {
    timerId_ = 0;
    if (serial == serial_ && phase_ != Phase::Idle) Finish(httperrTimeout);
  });
}

void THttpCli::StopTimer() {
  if (timerId_ && GetLoop()) GetLoop()->KillTimer(timerId_);
  timerId_ = 0;
}

void THttpCli::DeliverMessage(Message& message) {
  switch (message.message) {
    case kMsgStart:
      // Turns away the message of a request that has ended since.
      if (message.first == serial_ && phase_ == Phase::Starting) BeginConnection();
      return;
    case kMsgConnectAgain:
      if (message.first == serial_ && phase_ == Phase::Connecting && socket_ && socket_->State() == wsClosed)
        StartConnect();
      return;
    case kMsgProcess:
      processPosted_ = false;
      // No number is compared, because Process works from the present phase and buffer.
      if (phase_ != Phase::Idle) Process();
      return;
    case kMsgRequestDone: {
      // After ThreadAttach a second such message may exist; it finds nothing pending.
      if (!donePending_) return;
      donePending_ = false;
      state_ = httpReady;
      const THttpRequest request = doneRequest_;
      const int error = doneError_;
      if (OnRequestDone) OnRequestDone(*this, request, error);
      return;
    }
    default: Handle::DeliverMessage(message);
  }
}

void THttpCli::ThreadAttach() {
  Loop* loop = Loop::Current();
  if (loop) ThreadAttach(*loop);
}

void THttpCli::ThreadAttach(Loop& loop) {
  // The client needs its new id first, since the posts below go to it.
  Handle::ThreadAttach(loop);
  if (socket_) socket_->ThreadAttach(loop);
  for (ParkedConnection& parked : parked_) parked.socket->ThreadAttach(loop);
  if (heldKept_.socket) heldKept_.socket->ThreadAttach(loop);
  // Messages to the old id were dropped at the detach, so those still owed are posted anew.
  if (donePending_) PostMessage(kMsgRequestDone);
  if (phase_ == Phase::Starting) PostMessage(kMsgStart, static_cast<uintptr_t>(serial_));
  processPosted_ = false;
  if (phase_ != Phase::Idle) {
    ArmTimer();
    if (inPos_ < inBuf_.size() || socketClosed_) PostProcess();
  }
}

void THttpCli::ThreadDetach() {
  // The read buffer belongs to the thread being left, and StopTimer needs the loop that
  // Handle::ThreadDetach takes away, so both come first.
  KeepUnparsed();
  StopTimer();
  if (socket_) socket_->ThreadDetach();
  for (ParkedConnection& parked : parked_) parked.socket->ThreadDetach();
  if (heldKept_.socket) heldKept_.socket->ThreadDetach();
  Handle::ThreadDetach();
}

// The timer ended with its loop; keeping its id would make StopTimer kill a timer in some later
// loop.
void THttpCli::LoopEnded() { timerId_ = 0; }

}  // namespace ky
