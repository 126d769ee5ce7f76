/*
 * Builds and runs a loopback HTTP or HTTPS server that answers each GET and HEAD with the same
 * body. CreateServer makes the server and, for TLS, the context; StartListener relies on that and
 * turns a failed context into a failed start. Later the connection and request handlers call back
 * into this object from worker threads, and the timer does so from the listener's loop.
 */
#include "tests/support/TestListener.h"

namespace ky {

// The thread must end here, not in the base destructor: the handlers capture this and use members
// that are destroyed before the base.
TTestListener::~TTestListener() {
  Terminate();
  WaitFor();
}

std::unique_ptr<THttpMTServer> TTestListener::CreateServer() {
  std::unique_ptr<THttpMTServer> server;
  if (Tls) {
    sslContext_ = std::make_unique<SslContext>();
    sslContext_->SslCertFile = SslCertFile;
    sslContext_->SslPrivKeyFile = SslPrivKeyFile;
    sslContext_->SslDefaultSessionIDContext = SslSessionIdContext;
    // A failure still returns a server; the text is kept for StartError.
    if (!sslContext_->InitContext(sslContextServer)) startError_ = sslContext_->ErrorText();
    auto https = std::make_unique<TSslHttpMTServer>();
    // The server gets a plain pointer, ownership staying with sslContext_.
    https->SetSslContext(sslContext_.get());
    https->OnSslHandshakeDone = [this](THttpMTServer&, THttpMTConnection& client, int error) {
      if (OnHandshakeDone) OnHandshakeDone(static_cast<TTestConnection&>(client), error);
    };
    server = std::move(https);
  } else {
    server = std::make_unique<THttpMTServer>();
  }
  // These settings are copied once, whereas KeepAliveTimeoutMs and Body are read at each
  // connection or answer.
  server->SetAddr(Addr);
  server->SetPort(Port);
  server->SetMaxClients(MaxClients);
  server->ListenBacklog = ListenBacklog;
  server->HeaderTimeoutMs = HeaderTimeoutMs;
  server->CloseWaitTimeoutMs = CloseWaitTimeoutMs;
  server->SocketServer()->SetSlowHeadMs(SlowHeadMs);
  server->OnClientConnect = [this](THttpMTServer&, THttpMTConnection& client, int) {
    auto& connection = static_cast<TTestConnection&>(client);
    connection.KeepAliveTimeoutMs = KeepAliveTimeoutMs;
    if (connection.IsRefused()) {
      // Far over the limit: no answer at all, only the close.
      connection.CloseDelayed();
      return;
    }
    if (OnConnect) OnConnect(connection);
  };
  auto answer = [this](THttpMTServer&, THttpMTConnection& client, THttpGetFlag& flag) {
    flag = hgWillSendMySelf;
    // Workers count concurrently; relaxed order is enough as the counter guards no other data.
    served_.fetch_add(1, std::memory_order_relaxed);
    client.AnswerString("200 OK", "text/plain", "", Body);
  };
  server->OnGetDocument = answer;
  server->OnHeadDocument = answer;
  return server;
}

bool TTestListener::StartListener() {
  // Without TLS the context is null and this check is passed over.
  if (sslContext_ && !sslContext_->IsInitialized()) return false;
  return Server()->Start();
}

void TTestListener::OnThreadStart() {
  TMTListenerThread::OnThreadStart();
  if (TickIntervalMs > 0 && Server() != nullptr && Server()->Listening())
    GetLoop().SetTimer(TickIntervalMs, [this] { OnSecond(MonotonicMs()); }, true);
}

void TTestListener::OnSecond(uint64_t tickMs) {
  TMTListenerThread::OnSecond(tickMs);
  if (OnTick) OnTick(tickMs);
}

}  // namespace ky
