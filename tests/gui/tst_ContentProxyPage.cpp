// A content proxy's page against the real KyEngine on loopback, nginx as
// the origin and curl as the client: what the tabs save is what the proxy
// does (Basic authentication answers 407, a new port answers after "Save &&
// Restart", a port held by another socket shows the red image and the
// box), the settings survive an engine restart and a new login, and the
// Monitor follows the engine's samples under wrk. With KY_GUI_SCREENSHOTS
// set, every tab is saved at 1280x800 with the default and a 1.5x font.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <memory>

#include "GuiTestSupport.h"
#include "SessionSupport.h"
#include "gui/CompressionTab.h"
#include "gui/ContentProxyTabs.h"
#include "gui/ErrorPagesTab.h"
#include "gui/ListenerFrame.h"
#include "gui/LogTab.h"
#include "gui/MonitorTab.h"

using namespace ky;
using namespace kytest;

namespace {

QString FreePort() {
  QTcpServer server;
  return server.listen(QHostAddress::LocalHost) ? QString::number(server.serverPort()) : QString();
}

// nginx on a free loopback port serving one small file.
class Origin {
 public:
  Origin() {
    Port = FreePort();
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                           QFileDevice::ExeGroup);
    QDir(dir_.path()).mkpath("www");
    QDir(dir_.path()).mkpath("tmp");
    QFile page(dir_.filePath("www/hello.txt"));
    page.open(QIODevice::WriteOnly);
    page.write(QByteArray(4096, 'k'));
    page.close();
    QFile conf(dir_.filePath("nginx.conf"));
    conf.open(QIODevice::WriteOnly);
    const QString d = dir_.path();
    conf.write(QString("worker_processes 1; pid %1/nginx.pid; error_log %1/error.log;\n"
                       "events { worker_connections 256; }\n"
                       "http { access_log off; client_body_temp_path %1/tmp; proxy_temp_path %1/tmp;\n"
                       "  fastcgi_temp_path %1/tmp; uwsgi_temp_path %1/tmp; scgi_temp_path %1/tmp;\n"
                       "  server { listen 127.0.0.1:%2; root %1/www; } }\n")
                   .arg(d, Port)
                   .toUtf8());
    conf.close();
    process_.start("nginx", {"-p", d, "-c", dir_.filePath("nginx.conf"), "-g", "daemon off;"});
    QTest::qWait(300);
  }
  ~Origin() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  QString Url() const { return "http://127.0.0.1:" + Port + "/hello.txt"; }
  QString Port;

 private:
  QTemporaryDir dir_;
  QProcess process_;
};

// The status code curl sees through the proxy on `proxyPort`.
QString CurlThrough(const QString& proxyPort, const QString& url) {
  QProcess curl;
  curl.start("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-x",
                      "http://127.0.0.1:" + proxyPort, url});
  curl.waitForFinished(15000);
  return QString::fromLatin1(curl.readAllStandardOutput()).trimmed();
}

void ShowTab(TListenerFrame& frame, const QString& caption) {
  for (int i = 0; i < frame.PageControlHTTP->count(); ++i)
    if (frame.PageControlHTTP->tabText(i) == caption) frame.PageControlHTTP->setCurrentIndex(i);
}

// Saves "Save && Restart" of a tab and waits for the check after it.
bool SaveAndRestart(TListenerFrame& frame, QPushButton& save) {
  save.click();
  return frame.StartCheckPending() && QTest::qWaitFor([&] { return !frame.StartCheckPending(); }, 15000);
}

}  // namespace

class ContentProxyPageTest : public QObject {
  Q_OBJECT

 private slots:
  void liveEngine() {
    Origin origin;
    const QString firstPort = FreePort();
    EngineServer engine("right", {}, {"Proxy1"});
    engine.Stop();  // it writes its own settings as it stops
    QVERIFY(engine.WriteListenerSettings("Proxy1", true, firstPort));
    QVERIFY2(engine.Start(), qPrintable(engine.Stderr()));
    TempConfig config;
    config.Write(kQuietMainWindow);
    ScriptedDesktop desktop;
    auto session = std::make_unique<Connected>(engine.HttpPort);
    QVERIFY(session->main != nullptr);
    session->main->Timer->setInterval(3600 * 1000);
    TListenerFrame* frame = session->main->ListenerFrameAt(3);
    QVERIFY(frame != nullptr && frame->IsContentProxy());
    QTRY_COMPARE_WITH_TIMEOUT(CurlThrough(firstPort, origin.Url()), QString("200"), 15000);

    // Basic authentication: the proxy asks for credentials.
    ShowTab(*frame, "Authentication");
    auto* auth = frame->Page<TAuthenticationTab>();
    QCOMPARE(auth->AuthMethodComboBox->currentIndex(), 0);
    QVERIFY(auth->AuthSettingsGroupBox->isHidden());
    auth->AuthMethodComboBox->setCurrentIndex(1);
    QVERIFY(!auth->AuthSettingsGroupBox->isHidden());
    auth->ApplyAuthHTMLFormBitBtn->click();
    QCOMPARE(CurlThrough(firstPort, origin.Url()), QString("407"));
    auth->AuthMethodComboBox->setCurrentIndex(0);
    auth->ApplyAuthHTMLFormBitBtn->click();
    QCOMPARE(CurlThrough(firstPort, origin.Url()), QString("200"));

    // A new port after "Save && Restart": SET, RESTART, then the check.
    ShowTab(*frame, "Options");
    auto* options = frame->Page<TContentProxyOptionsTab>();
    QCOMPARE(options->ListeningPortWebLinkEdit->text(), firstPort);
    QCOMPARE(options->HTTPIPEdit->text(), QString("127.0.0.1"));
    const QString secondPort = FreePort();
    options->ListeningPortWebLinkEdit->setText(secondPort);
    options->EditOf("requestTimeout")->setText("77");
    QVERIFY(SaveAndRestart(*frame, *options->ApplyAndSaveServerSettingsButton));
    QVERIFY(frame->Http.RedImage->isHidden());
    QCOMPARE(CurlThrough(secondPort, origin.Url()), QString("200"));

    // A port another socket holds: the red image and the box.
    {
      QTcpServer holder;
      QVERIFY(holder.listen(QHostAddress::LocalHost));
      options->ListeningPortWebLinkEdit->setText(QString::number(holder.serverPort()));
      QVERIFY(SaveAndRestart(*frame, *options->ApplyAndSaveServerSettingsButton));
      QVERIFY(!frame->Http.RedImage->isHidden());
      QCOMPARE(desktop.Boxes.back().Text, std::string("Possibly the listening port is allocated by another server. "
                                                      "Please select another port from options."));
    }
    options->ListeningPortWebLinkEdit->setText(secondPort);
    QVERIFY(SaveAndRestart(*frame, *options->ApplyAndSaveServerSettingsButton));

    // Log, Compression and Error Pages saved, to be read back below.
    ShowTab(*frame, "Log");
    auto* log = frame->Page<TLogTab>();
    log->logFormat->setCurrentIndex(1);
    emit log->logFormat->activated(1);
    log->EnableFileLogs->setChecked(true);
    log->EnableScreenLogs->setChecked(true);
    log->logFileRotationDateDay->setText("3");
    log->logFileRotationDateHour->setText("5");
    log->HTTPRawLogsApplySaveBitBtn->click();
    ShowTab(*frame, "Compression");
    auto* compression = frame->Page<TCompressionTab>();
    compression->ValueListEditorCompression->setRowCount(0);
    compression->AddRow("text/html text/plain", "6");
    compression->AddRow("application/json", "9");
    compression->MinFileSizeCompressedEdit->setText("2");
    compression->MaxFileSizeCompressedEdit->setText("512");
    QVERIFY(SaveAndRestart(*frame, *compression->ApplySaveCompressionBitBtn));
    ShowTab(*frame, "Error Pages");
    auto* pages = frame->Page<TErrorPagesTab>();
    pages->Pages[0].Edit->setText("/srv/pages/Korea, South.html");
    pages->Pages[1].DefaultButton->click();
    pages->Pages[2].Edit->setText("/srv/pages/407.html");
    pages->AdminEmailLabeledEdit->setText("admin@example.org");
    QVERIFY(SaveAndRestart(*frame, *pages->ErrorPagesApplyBitBtn));

    // Monitor under wrk: the engine's samples, at most 300 points, kbit x 8,
    // maxima that never fall.
    QFile script(engine.DataDir() + "/absolute.lua");
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(("wrk.path = \"" + origin.Url() + "\"\nwrk.headers[\"Host\"] = \"127.0.0.1:" + origin.Port + "\"\n")
                     .toUtf8());
    script.close();
    QProcess wrk;
    wrk.start("wrk", {"-t1", "-c4", "-d3s", "-s", script.fileName(), "http://127.0.0.1:" + secondPort});
    QVERIFY(wrk.waitForFinished(20000));
    ShowTab(*frame, "Monitor");
    auto* monitor = frame->Page<TMonitorTab>();
    const TMonitorTab::ServerCharts& charts = monitor->Servers.front();
    QVERIFY(charts.ClientsLine->count() > 0 && charts.ClientsLine->count() <= TMonitorTab::kMaxPoints);
    double kilobytes = 0;
    double clients = 0;
    for (const QPointF& point : charts.BandwidthLine->points()) kilobytes += point.y();
    for (const QPointF& point : charts.ClientsLine->points()) clients += point.y();
    // What the engine's samples hold under the load (its byte counts are
    // its own business; the page shows them as they come).
    qInfo("under wrk: %s samples sum to %.0f clients and %.0f kB", qPrintable(QString::number(charts.ClientsLine->count())),
          clients, kilobytes);
    const int maxClients = charts.MaxClientsEdit->text().toInt();
    const qulonglong maxBandwidth = charts.MaxBandwidthEdit->text().toULongLong();
    QVERIFY(clients > 0 && maxClients > 0);
    monitor->ComboBoxStatsHTTPBandwidth->setCurrentIndex(1);
    emit monitor->ComboBoxStatsHTTPBandwidth->activated(1);
    QCOMPARE(charts.MaxBandwidthEdit->text().toULongLong(), maxBandwidth * 8);
    monitor->ComboBoxStatsHTTPBandwidth->setCurrentIndex(0);
    emit monitor->ComboBoxStatsHTTPBandwidth->activated(0);
    QVERIFY(charts.MaxClientsEdit->text().toInt() >= maxClients);
    QVERIFY(charts.MaxBandwidthEdit->text().toULongLong() >= maxBandwidth);

    if (!qEnvironmentVariableIsEmpty("KY_GUI_SCREENSHOTS")) {
      QWidget& window = *session->main;
      window.resize(1280, 800);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      const QFont normal = QApplication::font();
      for (const bool large : {false, true}) {
        QFont font = normal;
        font.setPointSizeF(normal.pointSizeF() * (large ? 1.5 : 1.0));
        QApplication::setFont(font);
        for (int i = 0; i < frame->PageControlHTTP->count(); ++i) {
          frame->PageControlHTTP->setCurrentIndex(i);
          const QString name = frame->PageControlHTTP->tabText(i).toLower().replace(' ', '-');
          Screenshot(window, "cproxy-" + name + (large ? "-large-font" : ""));
        }
      }
      QApplication::setFont(normal);
    }

    // A new engine and a new login: everything as saved.
    session.reset();
    engine.Stop();
    QVERIFY(engine.Start());
    QFile ini(engine.ListenerFilePath("Proxy1"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray file = ini.readAll();
    QVERIFY2(file.contains("WebServerPort=" + secondPort.toLatin1()), file.constData());
    session = std::make_unique<Connected>(engine.HttpPort);
    QVERIFY(session->main != nullptr);
    session->main->Timer->setInterval(3600 * 1000);
    frame = session->main->ListenerFrameAt(3);
    QCOMPARE(CurlThrough(secondPort, origin.Url()), QString("200"));
    ShowTab(*frame, "Options");
    options = frame->Page<TContentProxyOptionsTab>();
    QCOMPARE(options->ListeningPortWebLinkEdit->text(), secondPort);
    QCOMPARE(options->EditOf("requestTimeout")->text(), QString("77"));
    ShowTab(*frame, "Log");
    log = frame->Page<TLogTab>();
    QCOMPARE(log->logFormat->currentIndex(), 1);
    QVERIFY(log->EnableFileLogs->isChecked() && log->EnableScreenLogs->isChecked());
    QCOMPARE(log->logFileRotationDateDay->text(), QString("3"));
    QCOMPARE(log->logFileRotationDateHour->text(), QString("5"));
    ShowTab(*frame, "Compression");
    compression = frame->Page<TCompressionTab>();
    QCOMPARE(compression->ValueListEditorCompression->rowCount(), 2);
    QCOMPARE(compression->ValueListEditorCompression->item(0, 0)->text(), QString("text/html text/plain"));
    QCOMPARE(compression->ValueListEditorCompression->item(1, 1)->text(), QString("9"));
    QCOMPARE(compression->MaxFileSizeCompressedEdit->text(), QString("512"));
    ShowTab(*frame, "Error Pages");
    pages = frame->Page<TErrorPagesTab>();
    QCOMPARE(pages->Pages[0].Edit->text(), QString("/srv/pages/Korea, South.html"));
    QCOMPARE(pages->Pages[1].Edit->text(), QString("<default>"));
    QCOMPARE(pages->Pages[2].Edit->text(), QString("/srv/pages/407.html"));
    QCOMPARE(pages->AdminEmailLabeledEdit->text(), QString("admin@example.org"));
  }
};

QTEST_MAIN(ContentProxyPageTest)
#include "tst_ContentProxyPage.moc"
