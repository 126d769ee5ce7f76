// The engine's administration server: a plain HTTP and an HTTPS listener on
// the service thread's loop that take administration requests as POST
// bodies, check the password, run one command of the catalogue, save what
// it changed and answer with an XML document.
//
// HTTP: POST only (GET and HEAD 403, other methods 501), a body of at most
// 4 MiB (more: 413), 10 s for the first request head and 30 s for the rest
// of a request, at most 8 connections of one peer (of one account, on a
// loopback address: AdminPeer::connectionKey) and 64 in all, the
// request-head framing rules of HttpFraming. A full table makes room for a
// new connection by closing the oldest one that has not yet completed a
// request (for a peer without a connection: failing that, the oldest idle
// one, else the oldest; for a peer with some, only one of a peer holding
// more), so silent connections cannot lock the administrator out.
//
// Login: the password is kept only as a salted hash; a password that passed
// is remembered as a keyed digest for ten minutes (VerifiedPasswordMemo), so
// the hash runs once per login rather than per request. While it is empty
// only loopback peers whose socket belongs to root or to the engine's own
// account are served (any local account can connect over loopback; the
// kernel's socket tables tell who did), and never a connection an engine
// opened, this one or another (its relays speak for their clients). A
// failed login is logged with the peer's address (never with the
// password); a peer with 5 failures in 5 minutes has its requests held
// back by a timer (1 s, doubling up to 30 s) while other peers are served
// as usual. A loopback peer is its account there, not its address
// (AdminPeer::key): another account's failures never hold back
// root's login.
//
// Settings: section [AdminServer] of Ky.ini, written at every restart of the
// listeners, at once after a password or TLS change, and when the engine
// stops. Without a configured certificate a self-signed one is made in the
// data folder when the server first starts, so HTTPS works from the start.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/ZtTypes.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminLogin.h"
#include "engine/service/ServiceUnit.h"
#include "platform/Handle.h"
#include "platform/IniFile.h"
#include "platform/ListenSocket.h"
#include "platform/SslContext.h"

namespace ky {

class AdminConnection;

inline constexpr std::string_view kAdminServerSection = "AdminServer";
inline constexpr std::string_view kDefaultAdminAddress = "0.0.0.0";
inline constexpr std::string_view kDefaultAdminPort = "30033";
inline constexpr std::string_view kDefaultAdminSecurePort = "30034";
// File names of the certificate made at first start, in the data folder.
inline constexpr std::string_view kAdminCertificateFile = "KyAdmin.crt";
inline constexpr std::string_view kAdminPrivateKeyFile = "KyAdmin.key";

inline constexpr std::string_view kWrongPasswordError = "Authentication Error: wrong password!";
inline constexpr std::string_view kUndefinedCommandError = "Undefined Command: ";
inline constexpr std::string_view kBranchFailureWarning = "Authentication Error!";

class AdminServer : public AdminServerInterface {
 public:
  static constexpr uint64_t kMaxBodyBytes = 4194304;
  static constexpr uint64_t kReadDeadlineMs = 30000;
  static constexpr uint64_t kFirstHeadDeadlineMs = 10000;
  static constexpr size_t kMaxConnectionsPerPeer = 8;
  static constexpr size_t kMaxConnections = 64;

  // The settings of the HTTPS listener's TLS context.
  struct EncryptionSettings {
    std::string CertFile;
    std::string PrivateKey;
    std::string PassPhrase;  // plain in memory, byte-complemented in Ky.ini
    std::string CAFile;      // kept in memory only
    std::string CAPath;      // kept in memory only
    std::string AcceptedHosts = "localhost";
  };

  // On the service thread (its loop must run). Loads [AdminServer] and
  // starts both listeners; the service then asks StartHttp whether it runs.
  // When the HTTP listener cannot start, nothing is written anywhere.
  explicit AdminServer(serverContainer* container);
  // Stops both listeners and saves [AdminServer] (only when the HTTP
  // listener ever listened).
  ~AdminServer() override;
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // True when the HTTP listener listens (starting it when it does not);
  // a failure is reported on stderr.
  bool StartHttp() override;
  bool StartHttps();
  // Moves both listeners to the pending address and ports (falling back to
  // the old ones for a listener that cannot start on them), clears every
  // pending value and saves [AdminServer].
  void Restart();

  void LoadSettings();
  // False when [AdminServer] could not be written (logged).
  bool SaveSettings();
  // The stored form of a password into [AdminServer] of Ky.ini (what
  // SaveSettings writes for it; also KyEngine --set-admin-password).
  static void WritePasswordHash(TMemIniFile& ini, const std::string& hash);

  // One request body from `peer` to its answer body.
  std::string ProcessRequest(std::string_view body, const AdminPeer& peer);
  static ZtData MakeErrorResponse(std::string_view text);
  static ZtData MakeWarningResponse(std::string_view text);
  // The password alone (case counts); the user name is not used.
  bool CheckPassword(std::string_view userName, std::string_view password) const;
  // The password and the peer: with no password set, only loopback peers
  // of root or of the engine's own account, and never a connection an
  // engine opened. Empty when admitted, else the reason for the log, which
  // says which of these failed.
  std::string_view LoginRefusal(std::string_view password, const AdminPeer& peer) const;

  // Adds catalogue entries; a word registered again takes the new branch
  // and what it says of the own files.
  void AddCommands(std::span<const AdminCommand> commands);

  serverContainer* Container() const { return container_; }

  // Where the listeners are (the configured texts) and whether they listen.
  const std::string& HttpAddress() const { return httpAddress_; }
  const std::string& HttpPort() const { return httpPort_; }
  const std::string& HttpsAddress() const { return httpsAddress_; }
  const std::string& HttpsPort() const { return httpsPort_; }
  bool HttpListening() const { return http_.State() == wsListening; }
  bool HttpsListening() const { return https_.State() == wsListening; }

  // Stores a new address and ports, then has both listeners move there once
  // the current answer has been sent. False, with nothing pending and the
  // stored values as they were, when they could not be saved.
  bool ChangeListenerSettings(std::string_view address, std::string_view port, std::string_view securePort);
  // Values the listeners move to after the current answer has been sent.
  void SetPendingAddress(std::string_view address) { pendingAddress_ = address; }
  void SetPendingPort(std::string_view port) { pendingPort_ = port; }
  void SetPendingSecurePort(std::string_view port) { pendingSecurePort_ = port; }
  bool RestartPending() const {
    return !pendingAddress_.empty() || !pendingPort_.empty() || !pendingSecurePort_.empty();
  }
  // Called when an answer has been sent: when a value is pending, posts the
  // restart to this server's own handle, so that it runs on this loop once
  // the connection's event has ended (never inside it, never from another
  // object).
  void AnswerSent();

  // Takes effect for the next request; saved at once. False (and the old
  // password kept) when it cannot be saved.
  bool SetPassword(std::string_view password);
  bool PasswordEmpty() const { return passwordHash_.empty(); }

  const EncryptionSettings& GetEncryptionSettings() const { return encryption_; }
  // Takes effect at the next start of the HTTPS listener; saved at once.
  // False (and the old settings kept) when they cannot be saved.
  bool SetEncryptionSettings(const EncryptionSettings& settings);

  // The engine's address status text, written by the external-address
  // getter, read by INITIALIZE.
  void SetIPStatusString(std::string_view text) override { ipStatusString_ = text; }

  // Publishes the engine's own files as the settings name them now
  // (AdminOwnFiles.cpp); ProcessRequest does after every command whose row
  // says it can change them (OwnFiles::kChanged).
  void PublishOwnFiles() override;
  const std::string& IPStatusString() const { return ipStatusString_; }

  // For the connections.
  LoginThrottle& Throttle() { return throttle_; }
  void ConnectionClosed(uint64_t id);
  AdminConnection* FindConnection(uint64_t id) const;
  size_t ConnectionCount() const { return connections_.size(); }

 private:
  bool StartListener(bool secure, bool report);
  void StopListeners();
  void BuildTlsContext();
  void EnsureCertificate();
  void Accept(int fd, bool secure);
  // Closes one connection so that a new one from a peer with `fromPeer`
  // connections fits; false when none may go.
  bool MakeRoom(size_t fromPeer);
  void LogLoginFailure(std::string_view peer, std::string_view reason) const;

  serverContainer* container_;
  ListenSocket http_;
  ListenSocket https_;
  SslContext tls_;
  Handle handle_;  // takes the posted restart (msgRestartAdminServer)
  std::string httpAddress_ = std::string(kDefaultAdminAddress);
  std::string httpPort_ = std::string(kDefaultAdminPort);
  std::string httpsAddress_ = std::string(kDefaultAdminAddress);
  std::string httpsPort_ = std::string(kDefaultAdminSecurePort);
  std::string pendingAddress_;
  std::string pendingPort_;
  std::string pendingSecurePort_;
  std::string passwordHash_;
  mutable VerifiedPasswordMemo verified_;  // the last password that passed
  bool passwordMigrated_ = false;  // a scrambled password was read: write the hash
  EncryptionSettings encryption_;
  bool everListened_ = false;
  std::string ipStatusString_;

  std::vector<AdminCommand> commands_;
  LoginThrottle throttle_;
  std::unordered_map<uint64_t, std::unique_ptr<AdminConnection>> connections_;
  uint64_t nextConnectionId_ = 1;
};

// Relative file names of the settings are taken in the data folder.
std::string ResolveDataPath(std::string_view path);

}  // namespace ky
