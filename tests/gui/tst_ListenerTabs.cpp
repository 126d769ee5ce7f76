// The tabs both listener kinds share (Log, Compression, Error Pages,
// Monitor), one class each, against the scripted stub: the engine's answer
// into the controls, and the controls into the exact requests in order, for
// a site's page and a content proxy's page alike.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <algorithm>
#include <memory>

#include "GuiTestSupport.h"
#include "SessionSupport.h"
#include "gui/AdminClient.h"
#include "gui/CompressionTab.h"
#include "gui/ErrorPagesTab.h"
#include "gui/FilterListTabs.h"
#include "gui/ListenerFrame.h"
#include "gui/LogFieldsForm.h"
#include "gui/LogTab.h"
#include "gui/MimeTypesForm.h"
#include "gui/MonitorTab.h"
#include "gui/SettingsBinder.h"

using namespace ky;
using namespace kytest;

namespace {

// A session with one site "Site" (page 3) and one content proxy "Proxy"
// (page 4) on the stub.
struct StubPages {
  StubServer stub;
  TempConfig config;
  ScriptedDesktop desktop;
  std::unique_ptr<Connected> session;

  StubPages() {
    ScriptEngine(stub, "Site", "Proxy");
    for (const char* kind : {"RPROXY", "CPROXY"}) {
      stub.SetAnswer(QString("RESTART_%1_SERVER").arg(kind), {{"result", "true"}});
      stub.SetAnswer(QString("%1_SERVER_ACTIVE").arg(kind), {{"serverRunning", "true"}});
    }
    config.Write(kQuietMainWindow);
    session = std::make_unique<Connected>(stub.HttpPort);
    if (session->main != nullptr) session->main->Timer->setInterval(3600 * 1000);
  }
  TListenerFrame* Frame(bool contentProxy) const { return session->main->ListenerFrameAt(contentProxy ? 4 : 3); }
  size_t Sent() const { return stub.Requests().size(); }
  // The requests since `mark`.
  std::vector<StubServer::Request> Since(size_t mark) const {
    std::vector<StubServer::Request> all = stub.Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  QStringList TypesSince(size_t mark) const {
    QStringList types;
    for (const StubServer::Request& request : Since(mark)) types << request.Type;
    return types;
  }
};

// Brings the tab with `caption` to the front, which loads it.
void ShowTab(TListenerFrame& frame, const QString& caption) {
  for (int i = 0; i < frame.PageControlHTTP->count(); ++i)
    if (frame.PageControlHTTP->tabText(i) == caption) frame.PageControlHTTP->setCurrentIndex(i);
}

QList<QPointF> Points(const QLineSeries* line) { return line->points(); }

QString Prefix(bool contentProxy) { return contentProxy ? "CPROXY" : "RPROXY"; }

}  // namespace

class ListenerTabsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { ky::FreeGuiIniFiles(); }

  void kinds_data() {
    QTest::addColumn<bool>("contentProxy");
    QTest::newRow("site") << false;
    QTest::newRow("content proxy") << true;
  }

  // Samples into points: kB and kbit, the newest 300 only, maxima that never
  // fall, a failed or unreadable answer keeps the charts; the timed refresh
  // only while "Auto update" is ticked.
  void monitor_data() { kinds_data(); }
  void monitor() {
    QFETCH(bool, contentProxy);
    StubPages pages;
    QVERIFY(pages.stub.Ready());
    TListenerFrame* frame = pages.Frame(contentProxy);
    QVERIFY(frame != nullptr);
    TMonitorTab* monitor = frame->Page<TMonitorTab>();
    QVERIFY(monitor != nullptr);
    QCOMPARE(monitor->Servers.size(), size_t(contentProxy ? 1 : 2));
    const QString command = "GET_" + Prefix(contentProxy) + "_STATS";
    pages.stub.SetAnswer(command, {{"lastReadTime", "7"}, {"httpStats", "3*2048,5*1024,x*1023"}, {"sslStats", "1*5120"}});
    size_t mark = pages.Sent();
    ShowTab(*frame, "Monitor");
    QCOMPARE(pages.TypesSince(mark), QStringList{command});
    QCOMPARE(pages.Since(mark)[0].Fields.value("serverName").toString(), QString(contentProxy ? "Proxy" : "Site"));
    QCOMPARE(pages.Since(mark)[0].Fields.value("lastReadTime").toString(), QString("0"));
    TMonitorTab::ServerCharts& plain = monitor->Servers[0];
    QCOMPARE(Points(plain.ClientsLine), (QList<QPointF>{{0, 3}, {1, 5}, {2, 0}}));
    QCOMPARE(Points(plain.BandwidthLine), (QList<QPointF>{{0, 2}, {1, 1}, {2, 0}}));
    QCOMPARE(plain.MaxClientsEdit->text(), QString("5"));
    QCOMPARE(plain.MaxBandwidthEdit->text(), QString("2"));
    if (!contentProxy) {
      QCOMPARE(Points(monitor->Servers[1].BandwidthLine), (QList<QPointF>{{0, 5}}));
      QCOMPARE(monitor->Servers[1].MaxClientsEdit->text(), QString("1"));
    }
    // Kilobits: redrawn at once, the maximum shown eight times.
    monitor->ComboBoxStatsHTTPBandwidth->setCurrentIndex(1);
    emit monitor->ComboBoxStatsHTTPBandwidth->activated(1);
    QCOMPARE(Points(plain.BandwidthLine), (QList<QPointF>{{0, 16}, {1, 8}, {2, 0}}));
    QCOMPARE(plain.MaxBandwidthEdit->text(), QString("16"));

    // 400 samples: the newest 300, the series replaced, not grown.
    QStringList many;
    for (int i = 0; i < 400; ++i) many << QString("%1*0").arg(i % 7);
    pages.stub.SetAnswer(command, {{"lastReadTime", "8"}, {"httpStats", many.join(',')}});
    monitor->BitBtnStatsHTTPUpdate->click();
    monitor->BitBtnStatsHTTPUpdate->click();
    QCOMPARE(plain.ClientsLine->count(), TMonitorTab::kMaxPoints);
    QCOMPARE(plain.ClientsLine->at(0), QPointF(0, 100 % 7));
    QCOMPARE(plain.ClientsLine->at(299), QPointF(299, 399 % 7));
    QCOMPARE(plain.MaxClientsEdit->text(), QString("6"));
    // A quiet period: the maxima stay.
    pages.stub.SetAnswer(command, {{"lastReadTime", "9"}, {"httpStats", "0*0"}});
    monitor->BitBtnStatsHTTPUpdate->click();
    QCOMPARE(plain.ClientsLine->count(), 1);
    QCOMPARE(plain.MaxClientsEdit->text(), QString("6"));
    QCOMPARE(plain.MaxBandwidthEdit->text(), QString("16"));
    // A stamp that is no number brings no samples: the chart stays.
    pages.stub.SetAnswer(command, {{"lastReadTime", "soon"}, {"httpStats", "9*0,9*0"}});
    monitor->BitBtnStatsHTTPUpdate->click();
    QCOMPARE(plain.ClientsLine->count(), 1);
    QCOMPARE(plain.MaxClientsEdit->text(), QString("6"));

    // The timed refresh asks while "Auto update" is ticked, and only then.
    mark = pages.Sent();
    frame->RefreshActiveTab();
    QCOMPARE(pages.TypesSince(mark), QStringList{command});
    monitor->CheckBoxStatsHTTPAutoUpdate->setChecked(false);
    frame->RefreshActiveTab();
    QCOMPARE(pages.TypesSince(mark).size(), 1);
    monitor->BitBtnStatsHTTPUpdate->click();
    QCOMPARE(pages.TypesSince(mark).size(), 2);
    // A page being removed asks nothing.
    frame->PrepareForRemoval();
    monitor->BitBtnStatsHTTPUpdate->click();
    QCOMPARE(pages.TypesSince(mark).size(), 2);
  }

  void parseStatsSample_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("clients");
    QTest::addColumn<int>("bytes");
    QTest::newRow("both") << "3*5120" << 3 << 5120;
    QTest::newRow("no star") << "12" << 12 << 12;
    QTest::newRow("not numbers") << "a*b" << 0 << 0;
    QTest::newRow("past 32 bits") << "1*4294967296" << 1 << 0;
    QTest::newRow("blanks") << " 4 * 10 " << 4 << 10;
  }
  void parseStatsSample() {
    QFETCH(QString, item);
    QFETCH(int, clients);
    QFETCH(int, bytes);
    const StatsSample sample = ParseStatsSample(item.toStdString());
    QCOMPARE(sample.Clients, clients);
    QCOMPARE(sample.Bytes, bytes);
  }

  // Settings into the controls, the file location per format, the screen
  // log from its position, the save with its file-name check and read back,
  // the W3C fields, Clear Screen; a site's rule list chooses the rule all
  // its rule tabs send.
  void log_data() { kinds_data(); }
  void log() {
    QFETCH(bool, contentProxy);
    StubPages pages;
    QVERIFY(pages.stub.Ready());
    const QString p = Prefix(contentProxy);
    TListenerFrame* frame = pages.Frame(contentProxy);
    // The page shown, as where its buttons are clicked.
    BringIntoView(*frame);
    TLogTab* log = frame->Page<TLogTab>();
    QVERIFY(log != nullptr);
    QCOMPARE(log->DomainsListView == nullptr, contentProxy);
    pages.stub.SetAnswer("GET_RPROXY_DOMAIN_LIST", {{"domainList", "www.example.org/a-very-long-path,*://Default"}});
    pages.stub.SetAnswer("GET_" + p + "_LOG_SETTINGS", {{"fileLogsEnabled", "true"},
                                                        {"screenLogsEnabled", "TRUE"},
                                                        {"logFormat", "1"},
                                                        {"logFile", "/var/log/ky/p.log"},
                                                        {"logRotationDay", "3"},
                                                        {"logRotationHour", "12"}});
    pages.stub.SetAnswer("GET_" + p + "_LOG_FILE_LOC", {{"logFile", "/var/log/ky/pellion.log"}});
    pages.stub.SetAnswer("GET_" + p + "_LOG_TEXT", {{"lastReadTime", "41"}, {"logLines", "\"> one\",\"! two\""}});
    size_t mark = pages.Sent();
    ShowTab(*frame, "Log");
    QStringList expected{"GET_" + p + "_LOG_SETTINGS", "GET_" + p + "_LOG_FILE_LOC", "GET_" + p + "_LOG_TEXT"};
    if (!contentProxy) expected.prepend("GET_RPROXY_DOMAIN_LIST");
    QCOMPARE(pages.TypesSince(mark).join(' '), expected.join(' '));
    const std::vector<StubServer::Request> sent = pages.Since(mark);
    for (const StubServer::Request& request : sent) {
      QCOMPARE(request.Fields.value("serverName").toString(), QString(contentProxy ? "Proxy" : "Site"));
      if (!contentProxy && request.Type != "GET_RPROXY_DOMAIN_LIST")
        QCOMPARE(request.Fields.value("domainName").toString(), QString("*://Default"));
    }
    QCOMPARE(sent[sent.size() - 2].Fields.value("logFormat").toString(), QString("true"));
    QCOMPARE(sent.back().Fields.value("lastReadTime").toString(), QString("0"));
    if (!contentProxy) {
      QCOMPARE(log->CurrentDomainPanel->text(), QString("Rule: *://Default"));
      QCOMPARE(log->DomainsListView->count(), 2);
      QVERIFY(log->DomainsListView->currentItem() == nullptr);
    }
    QCOMPARE(log->logFormat->currentIndex(), 1);
    QVERIFY(log->EnableFileLogs->isChecked() && log->EnableFileLogs->isEnabled());
    QVERIFY(log->EnableScreenLogs->isChecked());
    QVERIFY(log->LogFileEdit->isEnabled());
    QVERIFY(!log->LogFieldsBitButton->isEnabled());
    QCOMPARE(log->LogFileEdit->text(), QString("/var/log/ky/pellion.log"));
    QCOMPARE(log->logFileRotationDateDay->text(), QString("3"));
    QCOMPARE(log->logFileRotationDateHour->text(), QString("12"));
    QCOMPARE(log->HTTPServerRichEdit->toPlainText(), QString("> one\n! two\n"));
    QCOMPARE(log->LogLastReadTime, uint64_t(41));

    // The timed refresh asks from the position and appends.
    pages.stub.SetAnswer("GET_" + p + "_LOG_TEXT", {{"lastReadTime", "42"}, {"logLines", "three"}});
    mark = pages.Sent();
    frame->RefreshActiveTab();
    QCOMPARE(pages.Since(mark).at(0).Fields.value("lastReadTime").toString(), QString("41"));
    QCOMPARE(log->HTTPServerRichEdit->toPlainText(), QString("> one\n! two\nthree\n"));

    // "No Logging": both boxes cleared and disabled, the location asked with
    // an empty format.
    mark = pages.Sent();
    log->logFormat->setCurrentIndex(0);
    emit log->logFormat->activated(0);
    QCOMPARE(pages.TypesSince(mark), QStringList{"GET_" + p + "_LOG_FILE_LOC"});
    QCOMPARE(pages.Since(mark)[0].Fields.value("logFormat").toString(), QString(""));
    QVERIFY(!log->EnableFileLogs->isChecked() && !log->EnableFileLogs->isEnabled());
    QVERIFY(!log->EnableScreenLogs->isChecked() && !log->EnableScreenLogs->isEnabled());
    QVERIFY(!log->LogFileEdit->isEnabled());

    // W3C: the fields button; a "?" refused with the box, nothing sent; a
    // colon passes.
    log->logFormat->setCurrentIndex(2);
    emit log->logFormat->activated(2);
    QVERIFY(log->LogFieldsBitButton->isEnabled());
    log->EnableFileLogs->setChecked(true);
    log->LogFileEdit->setText("/var/log/what?.log");
    mark = pages.Sent();
    log->HTTPRawLogsApplySaveBitBtn->click();
    QCOMPARE(pages.Sent(), mark);
    QCOMPARE(pages.desktop.Boxes.back().Text,
             std::string("Log file names cannot contain any of the following characters:  : * < > | ?"));
    log->LogFileEdit->setText("/var/log/a:b.log");
    // An empty rotation field is named, nothing sent.
    log->logFileRotationDateDay->clear();
    log->HTTPRawLogsApplySaveBitBtn->click();
    QCOMPARE(pages.Sent(), mark);
    QCOMPARE(pages.desktop.Boxes.back().Text,
             std::string("Rotate every (days): enter a number from 0 to 99. Nothing was saved."));
    QCOMPARE(log->window()->focusWidget(), log->logFileRotationDateDay);
    log->logFileRotationDateDay->setText("7");
    pages.stub.SetAnswer("SET_" + p + "_LOG_SETTINGS", {{"result", "true"}});
    pages.stub.SetAnswer("GET_" + p + "_LOG_SETTINGS", {{"fileLogsEnabled", "true"},
                                                        {"screenLogsEnabled", "false"},
                                                        {"logFormat", "2"},
                                                        {"logRotationDay", "7"},
                                                        {"logRotationHour", "12"}});
    log->HTTPRawLogsApplySaveBitBtn->click();
    // Saved, then read back.
    QCOMPARE(pages.TypesSince(mark), (QStringList{"SET_" + p + "_LOG_SETTINGS", "GET_" + p + "_LOG_SETTINGS",
                                                  "GET_" + p + "_LOG_FILE_LOC", "GET_" + p + "_LOG_TEXT"}));
    const QVariantMap saved = pages.Since(mark)[0].Fields;
    QCOMPARE(saved.value("fileLogsEnabled").toString(), QString("true"));
    QCOMPARE(saved.value("screenLogsEnabled").toString(), QString("false"));
    QCOMPARE(saved.value("logFormat").toString(), QString("2"));
    QCOMPARE(saved.value("logFile").toString(), QString("/var/log/a:b.log"));
    QCOMPARE(saved.value("logRotationDay").toString(), QString("7"));
    QCOMPARE(saved.value("logRotationHour").toString(), QString("12"));
    // A third digit does not go in, typed or pasted.
    QTest::keyClicks(log->logFileRotationDateHour, "5");
    QCOMPARE(log->logFileRotationDateHour->text(), QString("12"));

    // W3C fields: loaded into the dialog, sent when applied.
    pages.stub.SetAnswer("GET_" + p + "_LOG_FIELDS", {{"logFieldsString", "true,false,true"}});
    pages.desktop.OnDialog = [](QDialog& dialog) {
      auto& form = static_cast<TLogFieldsForm&>(dialog);
      form.Applied = true;
      return int(QDialog::Accepted);
    };
    mark = pages.Sent();
    log->LogFieldsBitButton->click();
    QCOMPARE(pages.TypesSince(mark), (QStringList{"GET_" + p + "_LOG_FIELDS", "SET_" + p + "_LOG_FIELDS"}));
    QVERIFY(pages.Since(mark)[1].Fields.value("logFieldsString").toString().startsWith("true,false,true,"));

    // Clear Screen: emptied once the engine cleared; the position stays.
    pages.stub.SetAnswer("CLEAR_" + p + "_SCREEN_LOGS", {{"result", "true"}});
    log->HTTPClearRawLogsBitBtn->click();
    QVERIFY(log->HTTPServerRichEdit->toPlainText().isEmpty());
    QCOMPARE(log->LogLastReadTime, uint64_t(42));

    if (!contentProxy) {
      // Another rule: the screen log starts afresh, and the rule tabs send it.
      mark = pages.Sent();
      log->DomainsListView->setCurrentRow(0);
      QCOMPARE(frame->CurrentLogRule, std::string("www.example.org/a-very-long-path"));
      QCOMPARE(log->CurrentDomainPanel->text(), QString("Rule: www.example.org/a..."));
      QCOMPARE(pages.Since(mark).back().Fields.value("lastReadTime").toString(), QString("0"));
      ShowTab(*frame, "Compression");
      QCOMPARE(pages.Since(mark).back().Fields.value("domainName").toString(),
               QString("www.example.org/a-very-long-path"));
      // Shown again: the rule chosen stays current and selected.
      ShowTab(*frame, "Log");
      QCOMPARE(frame->CurrentLogRule, std::string("www.example.org/a-very-long-path"));
      QCOMPARE(log->DomainsListView->currentRow(), 0);
    }
  }

  // Rows from the two lists (a missing level is 0), the save with the first
  // row's level for a repeated key and "0" for no number, read back, the
  // restart and its check after the save only; the MIME dialog edits the
  // row's key.
  void compression_data() { kinds_data(); }
  void compression() {
    QFETCH(bool, contentProxy);
    StubPages pages;
    QVERIFY(pages.stub.Ready());
    const QString p = Prefix(contentProxy);
    TListenerFrame* frame = pages.Frame(contentProxy);
    // The page shown, as where its buttons are clicked.
    BringIntoView(*frame);
    TCompressionTab* tab = frame->Page<TCompressionTab>();
    QVERIFY(tab != nullptr);
    pages.stub.SetAnswer("GET_" + p + "_COMPRESSION_TYPES", {{"compressionExtensions", "\"text/html text/plain\",image/svg+xml,text/css"},
                                                             {"compressionLevels", "6,9"},
                                                             {"compressionMinSize", "1"},
                                                             {"compressionMaxSize", "2048"}});
    ShowTab(*frame, "Compression");
    QTableWidget* grid = tab->ValueListEditorCompression;
    QCOMPARE(grid->rowCount(), 3);
    QCOMPARE(grid->item(0, 0)->text(), QString("text/html text/plain"));
    QCOMPARE(grid->item(0, 1)->text(), QString("6"));
    QCOMPARE(grid->item(1, 1)->text(), QString("9"));
    QCOMPARE(grid->item(2, 1)->text(), QString("0"));
    QCOMPARE(tab->MinFileSizeCompressedEdit->text(), QString("1"));
    QCOMPARE(tab->MaxFileSizeCompressedEdit->text(), QString("2048"));
    // A sixth digit is refused, also with the text selected.
    tab->MaxFileSizeCompressedEdit->setText("12345");
    tab->MaxFileSizeCompressedEdit->selectAll();
    QTest::keyClicks(tab->MaxFileSizeCompressedEdit, "6");
    QVERIFY(tab->MaxFileSizeCompressedEdit->text().size() <= 5);
    tab->MaxFileSizeCompressedEdit->setText("4096");
    // The down arrow on the last row adds one.
    grid->setFocus();
    grid->setCurrentCell(2, 0);
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(grid->rowCount(), 4);
    grid->item(3, 0)->setText("text/css");
    grid->item(3, 1)->setText("3");
    grid->item(2, 1)->setText("x");

    // The MIME dialog on the current row.
    grid->setCurrentCell(1, 0);
    pages.desktop.OnDialog = [](QDialog& dialog) {
      auto& form = static_cast<TImportExportMIMETypesForm&>(dialog);
      form.Memo->setPlainText("image/svg+xml\napplication/json");
      form.ApplySaveMIMETypessBitBtnClick();
      return int(QDialog::Accepted);
    };
    size_t mark = pages.Sent();
    tab->EditCompressionMIMETypesBitBtn->click();
    QCOMPARE(pages.Sent(), mark);  // nothing sent
    QCOMPARE(grid->item(1, 0)->text(), QString("image/svg+xml application/json "));

    // An empty size is named, nothing sent (the engine would store its
    // default there unseen).
    for (QLineEdit* edit : {tab->MinFileSizeCompressedEdit, tab->MaxFileSizeCompressedEdit}) {
      const QString kept = edit->text();
      edit->clear();
      tab->ApplySaveCompressionBitBtn->click();
      QCOMPARE(pages.Sent(), mark);
      QCOMPARE(pages.desktop.Boxes.back().Text,
               "Compress file sizes (" + std::string(edit == tab->MinFileSizeCompressedEdit ? "from" : "to") +
                   "): enter a number from 0 to 99999. Nothing was saved.");
      QCOMPARE(edit->window()->focusWidget(), edit);
      edit->setText(kept);
    }

    pages.stub.SetAnswer(p + "_SERVER_ACTIVE", {{"serverRunning", "true"}});
    pages.stub.SetAnswer("SET_" + p + "_COMPRESSION_TYPES", {{"result", "true"}});
    // A site with a certificate: its HTTPS listener restarts too.
    pages.stub.SetAnswer("GET_ENCRYPTION_SETTINGS", {{"certFile", "site.crt"}, {"privateKey", "site.key"}});
    tab->ApplySaveCompressionBitBtn->click();
    const QVariantMap saved = pages.Since(mark).at(0).Fields;
    // A row's types go one blank apart, none at the end.
    QCOMPARE(saved.value("compressionExtensions").toString(),
             QString("\"text/html text/plain\",\"image/svg+xml application/json\",text/css,text/css"));
    QCOMPARE(saved.value("compressionLevels").toString(), QString("6,9,0,0"));
    QCOMPARE(saved.value("compressionMinSize").toString(), QString("1"));
    QCOMPARE(saved.value("compressionMaxSize").toString(), QString("4096"));
    // Saved and read back, then every server of the listener restarted and
    // checked after the delay.
    const QStringList saveAndReadBack{"SET_" + p + "_COMPRESSION_TYPES", "GET_" + p + "_COMPRESSION_TYPES"};
    const QStringList restart{p + "_SERVER_ACTIVE", "RESTART_" + p + "_SERVER"};
    QCOMPARE(pages.TypesSince(mark), saveAndReadBack + restart);
    QVERIFY(frame->StartCheckPending());
    KY_TRY_VERIFY_ON(frame, !frame->StartCheckPending(), 10000);
    QStringList checked = restart + QStringList{p + "_SERVER_ACTIVE"};
    if (!contentProxy) checked += QStringList{"GET_ENCRYPTION_SETTINGS"} + checked;
    QCOMPARE(pages.TypesSince(mark), saveAndReadBack + checked);
    QVERIFY(pages.session->main != nullptr && pages.session->main->isVisible());
    if (contentProxy) {
      // A failed save restarts nothing. The refusal ends the session, as
      // every refused command does: once the window is gone (the page with
      // it, which nothing below reads), nothing more can be sent.
      pages.stub.SetControl("error");
      mark = pages.Sent();
      tab->ApplySaveCompressionBitBtn->click();
      QTRY_VERIFY(MorwickGUIMainForm == nullptr);
      QCOMPARE(pages.TypesSince(mark), QStringList{"SET_CPROXY_COMPRESSION_TYPES"});
    }
  }

  // "<default>" for empty pages both ways (another case of it is a path),
  // the kind's three pages, Default sends nothing, a site's hidden 501 page
  // kept through a save; the restart after it, its check finding the
  // listener stopped, and a site without a certificate restarting no HTTPS
  // listener.
  void errorPages_data() { kinds_data(); }
  void errorPages() {
    QFETCH(bool, contentProxy);
    StubPages pages;
    QVERIFY(pages.stub.Ready());
    const QString p = Prefix(contentProxy);
    TListenerFrame* frame = pages.Frame(contentProxy);
    TErrorPagesTab* tab = frame->Page<TErrorPagesTab>();
    QVERIFY(tab != nullptr);
    const QStringList codes = contentProxy ? QStringList{"403", "404", "407"} : QStringList{"401", "403", "404"};
    QCOMPARE(tab->Pages.size(), size_t(3));
    for (int i = 0; i < 3; ++i) QCOMPARE(tab->Pages[size_t(i)].Edit->objectName(), "Error" + codes[i] + "Edit");
    pages.stub.SetAnswer("GET_" + p + "_ERROR_PAGES", {{"Error" + codes[0] + "Page", "/srv/pages/blocked, really.html"},
                                                       {"Error" + codes[1] + "Page", ""},
                                                       {"Error" + codes[2] + "Page", ""},
                                                       {"Error501Page", "/srv/501.html"},
                                                       {"adminEmail", "admin@example.org"}});
    ShowTab(*frame, "Error Pages");
    QCOMPARE(tab->Pages[0].Edit->text(), QString("/srv/pages/blocked, really.html"));
    QCOMPARE(tab->Pages[1].Edit->text(), QString("<default>"));
    QCOMPARE(tab->AdminEmailLabeledEdit->text(), QString("admin@example.org"));
    size_t mark = pages.Sent();
    tab->Pages[0].DefaultButton->click();
    QCOMPARE(tab->Pages[0].Edit->text(), QString("<default>"));
    tab->Pages[2].Edit->setText("<Default>");
    QCOMPARE(pages.Sent(), mark);
    pages.stub.SetAnswer("SET_" + p + "_ERROR_PAGES", {{"result", "true"}});
    pages.stub.SetAnswer(p + "_SERVER_ACTIVE", {{"serverRunning", "false"}});
    // A site without a certificate: no HTTPS listener to restart.
    pages.stub.SetAnswer("GET_ENCRYPTION_SETTINGS", {{"certFile", ""}, {"privateKey", ""}});
    tab->ErrorPagesApplyBitBtn->click();
    const QVariantMap saved = pages.Since(mark).at(0).Fields;
    QCOMPARE(saved.value("Error" + codes[0] + "Page").toString(), QString(""));
    QCOMPARE(saved.value("Error" + codes[1] + "Page").toString(), QString(""));
    QCOMPARE(saved.value("Error" + codes[2] + "Page").toString(), QString("<Default>"));
    QCOMPARE(saved.value("adminEmail").toString(), QString("admin@example.org"));
    QCOMPARE(saved.contains("Error501Page"), !contentProxy);
    if (!contentProxy) QCOMPARE(saved.value("Error501Page").toString(), QString("/srv/501.html"));
    // The check finds the listener stopped: red image and the port box; the
    // session goes on.
    QVERIFY(frame->StartCheckPending());
    KY_TRY_VERIFY_ON(frame, !frame->StartCheckPending(), 10000);
    QStringList expected{"SET_" + p + "_ERROR_PAGES", p + "_SERVER_ACTIVE", "RESTART_" + p + "_SERVER",
                         p + "_SERVER_ACTIVE"};
    if (!contentProxy) expected << "GET_ENCRYPTION_SETTINGS";
    QCOMPARE(pages.TypesSince(mark), expected);
    if (!contentProxy) QCOMPARE(pages.Since(mark)[2].Fields.value("serverType").toString(), QString("unsecure"));
    const ServerControls& server = frame->Http;
    QVERIFY(!server.RedImage->isHidden() && server.GreenImage->isHidden());
    QVERIFY(server.StartButton->isEnabled() && !server.StopButton->isEnabled());
    QCOMPARE(pages.desktop.Boxes.size(), size_t(1));
    QCOMPARE(pages.desktop.Boxes.back().Text, std::string("Possibly the listening port is allocated by another "
                                                          "server. Please select another port from options."));
    QVERIFY(pages.session->main != nullptr && pages.session->main->isVisible());
  }

  // Every row of the kind's table-driven tabs (settings pages and filter
  // lists) that carries a field names one its page's GET answers and its
  // SET sends, exactly as declared: a misspelt field would be filled from
  // "notFound", sent nowhere and leave the engine's value as it was.
  void everyPageRowNamesAFieldItsCommandsDeclare_data() { kinds_data(); }
  void everyPageRowNamesAFieldItsCommandsDeclare() {
    QFETCH(bool, contentProxy);
    StubPages pages;
    QVERIFY(pages.stub.Ready());
    TListenerFrame* frame = pages.Frame(contentProxy);
    QVERIFY(frame != nullptr);
    const ZtTypeList& types = TheTypeList();
    const auto declares = [](const ZtType& type, std::string_view field) {
      return std::find(type.FieldNames().begin(), type.FieldNames().end(), field) != type.FieldNames().end();
    };
    int checked = 0;
    const auto text = [](std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); };
    const auto check = [&](std::string_view get, std::string_view set, const BinderRow& row) {
      if (row.Field.empty()) return;
      const QString where = text(row.Name) + " (" + text(row.Field) + "): not declared by ";
      QVERIFY2(declares(types.FindAnswerType(get), row.Field), qPrintable(where + text(get)));
      QVERIFY2(declares(types.FindRequestType(set), row.Field), qPrintable(where + text(set)));
      ++checked;
    };
    const QList<TSettingsBinder*> binders = frame->findChildren<TSettingsBinder*>();
    QVERIFY(binders.size() >= (contentProxy ? 2 : 5));
    for (const TSettingsBinder* binder : binders) {
      for (const BinderRow& row : binder->Page().Rows) check(binder->Page().Get, binder->Page().Set, row);
    }
    const QList<TFilterListEditor*> lists = frame->findChildren<TFilterListEditor*>();
    QVERIFY(!lists.isEmpty());
    for (const TFilterListEditor* list : lists) {
      const FilterListSpec& spec = list->Spec();
      for (const BinderRow* row : {&spec.Mode, &spec.List, &spec.EntryControl, &spec.Add, &spec.DeleteSelected,
                                   &spec.DeleteAll, &spec.Help, &spec.Save})
        check(spec.Get, spec.Set, *row);
    }
    QVERIFY(checked > 10);
  }
};

QTEST_MAIN(ListenerTabsTest)
#include "tst_ListenerTabs.moc"
