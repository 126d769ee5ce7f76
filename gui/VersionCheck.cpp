// Whether a newer engine or program is available: the version file is read
// over HTTPS with normal certificate checks, at most 8 KiB of it, and only
// https addresses on the version file's own host are offered for download.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "common/KyConstants.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/MainForm.h"

namespace ky {

namespace {

// The version file's lines: newest version, engine download, program
// download, then the note.
struct VersionFile {
  std::string Version;
  std::string EngineUrl;
  std::string GuiUrl;
  // Takes whatever follows the third line break, further line breaks included.
  std::string Note;
};

// "2\r\nE\r\nG\r\nfirst\r\nsecond" gives version "2", addresses "E" and "G" and the note
// "first\r\nsecond". A file with fewer lines is no error here: the fields it does not reach stay
// empty, and IsOfferable later refuses an empty address.
VersionFile SplitVersionFile(const QByteArray& body) {
  VersionFile file;
  std::string rest(body.constData(), static_cast<size_t>(body.size()));
  std::string* lines[] = {&file.Version, &file.EngineUrl, &file.GuiUrl};
  for (std::string* line : lines) {
    const size_t end = rest.find("\r\n");
    if (end == std::string::npos) {
      *line = rest;
      rest.clear();
      return file;
    }
    *line = rest.substr(0, end);
    rest.erase(0, end + 2);
  }
  file.Note = rest;
  return file;
}

// Only https addresses on the version file's host are offered.
bool IsOfferable(const std::string& address, const QUrl& versionUrl) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  // An address that carries a user name or password is refused even when its host matches.
  return url.isValid() && url.scheme() == "https" && url.host().compare(versionUrl.host(), Qt::CaseInsensitive) == 0 &&
         url.userInfo().isEmpty();
}

}  // namespace

// The ini file may replace the built-in address; StartVersionCheck still demands https of either.
std::string TMorwickGUIMainForm::VersionFileURL() const {
  GuiIniFileAccess access;
  return access.File().ReadString(kMainWindowSection, "VersionFileURL", std::string(kDefaultVersionFileUrl));
}

// Returns at once; the outcome comes later through VersionCheckDone. The client and its network
// manager are created on first use and kept for later checks.
void TMorwickGUIMainForm::StartVersionCheck() {
  if (VersionCheckInFlight()) return;
  if (WebClient == nullptr) WebClient = std::make_unique<TVersionClient>();
  TVersionClient& client = *WebClient;
  if (client.Http == nullptr) client.Http = new QNetworkAccessManager(this);
  client.Url = QUrl(QString::fromStdString(VersionFileURL()), QUrl::StrictMode);
  // VersionCheckDone reads these, so what an earlier check left must go first.
  client.TimedOut = false;
  client.TooLarge = false;
  client.Answer.clear();
  client.StartTick.start();
  if (!client.Url.isValid() || client.Url.scheme() != "https" || !TheDesktop().MayFetch(client.Url)) {
    // Queued so that a refused address, like a real request, reports only after this method has
    // returned.
    QMetaObject::invokeMethod(this, [this] { VersionCheckDone(true); }, Qt::QueuedConnection);
    return;
  }
  QNetworkRequest request(client.Url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromUtf8(kAgentName.data(), kAgentName.size()));
  // A redirect is not followed; its status then fails the test for 200 below.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = client.Http->get(request);
  client.Reply = reply;
  // One byte over the limit tells a file that just fits from one that is too long: with a limit of
  // N, N bytes pass and byte N+1 sets TooLarge.
  reply->setReadBufferSize(kMaxVersionFileSize + 1);
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
    if (WebClient == nullptr || WebClient->Reply != reply) return;
    WebClient->Answer += reply->read(kMaxVersionFileSize + 1 - WebClient->Answer.size());
    if (WebClient->Answer.size() > kMaxVersionFileSize) {
      // Set before abort(), because that makes the reply finish and the handler below reads the
      // flag.
      WebClient->TooLarge = true;
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    // Stands before the test for the current reply, so that a reply no longer wanted is freed too.
    reply->deleteLater();
    if (WebClient == nullptr || WebClient->Reply != reply) return;
    WebClient->Reply = nullptr;
    const bool failed = reply->error() != QNetworkReply::NoError || WebClient->TooLarge ||
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200;
    VersionCheckDone(failed);
  });
}

void TMorwickGUIMainForm::CheckforNewerVersionNowMenuClick() {
  // Set even if a check is already running, which then reports its result to the user as well.
  ManualVersionCheck = true;
  StartVersionCheck();
}

// A timeout takes precedence over the general failure text, and an exception from ParseVersionFile
// is reported like an unreachable host. Failures are shown only for a check started by hand.
void TMorwickGUIMainForm::VersionCheckDone(bool failed) {
  TVersionClient& client = *WebClient;
  client.StartTick.invalidate();
  const std::string host = client.Url.host().toStdString();
  const std::string unreachable =
      host + " unreachable for upgrade check! Check your Internet connection and firewall.";
  std::string text;
  if (client.TimedOut) {
    text = "Connection to " + host + " timed out during upgrade check! Check your Internet connection and firewall.";
  } else if (failed) {
    text = unreachable;
  } else {
    try {
      ParseVersionFile(client.Answer);
      return;
    } catch (const std::exception&) {
      text = unreachable;
    }
  }
  if (ManualVersionCheck) ShowInfoBox(text);
}

// The engine comes first: with "2" in the file and both parts at "1", only the engine is offered,
// and the program's turn comes in a check made once the engine is at "2". Versions are compared as
// text for equality, not for order.
void TMorwickGUIMainForm::ParseVersionFile(const QByteArray& body) {
  const VersionFile file = SplitVersionFile(body);
  const std::string engineVersion = TheAdminClient != nullptr ? TheAdminClient->EngineVersion() : std::string();
  const QUrl& versionUrl = WebClient->Url;
  if (file.Version != engineVersion) {
    if (!IsOfferable(file.EngineUrl, versionUrl)) throw std::runtime_error("no usable engine address");
    if (AskYesNo(nullptr, file.Note, "Engine version " + file.Version + " available, upgrade?") == kIdYes)
      OpenInBrowser(file.EngineUrl);
    return;
  }
  if (ManualVersionCheck) ShowInfoBox("Your computer already has the latest version of KyP engine installed.");
  if (file.Version != kProductVersion) {
    if (!IsOfferable(file.GuiUrl, versionUrl)) throw std::runtime_error("no usable program address");
    if (AskYesNo(nullptr, file.Note, "GUI version " + file.Version + " available, upgrade?") == kIdYes)
      OpenInBrowser(file.GuiUrl);
  } else if (ManualVersionCheck) {
    ShowInfoBox("Your computer already has the latest version of KyP GUI installed.");
  }
}

}  // namespace ky
