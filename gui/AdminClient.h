// The administration program's only way to talk to the engine: one request
// in flight at a time, posted as XML over HTTP or HTTPS and waited for in a
// nested event loop, so windows keep painting and timers keep running while
// it waits. A command issued meanwhile (a click during the timer's status
// refresh) waits in a loop of its own until the answer in flight is in,
// then goes; it is never dropped. Every failure comes back as an ERROR
// answer; the first error of a series is shown to the user.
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

  // A command is under way: on the wire, waiting to go, or with its answer
  // not yet handed back (a command issued inside its wait runs meanwhile).
  bool IsBusy() const { return activeCommands_ > 0; }
  // Always fills `answer`; false on failure (an ERROR answer). Called while
  // another command waits for its answer, it waits for that answer first.
  bool SendCommand(const ZtData& request, ZtData& answer);
  // A question whose failure is an answer too: true with the engine's
  // answer of the request's type; nothing is shown, the error series and
  // the cursor are left as they are.
  bool AskQuietly(const ZtData& request, ZtData& answer);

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

 signals:
  // The request on the wire has its outcome: a waiting command may go.
  void ExchangeEnded();

 private:
  struct Pin {
    std::string Host, Port, Fingerprint;
  };
  // One request and what came of it. It lives in the frame of the command
  // that sent it, so that a command nested in that command's wait keeps
  // its own.
  struct Exchange {
    bool TimedOut = false;
    bool Succeeded = false;
    std::string CertificateRefusal;  // why the engine's certificate was refused
    Pin PendingPin;                  // trusted by the user, saved when the request succeeds
    std::string ResponseText;
    std::string ErrorText;  // why it failed
  };

  // Counts a command as under way for its lifetime.
  class ActiveCommand {
   public:
    explicit ActiveCommand(AdminClient& client) : client_(client) { ++client_.activeCommands_; }
    ~ActiveCommand() { --client_.activeCommands_; }
    ActiveCommand(const ActiveCommand&) = delete;
    ActiveCommand& operator=(const ActiveCommand&) = delete;

   private:
    AdminClient& client_;
  };

  ZtData Execute(const ZtData& request);
  // Waits while another request is on the wire; false when the program
  // quit meanwhile.
  bool WaitForTurn();
  bool Post(const std::string& body, Exchange& exchange);
  void Fail(Exchange& exchange, std::string text);
  void OnRequestDone(QNetworkReply& reply, Exchange& exchange);
  static ZtData MakeErrorResponse(std::string_view text);
  // The certificate check of an HTTPS connection, before the request is sent.
  void OnEncrypted();
  // The trust question; Yes keeps the fingerprint once the request succeeds,
  // No aborts the request.
  void AskTrust(const std::string& what, const std::string& fingerprint);
  void BuildServerURL();

  std::string errorText_;  // why the last failed request failed
  std::string serverURL_;
  int activeCommands_ = 0;  // SendCommand calls under way

  // Transport: the one request on the wire.
  QNetworkAccessManager* http_ = nullptr;
  QPointer<QNetworkReply> reply_;
  Exchange* current_ = nullptr;
  bool inFlight_ = false;
  QElapsedTimer startTick_;
  QTimer watchdog_;
  bool askingTrust_ = false;  // the trust question is on screen

  TLoginData* loginData_ = nullptr;
  std::string engineVersion_;
  bool errorShown_ = false;
  bool hourglass_ = false;
  int timeoutMs_ = kDefaultTimeoutMs;
};

// The one client of the run, created and destroyed by the login window.
extern AdminClient* TheAdminClient;

// What the engine answered to a save: it took it, unless its `result` is
// "false" or its branch failed (WARNING_TYPE: nothing changed).
bool EngineTookSave(const ZtData& answer);
// True when the engine took the save; otherwise says, in a box, that `what`
// was not saved, with the engine's reason when it gave one, and is false.
bool ConfirmSaved(const ZtData& answer, std::string_view what);

// A command waits for its answer, or a nested event loop (a command's wait,
// a modal dialog) runs: code below on the stack may still use a window or
// page, which is therefore deleted only once this is false.
bool InsideNestedWait();

}  // namespace ky
