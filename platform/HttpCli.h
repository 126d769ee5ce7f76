// Asynchronous HTTP/1.1 client on a Loop: the engine's outgoing client for
// back-end and origin requests, for the address getter and the dynamic-DNS
// updater. Shaped like the message-driven client the engine is written
// against: set properties, start a request with one of the *ASync calls,
// and follow the events, all raised from the loop.
//
// Event order of one request (each at most once unless noted):
//   OnSessionConnected (when a new connection was made)
//   OnBeforeHeaderSend (the request line and header lines, editable)
//   OnRequestHeaderBegin, OnRequestHeaderEnd (around writing the head;
//   body pieces given until the head is written, in OnRequestHeaderBegin
//   too, leave with it in one write)
//   OnSendBegin, OnSendData (per piece written), OnSendEnd (a request body)
//   OnHeaderBegin, OnHeaderData (per line, status line first; the line is
//   LastResponse()), OnHeaderEnd
//   OnDocBegin, OnDocData (per piece, de-chunked), OnDocEnd (also for an
//   answer without body)
//   OnRequestDone(request, error): posted, exactly once for every request
//   that a *ASync call accepted, also after Abort; State() is httpReady when
//   it runs, so its handler may start the next request.
// Interim (1xx) answers are read and skipped without events. An answer may
// come before the request body has gone out whole (a server refusing an
// upload): it is read and delivered, also when the server then resets the
// connection; body pieces given after the connection stopped taking them
// are dropped, and the connection is not kept.
//
// Connections: a connection is kept after a clean exchange (the server
// keeps it, the answer's end was certain, our body went out whole, nothing
// followed the answer) and reused by the next request to the same scheme,
// host and port (and ConnectAddress) through the same proxy settings and,
// for https, made with the same TLS checks (the factory's TlsChecks: a
// request under other checks, or after the client's were changed, never
// takes a connection that did not pass them); any framing doubt closes it.
// A request to another server sets the kept connection aside (up to
// kMaxParked of them, the oldest making room) and takes one set aside for
// its own server, so a client that alternates between servers keeps one
// connection to each; a connection set aside that the server closes, or
// that receives bytes, is dropped. A request that finds a kept connection
// closed by the server before any answer byte (its idle close crossing the
// request) is sent again once on a new connection, without repeating its
// events. A request with a body ends instead with
// httperrKeptConnectionLost, since the caller may hold its body's bytes (a
// streamed body is not kept here): the caller may start it again once, with
// NewConnection set, so that it goes out on a new connection and not on one
// set aside. A request started with OwnConnection set (one that must reach
// its server at most once) goes on a new connection of its own, so that
// race cannot meet it, and is never sent again; it asks the server to close
// that connection after its answer ("Connection: close"), and the kept
// connection stays where it was meanwhile, for the requests after it.
//
// A connection whose server is to close it after a clean answer (it said
// so, or the request asked it to) is not closed here first: it is handed
// to the loop's set of connections that close after their peer
// (PeerCloseWait.h), so that the server, and not this side, holds the
// connection's TIME_WAIT and its port.
//
// Proxies: with SocksServer set the connection goes through that SOCKS
// server (SOCKS 4 needs a numeric IPv4 target; 4A and 5 pass names on).
// With Proxy set, http requests go to the proxy in absolute form and https
// requests through a CONNECT tunnel; a refused tunnel ends the request with
// httperrProxyFailed and StatusCode() holding the proxy's status. Both set:
// the SOCKS server leads to the HTTP proxy. No connection is made to an
// administration listener of this process (IsOwnAdministrationEndpoint),
// be it the server's or a proxy's: the request ends with
// httperrOwnAdministration.
//
// Pause/Resume hold the reading of the answer (the engine throttles a relay
// by pausing its back-end side); the hold lasts, across requests, until
// Resume. Use them rather than pausing CtrlSocket() directly, since the
// client may hold received bytes of its own.
//
// Errors in OnRequestDone: 0 success; errno values for network errors;
// kErrorLocallyAborted after Abort; the httperr* codes below for the rest.
#pragma once

#include "platform/ByteQueue.h"
#include "platform/Handle.h"
#include "platform/HttpResponseHead.h"
#include "platform/Socket.h"
#include "platform/SocksHandshake.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ky {

class ChunkedDecoder;
class SslContext;

// The request kinds keep the numbering the engine tests (1 GET, 2 POST, 4 HEAD).
enum THttpRequest {
  httpABORT = 0,
  httpGET = 1,
  httpPOST = 2,
  httpPUT = 3,
  httpHEAD = 4,
  httpCLOSE = 5,
};

enum THttpState {
  httpReady,
  httpNotConnected,
  httpConnected,
  httpDnsLookup,
  httpDnsLookupDone,
  httpWaitingHeader,
  httpWaitingBody,
  httpBodyReceived,
  httpWaitingProxyConnect,
  httpClosing,
  httpAborting,
};

// Error codes of the client's own, above errno values and the two socket codes.
constexpr int httperrNoData = 20001;          // connection ended before a whole answer head
constexpr int httperrBadAnswer = 20002;       // malformed answer head or chunked body
constexpr int httperrBodyIncomplete = 20003;  // connection ended before the body's end
constexpr int httperrTimeout = 20004;         // no progress for Timeout seconds
constexpr int httperrProxyFailed = 20005;     // SOCKS or CONNECT handshake failed or refused
constexpr int httperrDnsLookup = 20006;       // name lookup failed, or no resolver for a name
constexpr int httperrTls = 20007;             // TLS could not be started or its handshake failed
constexpr int httperrBadHeader = 20008;       // a request header line holds CR, LF or NUL
constexpr int httperrOwnAdministration = 20009;  // the address is an administration listener of this process
constexpr int httperrKeptConnectionLost = 20010;  // a request with a body found its kept connection closed
// From a socket factory's StartTls only: the handshake failed where a new
// connection's may pass; the client connects once more, then reports
// httperrTls.
constexpr int httperrTlsTryAgain = 20011;

// Text for any error code the client reports.
std::string HttpCliErrorDesc(int error);

// Makes the socket of each connection and starts TLS on it: the seam through
// which the TLS layer plugs in. The default (HttpCliSslSocketFactory) makes
// SslSockets for https with a client context that verifies the server.
class HttpCliSocketFactory {
 public:
  virtual ~HttpCliSocketFactory() = default;
  // A socket on loop; tls: the connection will carry TLS (nullptr when this
  // factory cannot).
  virtual std::unique_ptr<Socket> CreateSocket(Loop& loop, bool tls) = 0;
  // Starts TLS on a connected socket made with tls, after any tunnel, sending
  // serverName as SNI; serverPort is the server's (the socket's peer may be
  // a proxy's). done(error) follows from the loop unless the socket is
  // destroyed first (httperrTlsTryAgain: a new connection may pass). False
  // when it cannot start.
  virtual bool StartTls(Socket& socket, const std::string& serverName, uint16_t serverPort,
                        std::function<void(int error)> done) = 0;
  // What the TLS connections made now are checked with (verification and
  // its depth, CA file and folder, client certificate and key), as text:
  // a kept connection serves only a request whose factory answers the
  // same. Empty when every connection is made alike.
  virtual const std::string& TlsChecks() const;
};

// Writes a request head into a line list whose strings serve head after
// head (the client's list and an OnBeforeHeaderSend handler rebuilding it):
// Next() hands out the following line, emptied; Finish() empties the lines a
// longer head left behind instead of destroying them (empty lines are not
// sent), so no string gives its memory back.
class ReusedLines {
 public:
  explicit ReusedLines(std::vector<std::string>& lines, size_t first = 0) : lines_(lines), used_(first) {}
  std::string& Next() {
    if (used_ == lines_.size()) lines_.emplace_back();
    std::string& line = lines_[used_++];
    line.clear();
    return line;
  }
  void Finish() {
    for (size_t i = used_; i < lines_.size(); ++i) lines_[i].clear();
  }

 private:
  std::vector<std::string>& lines_;
  size_t used_;
};

// Name lookups for hosts that are not numeric addresses. The default
// (HttpCliDnsResolver) asks the loop's c-ares resolver; set none and only
// numeric hosts can be reached directly.
class HttpCliResolver {
 public:
  using Callback = std::function<void(int error, std::vector<std::string> addresses)>;
  virtual ~HttpCliResolver() = default;
  // done follows from the loop unless cancelled; the id is never 0.
  virtual uint64_t Lookup(const std::string& host, Callback done) = 0;
  virtual void Cancel(uint64_t id) = 0;
};

class THttpCli : public Handle {
 public:
  static constexpr size_t kDefaultMaxReadSize = 128 * 1024;
  using NotifyEvent = std::function<void(THttpCli& sender)>;
  using ErrorEvent = std::function<void(THttpCli& sender, int error)>;
  using DataEvent = std::function<void(THttpCli& sender, std::string_view data)>;
  using SendDataEvent = std::function<void(THttpCli& sender, uint64_t length)>;
  using BeforeHeaderSendEvent =
      std::function<void(THttpCli& sender, const std::string& method, std::vector<std::string>& lines)>;
  using RequestDoneEvent = std::function<void(THttpCli& sender, THttpRequest request, int error)>;

  THttpCli();  // attached to the calling thread's loop
  explicit THttpCli(Loop& loop);
  ~THttpCli() override;  // ends any connection; no event follows

  // --- events ---
  ErrorEvent OnSessionConnected;   // a new connection's TCP connect ended
  ErrorEvent OnSessionClosed;      // a connection was ended by the peer, the network or CloseAsync
  BeforeHeaderSendEvent OnBeforeHeaderSend;
  NotifyEvent OnRequestHeaderBegin;
  NotifyEvent OnRequestHeaderEnd;
  NotifyEvent OnSendBegin;  // the request head went out: body pieces may follow
  SendDataEvent OnSendData;  // body bytes written to the network since the last OnSendData
  NotifyEvent OnSendEnd;    // the whole body has been handed to the network
  NotifyEvent OnHeaderBegin;
  NotifyEvent OnHeaderData;
  NotifyEvent OnHeaderEnd;
  NotifyEvent OnDocBegin;
  DataEvent OnDocData;
  NotifyEvent OnDocEnd;
  RequestDoneEvent OnRequestDone;

  // --- request properties (read when a request starts) ---
  // "http://host[:port]/path?query" or "https://..."; user information is
  // ignored; IPv6 hosts in brackets.
  std::string URL;
  std::string Proxy, ProxyPort;  // HTTP proxy (empty: none); port default 80
  std::string ProxyUsername, ProxyPassword;  // Basic Proxy-Authorization when the user is set
  std::string SocksServer, SocksPort;        // SOCKS server (empty: none); port default 1080
  std::string SocksLevel = "5";              // "5", "4A" or "4"
  std::string SocksUsercode, SocksPassword;
  std::string Agent;              // User-Agent (empty: no line)
  std::string Accept = "*/*";     // (empty: no line)
  std::string Connection = "keep-alive";  // (empty: no line)
  std::string Cookie;             // Cookie value (empty: no line)
  std::string Reference;          // Referer (empty: no line)
  std::string ContentTypePost = "application/x-www-form-urlencoded";  // POST and PUT
  std::string RequestVer = "1.1";  // "1.0" or "1.1"
  bool NoCache = false;            // "Pragma: no-cache"
  // Largest single read of answer bytes: reads grow up to it while they come
  // back full. A caller that meters the answer piece by piece sets it to its
  // piece size.
  size_t MaxReadSize = kDefaultMaxReadSize;
  std::vector<std::string> ExtraHeaders;  // further "Name: value" lines
  int Timeout = 0;  // seconds without progress before the request fails; 0 = none
  // The request goes on a new connection of its own, which it asks the
  // server to close after the answer, and is never sent again by the
  // client (a method that is not idempotent); a kept connection stays
  // kept for the requests after it.
  bool OwnConnection = false;
  // The request goes on a new connection, neither the kept one nor one set
  // aside (a request sent again after its kept connection closed under
  // it); that connection may be kept afterwards.
  bool NewConnection = false;
  // A numeric address to connect to instead of looking the URL's host up
  // (empty: looked up), for a caller that has judged that address: the
  // request reaches no other, while the URL's host is still the one sent
  // in Host and as SNI and the one the server's certificate is checked
  // against. Direct connections only: with SocksServer or Proxy set, the
  // connection goes to them, which find the host themselves, and this is
  // not used. A kept connection serves only a request to the same address.
  std::string ConnectAddress;
  // Answer body sink besides OnDocData (not owned; nullptr = none).
  std::string* RcvdStream = nullptr;

  // Request body of the next POST or PUT, given whole (the send stream).
  void SetSendStream(std::string body);
  // Request body of the next POST or PUT, supplied piece by piece with
  // SendBody: length >= 0 sends Content-Length, -1 sends it chunked (ended by
  // EndBody).
  void SetStreamedBody(int64_t length);
  // A piece of a streamed body. Pieces given before the head went out wait
  // for it. Answers the bytes accepted: a known length is never exceeded;
  // -1 when no streamed body is being sent.
  int64_t SendBody(std::string_view data);
  // Ends a chunked body (its last chunk); for a known length, stops early
  // (the connection is then not reused).
  void EndBody();
  // Body bytes handed to the socket and not yet written to the network.
  size_t BodyBytesQueued() const;

  // --- starting and ending requests ---
  // False (and no OnRequestDone) when a request is running or its
  // OnRequestDone is still due, or when the URL or a property cannot be used.
  bool GetASync() { return Start(httpGET); }
  bool HeadASync() { return Start(httpHEAD); }
  bool PostASync() { return Start(httpPOST); }
  bool PutASync() { return Start(httpPUT); }
  // Ends the running request at once (reset): OnRequestDone(request,
  // kErrorLocallyAborted) follows. With no request running it drops a kept
  // connection and raises nothing.
  void Abort();
  // Idle: closes the kept connection (orderly) and posts
  // OnRequestDone(httpCLOSE, 0). While a request runs it acts as Abort.
  void CloseAsync();

  // Between requests: gives back the read buffers, the head last sent and
  // the last answer's lines (RcvdHeader is empty afterwards); a kept
  // connection stays. Does nothing while a request runs or its
  // OnRequestDone is due.
  void FreeIdleMemory();

  // Holds and resumes the reading of the answer.
  void Pause();
  void Resume();
  bool Paused() const { return paused_; }

  // --- results ---
  THttpState State() const { return state_; }
  THttpRequest RequestType() const { return requestType_; }
  int StatusCode() const { return statusCode_; }
  const std::string& ReasonPhrase() const { return reasonPhrase_; }
  // The answer's Content-Length; -1 when it has none or a transfer coding
  // overrides it.
  int64_t ContentLength() const { return contentLength_; }
  // The answer's head named a transfer coding (its Content-Length, if any,
  // does not count and is not to be passed on).
  bool TransferCoded() const { return head_.TransferCoded(); }
  const std::string& ContentType() const { return contentType_; }
  const std::string& Location() const { return location_; }
  // The answer's head lines, status line first, without line ends.
  const std::vector<std::string>& RcvdHeader() const { return rcvdHeader_; }
  // The head line being reported by OnHeaderData.
  const std::string& LastResponse() const { return lastResponse_; }
  // Body bytes delivered so far (after de-chunking).
  uint64_t RcvdCount() const { return rcvdCount_; }
  // Bytes of the request (its head at least) were handed to a connection
  // to the server, which may have read them; false while the request ended
  // before that (no connection, a failed tunnel or TLS handshake). Holds
  // until the next request starts.
  bool RequestWritten() const { return requestWritten_; }
  // Idle connections set aside for other servers than the kept one.
  size_t ParkedCount() const { return parked_.size(); }
  // Memory kept for answer bytes not parsed yet: answers are parsed in a
  // read buffer of the thread's (ReadScratch.h), so none between answers.
  size_t InputMemory() const { return inBufBorrowed_ ? 0 : inBuf_.capacity(); }
  // The answer was chunked.
  bool Chunked() const { return chunked_; }
  // The connection in use or kept (nullptr when none). It belongs to the
  // client: do not keep the pointer, move or destroy it.
  Socket* CtrlSocket() const { return socket_.get(); }

  // --- seams ---
  // nullptr restores the default factory.
  void SetSocketFactory(std::shared_ptr<HttpCliSocketFactory> factory);
  // The factory, for other sockets that must be made as this client's are.
  HttpCliSocketFactory& GetSocketFactory() const { return *factory_; }
  // https through the default factory with `context`: an initialised client
  // context that outlives every request started meanwhile (not owned), e.g.
  // one without verification or with its own CA file. nullptr: the shared
  // default context (system store, name checked). Replaces the factory.
  void SetSslContext(SslContext* context);
  void SetResolver(std::shared_ptr<HttpCliResolver> resolver) { resolver_ = std::move(resolver); }

  // The client moves between threads with its connection.
  void ThreadAttach() override;
  void ThreadAttach(Loop& loop) override;
  void ThreadDetach() override;
  void DeliverMessage(Message& message) override;

 protected:
  void LoopEnded() override;

 private:
  // Where the running request stands.
  enum class Phase { Idle, Starting, Lookup, Connecting, Handshake, Tls, Answer };
  enum class BodyMode { None, Whole, Streamed };
  enum class Step { Continue, Wait, Stop };  // Stop: the request ended or the client is gone
  struct Target {
    bool tls = false;
    std::string host;  // without brackets
    uint16_t port = 0;
    std::string address;  // ConnectAddress of a direct connection, else empty
    std::string pathAndQuery;
  };

  static constexpr uint32_t kMsgStart = kMessageRangeLow + 10;
  static constexpr uint32_t kMsgRequestDone = kMessageRangeLow + 11;
  static constexpr uint32_t kMsgProcess = kMessageRangeLow + 12;
  static constexpr uint32_t kMsgConnectAgain = kMessageRangeLow + 13;  // first: the request's serial
  static constexpr size_t kSendPieceSize = 65536;
  static constexpr size_t kMaxParked = 4;

  bool Start(THttpRequest request);
  void MakeConnectionKey(std::string& key) const;
  void BeginConnection();
  void ConnectTo(const std::string& address, uint16_t port);
  // The socket's connect (again, after a shortage eased: kMsgConnectAgain).
  void StartConnect();
  void AdvanceConnection();
  void SendRequestHead();
  void BuildRequestLines(std::vector<std::string>& lines) const;
  void WriteBody(std::string_view data);
  void SendNextWholePiece();
  // What becomes of the connection when a request ends.
  enum class AfterAnswer {
    Drop,        // closed (reset after an error)
    Reset,       // bytes came after the answer: reset
    Keep,        // kept for the next request
    PeerCloses,  // its server closes it next: closed after the server
  };
  void Finish(int error, AfterAnswer after = AfterAnswer::Drop);
  void DropConnection(bool reset);
  // Connections set aside for other servers (see the top of this file).
  void ParkKeptConnection();
  bool TakeParkedConnection();
  void DropParked(const Socket* socket, bool reset);
  // The kept connection while a request of its own runs (OwnConnection),
  // and back once it ended.
  void HoldKeptAside();
  void RestoreKeptAside();
  // The kept connection off this client's events, to wait idle elsewhere:
  // bytes arriving on it call drop(true) (reset it), its close drop(false).
  template <class Drop>
  std::unique_ptr<Socket> ReleaseKeptConnection(Drop drop);
  // `socket` (connected, idle) as this client's connection.
  void AdoptConnection(std::unique_ptr<Socket> socket);
  void WireSocket(Socket& socket);
  void PostProcess();

  void SocketConnected(int error);
  void SocketDataAvailable();
  void SocketDataSent(int error);
  void SocketClosed(int error);

  void Process();
  Step ProcessHandshake();
  Step ProcessHead();
  Step ProcessBody();
  Step Deliver(std::string_view piece);
  void AnswerComplete();
  void HandleClose();
  void ArmTimer();
  void StopTimer();

  // Runs a user event: false when the client was destroyed or the request
  // has ended meanwhile (the caller must then return at once).
  template <typename F>
  bool Raise(F&& call);
  // Tells whether the client was destroyed while the watch lived (a user
  // event may destroy it); watches nest.
  class DestroyWatch {
   public:
    explicit DestroyWatch(THttpCli& client);
    ~DestroyWatch();
    DestroyWatch(const DestroyWatch&) = delete;
    DestroyWatch& operator=(const DestroyWatch&) = delete;
    bool Destroyed() const { return destroyed_; }

   private:
    THttpCli& self_;
    bool* outer_;
    bool destroyed_ = false;
  };
  // Gives the thread's read buffer back, keeping what is left unparsed.
  void KeepUnparsed();

  std::shared_ptr<HttpCliSocketFactory> factory_;
  std::shared_ptr<HttpCliResolver> resolver_;
  std::unique_ptr<Socket> socket_;
  std::string keptKey_;  // set while socket_ is a connection kept for reuse
  struct ParkedConnection {
    std::string key;
    std::unique_ptr<Socket> socket;
  };
  std::vector<ParkedConnection> parked_;  // oldest first
  ParkedConnection heldKept_;  // the kept connection during a request of its own

  THttpState state_ = httpReady;
  Phase phase_ = Phase::Idle;
  THttpRequest requestType_ = httpGET;
  uint64_t serial_ = 0;  // changes whenever a request starts or ends
  bool* destroyed_ = nullptr;
  bool paused_ = false;
  bool processPosted_ = false;
  uint64_t timerId_ = 0;
  uint64_t lookupId_ = 0;

  // OnRequestDone waiting for delivery.
  bool donePending_ = false;
  THttpRequest doneRequest_ = httpGET;
  int doneError_ = 0;

  // The running request.
  Target target_;
  std::string method_;
  std::string connectionKey_;
  std::string headBytes_;  // the head as sent, for the one resend
  bool reusedConnection_ = false;
  bool retried_ = false;
  bool headSent_ = false;       // the head has been written to the network
  bool requestWritten_ = false;  // a byte of the request went to a connection (RequestWritten)
  bool answerStarted_ = false;  // an answer byte has arrived
  bool keepAliveAsked_ = false;
  bool socksDone_ = false, proxyConnectDone_ = false, tlsDone_ = false;
  bool tlsTriedAgain_ = false;  // the connection was made once more for TLS (httperrTlsTryAgain)
  bool shortageEased_ = false;  // a connect out of descriptors waited for the held ones to go
  std::unique_ptr<SocksHandshake> socks_;
  std::unique_ptr<HttpConnectHandshake> proxyConnect_;

  // Request body.
  BodyMode bodyMode_ = BodyMode::None;
  BodyMode nextBodyMode_ = BodyMode::None;  // set for the next POST or PUT
  std::string sendStream_;
  size_t sendOffset_ = 0;
  int64_t streamLength_ = 0;  // -1 chunked
  uint64_t bodySent_ = 0;     // body bytes handed to the socket
  uint64_t bodyUnreported_ = 0;
  std::string earlyBody_;     // streamed bytes given before the head went out
  bool bodyEnded_ = false;    // no more body bytes will come
  bool bodyComplete_ = false; // the body was given whole (length reached or last chunk)
  bool sendEndRaised_ = false;

  // Answer.
  ResponseHeadParser head_;
  std::unique_ptr<ChunkedDecoder> chunkedDecoder_;
  BodyFraming framing_ = BodyFraming::None;
  uint64_t bodyRemaining_ = 0;
  std::string_view InputView() const { return std::string_view(inBuf_.data(), inBuf_.size()); }
  ByteQueue inBuf_;
  bool inBufBorrowed_ = false;  // inBuf_ is the thread's read buffer (ReadScratch.h)
  size_t inPos_ = 0;
  bool socketClosed_ = false;
  int socketCloseError_ = 0;
  int statusCode_ = 0;
  std::string reasonPhrase_;
  int64_t contentLength_ = -1;
  std::string contentType_;
  std::string location_;
  std::vector<std::string> rcvdHeader_;
  std::vector<std::string> spareHeader_;  // strings of an earlier answer, for reuse
  std::vector<std::string> requestLines_;  // the head being built (strings reused)
  std::string lastResponse_;
  uint64_t rcvdCount_ = 0;
  bool chunked_ = false;
};

}  // namespace ky
