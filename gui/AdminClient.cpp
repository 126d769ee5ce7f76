/*
 * Sends administration commands to the engine as XML over HTTP or HTTPS and waits for the answer
 * in a local event loop, so the program goes on handling events meanwhile. SendCommand and
 * AskQuietly go through Execute, which builds the body, and Post, which allows one request in
 * flight at a time. OnRequestDone decides the outcome when the reply finishes and stores it in the
 * Exchange that current_ points to. OnEncrypted and the watchdog end a request by leaving the
 * reason in that Exchange and then aborting the reply. A command issued during a wait queues in
 * WaitForTurn until ExchangeEnded.
 */
#include "gui/AdminClient.h"

#include <QApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>

#include "common/AdminXml.h"
#include "common/KyConstants.h"
#include "gui/CertificatePins.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "platform/SysUtils.h"

namespace ky {

AdminClient* TheAdminClient = nullptr;

bool EngineTookSave(const ZtData& answer) {
  if (answer.TypeName() == zt::WARNING_TYPE) return false;
  // Some commands answer an empty result whatever happens: only "false"
  // is a refusal.
  return !answer.HasField(zt::result) || !SameText(answer.GetValue(zt::result), zt::kFalse);
}

bool ConfirmSaved(const ZtData& answer, std::string_view what) {
  if (EngineTookSave(answer)) return true;
  std::string text = "The engine refused to save the " + std::string(what) + ".";
  if (answer.HasField(zt::errorMessage) && !answer.GetValue(zt::errorMessage).empty())
    text += "\r\n\r\n" + answer.GetValue(zt::errorMessage);
  ShowErrorBox(text, 0);
  return false;
}

bool InsideNestedWait() {
  // Level 1 is the program's main loop; a higher level means that a dialog or a wait further up
  // the stack is running a loop of its own.
  return (TheAdminClient != nullptr && TheAdminClient->IsBusy()) || QThread::currentThread()->loopLevel() > 1;
}

AdminClient::AdminClient() {
  TheTypeList();  // the vocabulary lives from here on
  http_ = new QNetworkAccessManager(this);
  // The engine is reached directly, as the address typed says.
  http_->setProxy(QNetworkProxy::NoProxy);
  watchdog_.setSingleShot(true);
  watchdog_.setTimerType(Qt::PreciseTimer);
  connect(&watchdog_, &QTimer::timeout, this, [this] {
    // A timer that fires early is armed again for the rest: with a limit of 30000 ms and 29990
    // elapsed, 30000 + 1 - 29990 gives 11 ms. The minimum of 1 keeps the interval positive.
    if (!AbortIfOverdue() && inFlight_)
      watchdog_.start(static_cast<int>(qMax<qint64>(1, timeoutMs_ + 1 - startTick_.elapsed())));
  });
}

AdminClient::~AdminClient() {
  if (reply_ != nullptr) {
    // Disconnected first, because abort emits finished at once and would run OnRequestDone on an
    // object being destroyed.
    reply_->disconnect(this);
    reply_->abort();
  }
  if (hourglass_) QApplication::restoreOverrideCursor();
  FreeGuiIniFiles();
}

void AdminClient::SetLoginData(TLoginData* loginData) {
  loginData_ = loginData;
  BuildServerURL();
}

// Has to run after a change of host, port or UseSSL, because Post takes the address from
// serverURL_ and not from the login data.
void AdminClient::BuildServerURL() {
  if (loginData_ == nullptr) {
    serverURL_.clear();
    return;
  }
  serverURL_ = loginData_->UseSSL ? "https://" + loginData_->Host + ":" + loginData_->HttpsPort
                                  : "http://" + loginData_->Host + ":" + loginData_->HttpPort;
}

// Writes through the pointer given to SetLoginData, so the owner of that login data sees the new
// server too.
void AdminClient::ChangeServer(const TLoginData& value) {
  if (loginData_ == nullptr) return;
  TLoginData copy = value;
  if (copy.Host == "0.0.0.0") copy.Host = loginData_->Host;
  *loginData_ = copy;
  BuildServerURL();
}

bool AdminClient::SendCommand(const ZtData& request, ZtData& answer) {
  // Qt keeps override cursors on a stack and OnRequestDone pops one, so a second must not be
  // pushed while the first is still set.
  if (!hourglass_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    hourglass_ = true;
  }
  // Counted, not flagged: a command issued inside another's wait ends first.
  const ActiveCommand active(*this);
  answer = Execute(request);
  if (answer.TypeName() == zt::ERROR) {
    // After one box, further errors stay quiet until an answer of the request's own type arrives;
    // a warning does not lift that.
    if (!errorShown_) ShowErrorBox("Error in response from server: " + answer.GetValue(zt::errorMessage), 0);
    errorShown_ = true;
    return false;
  }
  if (answer.TypeName() == zt::WARNING_TYPE || answer.TypeName() != request.TypeName()) return true;
  errorShown_ = false;
  return true;
}

bool AdminClient::AskQuietly(const ZtData& request, ZtData& answer) {
  const ActiveCommand active(*this);
  answer = Execute(request);
  // A warning counts as failure here, whereas SendCommand lets it through; there is no error box
  // and no wait cursor either.
  return answer.TypeName() == request.TypeName();
}

ZtData AdminClient::Execute(const ZtData& request) {
  std::string body;
  const std::string userName = loginData_ != nullptr ? loginData_->UserName : std::string();
  const std::string password = loginData_ != nullptr ? loginData_->Password : std::string();
  if (!WriteAdminRequest(request, userName, password, body)) return MakeErrorResponse(kInvalidRequestError);
  Exchange exchange;
  if (Post(body, exchange)) return ReadAdminAnswer(exchange.ResponseText);
  return MakeErrorResponse(exchange.ErrorText);
}

bool AdminClient::WaitForTurn() {
  // Checked again after each wake, because another waiting command may have started its own
  // exchange first.
  while (inFlight_) {
    QEventLoop loop;
    bool ended = false;
    const QMetaObject::Connection wake = connect(this, &AdminClient::ExchangeEnded, &loop, [&] {
      ended = true;
      loop.quit();
    });
    loop.exec();
    disconnect(wake);
    // The loop also ends when the program quits.
    if (!ended && inFlight_) return false;
  }
  return true;
}

bool AdminClient::Post(const std::string& body, Exchange& exchange) {
  if (!WaitForTurn()) {
    Fail(exchange, "The connection to the remote admin server at " + serverURL_ + " timed out!");
    return false;
  }

  QNetworkRequest request{QUrl(QString::fromStdString(serverURL_))};
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromUtf8(kAgentName.data(), kAgentName.size()));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/xml");
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // A redirect is no answer of the engine's.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (loginData_ != nullptr && loginData_->UseSSL) {
    // The engine's certificate is usually self-signed: it is checked against
    // the fingerprint the user trusted (OnEncrypted), not against a CA.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    request.setSslConfiguration(tls);
  }

  inFlight_ = true;
  // Points into Execute's stack frame, so OnRequestDone must clear it before Post returns.
  current_ = &exchange;
  startTick_.start();
  // One more than the limit, because AbortIfOverdue needs the elapsed time to exceed it.
  watchdog_.start(timeoutMs_ + 1);
  QNetworkReply* reply = http_->post(request, QByteArray(body.data(), static_cast<qsizetype>(body.size())));
  reply_ = reply;
  connect(reply, &QNetworkReply::encrypted, this, [this] { OnEncrypted(); });

  // The outcome is taken the moment the reply finishes, not when this
  // loop gets control back: a command issued inside the wait runs (and
  // waits for its own answer) before that.
  QEventLoop loop;
  connect(reply, &QNetworkReply::finished, this, [this, reply, &exchange, &loop] {
    OnRequestDone(*reply, exchange);
    loop.quit();
  });
  if (!reply->isFinished()) loop.exec();
  // The loop also ends when the program quits.
  if (inFlight_ && current_ == &exchange) {
    // Set before abort, which emits finished at once: OnRequestDone then reads it and fills the
    // Exchange before Post returns.
    exchange.TimedOut = true;
    reply->abort();
  }
  reply->disconnect(this);
  reply->deleteLater();
  return exchange.Succeeded;
}

void AdminClient::OnEncrypted() {
  if (reply_ == nullptr || current_ == nullptr || loginData_ == nullptr) return;
  const QSslCertificate certificate = reply_->sslConfiguration().peerCertificate();
  const std::string& host = loginData_->Host;
  const std::string& port = loginData_->HttpsPort;
  if (certificate.isNull()) {
    // The reason has to be in place before abort, because OnRequestDone runs inside it and would
    // otherwise report the server as unreachable.
    current_->CertificateRefusal = "The remote admin server at " + serverURL_ + " presented no certificate!";
    reply_->abort();
    return;
  }
  const std::string fingerprint = CertificateFingerprint(certificate);
  const std::string pinned = LoadPinnedFingerprint(host, port);
  if (pinned == fingerprint) return;
  if (pinned.empty() || TakeExpectedCertificateChange(host, port)) {
    AskTrust(pinned.empty() ? " presented a certificate that this program has not seen before."
                            : " now presents another certificate, as this program had it set.",
             fingerprint);
    return;
  }
  current_->CertificateRefusal = "The certificate of the remote admin server at " + serverURL_ +
                                 " has changed since it was trusted! The connection was refused.\r\n\r\nSHA-256 "
                                 "fingerprint now: " +
                                 fingerprint;
  reply_->abort();
}

void AdminClient::AskTrust(const std::string& what, const std::string& fingerprint) {
  // Copied, since the message box runs an event loop in which the login data may change.
  const std::string host = loginData_->Host;
  const std::string port = loginData_->HttpsPort;
  Exchange* const asking = current_;
  // The user's answer may take longer than the time-out: neither the
  // watchdog nor the main window's tick may end the request meanwhile.
  watchdog_.stop();
  askingTrust_ = true;
  const int answer = AskYesNo(nullptr,
                              "The admin server at " + host + ":" + port + what + "\n\nSHA-256 fingerprint:\n" +
                                  fingerprint + "\n\nDo you trust this certificate and connect?",
                              "Trust certificate?");
  askingTrust_ = false;
  // The request may have ended while the box was open, for instance because the server closed the
  // connection; the user's answer then has nothing left to act on.
  if (reply_ == nullptr || current_ != asking) return;
  // The time-out starts afresh, so the time the user took to answer does not count.
  startTick_.start();
  watchdog_.start(timeoutMs_ + 1);
  if (answer == kIdYes) {
    // Kept only once the request has gone through.
    asking->PendingPin = {host, port, fingerprint};
    return;
  }
  asking->CertificateRefusal = "The certificate of the remote admin server at " + serverURL_ + " was not trusted.";
  reply_->abort();
}

void AdminClient::OnRequestDone(QNetworkReply& reply, Exchange& exchange) {
  // Cleared before ExchangeEnded goes out, since WaitForTurn looks at inFlight_ again when it
  // wakes.
  inFlight_ = false;
  current_ = nullptr;
  reply_ = nullptr;
  watchdog_.stop();
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = reply.error();
  // Codes below 100 are the network layer's: no complete HTTP answer.
  const bool transportFailed = !status.isValid() || (error != QNetworkReply::NoError && error < 100);
  exchange.Succeeded = false;
  // The order matters: an aborted reply carries OperationCanceledError, which is 5 and so counts
  // as a transport failure. The two known reasons for aborting must be tested before that.
  if (exchange.TimedOut) {
    Fail(exchange, "The connection to the remote admin server at " + serverURL_ + " timed out!");
  } else if (!exchange.CertificateRefusal.empty()) {
    Fail(exchange, exchange.CertificateRefusal);
  } else if (transportFailed) {
    Fail(exchange, "The remote admin server at " + serverURL_ +
                       " is unreachable! Make sure you have TCP/IP network access and there is no firewall blocking "
                       "the connection to the server listening IP/port.\r\n\r\nUnless you configured the admin SSL "
                       "server with a valid certificate and private key, SSL port cannot be used for access.");
  } else if (status.toInt() == 200 && error == QNetworkReply::NoError) {
    if (!exchange.PendingPin.Fingerprint.empty())
      SavePinnedFingerprint(exchange.PendingPin.Host, exchange.PendingPin.Port, exchange.PendingPin.Fingerprint);
    const QByteArray body = reply.readAll();
    exchange.ResponseText.assign(body.constData(), static_cast<size_t>(body.size()));
    exchange.Succeeded = true;
    if (hourglass_) {
      QApplication::restoreOverrideCursor();
      hourglass_ = false;
    }
  } else {
    // A redirect ends here, for example a 302 without a network error, and so does a 404, whose
    // error code is 203.
    Fail(exchange, "The remote admin server at " + serverURL_ + " returned invalid response!");
  }
  emit ExchangeEnded();
}

void AdminClient::Fail(Exchange& exchange, std::string text) {
  exchange.Succeeded = false;
  errorText_ = text;
  exchange.ErrorText = std::move(text);
}

// True only when this call ended the request; the abort has then already run OnRequestDone, which
// cleared reply_ and current_.
bool AdminClient::AbortIfOverdue() {
  if (!inFlight_ || reply_ == nullptr || current_ == nullptr || askingTrust_ || startTick_.elapsed() <= timeoutMs_)
    return false;
  current_->TimedOut = true;
  reply_->abort();
  return true;
}

ZtData AdminClient::MakeErrorResponse(std::string_view text) { return MakeErrorAnswer(text); }

}  // namespace ky
