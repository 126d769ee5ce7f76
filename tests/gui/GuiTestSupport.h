// What the KyGUI tests share: a scripted Desktop that records every box,
// dialog, link and balloon; a fresh settings folder per test; and the stub
// administration server (peers/admin_stub.py) on free loopback ports.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"

namespace kytest {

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
  std::vector<std::string> Dialogs;
  std::function<int(QDialog&)> OnDialog;
  std::vector<std::string> FileDialogTitles;
  QString FileToOpen;
  QString FileToSave;
  std::vector<std::string> Urls;
  bool UrlsOpen = true;
  bool Tray = false;
  std::vector<Balloon> Balloons;
};

// A fresh, empty folder for "KyGUI.ini".
class TempConfig {
 public:
  TempConfig() {
    ky::FreeGuiIniFiles();
    ky::SetGuiConfigFolder(Folder());
  }
  ~TempConfig() { ky::FreeGuiIniFiles(); }
  std::string Folder() const { return dir_.path().toStdString() + "/"; }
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

class StubServer {
 public:
  explicit StubServer(const QString& password = "right", const QString& rproxy = "Site1,Site2",
                      const QString& cproxy = "Proxy1") {
    for (const char* which : {"1", "2"}) {
      QProcess openssl;
      openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout",
                                dir_.filePath(QString("key%1.pem").arg(which)), "-out", CertPath(which)});
      if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) return;
    }
    SetControl("normal");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("python3", {SourceDir() + "/tests/gui/peers/admin_stub.py", "--cert1", CertPath("1"), "--key1",
                               dir_.filePath("key1.pem"), "--cert2", CertPath("2"), "--key2",
                               dir_.filePath("key2.pem"), "--control", dir_.filePath("control"), "--log",
                               dir_.filePath("log"), "--password", password, "--rproxy", rproxy, "--cproxy",
                               cproxy});
    QElapsedTimer waited;
    waited.start();
    QByteArray line;
    while (waited.elapsed() < 20000 && !line.contains('\n')) {
      process_.waitForReadyRead(500);
      line += process_.readAllStandardOutput();
    }
    const QStringList words = QString::fromUtf8(line).trimmed().split(' ');
    if (words.size() == 3 && words[0] == "READY") {
      HttpPort = words[1];
      HttpsPort = words[2];
    }
  }
  ~StubServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  bool Ready() const { return !HttpPort.isEmpty(); }

  void SetControl(const QString& mode, int cert = 1, double delaySeconds = 0) {
    QFile file(dir_.filePath("control"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QString("mode=%1\ncert=%2\ndelay=%3\n").arg(mode).arg(cert).arg(delaySeconds).toUtf8());
  }
  // One entry per request received: request type, password, user agent.
  QStringList Log() const {
    QFile file(dir_.filePath("log"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  QString CertPath(const char* which) const { return dir_.filePath(QString("cert%1.pem").arg(which)); }

  QString HttpPort;
  QString HttpsPort;

 private:
  QTemporaryDir dir_;
  QProcess process_;
};

}  // namespace kytest
