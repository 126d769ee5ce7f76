// What the KyGUI tests share: a scripted Desktop that records every box,
// dialog, link and balloon; a fresh settings folder per test; the real
// engine on free loopback ports; and the stub administration server
// (peers/admin_stub.py) for what a real engine will not do.
#pragma once

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "common/AdminXml.h"
#include "common/RecordTexts.h"
#include "gui/GuiHelpers.h"

namespace kytest {

// A wait in the event loop while the test holds a page, tab or window of
// the program. The program deletes such an object wherever its user would
// see it go (a command refused or a connection lost ends the session, which
// takes the main window with its pages): the wait watches the object
// through a QPointer, and when it goes, fails the test naming it, and
// neither the condition nor the test reads it again. The program deletes a
// tab or a control only with its page, and a page goes with its window: a
// page still there after the wait still has its tabs, its controls and its
// window. Used through KY_TRY_VERIFY_ON and KY_WAIT_ON below, which return
// from the test function on failure as QVERIFY does.
class HeldWait {
 public:
  HeldWait(const QObject* object, const char* name, int timeoutMs)
      : object_(object), timeoutMs_(timeoutMs), deadline_(timeoutMs) {
    what_ = QString::fromUtf8(name);
    if (object != nullptr)
      what_ += QString(" (%1 \"%2\")").arg(QString::fromLatin1(object->metaObject()->className()), object->objectName());
  }
  // True while the object is there and the time lasts; runs the event loop
  // a little before each call but the first.
  bool Next() {
    if (!first_) {
      if (deadline_.hasExpired()) return false;
      QTest::qWait(static_cast<int>(std::min<qint64>(10, std::max<qint64>(1, deadline_.remainingTime()))));
    }
    first_ = false;
    return !object_.isNull();
  }
  // `met`, or false with the failure recorded at `file`:`line`: the object
  // gone, or `condition` not met in time.
  bool Verify(bool met, const char* condition, const char* file, int line) const {
    if (met) return true;
    QString message;
    if (object_.isNull())
      message = what_ + " was gone while the test waited" + (condition != nullptr ? QString(" for ") + condition : "");
    else
      message = QString("%1 did not hold within %2 ms").arg(QString::fromUtf8(condition)).arg(timeoutMs_);
    QTest::qFail(qPrintable(message), file, line);
    return false;
  }
  bool Gone() const { return object_.isNull(); }

 private:
  QPointer<const QObject> object_;
  QString what_;
  int timeoutMs_;
  QDeadlineTimer deadline_;
  bool first_ = true;
};

// QTRY_VERIFY_WITH_TIMEOUT for a `condition` on `object`, a page, tab or
// window of the program (see HeldWait); a loop rather than a lambda, so
// that the condition may name structured bindings.
#define KY_TRY_VERIFY_ON(object, condition, timeoutMs)                               \
  do {                                                                               \
    ::kytest::HeldWait kyHeldWait_((object), #object, (timeoutMs));                  \
    bool kyMet_ = false;                                                             \
    while (kyHeldWait_.Next() && !(kyMet_ = static_cast<bool>(condition))) {         \
    }                                                                                \
    if (!kyHeldWait_.Verify(kyMet_, #condition, __FILE__, __LINE__)) return;         \
  } while (false)

// QTest::qWait for `ms` while the test holds `object` (see HeldWait).
#define KY_WAIT_ON(object, ms)                                                             \
  do {                                                                                     \
    ::kytest::HeldWait kyHeldWait_((object), #object, (ms));                               \
    while (kyHeldWait_.Next()) {                                                           \
    }                                                                                      \
    if (!kyHeldWait_.Verify(!kyHeldWait_.Gone(), nullptr, __FILE__, __LINE__)) return;     \
  } while (false)

struct Box {
  ky::BoxIcon Icon;
  std::string Caption;
  std::string Text;
  bool YesNo;
  bool MessageBoxOpenWhileShown;
};

class ScriptedDesktop : public ky::Desktop {
 public:
  ScriptedDesktop() { ky::SetDesktop(this); }
  ~ScriptedDesktop() override { ky::SetDesktop(nullptr); }

  int MessageBox(ky::BoxIcon icon, const std::string& caption, const std::string& text, bool yesNo) override {
    Boxes.push_back({icon, caption, text, yesNo, ky::MessageBoxOpen});
    if (OnBox) OnBox(Boxes.back());
    if (!yesNo) return ky::kIdOk;
    if (Answers.empty()) return ky::kIdNo;
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  // Shows the dialog as a modal run would, lets the script act on it, and
  // closes it with the script's result.
  int ExecDialog(QDialog& dialog) override {
    Dialogs.push_back(dialog.objectName().toStdString());
    dialog.show();
    const int result = OnDialog ? OnDialog(dialog) : int(QDialog::Rejected);
    if (dialog.isVisible()) dialog.done(result);
    return dialog.result();
  }
  QString OpenFileName(QWidget*, const ky::FileDialogOptions& options) override {
    FileDialogTitles.push_back(options.Title.toStdString());
    return FileToOpen;
  }
  QString SaveFileName(QWidget*, const ky::FileDialogOptions& options) override {
    FileDialogTitles.push_back(options.Title.toStdString());
    return FileToSave;
  }
  bool OpenUrl(const QUrl& url) override {
    Urls.push_back(url.toString().toStdString());
    return UrlsOpen;
  }
  // No test leaves loopback: a version check anywhere else fails the test
  // and fetches nothing.
  bool MayFetch(const QUrl& url) override {
    Fetches.push_back(url.toString().toStdString());
    const QString host = url.host();
    const bool loopback = host == "127.0.0.1" || host == "::1" || host == "localhost";
    if (!loopback) QTest::qFail(qPrintable("a fetch outside loopback: " + url.toString()), __FILE__, __LINE__);
    return loopback;
  }
  bool TrayAvailable() override { return Tray; }
  void ShowTrayBalloon(QSystemTrayIcon&, const QString& title, const QString& text, int milliseconds) override {
    Balloons.push_back({title.toStdString(), text.toStdString(), milliseconds});
  }

  struct Balloon {
    std::string Title;
    std::string Text;
    int Milliseconds;
  };
  std::vector<Box> Boxes;
  std::deque<int> Answers;  // for Yes/No boxes; No when empty
  // Runs while a box is "on screen", before it is answered.
  std::function<void(const Box&)> OnBox;
  std::vector<std::string> Dialogs;
  std::function<int(QDialog&)> OnDialog;
  std::vector<std::string> FileDialogTitles;
  QString FileToOpen;
  QString FileToSave;
  std::vector<std::string> Urls;
  std::vector<std::string> Fetches;
  bool UrlsOpen = true;
  bool Tray = false;
  std::vector<Balloon> Balloons;
};

// A dialog script for ScriptedDesktop::OnDialog: runs `fill` on the dialog,
// then presses Enter on it (its default button), as a keyboard user would.
inline std::function<int(QDialog&)> FillAndEnter(std::function<void(QDialog&)> fill) {
  return [fill](QDialog& dialog) {
    fill(dialog);
    QTest::keyClick(&dialog, Qt::Key_Return);
    return dialog.result();
  };
}

// With KY_GUI_SCREENSHOTS set, the screen (under X) or the window is saved
// there as PNG.
inline void Screenshot(QWidget& widget, const QString& name) {
  const QString folder = qEnvironmentVariable("KY_GUI_SCREENSHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  widget.raise();
  widget.activateWindow();
  KY_WAIT_ON(&widget, 200);
  const QString file = QDir(folder).filePath(name + ".png");
  if (QGuiApplication::platformName() == "xcb" && QProcess::execute("import", {"-window", "root", file}) == 0) return;
  widget.window()->grab().save(file);
}

// Shown on screen, as QTest::qWaitForWindowExposed waits for it: a
// condition for KY_TRY_VERIFY_ON, which also watches the window.
inline bool Exposed(const QWidget& widget) {
  const QWindow* window = widget.window()->windowHandle();
  return window != nullptr && window->isExposed();
}

// A scripted box as the user would see it.
inline void ScreenshotBox(const Box& scripted, const QString& name) {
  if (qEnvironmentVariableIsEmpty("KY_GUI_SCREENSHOTS")) return;
  QMessageBox box;
  ky::BuildMessageBox(box, scripted.Icon, scripted.Caption, scripted.Text, scripted.YesNo);
  box.setWindowModality(Qt::NonModal);
  box.show();
  if (QTest::qWaitForWindowExposed(&box)) Screenshot(box, name);
}

// The version file's address in every test's settings: loopback, where
// nothing listens.
inline const QByteArray kLoopbackVersionUrl = "https://127.0.0.1:1/KyPVersion.txt";
// [MainWindow] of a test that wants no tips, no version server and no
// timed refresh (the listeners' status commands are not all in the engine
// yet); a test of the refresh turns it on itself.
inline const QByteArray kQuietMainWindow = "[MainWindow]\r\nShowTipsAtStartup=0\r\nRefreshActiveTabsheetEvery3Secs=0\r\n"
                                           "VersionFileURL=" + kLoopbackVersionUrl + "\r\n";

// A fresh folder for "KyGUI.ini", whose only setting is the loopback
// version file.
class TempConfig {
 public:
  TempConfig() {
    ky::FreeGuiIniFiles();
    ky::SetGuiConfigFolder(Folder());
    QFile file(IniPath());
    if (file.open(QIODevice::WriteOnly)) file.write("[MainWindow]\r\nVersionFileURL=" + kLoopbackVersionUrl + "\r\n");
  }
  ~TempConfig() { ky::FreeGuiIniFiles(); }
  std::string Folder() const { return dir_.path().toStdString() + "/"; }
  // Replaces the file on disk (read by the next GetGuiIniFile).
  void Write(const QByteArray& text) const {
    ky::FreeGuiIniFiles();
    QFile file(IniPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text);
  }
  QString IniPath() const { return dir_.filePath("KyGUI.ini"); }
  QString IniText() const {
    QFile file(IniPath());
    // Latin-1, so that scrambled bytes come back unchanged through toLatin1().
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
  }
  // The value of `key` in the file on disk, or a null string.
  QString IniValue(const QString& section, const QString& key) const {
    bool inSection = false;
    for (const QString& raw : IniText().split('\n')) {
      const QString line = raw.trimmed();
      if (line.startsWith('[')) {
        inSection = line == "[" + section + "]";
      } else if (inSection && line.startsWith(key + "=")) {
        return line.mid(key.size() + 1);
      }
    }
    return QString();
  }

 private:
  QTemporaryDir dir_;
};

inline QString SourceDir() { return QStringLiteral(KY_SOURCE_DIR); }

// "AB:CD:..." of a PEM certificate, as openssl computes it.
inline std::string OpensslFingerprint(const QString& pem) {
  QProcess openssl;
  openssl.start("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", pem});
  openssl.waitForFinished(10000);
  const QString out = QString::fromUtf8(openssl.readAllStandardOutput()).trimmed();
  return out.mid(out.indexOf('=') + 1).toStdString();
}

// A new self-signed EC certificate and key, as an administrator would make
// them with openssl.
inline bool MakeCertificate(const QString& certPath, const QString& keyPath) {
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-days", "2", "-subj", "/CN=localhost", "-keyout", keyPath, "-out", certPath});
  if (!openssl.waitForFinished(20000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
    return false;
  return QFile::setPermissions(keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Two different loopback TCP ports that were free a moment ago. Tests run
// side by side, the scenarios in tests/e2e too, and a port is bound only
// once the engine starts: the ports come from below the kernel's range for
// outgoing connections (where any connection another test opens could take
// one meanwhile), and each is claimed for ten minutes by a file in the
// folder where the scenarios claim theirs (kyharness.free_port), so no two
// tests running at once get the same one.
inline QStringList FreePorts() {
  int low = 0;
  if (QFile range("/proc/sys/net/ipv4/ip_local_port_range"); range.open(QIODevice::ReadOnly))
    low = QString::fromLatin1(range.readAll()).simplified().section(' ', 0, 0).toInt();
  QStringList ports;
  if (low < 4096) {  // too few below the range: the kernel's choice
    QTcpServer first;
    QTcpServer second;
    if (!first.listen(QHostAddress::LocalHost) || !second.listen(QHostAddress::LocalHost)) return {};
    return {QString::number(first.serverPort()), QString::number(second.serverPort())};
  }
  const QString claims = QDir::tempPath() + "/ky_e2e_ports";
  QDir().mkpath(claims);
  const int first = std::max(1024, low / 2);
  for (int attempt = 0; attempt < 1000 && ports.size() < 2; ++attempt) {
    const int port = first + static_cast<int>(QRandomGenerator::global()->bounded(low - first));
    {
      QTcpServer probe;
      if (!probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) continue;
    }
    const QByteArray claim = QFile::encodeName(claims + "/" + QString::number(port));
    const int fd = ::open(claim.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      ports << QString::number(port);
    } else if (QFileInfo(claims + "/" + QString::number(port)).lastModified().secsTo(QDateTime::currentDateTime()) >
               600) {
      QFile::remove(claims + "/" + QString::number(port));  // an old run's: free for the next try
    }
  }
  return ports.size() == 2 ? ports : QStringList{};
}

// The real KyEngine (from KY_BIN_DIR) in a data folder of its own: the
// administration listeners on free loopback ports with `password` (empty:
// none set, so that only loopback clients are served), and the
// listener names of Ky.ini's [Web Listeners] and [Content Web Listeners]
// (the engine keeps the names whether or not the listeners run).
class EngineServer {
 public:
  explicit EngineServer(const QString& password = "right", const QStringList& sites = {"Site1", "Site2"},
                        const QStringList& contentProxies = {"Proxy1"}) {
    const QStringList ports = FreePorts();
    if (ports.size() != 2) return;
    HttpPort = ports[0];
    HttpsPort = ports[1];
    QByteArray ini = "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" + HttpPort.toLatin1() +
                     "\r\nSecurePort=" + HttpsPort.toLatin1() + "\r\n";
    // The byte-complemented form, which the engine turns into a hash;
    // none at all for an engine that was never given one.
    if (!password.isEmpty())
      ini += "Password=" + QByteArray::fromStdString(ky::ScrambleText(password.toStdString())) + "\r\n";
    ini += ListenerSection("Web Listeners", sites) + ListenerSection("Content Web Listeners", contentProxies);
    QFile file(IniPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(ini) != ini.size()) return;
    file.close();
    Start();
  }
  ~EngineServer() { Stop(); }
  EngineServer(const EngineServer&) = delete;
  EngineServer& operator=(const EngineServer&) = delete;

  static QString Binary() {
    const QString dir = qEnvironmentVariable("KY_BIN_DIR", QStringLiteral(KY_BINARY_DIR "/bin"));
    return dir + "/KyEngine";
  }

  // Starts the engine (again) in its folder; true once it reports running.
  bool Start() {
    Stop();
    stderr_.clear();
    process_.setProgram(Binary());
    process_.setArguments({"--data-dir", dir_.path()});
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setReadChannel(QProcess::StandardError);
    process_.start();
    QElapsedTimer waited;
    waited.start();
    // The sanitizer build starts slowly.
    while (waited.elapsed() < 20000 && process_.state() != QProcess::NotRunning) {
      if (Stderr().contains("running on")) return running_ = true;
      process_.waitForReadyRead(100);
    }
    return false;
  }
  // SIGTERM, then SIGKILL when it does not end in time.
  void Stop() {
    running_ = false;
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
    Stderr();
  }
  bool Ready() const { return running_; }
  // What the engine wrote to stderr so far.
  QString Stderr() {
    stderr_ += process_.readAllStandardError();
    return QString::fromUtf8(stderr_);
  }

  // Posts `count` requests with a wrong password from 127.0.0.1, straight
  // to the HTTP listener; true when each was refused. After five the engine
  // holds every further request of this peer back (1 s, then doubling)
  // until one logs in: a command that stays in flight for a while.
  bool SendWrongLogins(int count) {
    std::string body;
    if (!ky::WriteAdminRequest(ky::ZtData(ky::zt::CHECK_CONNECTION, true), "", "not the password", body))
      return false;
    QNetworkAccessManager net;
    net.setProxy(QNetworkProxy::NoProxy);
    for (int i = 0; i < count; ++i) {
      QNetworkRequest request(QUrl("http://127.0.0.1:" + HttpPort + "/"));
      request.setHeader(QNetworkRequest::ContentTypeHeader, "application/xml");
      request.setTransferTimeout(10000);
      QNetworkReply* reply = net.post(request, QByteArray::fromStdString(body));
      QEventLoop loop;
      QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      if (!reply->isFinished()) loop.exec();
      const bool refused = reply->readAll().contains("Authentication Error: wrong password!");
      reply->deleteLater();
      if (!refused) return false;
    }
    return true;
  }

  // The settings file of listener `name`, read at the next Start(): a
  // site's [ServerData] or a content proxy's [CProxyServerData], listening
  // on 127.0.0.1:`port` and started with the engine.
  bool WriteListenerSettings(const QString& name, bool contentProxy, const QString& port,
                             const QByteArray& more = {}) const {
    QFile file(ListenerFilePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray text = QByteArray(contentProxy ? "[CProxyServerData]" : "[ServerData]") +
                      "\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=" + port.toLatin1() +
                      "\r\nRunWebServerNextTime=1\r\n";
    if (!contentProxy) text += "SecureWebServerPort=1\r\nRunSecureWebServerNextTime=0\r\n";
    text += more;
    return file.write(text) == text.size();
  }
  QString ListenerFilePath(const QString& name) const { return dir_.filePath("Ky - " + name + " - 1.ini"); }
  QString DataDir() const { return dir_.path(); }
  QString IniPath() const { return dir_.filePath("Ky.ini"); }
  // The certificate the engine made for its HTTPS listener at first start.
  QString CertPath() const { return dir_.filePath("KyAdmin.crt"); }
  QString KeyPath() const { return dir_.filePath("KyAdmin.key"); }

  QString HttpPort;
  QString HttpsPort;

 private:
  static QByteArray ListenerSection(const char* section, const QStringList& names) {
    QByteArray text = QByteArray("[") + section + "]\r\nCount=" + QByteArray::number(names.size()) + "\r\n";
    for (int i = 0; i < names.size(); ++i) text += QByteArray::number(i) + "=" + names[i].toUtf8() + "\r\n";
    return text;
  }

  QTemporaryDir dir_;
  QProcess process_;
  QByteArray stderr_;
  bool running_ = false;
};

// Plays the engine's misbehaviours: no answer, a 500, garbage, a late answer.
class StubServer {
 public:
  StubServer() {
    SetControl("normal");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("python3", {SourceDir() + "/tests/gui/peers/admin_stub.py", "--control", dir_.filePath("control"),
                               "--log", dir_.filePath("log"), "--password", "right", "--answers",
                               dir_.filePath("answers.json"), "--requests", dir_.filePath("requests")});
    QElapsedTimer waited;
    waited.start();
    QByteArray line;
    while (waited.elapsed() < 20000 && !line.contains('\n')) {
      process_.waitForReadyRead(500);
      line += process_.readAllStandardOutput();
    }
    const QStringList words = QString::fromUtf8(line).trimmed().split(' ');
    if (words.size() == 2 && words[0] == "READY") HttpPort = words[1];
  }
  ~StubServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  bool Ready() const { return !HttpPort.isEmpty(); }

  void SetControl(const QString& mode, double delaySeconds = 0) {
    QFile file(dir_.filePath("control"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QString("mode=%1\ndelay=%2\n").arg(mode).arg(delaySeconds).toUtf8());
  }
  // One entry per request received: request type, password, user agent.
  QStringList Log() const {
    QFile file(dir_.filePath("log"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  // Scripts the answer of one request type (normal mode): its fields.
  void SetAnswer(const QString& requestType, const QVariantMap& fields) {
    answers_[requestType] = QJsonObject::fromVariantMap(fields);
    QFile file(dir_.filePath("answers.json"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(answers_).toJson());
  }
  struct Request {
    QString Type;
    QVariantMap Fields;
  };
  // Every request received so far, with its fields.
  std::vector<Request> Requests() const {
    std::vector<Request> list;
    QFile file(dir_.filePath("requests"));
    if (!file.open(QIODevice::ReadOnly)) return list;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      const QJsonObject object = QJsonDocument::fromJson(line).object();
      list.push_back({object.value("type").toString(), object.value("fields").toObject().toVariantMap()});
    }
    return list;
  }
  // Requests from the `from`th on, one line each: the type, then its fields
  // as name=value in name order.
  QStringList Described(qsizetype from = 0) const {
    QStringList lines;
    const std::vector<Request> list = Requests();
    for (size_t i = static_cast<size_t>(from); i < list.size(); ++i) {
      QString line = list[i].Type;
      for (auto it = list[i].Fields.begin(); it != list[i].Fields.end(); ++it)
        line += " " + it.key() + "=" + it.value().toString();
      lines << line;
    }
    return lines;
  }
  // The types of the requests received so far.
  QStringList RequestTypes() const {
    QStringList types;
    for (const Request& request : Requests()) types << request.Type;
    return types;
  }

  QString HttpPort;

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QJsonObject answers_;
};

// A client for `stub` with the stub's password, made the program's client
// (TheAdminClient); `login` must outlive it.
inline std::unique_ptr<ky::AdminClient> ClientOfStub(const StubServer& stub, ky::TLoginData& login) {
  login.Host = "127.0.0.1";
  login.HttpPort = stub.HttpPort.toStdString();
  login.Password = "right";
  auto client = std::make_unique<ky::AdminClient>();
  client->SetLoginData(&login);
  ky::TheAdminClient = client.get();
  return client;
}

// What a dialog test against the stub needs: a settings folder, a scripted
// desktop, the stub and the program's client for it. Start in init(), Stop
// in cleanup().
struct StubSession {
  std::unique_ptr<TempConfig> config;
  std::unique_ptr<ScriptedDesktop> desktop;
  std::unique_ptr<StubServer> stub;
  ky::TLoginData login;
  std::unique_ptr<ky::AdminClient> client;

  // False when the stub did not come up.
  bool Start() {
    config = std::make_unique<TempConfig>();
    desktop = std::make_unique<ScriptedDesktop>();
    stub = std::make_unique<StubServer>();
    if (!stub->Ready()) return false;
    client = ClientOfStub(*stub, login);
    return true;
  }
  void Stop() {
    ky::TheAdminClient = nullptr;
    client.reset();
    stub.reset();
    desktop.reset();
    config.reset();
  }
};

}  // namespace kytest
