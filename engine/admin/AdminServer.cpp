#include "engine/admin/AdminServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "common/AdminXml.h"
#include "common/FileRoutines.h"
#include "common/KyConstants.h"
#include "common/RecordTexts.h"
#include "common/SelfSignedCertificate.h"
#include "common/SystemInfo.h"
#include "engine/admin/AdminConnection.h"
#include "engine/settings/IniFileCache.h"
#include "engine/service/ServerContainer.h"
#include "platform/ProgramFolder.h"
#include "platform/SocketOwner.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// Days of validity of the certificate made at first start.
constexpr int kFirstCertificateDays = 3650;

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void LogLine(std::string_view text) {
  std::fprintf(stderr, "KyEngine: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace

std::string ResolveDataPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  return JoinFilePath(GetProgramFolder(), path);
}

AdminServer::AdminServer(serverContainer* container) : container_(container) {
  handle_.OnMessage = [this](Message& message) {
    if (message.message == msgRestartAdminServer) Restart();
  };
  http_.OnSessionAvailable = [this](ListenSocket&, int fd) { Accept(fd, false); };
  https_.OnSessionAvailable = [this](ListenSocket&, int fd) { Accept(fd, true); };
  // No relay of the engine (a site's back end, a content proxy's target)
  // connects to these.
  http_.SetAdministration(true);
  https_.SetAdministration(true);
  AddCommands(GeneralAdminCommands());
  AddCommands(AdminSettingsCommands());
  AddCommands(CacheAdminCommands());
  AddCommands(DynamicDnsAdminCommands());
  AddCommands(SiteAdminCommands());
  AddCommands(ContentProxyAdminCommands());
  LoadSettings();
  // The service reports an HTTP listener that cannot start (and then stops
  // without writing anything); HTTPS and the first-start work follow only
  // once HTTP listens.
  if (!StartListener(false, false)) return;
  EnsureCertificate();
  StartHttps();
  if (passwordMigrated_) SaveSettings();
}

AdminServer::~AdminServer() {
  StopListeners();
  connections_.clear();
  if (everListened_) SaveSettings();
}

void AdminServer::AddCommands(std::span<const AdminCommand> commands) {
  for (const AdminCommand& command : commands) {
    auto held = std::find_if(commands_.begin(), commands_.end(),
                             [&](const AdminCommand& c) { return SameText(c.word, command.word); });
    if (held == commands_.end()) {
      commands_.push_back(command);
    } else {
      held->run = command.run;
      held->files = command.files;
    }
  }
}

// ---- settings -------------------------------------------------------------

void AdminServer::LoadSettings() {
  try {
    IniFileHandle ini("Default", "Default");
    if (ini.get() == nullptr) return;
    httpAddress_ = ini->ReadString(kAdminServerSection, "IP", kDefaultAdminAddress);
    httpsAddress_ = httpAddress_;
    httpPort_ = ini->ReadString(kAdminServerSection, "Port", kDefaultAdminPort);
    httpsPort_ = ini->ReadString(kAdminServerSection, "SecurePort", kDefaultAdminSecurePort);
    if (ini->ValueExists(kAdminServerSection, "PasswordHash")) {
      passwordHash_ = ini->ReadString(kAdminServerSection, "PasswordHash", "");
      passwordMigrated_ = ini->ValueExists(kAdminServerSection, "Password");
    } else if (ini->ValueExists(kAdminServerSection, "Password")) {
      // "Password" holds the password byte-complemented: it becomes a hash.
      passwordHash_ = HashAdminPassword(ScrambleText(ini->ReadString(kAdminServerSection, "Password", "")));
      passwordMigrated_ = true;
    } else {
      passwordHash_.clear();
    }
    encryption_.CertFile = ini->ReadString(kAdminServerSection, "CertFile", "");
    encryption_.PrivateKey = ini->ReadString(kAdminServerSection, "PrivateKey", "");
    encryption_.PassPhrase = ScrambleText(ini->ReadString(kAdminServerSection, "PassPhrase", ""));
    encryption_.AcceptedHosts = ini->ReadString(kAdminServerSection, "AcceptedHosts", "localhost");
  } catch (const std::exception& e) {
    LogLine(std::string("cannot read the administration server's settings: ") + e.what());
  }
}

bool AdminServer::SaveSettings() {
  try {
    IniFileHandle ini("Default", "Default");
    if (ini.get() == nullptr) return false;
    ini->WriteString(kAdminServerSection, "IP", httpAddress_);
    ini->WriteString(kAdminServerSection, "Port", httpPort_);
    ini->WriteString(kAdminServerSection, "SecurePort", httpsPort_);
    WritePasswordHash(*ini, passwordHash_);
    ini->WriteString(kAdminServerSection, "CertFile", encryption_.CertFile);
    ini->WriteString(kAdminServerSection, "PrivateKey", encryption_.PrivateKey);
    ini->WriteString(kAdminServerSection, "PassPhrase", ScrambleText(encryption_.PassPhrase));
    ini->WriteString(kAdminServerSection, "AcceptedHosts", encryption_.AcceptedHosts);
    if (!SaveIniFile(*ini)) return false;
    passwordMigrated_ = false;
    return true;
  } catch (const std::exception& e) {
    LogLine(std::string("cannot write the administration server's settings: ") + e.what());
    return false;
  }
}

void AdminServer::WritePasswordHash(TMemIniFile& ini, const std::string& hash) {
  ini.WriteString(kAdminServerSection, "PasswordHash", hash);
  // The reversible form must not outlive the new value.
  ini.DeleteKey(kAdminServerSection, "Password");
}

bool AdminServer::ChangeListenerSettings(std::string_view address, std::string_view port,
                                         std::string_view securePort) {
  // Saved as they will be; the listeners keep running where they are until
  // the answer has gone.
  std::string address0 = std::exchange(httpAddress_, std::string(address));
  std::string port0 = std::exchange(httpPort_, std::string(port));
  std::string securePort0 = std::exchange(httpsPort_, std::string(securePort));
  const bool saved = SaveSettings();
  httpAddress_ = std::move(address0);
  httpPort_ = std::move(port0);
  httpsPort_ = std::move(securePort0);
  if (!saved) return false;
  SetPendingAddress(address);
  SetPendingPort(port);
  SetPendingSecurePort(securePort);
  return true;
}

bool AdminServer::SetPassword(std::string_view password) {
  std::string previous = std::exchange(passwordHash_, HashAdminPassword(password));
  // The old password is refused from the next request on.
  verified_.Forget();
  if (SaveSettings()) return true;
  passwordHash_ = std::move(previous);
  return false;
}

bool AdminServer::SetEncryptionSettings(const EncryptionSettings& settings) {
  EncryptionSettings previous = std::exchange(encryption_, settings);
  if (SaveSettings()) return true;
  encryption_ = std::move(previous);
  return false;
}

void AdminServer::EnsureCertificate() {
  if (!encryption_.CertFile.empty()) {
    if (FileExists(ResolveDataPath(encryption_.CertFile)) && FileExists(ResolveDataPath(encryption_.PrivateKey)))
      return;
    // A pair deleted or moved away would leave HTTPS administration off for
    // good; start again as at first start.
    LogLine("the administration certificate " + encryption_.CertFile + " or its key is missing; using " +
            std::string(kAdminCertificateFile) + " instead");
  }
  const std::string certFile = ResolveDataPath(kAdminCertificateFile);
  const std::string keyFile = ResolveDataPath(kAdminPrivateKeyFile);
  if (!FileExists(certFile) || !FileExists(keyFile)) {
    std::string error;
    if (!CreateSelfSignedCertificate(keyFile, certFile, kMinimumCertificateKeyBits, "", "", "",
                                     std::string(kProductName), "Administration", "localhost", "", error,
                                     kFirstCertificateDays)) {
      LogLine("cannot make a certificate for the HTTPS administration listener: " + error);
      return;
    }
  }
  encryption_.CertFile = std::string(kAdminCertificateFile);
  encryption_.PrivateKey = std::string(kAdminPrivateKeyFile);
  encryption_.PassPhrase.clear();
  SaveSettings();
}

// ---- listeners ------------------------------------------------------------

bool AdminServer::StartHttp() { return StartListener(false, true); }

bool AdminServer::StartHttps() {
  BuildTlsContext();
  return StartListener(true, true);
}

void AdminServer::BuildTlsContext() {
  tls_.DeInitContext();
  tls_.SslCertFile = ResolveDataPath(encryption_.CertFile);
  tls_.SslPrivKeyFile = ResolveDataPath(encryption_.PrivateKey);
  tls_.SslPassPhrase = encryption_.PassPhrase;
  tls_.SslVerifyPeer = false;
  tls_.SslVerifyDepth = 9;
  tls_.SslVerifyPeerModes = SslVerifyMode_PEER;
  tls_.SslSessionCacheModes = sslSESS_CACHE_SERVER;
  tls_.SslSessionTimeout = 300;
  tls_.SslSessionCacheSize = 20480;
  tls_.SslDefaultSessionIDContext = "ADMIN_SERVER";
  tls_.SslVersionMethod = sslV23_SERVER;
  // A failure leaves the listener without TLS: it still listens, and each
  // connection ends at once as a failed handshake would.
  if (!tls_.InitContext(sslContextServer)) {
    LogLine("the HTTPS administration listener has no usable certificate: " + tls_.ErrorText());
  }
}

bool AdminServer::StartListener(bool secure, bool report) {
  ListenSocket& listener = secure ? https_ : http_;
  std::string& address = secure ? httpsAddress_ : httpAddress_;
  std::string& port = secure ? httpsPort_ : httpPort_;
  std::string& pendingPort = secure ? pendingSecurePort_ : pendingPort_;
  if (listener.State() == wsListening) return true;

  const std::string oldAddress = address;
  const std::string oldPort = port;
  bool changed = false;
  if (secure ? (!pendingAddress_.empty() || !pendingPort.empty())
             : (!pendingAddress_.empty() && !pendingPort.empty())) {
    if (!pendingAddress_.empty()) address = pendingAddress_;
    if (!pendingPort.empty()) port = pendingPort;
    changed = true;
  }
  auto listen = [&] {
    listener.SetAddr(address);
    listener.SetPort(port);
    return listener.Listen();
  };
  bool ok = listen();
  if (!ok && changed && (address != oldAddress || port != oldPort)) {
    LogLine(std::string("cannot move the administration ") + (secure ? "HTTPS" : "HTTP") + " listener to " +
            address + " port " + port + " (" + SocketErrorDesc(listener.LastError()) + "); it stays on " +
            oldAddress + " port " + oldPort);
    address = oldAddress;
    port = oldPort;
    ok = listen();
  }
  pendingPort.clear();
  if (ok) {
    if (!secure) everListened_ = true;
    return true;
  }
  if (report) {
    ShowErrorBox(std::string(secure ? "Unable to start Remote Admin HTTPS Server on port "
                                    : "Unable to start Remote Admin HTTP Server on port ") +
                 port + ". (" + SocketErrorDesc(listener.LastError()) + ")");
  }
  return false;
}

void AdminServer::StopListeners() {
  http_.Close();
  https_.Close();
}

void AdminServer::Restart() {
  StopListeners();
  tls_.DeInitContext();
  StartHttp();
  StartHttps();
  pendingAddress_.clear();
  pendingPort_.clear();
  pendingSecurePort_.clear();
  // What runs now: the new values, already stored, or the old ones where a
  // listener could not move.
  if (!SaveSettings()) LogLine("the administration listeners' address and ports could not be stored");
}

void AdminServer::AnswerSent() {
  if (!RestartPending()) return;
  handle_.PostMessage(msgRestartAdminServer);
}

// ---- connections ----------------------------------------------------------

void AdminServer::Accept(int fd, bool secure) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  std::string text;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    std::string port;
    FormatSocketAddress(address, text, port);
  }
  const std::string peer = NormalizePeerAddress(text);
  if (peer.empty()) {
    ::close(fd);
    return;
  }
  // Asked at once: only a socket its process still holds names its owner.
  AdminPeer who(peer, IsLoopbackPeer(peer) ? FindLocalPeer(fd) : std::nullopt);
  size_t fromPeer = 0;
  for (const auto& entry : connections_) fromPeer += entry.second->PeerKey() == who.connectionKey ? 1 : 0;
  if (fromPeer >= kMaxConnectionsPerPeer || (secure && !tls_.IsInitialized()) ||
      (connections_.size() >= kMaxConnections && !MakeRoom(fromPeer))) {
    ::close(fd);
    return;
  }
  uint64_t id = nextConnectionId_++;
  auto connection = std::make_unique<AdminConnection>(*this, id, std::move(who), secure ? &tls_ : nullptr);
  AdminConnection* raw = connection.get();
  connections_.emplace(id, std::move(connection));
  raw->Start(fd);
}

bool AdminServer::MakeRoom(size_t fromPeer) {
  // Ids grow with every connection: the smallest is the oldest.
  auto oldest = [&](auto&& eligible) {
    auto found = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (eligible(*it->second) && (found == connections_.end() || it->first < found->first)) found = it;
    }
    return found;
  };
  // A peer that already holds connections takes room only from a peer that
  // holds at least as many as it will: else a reconnecting flood would close
  // the login of an administrator that was just let in.
  std::map<std::string_view, size_t> held;
  for (const auto& entry : connections_) ++held[entry.second->PeerKey()];
  auto victim = oldest([&](const AdminConnection& c) {
    return !c.CompletedARequest() && (fromPeer == 0 || held[c.PeerKey()] > fromPeer);
  });
  if (victim == connections_.end() && fromPeer == 0) {
    victim = oldest([](const AdminConnection& c) { return c.Idle(); });
    if (victim == connections_.end()) victim = oldest([](const AdminConnection&) { return true; });
  }
  if (victim == connections_.end()) return false;
  // Destroying the connection closes its socket; no event of it follows.
  connections_.erase(victim);
  return true;
}

void AdminServer::ConnectionClosed(uint64_t id) { connections_.erase(id); }

AdminConnection* AdminServer::FindConnection(uint64_t id) const {
  auto found = connections_.find(id);
  return found == connections_.end() ? nullptr : found->second.get();
}

// ---- requests -------------------------------------------------------------

ZtData AdminServer::MakeErrorResponse(std::string_view text) { return MakeErrorAnswer(text); }

ZtData AdminServer::MakeWarningResponse(std::string_view text) {
  ZtData answer(zt::WARNING_TYPE, false);
  answer.SetValue(zt::warningMessage, text);
  return answer;
}

bool AdminServer::CheckPassword(std::string_view, std::string_view password) const {
  const uint64_t now = MonotonicMs();
  if (verified_.Matches(passwordHash_, password, now)) return true;
  if (!VerifyAdminPassword(passwordHash_, password)) return false;
  verified_.Remember(passwordHash_, password, now);
  return true;
}

std::string_view AdminServer::LoginRefusal(std::string_view password, const AdminPeer& peer) const {
  if (passwordHash_.empty()) {
    if (!IsLoopbackPeer(peer.address)) {
      return "no administration password is set, and only local (loopback) clients are served without one";
    }
    if (!peer.local) {
      return "no administration password is set, and the account that opened the connection could not be told "
             "(only root and the engine's own account are served without one)";
    }
    // A connection an engine opened, this one or another, carries whatever
    // a client of a relay sent, so the account it runs as proves nothing
    // about who speaks. This engine knows its own sockets; every engine
    // marks the connections it opens to this machine (SocketOwner.h).
    if (peer.local->thisProcess || peer.local->engineOpened) {
      return "no administration password is set, and a connection an engine opened is never served without one";
    }
    if (peer.local->owner != 0 && peer.local->owner != ::geteuid()) {
      return "no administration password is set, and only root and the engine's own account are served without "
             "one";
    }
  }
  if (!CheckPassword({}, password)) return "wrong password";
  return {};
}

void AdminServer::LogLoginFailure(std::string_view peer, std::string_view reason) const {
  LogLine("administration login from " + std::string(peer) + " refused: " + std::string(reason));
}

std::string AdminServer::ProcessRequest(std::string_view body, const AdminPeer& peer) {
  AdminRequest request;
  std::string error;
  if (!ReadAdminRequest(body, request, error)) return WriteAdminAnswer(MakeErrorResponse(error));

  if (std::string_view refusal = LoginRefusal(request.Password, peer); !refusal.empty()) {
    LogLoginFailure(peer.address, refusal);
    throttle_.AddFailure(peer.key, MonotonicMs());
    return WriteAdminAnswer(MakeErrorResponse(kWrongPasswordError));
  }
  throttle_.Clear(peer.key);

  const std::string word = request.Message.TypeName();
  ZtData answer(word, false);
  AdminCommandBranch branch = nullptr;
  OwnFiles files = OwnFiles::kKept;
  for (const AdminCommand& command : commands_) {
    if (!word.empty() && SameText(command.word, word)) {
      branch = command.run;
      files = command.files;
      break;
    }
  }
  if (branch == nullptr) return WriteAdminAnswer(MakeErrorResponse(std::string(kUndefinedCommandError) + word));

  // Every save the command makes, its own and the one after it, must reach
  // the disk; the objects undo what they could not store, and the answer
  // says the command failed.
  IniSaveWatch saves;
  try {
    branch(*this, request.Message, answer);
  } catch (const AdminValueRefused& refusal) {
    // Nothing changed, so nothing is saved.
    ZtData refused(word, false);
    if (!refused.HasField(zt::result)) return WriteAdminAnswer(MakeWarningResponse(kBranchFailureWarning));
    refused.SetValue(zt::result, zt::kFalse);
    if (!refusal.ErrorMessage().empty() && refused.HasField(zt::errorMessage)) {
      refused.SetValue(zt::errorMessage, refusal.ErrorMessage());
    }
    return WriteAdminAnswer(refused);
  } catch (const std::exception&) {
    return WriteAdminAnswer(MakeWarningResponse(kBranchFailureWarning));
  } catch (...) {
    return WriteAdminAnswer(MakeWarningResponse(kBranchFailureWarning));
  }

  bool saved = saves.AllSaved();
  if (answer.HasField(zt::result) && container_ != nullptr) {
    try {
      saved = container_->SaveAfterChange(request.Message.GetValue(zt::serverName), word) && saved;
    } catch (const std::exception& e) {
      LogLine(std::string("cannot save after ") + word + ": " + e.what());
      saved = false;
    }
  }
  // The command may have named new files (TLS files, logs, a cache folder)
  // or made some (a certificate, a listener's settings file).
  if (files == OwnFiles::kChanged) PublishOwnFiles();
  if (!saved) {
    if (!answer.HasField(zt::result)) return WriteAdminAnswer(MakeWarningResponse(kBranchFailureWarning));
    answer.SetValue(zt::result, zt::kFalse);
  }
  return WriteAdminAnswer(answer);
}

}  // namespace ky
