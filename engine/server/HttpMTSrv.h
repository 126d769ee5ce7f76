// Multi-threaded HTTP server base of both proxies: the listening component
// (THttpMTServer, TSslHttpMTServer) and the connection base
// (THttpMTConnection) from which both proxies' client connections derive.
//
// The server's listening socket accepts in the listener thread; every
// connection is configured, served and closed in the worker that adopted
// it, so the server's connect, disconnect and document events run in worker
// threads and must touch only the connection and thread-safe shared objects.
//
// The connection holds one request at a time: request line, header lines
// and the values read from them, checked against the framing rules and size
// limits (400, 414, 431, 501) with a whole-head deadline. It also carries
// the bookkeeping of a pooled object: its worker, the finished, released,
// close-pending and refuse flags, and the hand-back to its worker.
#pragma once

#include "engine/http/ByteRanges.h"
#include "engine/http/DigestAuth.h"
#include "engine/server/ClientAddressCounts.h"
#include "engine/server/ThreadMessages.h"
#include "engine/server/WSocketMTS.h"
#include "platform/HttpFraming.h"
#include "platform/NumericAddress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ky {

class THttpMTServer;
class TWorkerThreadBase;
class TMTListenerBase;

// Verdict of a document handler.
enum THttpGetFlag {
  hgSendDoc = 0,         // send the document
  hgSendStream = 1,      // send the stream the handler prepared
  hgWillSendMySelf = 2,  // the handler answers itself
  hg404 = 3,
  hg403 = 4,
  hg401 = 5,  // 401, or 407 for a proxy
  hgAcceptData = 6,  // accept posted data
  hgSendDirList = 7,
};

enum class THttpAuthType { atNone, atBasic, atDigest, atNtlm };

// The exact answer sent to a client over the connection limit (followed on
// the wire by the connection's line end, one LF).
inline constexpr std::string_view kOverloadAnswer =
    "HTTP/1.0 503 Service Unavailable\r\nContent-type: text/plain\r\nContent-length: 33\r\n"
    "Server: Brantlow Ky Reverse Proxy\r\n\r\nServer overloaded. Retry later.\r\n";

// Whole-head deadline: a request head must be complete this long after its
// first bytes (the first request: after the connection was adopted).
inline constexpr uint64_t kDefaultHeaderTimeoutMs = 30000;
// A connection whose answer ended it waits this long for the peer to close
// (the lingering close), counted from the answer's end, however the peer
// sends on meanwhile: long enough for the tail of the answer to cross a
// slow link and be read, short enough that a client which goes on sending
// instead holds its descriptor and its place in the listener briefly (a
// full listener closes such a connection first to make room).
inline constexpr uint64_t kDefaultCloseWaitTimeoutMs = 10000;
// Nor does it read and drop more than this meanwhile: a peer that read the
// answer stops sending or closes; one that sends on at speed past this is
// not reading, and is reset.
inline constexpr uint64_t kCloseWaitDropLimit = 16u << 20;

class THttpMTConnection : public TWSocketMTClient {
 public:
  using DocumentEvent = std::function<void(THttpMTConnection& sender, THttpGetFlag& flag)>;
  using PostedDataEvent = std::function<void(THttpMTConnection& sender, int error)>;
  using NotifyEvent = std::function<void(THttpMTConnection& sender)>;

  // Created by the listener's connection pool in the listener thread; owner
  // is the listener's HTTP server (may be null in tests).
  explicit THttpMTConnection(THttpMTServer* owner = nullptr);
  ~THttpMTConnection() override;

  // ---- request state -------------------------------------------------------
  std::string AuthUserName, AuthPassword, AuthRealm;
  TAuthDigestRequest AuthDigest;  // filled by AuthDigestGetParams
  std::string AuthDigestServerNonce, AuthDigestServerOpaque;
  bool AuthDigestStale = false;
  int64_t AuthDigestNonceTime = 0;  // seconds since 1970 carried in the client's nonce
  std::vector<THttpAuthType> AuthTypes;
  bool Authenticated = false;

  std::string RcvdLine;  // the last line read, with its line end
  std::string Method, Version, Path, Params;
  std::vector<std::string> RequestHeader;  // header lines without line ends
  int RequestState = 0;  // 0 waiting for a request line, 1 reading header lines, 2 receiving a body
  std::string DocDir, Document;
  int64_t RequestContentLength = 0;
  std::string RequestContentType, RequestAccept, RequestReferer, RequestAcceptLanguage,
      RequestAcceptEncoding, RequestUserAgent, RequestAuth, RequestCookies, RequestHost, RequestHostName,
      RequestHostPort, RequestConnection;
  bool AcceptPostedData = false;
  THttpMTServer* HttpServer = nullptr;
  uint32_t Options = 0;
  bool KeepAlive = false;
  THttpRangeList RangeList;
  uint64_t DocSent = 0, DocSize = 0;

  // Limits of the request path (from the server when configured).
  uint64_t HeaderTimeoutMs = kDefaultHeaderTimeoutMs;
  uint64_t CloseWaitTimeoutMs = kDefaultCloseWaitTimeoutMs;
  uint64_t KeepAliveTimeoutMs = 0;  // idle time between requests; 0 = none

  // Events (hooked to the server's, which raise them with the connection).
  DocumentEvent OnGetDocument, OnHeadDocument, OnPostDocument;
  PostedDataEvent OnPostedData;
  NotifyEvent OnHttpRequestDone, OnBeforeProcessRequest;

  // ---- pooled life ---------------------------------------------------------
  // Set by the listener at hand-off, cleared when the connection came back.
  TWorkerThreadBase* GetWorkerThread() const { return worker_; }
  void SetWorkerThread(TWorkerThreadBase* worker) { worker_ = worker; }
  TMTListenerBase* ListenerThread = nullptr;
  // The refuse flag (IsRefused, SetRefused) is set by the connection pool
  // when far more connections are in use than the listener's limit; the
  // listener's connect handling refuses the client.
  // The peer address, stored by the worker at adoption before the connect
  // event.
  std::string ClientAddress;
  // The listener's count of slow heads per client address, when it holds
  // each address to `limit` of them: the listener thread hands the count to
  // the connection (CountHeadsIn) before the hand-off. From then on the
  // connection's worker keeps it: once a second it enters the count when
  // its head has been unfinished for the server's SlowHeadMs, and closes
  // itself unread when the address already holds its share; it leaves the
  // count once the head is complete. A head that arrives promptly, an idle
  // kept-alive connection and a request being served count for nothing.
  // LeaveHeadCount (the listener thread, once the connection is back or its
  // hand-off failed) leaves what is still counted and forgets the count.
  void CountHeadsIn(ClientAddressCounts& counts, const RawAddress& address, int32_t limit);
  void LeaveHeadCount();
  bool Finished() const { return finished_; }
  bool Released() const { return released_; }
  bool ClosePending() const { return closePending_; }
  void SetClosePending(bool value) { closePending_ = value; }

  // Worker, at adoption, after the socket was attached to its thread.
  virtual void PrepareConnection();
  // Worker, on msgConnectionFinished: clears per-connection state and
  // detaches the object from the worker's thread.
  virtual void ReleaseConnection();
  // Worker, once a second for a live connection: the whole-head deadline,
  // the keep-alive idle time and the wait for the peer's close.
  virtual void CheckTimeout(TWorkerThreadBase& worker);
  // Data-sent handler of a client refused for the connection limit: once
  // the answer has gone, the connection ends.
  virtual void OnRefusalSent(int error);
  // Unless released: marks the close pending and posts msgConnClose.
  void PostClose();
  // Runs once per connection: marks it finished and released, takes it out
  // of its worker's list and posts msgConnectionFinished to the worker.
  void ReturnToWorker();
  // The session ended: hands the object back (ReturnToWorker). Connection
  // classes that must first finish a request override it.
  virtual void RequestClose();
  // Empties the receive buffer and gives its memory back.
  void PreparePascalVariablesForReuse() { FreeReceiveBuffer(); }

  void TouchActivity();
  uint64_t GetLastActivity() const { return lastActivityMs_; }

  // Messages to the connection's handle: msgConnClose (with
  // kCloseToMakeRoom: closes only while it still waits as it may go, else
  // it is listed again), msgConnTick.
  void DeliverMessage(Message& message) override;

  // ---- request path ----------------------------------------------------------
  virtual void ConnectionDataAvailable(int error);
  virtual void ConnectionDataSent(int error);
  // Reads the values of the request's header lines (after the head).
  virtual void ParseRequest();
  virtual void ProcessRequest();
  virtual void ProcessGet();
  virtual void ProcessHead();
  virtual void ProcessPost();
  virtual void Answer404();
  virtual void Answer403();
  virtual void Answer401();
  virtual void Answer501();
  virtual void TriggerGetDocument(THttpGetFlag& flag);
  virtual void TriggerHeadDocument(THttpGetFlag& flag);
  virtual void TriggerPostDocument(THttpGetFlag& flag);
  virtual void TriggerPostedData(int error);
  virtual void TriggerHttpRequestDone();
  virtual void TriggerBeforeProcessRequest();
  // The base serves no files: the connection classes send documents.
  virtual void SendDocument();
  // The request body has been taken in: wait for the next request line.
  virtual void PostedDataReceived();
  // Sends a complete answer: status text ("200 OK"), Content-Type, extra
  // header lines (each ending CR LF) and the body; the Connection header
  // follows KeepAlive. The request ends once it has been written.
  virtual void AnswerString(std::string_view status, std::string_view contentType, std::string_view header,
                            std::string_view body);
  // An answer is being written; no further request is read meanwhile.
  bool AnswerPending() const { return answerPending_; }
  // Ends the current request after the handler answered itself (when
  // AnswerString was not used): the next request is read, or the
  // connection ends when it is not kept alive.
  void AnswerDone();

  bool AuthDigestGetParams();
  void GenerateDigestChallenge(std::string& challenge);

  // The bytes of the request's head received since the last call: its
  // request line, header lines and empty line, each with its line end.
  uint64_t TakeRequestHeadBytes() { return std::exchange(requestHeadBytes_, 0); }

 protected:
  // An answer of AnswerString is going out: `bytes`, head and body.
  virtual void CountOwnAnswer(uint64_t bytes) { (void)bytes; }
  void TriggerSessionClosed(int error) override;
  // Back-end client handed back with msgConnectionFinished; the connection
  // forgets it. Connection classes that hold one override this.
  virtual uintptr_t DetachBackendClientForReturn() { return 0; }
  // Idle between requests for a second: what the connection class holds
  // for a request (and its kept back-end connection) goes back to the heap.
  virtual void FreeIdleMemory() {}
  // Answers a framing or limit error and ends the connection.
  void AnswerRequestError(int status, std::string_view reason);
  // Resets the request values before a new request line.
  virtual void ResetRequest();
  // The answer ended a connection that is not kept alive: the sending
  // direction ends, and what the peer still sends is read and dropped until
  // it closes (or CloseWaitTimeoutMs passes, or kCloseWaitDropLimit bytes
  // were dropped), so our close does not turn into a reset that destroys
  // the answer. Meanwhile a full listener may close it to make room
  // (ClosingSinceMs).
  void EndConnectionAfterAnswer();
  // A kept connection's request has ended: it waits idle for the next one
  // (IdleSinceMs: a full listener may close it to make room) and reads one
  // already received.
  void WaitForNextRequest();
  // The close wait of EndConnectionAfterAnswer, its time counted from now,
  // or from `answeredMs` (MonotonicMs) when the answer ended earlier.
  void StartCloseWait(uint64_t answeredMs = 0);
  bool InCloseWait() const { return closeWait_; }

 private:
  std::string lineScratch_;  // the line being received
  uint64_t requestHeadBytes_ = 0;
  static constexpr size_t kSpareLines = 32;
  static constexpr size_t kSpareLineCapacity = 256;  // longer lines are not kept
  std::vector<std::string> spareLines_;  // strings of earlier header lines, for reuse
  void HookDataHandler();
  void HandleRequestLine(const std::string& line);
  void HandleHeaderLine(const std::string& line);
  void HandleLineLimit(size_t received, bool& clearData);
  // A request head is due from `ms` on (HeadStartMs), and ends.
  void BeginHead(uint64_t ms);
  void EndHead();
  // Once a second while a head is due: a slow head enters its address's
  // count; false when the address holds its share already.
  bool CountSlowHead(uint64_t nowMs);

  TWorkerThreadBase* worker_ = nullptr;
  bool finished_ = false;
  bool released_ = false;
  bool closePending_ = false;
  bool returned_ = false;
  bool answerPending_ = false;
  std::string answerText_;  // the last local answer, kept for its memory
  static constexpr size_t kKeptAnswerCapacity = 16 * 1024;
  bool closeWait_ = false;  // answered, no keep-alive: waiting for the peer to close
  uint64_t closeWaitDropped_ = 0;  // bytes read and dropped in the close wait
  uint64_t lastActivityMs_ = 0;
  RequestHeadChecker checker_;
  ClientAddressCounts* headCounts_ = nullptr;  // null: heads are not counted
  RawAddress headCountAddress_;
  int32_t headCountLimit_ = 0;
  bool headCounted_ = false;
};

class THttpMTServer {
 public:
  using CreateClientEvent = std::function<void(THttpMTServer& sender, int fd)>;
  using ClientEvent = std::function<void(THttpMTServer& sender, THttpMTConnection& client, int error)>;
  using DocumentEvent = std::function<void(THttpMTServer& sender, THttpMTConnection& client, THttpGetFlag& flag)>;
  using NotifyEvent = std::function<void(THttpMTServer& sender)>;
  using ConnectionEvent = std::function<void(THttpMTServer& sender, THttpMTConnection& client)>;

  static constexpr const char* kSrcVersion = "1.00";

  // Creates the listening socket on the calling thread's loop.
  THttpMTServer();
  virtual ~THttpMTServer();
  THttpMTServer(const THttpMTServer&) = delete;
  THttpMTServer& operator=(const THttpMTServer&) = delete;

  int ListenBacklog = 5;
  const char* SrcVersion() const { return kSrcVersion; }
  const std::string& Port() const { return port_; }
  // While listening, a new port or address restarts the listener.
  void SetPort(std::string port);
  const std::string& Addr() const { return addr_; }
  void SetAddr(std::string address);
  // 0 or less: no limit. Handed to the listening socket at once.
  int32_t MaxClients() const;
  void SetMaxClients(int32_t value);
  const std::string& DocDir() const { return docDir_; }
  // One trailing "/" is dropped and the path made absolute.
  void SetDocDir(std::string_view path);
  std::string TemplateDir = "/wwwroot/templates";
  std::string DefaultDoc = "index.html";
  TSocketLingerOnOff LingerOnOff = wsLingerNoSet;
  int LingerTimeout = 0;
  uint32_t Options = 0;
  THttpAuthType AuthType = THttpAuthType::atNone;
  std::string AuthRealm;
  int AuthDigestMethod = 2;
  // Handed to each connection.
  uint64_t HeaderTimeoutMs = kDefaultHeaderTimeoutMs;
  uint64_t CloseWaitTimeoutMs = kDefaultCloseWaitTimeoutMs;

  NotifyEvent OnServerStarted, OnServerStopped;
  CreateClientEvent OnCreateClient;  // listener thread
  ClientEvent OnClientConnect, OnClientDisconnect;  // worker threads
  DocumentEvent OnGetDocument, OnHeadDocument, OnPostDocument;
  ClientEvent OnPostedData;
  ConnectionEvent OnHttpRequestDone, OnBeforeProcessRequest;

  // Listens (once; a listening server is left as it is). False with
  // LastError when the socket cannot listen.
  virtual bool Start();
  virtual void Stop();
  bool Listening() const { return socket_ != nullptr && socket_->State() == wsListening; }
  int LastError() const { return socket_ != nullptr ? socket_->LastError() : 0; }
  // The bound port (the chosen one when Port was "0").
  std::string GetXPort() const { return socket_ != nullptr ? socket_->GetXPort() : std::string(); }

  int GetClientCount() const { return socket_ != nullptr ? socket_->GetClientCount() : 0; }
  TWSocketMTClient* GetClient(int index) const { return socket_ != nullptr ? socket_->GetClient(index) : nullptr; }
  bool IsClient(const TWSocketMTClient* client) const { return socket_ != nullptr && socket_->IsClient(client); }
  // The listening socket (client list and its lock).
  TSslWSocketMTServer* SocketServer() const { return socket_.get(); }

  // The two random numbers made at each Start.
  uint32_t ServerSecret(int index) const { return secret_[index & 1]; }

  // Worker thread: configures an adopted connection and raises
  // OnClientConnect.
  virtual void WSocketServerClientConnect(TCustomWSocketMTServer& sender, TWSocketMTClient& client, int error);

  virtual void TriggerGetDocument(THttpMTConnection& client, THttpGetFlag& flag);
  virtual void TriggerHeadDocument(THttpMTConnection& client, THttpGetFlag& flag);
  virtual void TriggerPostDocument(THttpMTConnection& client, THttpGetFlag& flag);
  virtual void TriggerPostedData(THttpMTConnection& client, int error);
  virtual void TriggerHttpRequestDone(THttpMTConnection& client);
  virtual void TriggerBeforeProcessRequest(THttpMTConnection& client);

 protected:
  virtual std::unique_ptr<TSslWSocketMTServer> CreateSocket();
  virtual void WSocketServerCreateClient(TCustomWSocketMTServer& sender, int fd);
  virtual void TriggerServerStarted();
  virtual void TriggerServerStopped();
  virtual void TriggerCreateClient(int fd);
  virtual void TriggerClientConnect(THttpMTConnection& client, int error);
  virtual void TriggerClientDisconnect(THttpMTConnection& client, int error);
  virtual void CreateServerSecret();

 private:
  void HookSocket();

  std::unique_ptr<TSslWSocketMTServer> socket_;
  std::string port_ = "80";
  std::string addr_ = "0.0.0.0";
  std::string docDir_ = "/wwwroot";
  int32_t maxClients_ = 0;
  uint32_t secret_[2] = {0, 0};
};

// The HTTPS variant: its socket hands each client the TLS settings and
// starts the server-side handshake in the client's worker. The context
// belongs to the owner (the listener thread), is initialised before Start
// and outlives every connection; the workers only read it.
class TSslHttpMTServer : public THttpMTServer {
 public:
  TSslHttpMTServer();

  // Kept in the socket.
  void SetSslContext(SslContext* context) { SocketServer()->SetSslContext(context); }
  SslContext* GetSslContext() const { return SocketServer()->GetSslContext(); }
  const std::string& SslAcceptableHosts() const { return SocketServer()->SslAcceptableHosts; }
  void SetAcceptableHostsList(std::string text) { SocketServer()->SslAcceptableHosts = std::move(text); }

  // Worker thread of the connection, once its handshake ended (error 0:
  // done; otherwise the connection closes next).
  ClientEvent OnSslHandshakeDone;

  void WSocketServerClientConnect(TCustomWSocketMTServer& sender, TWSocketMTClient& client, int error) override;

 protected:
  std::unique_ptr<TSslWSocketMTServer> CreateSocket() override;
  virtual void TransferSslHandshakeDone(Socket& sender, int error);

 private:
  void HookTlsEvents();
};

}  // namespace ky
