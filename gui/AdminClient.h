// The administration program's only way to talk to the engine: one request
// in flight at a time, posted as XML over HTTP or HTTPS and waited for in a
// nested event loop, so windows keep painting and timers keep running while
// it waits. Every failure comes back as an ERROR answer; the first error of
// a series is shown to the user.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <string>
#include <string_view>

#include "common/ZtTypes.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace ky {

// The connection record of the run, owned by the login window.
struct TLoginData {
  std::string Host;
  std::string HttpPort;
  std::string HttpsPort;
  bool UseSSL = false;
  std::string UserName;  // never filled: the protocol sends it empty
  std::string Password;
};

class AdminClient : public QObject {
  Q_OBJECT

 public:
  // A request older than this is aborted with the "timed out!" error.
  static constexpr int kDefaultTimeoutMs = 15000;

  AdminClient();
  ~AdminClient() override;
  AdminClient(const AdminClient&) = delete;
  AdminClient& operator=(const AdminClient&) = delete;

  void SetLoginData(TLoginData* loginData);
  TLoginData* LoginData() const { return loginData_; }
  // Copies `value` into the record in use; a host of exactly "0.0.0.0"
  // keeps the host in use.
  void ChangeServer(const TLoginData& value);

  bool IsBusy() const { return busy_ || inFlight_; }
  // Always fills `answer`; false on failure (an ERROR answer) and, with an
  // empty answer and nothing sent, while another command is under way.
  bool SendCommand(const ZtData& request, ZtData& answer);

  const std::string& ServerURL() const { return serverURL_; }
  const std::string& ErrorText() const { return errorText_; }
  const std::string& EngineVersion() const { return engineVersion_; }
  void SetEngineVersion(const std::string& version) { engineVersion_ = version; }
  bool ErrorShown() const { return errorShown_; }

  int TimeoutMs() const { return timeoutMs_; }
  void SetTimeoutMs(int milliseconds) { timeoutMs_ = milliseconds; }
  // The main window's tick (and the client's own watchdog): aborts the
  // request in flight when it is older than the time-out. True when it did.
  bool AbortIfOverdue();

 private:
  ZtData Execute(const ZtData& request);
  bool Post(const std::string& body);
  void OnRequestDone();
  ZtData ParseResponse();
  static ZtData MakeErrorResponse(std::string_view text);
  // The certificate check of an HTTPS connection, before the request is sent.
  void OnEncrypted();
  // The trust question; Yes keeps the fingerprint once the request succeeds,
  // No aborts the request.
  void AskTrust(const std::string& what, const std::string& fingerprint);
  void BuildServerURL();

  bool succeeded_ = false;
  std::string errorText_;
  std::string serverURL_;
  std::string responseText_;
  bool busy_ = false;

  // Transport.
  QNetworkAccessManager* http_ = nullptr;
  QPointer<QNetworkReply> reply_;
  bool timedOut_ = false;
  bool inFlight_ = false;
  QElapsedTimer startTick_;
  QTimer watchdog_;
  std::string certificateRefusal_;  // why the engine's certificate was refused
  bool askingTrust_ = false;        // the trust question is on screen
  struct Pin {
    std::string Host, Port, Fingerprint;
  };
  Pin pendingPin_;  // trusted by the user, saved when the request succeeds

  TLoginData* loginData_ = nullptr;
  std::string engineVersion_;
  bool errorShown_ = false;
  bool hourglass_ = false;
  int timeoutMs_ = kDefaultTimeoutMs;
};

// The one client of the run, created and destroyed by the login window.
extern AdminClient* TheAdminClient;

}  // namespace ky
