// A content proxy's page against the real KyEngine on loopback, nginx as
// the origin and curl as the client: what the tabs save is what the proxy
// does (Basic authentication answers 407, a new port answers after "Save &&
// Restart", a port held by another socket shows the red image and the
// box), the settings survive an engine restart and a new login, and the
// Monitor follows the engine's samples under wrk. Against the scripted
// stub: the lists, the keyword filters, the authentication modes and the
// Options table, the key rules typed and pasted, the refused entries and
// the focus chain. The texts match tests/gui/texts/. Every tab is
// laid out at 1280x800 with the default and a 1.5x font without a label or
// button below its minimum size; with KY_GUI_SCREENSHOTS set, each is saved.
#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QProcess>
#include <QSlider>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <algorithm>
#include <memory>

#include "GuiTestSupport.h"
#include "PageChecks.h"
#include "SessionSupport.h"
#include "gui/AdminClient.h"
#include "gui/CompressionTab.h"
#include "gui/ContentProxyTabs.h"
#include "gui/ErrorPagesTab.h"
#include "gui/FilterListTabs.h"
#include "gui/ListenerFrame.h"
#include "gui/LogTab.h"
#include "gui/MonitorTab.h"
#include "gui/SettingsBinder.h"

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

// Saves "Save && Restart" of a tab and waits for the check after it; false,
// with the failure recorded, when none began, it did not end in time or
// the page went meanwhile.
bool SaveAndRestart(TListenerFrame& frame, QPushButton& save) {
  save.click();
  [&] {
    QVERIFY2(frame.StartCheckPending(), "no check of the listener after the save");
    KY_TRY_VERIFY_ON(&frame, !frame.StartCheckPending(), 15000);
  }();
  return !QTest::currentTestFailed();
}

// One content proxy's page on the scripted stub, without the main window:
// what a tab sends is all the stub sees.
struct StubPage {
  StubServer stub;
  TempConfig config;
  ScriptedDesktop desktop;
  TLoginData login;
  std::unique_ptr<AdminClient> client;
  std::unique_ptr<TContentProxyFrame> frame;

  StubPage() {
    stub.SetAnswer("GET_CPROXY_STATUS", {{"serverRunning", "true"}});
    // An outer tab loads its inner tab in front first.
    for (const char* list : {"IP_FIREWALL", "DOMAIN_FIREWALL", "COUNTRY_FIREWALL", "DOMAIN_FILTER", "COUNTRY_FILTER"})
      stub.SetAnswer(QString("GET_CPROXY_%1_MODE_DATA").arg(list), {});
    client = ClientOfStub(stub, login);
    frame = std::make_unique<TContentProxyFrame>(nullptr, "Proxy 1");
    frame->resize(1280, 800);
    frame->show();
  }
  ~StubPage() {
    frame.reset();
    TheAdminClient = nullptr;
  }
  // The list editors in tab order: the Firewall tab's, then the Filter tab's.
  std::vector<TFilterListEditor*> Lists() const {
    std::vector<TFilterListEditor*> lists = frame->FirewallLists;
    lists.insert(lists.end(), frame->FilterLists.begin(), frame->FilterLists.end());
    return lists;
  }
  // Brings an inner tab to the front, through its outer tab (each loads).
  void ShowInner(const QString& outer, QTabWidget& inner, int index) {
    ShowTab(*frame, outer);
    inner.setCurrentIndex(index);
    QApplication::processEvents();
  }
};

// The list editor's rules, "|"-joined.
QString Items(const QListWidget& list) {
  QStringList items;
  for (int i = 0; i < list.count(); ++i) items << list.item(i)->text();
  return items.join('|');
}

}  // namespace

class ContentProxyPageTest : public QObject {
  Q_OBJECT

 private slots:
  // The five lists against the stub: the inner tab in front loads its list,
  // the answer into mode and rules, one rule added as each editor takes it,
  // and "Save && Apply" sends exactly the list.
  void filterLists_data() {
    QTest::addColumn<QString>("outer");
    QTest::addColumn<int>("inner");
    QTest::addColumn<QString>("command");  // without GET_/SET_
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("shownMode");
    QTest::addColumn<QString>("shownItems");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QString>("sentMode");
    QTest::addColumn<QString>("sentData");
    QTest::newRow("firewall IP") << "Firewall" << 0 << "CPROXY_IP_FIREWALL_MODE_DATA" << "1"
                                 << "10.0.0.x,192.168.1.1-50" << "Block only IPs below" << "10.0.0.x|192.168.1.1-50"
                                 << "10.0.0.x" << "1" << "10.0.0.x,192.168.1.1-50,10.0.0.x";
    QTest::newRow("firewall domain") << "Firewall" << 1 << "CPROXY_DOMAIN_FIREWALL_MODE_DATA" << "x"
                                     << "example.com" << "Disable domain firewall" << "example.com"
                                     << "EXAMPLE.COM" << "-1" << "example.com";
    QTest::newRow("firewall country") << "Firewall" << 2 << "CPROXY_COUNTRY_FIREWALL_MODE_DATA" << "0"
                                      << "\"Korea, South\"" << "Permit only countries below" << "Korea, South"
                                      << "Chad" << "0" << "\"Korea, South\",Chad";
    QTest::newRow("filter domain") << "Filter" << 0 << "CPROXY_DOMAIN_FILTER_MODE_DATA" << "0"
                                   << "a.example,10.1.2.3" << "Permit only domains below (numeric IPs supported)"
                                   << "a.example|10.1.2.3" << "*.b example" << "0"
                                   << "a.example,10.1.2.3,\"*.b example\"";
    QTest::newRow("filter country") << "Filter" << 1 << "CPROXY_COUNTRY_FILTER_MODE_DATA" << "1" << ""
                                    << "Block only countries below" << "" << "Korea, South" << "1"
                                    << "\"Korea, South\"";
  }
  void filterLists() {
    QFETCH(QString, outer);
    QFETCH(int, inner);
    QFETCH(QString, command);
    QFETCH(QString, mode);
    QFETCH(QString, data);
    QFETCH(QString, shownMode);
    QFETCH(QString, shownItems);
    QFETCH(QString, added);
    QFETCH(QString, sentMode);
    QFETCH(QString, sentData);
    StubPage page;
    QVERIFY(page.stub.Ready());
    page.stub.SetAnswer("GET_" + command, {{"filterMode", mode}, {"filterData", data}});
    page.stub.SetAnswer("SET_" + command, {{"result", "true"}});
    const bool firewall = outer == "Firewall";
    QTabWidget& tabs = firewall ? *page.frame->FirewallPageControl : *page.frame->FilterPageControl;
    TFilterListEditor& list = *(firewall ? page.frame->FirewallLists : page.frame->FilterLists)[size_t(inner)];
    page.ShowInner(outer, tabs, inner);
    QCOMPARE(page.stub.RequestTypes().last(), "GET_" + command);
    QCOMPARE(page.stub.Requests().back().Fields.value("serverName").toString(), QString("Proxy 1"));
    QCOMPARE(list.ModeComboBox->currentText(), shownMode);
    QCOMPARE(Items(*list.RuleListBox), shownItems);
    if (list.RuleEdit != nullptr) {
      list.RuleEdit->setText(added);
    } else {
      list.CountryComboBox->setCurrentText(added);
      QCOMPARE(list.CountryComboBox->currentText(), added);
    }
    list.AddButton->click();
    const size_t before = page.stub.Requests().size();
    list.SaveButton->click();
    const auto sent = page.stub.Requests();
    QCOMPARE(sent.size(), before + 1);
    QCOMPARE(sent.back().Type, "SET_" + command);
    QCOMPARE(sent.back().Fields, (QVariantMap{{"serverName", "Proxy 1"}, {"filterMode", sentMode},
                                              {"filterData", sentData}}));
    QVERIFY(page.desktop.Boxes.empty());
  }

  // The keyword filters: each edit follows its check box, and is sent as
  // typed also while disabled.
  void contentFilter() {
    StubPage page;
    QVERIFY(page.stub.Ready());
    page.stub.SetAnswer("GET_CPROXY_CONTENT_FILTER_SETTINGS",
                        {{"urlFilterEnabled", "false"}, {"contentFilterEnabled", "TRUE"},
                         {"urlFilterData", "casino;poker"}, {"contentFilterData", "bad words;worse"}});
    page.stub.SetAnswer("SET_CPROXY_CONTENT_FILTER_SETTINGS", {{"result", "true"}});
    page.ShowInner("Filter", *page.frame->FilterPageControl, 2);
    QCOMPARE(page.frame->FilterPageControl->tabText(2), QString("Content"));
    QCOMPARE(page.stub.RequestTypes().last(), QString("GET_CPROXY_CONTENT_FILTER_SETTINGS"));
    TSettingsBinder& content = *page.frame->ContentFilter;
    auto* urlEnabled = content.Control<QCheckBox>("URLFilterEnabledCheckBox");
    auto* urlWords = content.Control<QLineEdit>("URLFilterKeywordsEdit");
    auto* pageWords = content.Control<QLineEdit>("ContentFilterKeywordsEdit");
    QVERIFY(!urlEnabled->isChecked() && !urlWords->isEnabled());
    QCOMPARE(urlWords->text(), QString("casino;poker"));
    QVERIFY(content.Control<QCheckBox>("ContentFilterEnabledCheckBox")->isChecked() && pageWords->isEnabled());
    pageWords->setText("bad words; worse ");
    // The save, then what the engine kept read back into the tab.
    const QStringList saveAndRead{"SET_CPROXY_CONTENT_FILTER_SETTINGS", "GET_CPROXY_CONTENT_FILTER_SETTINGS"};
    qsizetype before = page.stub.RequestTypes().size();
    content.SaveButton()->click();
    QCOMPARE(page.stub.RequestTypes().mid(before), saveAndRead);
    QCOMPARE(page.stub.Requests()[before].Fields,
             (QVariantMap{{"serverName", "Proxy 1"}, {"urlFilterEnabled", "false"}, {"contentFilterEnabled", "true"},
                          {"urlFilterData", "casino;poker"}, {"contentFilterData", "bad words; worse "}}));
    QCOMPARE(pageWords->text(), QString("bad words;worse"));
    urlEnabled->click();
    QVERIFY(urlWords->isEnabled());
    // Enter on the tab presses "Save && Apply".
    before = page.stub.RequestTypes().size();
    QTest::keyClick(urlWords, Qt::Key_Return);
    QCOMPARE(page.stub.RequestTypes().mid(before), saveAndRead);
    QCOMPARE(page.stub.Requests()[before].Fields.value("urlFilterEnabled").toString(), QString("true"));
  }

  // A save that fails: the IP and country lists of both tabs show the
  // lost-connection text, the domain lists do not; a load that fails keeps
  // the rules.
  void failedFilterSaves() {
    StubPage page;
    QVERIFY(page.stub.Ready());
    page.stub.SetAnswer("GET_CPROXY_IP_FIREWALL_MODE_DATA", {{"filterMode", "0"}, {"filterData", "127.0.0.1"}});
    ShowTab(*page.frame, "Firewall");
    TFilterListEditor& ip = *page.frame->FirewallLists[0];
    QCOMPARE(Items(*ip.RuleListBox), QString("127.0.0.1"));
    page.stub.SetControl("error");
    const std::vector<TFilterListEditor*> lists = page.Lists();
    QCOMPARE(lists.size(), size_t(5));
    const bool shownFor[] = {true, false, true, false, true};
    for (size_t i = 0; i < lists.size(); ++i) {
      page.desktop.Boxes.clear();
      QVERIFY(!lists[i]->Save());
      const bool shown = std::any_of(page.desktop.Boxes.begin(), page.desktop.Boxes.end(), [](const Box& box) {
        return box.Text == "KyRP failed to connect to engine service!";
      });
      QVERIFY2(shown == shownFor[i], qPrintable(lists[i]->objectName()));
    }
    QVERIFY(!ip.Load());
    QCOMPARE(ip.ModeComboBox->currentText(), QString("Permit only IPs below"));
    QCOMPARE(Items(*ip.RuleListBox), QString("127.0.0.1"));
  }

  // Options: the answer into the controls (the edit shows the limit as
  // answered, the track bar stands at its nearest position, the keep-alive
  // time-out follows its check box), the fixed-text buttons send nothing,
  // and "Save && Restart" sends every field as shown, reads back what the
  // engine kept, then restarts with its check. A limit the command would
  // refuse (written into the file by hand) shows and goes as the track
  // bar's position.
  void options_data() {
    QTest::addColumn<QString>("limit");  // connectionLimit answered
    QTest::addColumn<int>("position");   // of the track bar
    QTest::addColumn<QString>("shown");  // in the edit, and sent
    QTest::newRow("inside the range") << "300" << 300 << "300";
    QTest::newRow("zero: no limit") << "0" << 1 << "0";
    QTest::newRow("above the range") << "50000" << 20000 << "20000";
    QTest::newRow("no number") << "many" << 1 << "1";
  }
  void options() {
    QFETCH(QString, limit);
    QFETCH(int, position);
    QFETCH(QString, shown);
    StubPage page;
    QVERIFY(page.stub.Ready());
    page.frame->StartCheckDelayMs = 20;
    page.stub.SetAnswer("GET_CPROXY_OPTIONS",
                        {{"ip", "10.0.0.1"}, {"listeningPort", "3128"}, {"connectionLimit", limit},
                         {"keepAliveEnabled", "FALSE"}, {"keepAliveTimeout", "300"}, {"requestTimeout", "180"},
                         {"clientsPerThread", "32"}, {"maxThreadsPooled", "512"}, {"bandwidthLimit", "100"},
                         {"ulbwLimit", "10"}, {"dlbwLimit", "20"}, {"connectionsPerIP", "4"},
                         {"cacheExceptionsExtensions", "php asp"}});
    page.stub.SetAnswer("SET_CPROXY_SERVER_OPTIONS", {{"result", "true"}});
    page.stub.SetAnswer("RESTART_CPROXY_SERVER", {{"result", "true"}});
    page.stub.SetAnswer("CPROXY_SERVER_ACTIVE", {{"serverRunning", "true"}});
    ShowTab(*page.frame, "Options");
    QCOMPARE(page.stub.RequestTypes().last(), QString("GET_CPROXY_OPTIONS"));
    TSettingsBinder& options = *page.frame->BinderOf("TabSheetOptionsHTTP");
    QCOMPARE(options.Control<QSlider>("HTTPMaxConnectionsTrackBar")->minimum(), 1);
    QCOMPARE(options.Control<QSlider>("HTTPMaxConnectionsTrackBar")->value(), position);
    QCOMPARE(options.Control<QLineEdit>("MaximumConnectionsEdit")->text(), shown);
    QVERIFY(!options.Control<QCheckBox>("KeepAliveEnabledCheckBox")->isChecked());
    auto* timeout = options.Control<QLineEdit>("KeepAliveTimeoutLabeledEdit");
    QVERIFY(!timeout->isEnabled() && !options.Control("KeepAliveUnitLabel")->isEnabled());
    QCOMPARE(timeout->text(), QString("300"));
    QCOMPARE(options.Control<QLineEdit>("DLBWLimitEdit")->text(), QString("20"));

    const size_t before = page.stub.Requests().size();
    options.Control<QPushButton>("HTTPIPButton")->click();
    options.Control<QPushButton>("HTTPDefaultPortButton")->click();
    QCOMPARE(page.stub.Requests().size(), before);
    QCOMPARE(options.Control<QLineEdit>("HTTPIPEdit")->text(), QString("0.0.0.0"));
    QCOMPARE(options.Control<QLineEdit>("ListeningPortWebLinkEdit")->text(), QString("80"));

    options.SaveButton()->click();
    QTRY_COMPARE(page.stub.Requests().size(), before + 5);
    const auto sent = page.stub.Requests();
    QStringList types;
    for (size_t i = before; i < sent.size(); ++i) types << sent[i].Type;
    QCOMPARE(types, (QStringList{"SET_CPROXY_SERVER_OPTIONS", "GET_CPROXY_OPTIONS", "CPROXY_SERVER_ACTIVE",
                                 "RESTART_CPROXY_SERVER", "CPROXY_SERVER_ACTIVE"}));
    QCOMPARE(sent[before].Fields,
             (QVariantMap{{"serverName", "Proxy 1"}, {"ip", "0.0.0.0"}, {"listeningPort", "80"},
                          {"connectionLimit", shown}, {"keepAliveEnabled", "false"},
                          {"keepAliveTimeout", "300"}, {"requestTimeout", "180"}, {"clientsPerThread", "32"},
                          {"maxThreadsPooled", "512"}, {"bandwidthLimit", "100"}, {"ulbwLimit", "10"},
                          {"dlbwLimit", "20"}, {"connectionsPerIP", "4"}, {"cacheExceptionsExtensions", "php asp"}}));
    QTRY_VERIFY(!page.frame->StartCheckPending());
    QVERIFY(page.desktop.Boxes.empty());
  }

  // Typed or pasted, an edit takes only what its rule lets through.
  void badInputRefused_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("typed");   // what typing key by key leaves
    QTest::addColumn<QString>("pasted");  // what pasting leaves
    const auto row = [](const char* name, const char* control, const QString& input, const QString& typed,
                        const QString& pasted) { QTest::newRow(name) << control << input << typed << pasted; };
    row("port letters", "ListeningPortWebLinkEdit", "8o80", "880", "");
    row("port six digits", "ListeningPortWebLinkEdit", "443443", "44344", "");
    row("port five digits", "ListeningPortWebLinkEdit", "65535", "65535", "65535");
    row("connections over the limit", "MaximumConnectionsEdit", "25000", "20000", "20000");
    row("keep-alive four digits", "KeepAliveTimeoutLabeledEdit", "12345", "1234", "");
    row("request time-out blank", "RequestTimeoutLabeledEdit", "1 2", "12", "");
    // A sign where the field's range takes negative numbers, and only in front.
    row("connections per IP minus", "ConnectionsPerIPLimitLabeledEdit", "-5", "-5", "-5");
    row("connections per IP inner minus", "ConnectionsPerIPLimitLabeledEdit", "5-1", "51", "");
    row("download minus", "DLBWLimitEdit", "-12345", "-12345", "-12345");
    row("port minus", "ListeningPortWebLinkEdit", "-80", "80", "");
    row("threads minus", "MaxThreadsPooledLabeledEdit", "-5", "5", "");
    row("keep-alive minus", "KeepAliveTimeoutLabeledEdit", "-9999", "9999", "");
    row("request time-out minus", "RequestTimeoutLabeledEdit", "-45", "45", "");
    row("clients six digits", "ClientsPerThreadsLabeledEdit", "123456", "12345", "");
    row("threads letters", "MaxThreadsPooledLabeledEdit", "5x", "5", "");
    row("bandwidth fraction", "BandwidthLimitLabeledEdit", "1.5", "15", "");
    row("upload five digits", "ULBWLimitLabeledEdit", "99999", "99999", "99999");
    row("download letters", "DLBWLimitEdit", "1k", "1", "");
    row("cache extensions free", "CacheExceptionsLabeledEdit", "php .asp", "php .asp", "php .asp");
    row("ip rule range", "HTTPIPFilterEdit", "192.168.1.1-50", "192.168.1.1-50", "192.168.1.1-50");
    row("ip rule letters", "HTTPIPFilterEdit", "10.a.0.1", "10..0.1", "");
    row("ip rule 32 characters", "HTTPIPFilterEdit", "1111111111.2222222222.3333333333",
        "1111111111.2222222222.333333333", "");
  }
  void badInputRefused() {
    QFETCH(QString, control);
    QFETCH(QString, input);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    TempConfig config;
    ScriptedDesktop desktop;
    QWidget owner;
    TContentProxyFrame frame(&owner, "Proxy");
    auto* edit = frame.findChild<QLineEdit*>(control);
    QVERIFY(edit != nullptr);
    frame.BinderOf("TabSheetOptionsHTTP")->Control<QCheckBox>("KeepAliveEnabledCheckBox")->setChecked(true);
    const TypedAndPasted left = TypeAndPaste(*edit, input);
    QCOMPARE(left.Typed, typed);
    QCOMPARE(left.Pasted, pasted);
    // The port field says why it drops a key; the other fields drop quietly.
    QCOMPARE(!desktop.Boxes.empty(), control.contains("PortWebLink") && pasted != input);
    for (const Box& box : desktop.Boxes) QCOMPARE(box.Text, std::string(kPortKeysText));
    if (control == "MaximumConnectionsEdit")
      QCOMPARE(frame.BinderOf("TabSheetOptionsHTTP")->Control<QSlider>("HTTPMaxConnectionsTrackBar")->value(), 20000);
  }

  // Text the keys let through but the tab refuses, typed or pasted: the
  // box, and nothing added or sent.
  void refusedEntries_data() {
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    const QString badRule = "Invalid IP address/rule entered.";
    const QString badFile = "Log file names cannot contain any of the following characters:  : * < > | ?";
    QTest::newRow("ip rule of three parts") << "Firewall" << "HTTPIPFilterEdit" << "192.168.1" << "HTTPAddIPBitBtn"
                                            << badRule;
    QTest::newRow("ip rule of five parts") << "Firewall" << "HTTPIPFilterEdit" << "1.2.3.4.5" << "HTTPAddIPBitBtn"
                                           << badRule;
    QTest::newRow("log file with ?") << "Log" << "LogFileEdit" << "/var/log/what?.log"
                                     << "HTTPRawLogsApplySaveBitBtn" << badFile;
    QTest::newRow("log file with |") << "Log" << "LogFileEdit" << "/var/log/a|b.log" << "HTTPRawLogsApplySaveBitBtn"
                                     << badFile;
  }
  void refusedEntries() {
    QFETCH(QString, tab);
    QFETCH(QString, control);
    QFETCH(QString, input);
    QFETCH(QString, button);
    QFETCH(QString, box);
    StubPage page;
    QVERIFY(page.stub.Ready());
    page.stub.SetAnswer("GET_CPROXY_LOG_SETTINGS", {{"logFormat", "1"}, {"fileLogsEnabled", "true"}});
    ShowTab(*page.frame, tab);
    auto* edit = page.frame->findChild<QLineEdit*>(control);
    auto* press = page.frame->findChild<QPushButton*>(button);
    QVERIFY(edit != nullptr && press != nullptr && edit->isEnabled());
    const TFilterListEditor& ip = *page.frame->FirewallLists[0];
    const int rules = ip.RuleListBox->count();
    const size_t before = page.stub.Requests().size();
    for (const bool paste : {false, true}) {
      page.desktop.Boxes.clear();
      edit->clear();
      if (paste) {
        QGuiApplication::clipboard()->setText(input);
        edit->paste();
      } else {
        QTest::keyClicks(edit, input);
      }
      QCOMPARE(edit->text(), input);
      press->click();
      QCOMPARE(page.desktop.Boxes.size(), size_t(1));
      QCOMPARE(QString::fromStdString(page.desktop.Boxes.back().Text), box);
    }
    QCOMPARE(ip.RuleListBox->count(), rules);
    QCOMPARE(page.stub.Requests().size(), before);
  }

  // Authentication against the stub: the answered mode selects its entry
  // and shows "Edit Local User Database" for the modes that use the user
  // database; a mode outside 0-4 selects none and keeps "Save && Apply" off
  // until one is chosen; choosing sends nothing, "Save && Apply" sends the
  // chosen index.
  void authentication_data() {
    QTest::addColumn<QString>("answered");  // authMode
    QTest::addColumn<QString>("shown");     // the entry selected; empty: none
    QTest::addColumn<bool>("users");        // the user-database button shown
    QTest::addColumn<int>("chosen");        // the entry chosen then
    QTest::addColumn<bool>("chosenUsers");
    QTest::newRow("0") << "0" << "No authentication (permit all)" << false << 1 << true;
    QTest::newRow("1") << "1" << "Basic authentication" << true << 4 << false;
    QTest::newRow("2") << "2" << "Digest authentication" << true << 0 << false;
    QTest::newRow("3") << "3" << "Basic or digest authentication" << true << 2 << true;
    QTest::newRow("4") << "4" << "NTLM authentication (engine accounts)" << false << 3 << true;
    QTest::newRow("no number") << "basic" << "No authentication (permit all)" << false << 2 << true;
    QTest::newRow("5") << "5" << "" << false << 1 << true;
    QTest::newRow("-1") << "-1" << "" << false << 4 << false;
  }
  void authentication() {
    QFETCH(QString, answered);
    QFETCH(QString, shown);
    QFETCH(bool, users);
    QFETCH(int, chosen);
    QFETCH(bool, chosenUsers);
    StubPage page;
    QVERIFY(page.stub.Ready());
    page.stub.SetAnswer("GET_CPROXY_AUTH_DATA", {{"authMode", answered}});
    page.stub.SetAnswer("SET_CPROXY_AUTH_DATA", {{"result", "true"}});
    ShowTab(*page.frame, "Authentication");
    QCOMPARE(page.stub.RequestTypes().last(), QString("GET_CPROXY_AUTH_DATA"));
    QCOMPARE(page.stub.Requests().back().Fields.value("serverName").toString(), QString("Proxy 1"));
    auto& auth = *page.frame->Page<TAuthenticationTab>();
    QCOMPARE(auth.AuthMethodComboBox->currentText(), shown);
    QCOMPARE(auth.AuthSettingsGroupBox->isVisible(), users);
    QCOMPARE(auth.AuthUsersBitBtn->isVisible(), users);
    QVERIFY(!auth.AuthSettingsPanel->isVisible());
    QCOMPARE(auth.ApplyAuthHTMLFormBitBtn->isEnabled(), !shown.isEmpty());
    const size_t before = page.stub.Requests().size();
    auth.ApplyAuthHTMLFormBitBtn->click();
    QCOMPARE(page.stub.Requests().size(), before + (shown.isEmpty() ? 0 : 1));
    const size_t saved = page.stub.Requests().size();
    auth.AuthMethodComboBox->setCurrentIndex(chosen);
    QCOMPARE(page.stub.Requests().size(), saved);
    QCOMPARE(auth.AuthSettingsGroupBox->isVisible(), chosenUsers);
    QCOMPARE(auth.AuthUsersBitBtn->isVisible(), chosenUsers);
    QVERIFY(auth.ApplyAuthHTMLFormBitBtn->isEnabled());
    auth.ApplyAuthHTMLFormBitBtn->click();
    const auto sent = page.stub.Requests();
    QCOMPARE(sent.size(), saved + 1);
    QCOMPARE(sent.back().Type, QString("SET_CPROXY_AUTH_DATA"));
    QCOMPARE(sent.back().Fields, (QVariantMap{{"serverName", "Proxy 1"}, {"authMode", QString::number(chosen)}}));
    QVERIFY(page.desktop.Boxes.empty());
  }

  // The texts the user reads, against tests/gui/texts/content-proxy-page.txt.
  void texts() {
    TempConfig config;
    QWidget owner;
    TContentProxyFrame frame(&owner, "Proxy");
    CheckPageTexts("content-proxy-page.txt", frame);
  }

  // Tab walks each table in its rows' order, each list editor from its
  // mode down its buttons, and the Authentication tab from the mode to its
  // save; Enter in an edit of a table sends the table's save.
  void focusChain() {
    StubPage page;
    QVERIFY(page.stub.Ready());
    page.stub.SetAnswer("GET_CPROXY_AUTH_DATA", {{"authMode", "2"}});
    // Every number field filled: an empty one would be named, not sent.
    page.stub.SetAnswer("GET_CPROXY_OPTIONS",
                        {{"listeningPort", "3128"}, {"connectionLimit", "300"}, {"keepAliveTimeout", "300"},
                         {"requestTimeout", "180"}, {"clientsPerThread", "32"}, {"maxThreadsPooled", "512"},
                         {"bandwidthLimit", "0"}, {"ulbwLimit", "0"}, {"dlbwLimit", "0"}, {"connectionsPerIP", "0"}});
    page.stub.SetAnswer("SET_CPROXY_SERVER_OPTIONS", {{"result", "true"}});
    page.stub.SetAnswer("GET_CPROXY_CONTENT_FILTER_SETTINGS", {{"urlFilterEnabled", "true"}});
    page.stub.SetAnswer("SET_CPROXY_CONTENT_FILTER_SETTINGS", {{"result", "true"}});
    page.stub.SetAnswer("CPROXY_SERVER_ACTIVE", {{"serverRunning", "true"}});
    page.stub.SetAnswer("RESTART_CPROXY_SERVER", {{"result", "true"}});
    page.frame->StartCheckDelayMs = 20;
    const std::pair<QString, TSettingsBinder*> tables[] = {
        {"Options", page.frame->BinderOf("TabSheetOptionsHTTP")}, {"Filter", page.frame->ContentFilter}};
    for (const auto& [tab, binder] : tables) {
      ShowTab(*page.frame, tab);
      if (binder == page.frame->ContentFilter) page.frame->FilterPageControl->setCurrentIndex(2);
      QApplication::processEvents();
      const BinderPage& spec = binder->Page();
      QWidget* sheet = binder->SaveButton()->parentWidget();
      QCOMPARE(FocusChain(binder->Control(spec.Rows.front().Name), sheet), TableFocusOrder(spec));
      QLineEdit* edit = nullptr;
      for (const BinderRow& row : spec.Rows)
        if (auto* found = binder->Control<QLineEdit>(row.Name); edit == nullptr && found != nullptr && found->isEnabled())
          edit = found;
      QVERIFY(edit != nullptr);
      const QString set = QString::fromUtf8(spec.Set.data(), spec.Set.size());
      const size_t before = page.stub.Requests().size();
      QTest::keyClick(edit, Qt::Key_Return);
      QTRY_VERIFY(page.stub.Requests().size() > before);
      QCOMPARE(page.stub.Requests()[before].Type, set);
      QTRY_VERIFY(!page.frame->StartCheckPending());
    }
    for (TFilterListEditor* list : page.Lists()) {
      QCOMPARE(FocusChain(list->ModeComboBox, list), ListEditorFocusOrder(list->Spec()));
    }
    ShowTab(*page.frame, "Authentication");
    auto* auth = page.frame->Page<TAuthenticationTab>();
    QCOMPARE(auth->AuthMethodComboBox->currentIndex(), 2);
    QCOMPARE(FocusChain(auth->AuthMethodComboBox, page.frame->TabSheet("TabSheetAuthHTTP")),
             (QStringList{"AuthMethodComboBox", "AuthUsersBitBtn", "ApplyAuthHTMLFormBitBtn"}));
  }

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
    // Held across the waits below: a session that ended would take it.
    QPointer<TListenerFrame> frame = session->main->ListenerFrameAt(3);
    QVERIFY(frame != nullptr && frame->IsContentProxy());
    KY_TRY_VERIFY_ON(frame, CurlThrough(firstPort, origin.Url()) == "200", 15000);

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

    // "Permit only IPs below" without 127.0.0.1 refuses the client; with it
    // the client passes again.
    ShowTab(*frame, "Firewall");
    QPointer<TContentProxyFrame> proxyFrame = static_cast<TContentProxyFrame*>(frame.data());
    TFilterListEditor& ipFirewall = *proxyFrame->FirewallLists[0];
    ipFirewall.ModeComboBox->setCurrentIndex(1);
    ipFirewall.RuleListBox->clear();
    ipFirewall.RuleEdit->setText("10.0.0.x");
    ipFirewall.AddButton->click();
    QVERIFY(ipFirewall.Save());
    const QString refused = CurlThrough(firstPort, origin.Url());
    QVERIFY2(refused == "000" || refused == "403", qPrintable(refused));
    ipFirewall.RuleEdit->setText("127.0.0.1");
    ipFirewall.AddButton->click();
    QVERIFY(ipFirewall.Save());
    QCOMPARE(CurlThrough(firstPort, origin.Url()), QString("200"));
    // The target lists and the keyword filters, read back after the restart below.
    ShowTab(*frame, "Filter");
    TFilterListEditor& countryFilter = *proxyFrame->FilterLists[1];
    proxyFrame->FilterPageControl->setCurrentIndex(1);
    countryFilter.ModeComboBox->setCurrentIndex(2);
    countryFilter.CountryComboBox->setCurrentText("Korea, South");
    countryFilter.AddButton->click();
    QVERIFY(countryFilter.Save());
    // A target domain entry that names no host: the engine refuses the
    // list, the box says so and the list stays to be mended; mended, it is
    // taken, its fully qualified name standing for the name.
    TFilterListEditor& domainFilter = *proxyFrame->FilterLists[0];
    proxyFrame->FilterPageControl->setCurrentIndex(0);
    domainFilter.ModeComboBox->setCurrentIndex(2);
    for (const char* entry : {"a.invalid.", "a..invalid"}) {
      domainFilter.RuleEdit->setText(entry);
      domainFilter.AddButton->click();
    }
    desktop.Boxes.clear();
    QVERIFY(!domainFilter.Save());
    QCOMPARE(desktop.Boxes.size(), size_t(1));
    QCOMPARE(desktop.Boxes[0].Text, std::string("The engine refused to save the target domain filter list."));
    QCOMPARE(Items(*domainFilter.RuleListBox), QString("a.invalid.|a..invalid"));
    domainFilter.RuleListBox->setCurrentRow(1);
    domainFilter.DeleteSelectedButton->click();
    QVERIFY(domainFilter.Save());
    QCOMPARE(CurlThrough(firstPort, "http://a.invalid/"), QString("403"));
    QCOMPARE(CurlThrough(firstPort, origin.Url()), QString("200"));
    proxyFrame->FilterPageControl->setCurrentIndex(2);
    proxyFrame->ContentFilter->Control<QCheckBox>("URLFilterEnabledCheckBox")->setChecked(true);
    proxyFrame->ContentFilter->Control<QLineEdit>("URLFilterKeywordsEdit")->setText("forbiddenword;casino");
    QVERIFY(proxyFrame->ContentFilter->Save());
    QCOMPARE(CurlThrough(firstPort, "http://127.0.0.1:" + origin.Port + "/forbiddenword/hello.txt"), QString("403"));
    QCOMPARE(CurlThrough(firstPort, origin.Url()), QString("200"));

    // A new port after "Save && Restart": SET, RESTART, then the check.
    ShowTab(*frame, "Options");
    TSettingsBinder* options = frame->BinderOf("TabSheetOptionsHTTP");
    auto* port = options->Control<QLineEdit>("ListeningPortWebLinkEdit");
    QCOMPARE(port->text(), firstPort);
    QCOMPARE(options->Control<QLineEdit>("HTTPIPEdit")->text(), QString("127.0.0.1"));
    const QString secondPort = FreePort();
    port->setText(secondPort);
    options->Control<QLineEdit>("RequestTimeoutLabeledEdit")->setText("77");
    QVERIFY(SaveAndRestart(*frame, *options->SaveButton()));
    QVERIFY(frame->Http.RedImage->isHidden());
    QCOMPARE(CurlThrough(secondPort, origin.Url()), QString("200"));

    // A port another socket holds: the red image and the box.
    {
      QTcpServer holder;
      QVERIFY(holder.listen(QHostAddress::LocalHost));
      port->setText(QString::number(holder.serverPort()));
      QVERIFY(SaveAndRestart(*frame, *options->SaveButton()));
      QVERIFY(!frame->Http.RedImage->isHidden());
      QCOMPARE(desktop.Boxes.back().Text, std::string("Possibly the listening port is allocated by another server. "
                                                      "Please select another port from options."));
    }
    port->setText(secondPort);
    QVERIFY(SaveAndRestart(*frame, *options->SaveButton()));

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
    // The engine takes only page files that exist; the name with a comma and
    // a blank checks the field's quoting.
    const QString pageFolder = engine.DataDir() + "/pages";
    QVERIFY(QDir().mkpath(pageFolder));
    for (const QString& name : {QString("Korea, South.html"), QString("407.html")}) {
      QFile page(pageFolder + "/" + name);
      QVERIFY(page.open(QIODevice::WriteOnly));
      page.write("<p>page</p>");
    }
    pages->Pages[0].Edit->setText(pageFolder + "/Korea, South.html");
    pages->Pages[1].DefaultButton->click();
    pages->Pages[2].Edit->setText(pageFolder + "/407.html");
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
    // Switching units fetches again: a later sample may raise the maximum,
    // never lower it, and the edit shows the kept maximum in kbit.
    QVERIFY(charts.MaxBandwidth >= maxBandwidth);
    QCOMPARE(charts.MaxBandwidthEdit->text().toULongLong(), static_cast<qulonglong>(charts.MaxBandwidth * 8));
    monitor->ComboBoxStatsHTTPBandwidth->setCurrentIndex(0);
    emit monitor->ComboBoxStatsHTTPBandwidth->activated(0);
    QVERIFY(charts.MaxClientsEdit->text().toInt() >= maxClients);
    QVERIFY(charts.MaxBandwidthEdit->text().toULongLong() >= maxBandwidth);

    // Every tab at 1280x800, with the default font and one half larger: no
    // label or button below its minimum size. With KY_GUI_SCREENSHOTS set,
    // each outer tab is saved there.
    {
      // The window, alive while its page is.
      QWidget& window = *frame->window();
      window.move(0, 0);  // the screen's corner: a shot of the screen shows it whole
      window.resize(1280, 800);
      window.show();
      KY_TRY_VERIFY_ON(frame, Exposed(window), 5000);
      const QFont normal = QApplication::font();
      for (const bool large : {false, true}) {
        QFont font = normal;
        font.setPointSizeF(normal.pointSizeF() * (large ? 1.5 : 1.0));
        QApplication::setFont(font);
        for (int i = 0; i < frame->PageControlHTTP->count(); ++i) {
          frame->PageControlHTTP->setCurrentIndex(i);
          QWidget* sheet = frame->PageControlHTTP->currentWidget();
          QTabWidget* inner = sheet == frame->TabSheet("TabSheetFilterHTTP")     ? proxyFrame->FilterPageControl
                              : sheet == frame->TabSheet("TabSheetFirewallHTTP") ? proxyFrame->FirewallPageControl
                                                                                  : nullptr;
          for (int j = inner != nullptr ? inner->count() - 1 : 0; j >= 0; --j) {
            if (inner != nullptr) inner->setCurrentIndex(j);
            KY_WAIT_ON(frame, 20);
            const QStringList squeezed = SqueezedControls(*sheet);
            QVERIFY2(squeezed.isEmpty(), qPrintable(frame->PageControlHTTP->tabText(i) + (large ? " at 1.5x: " : ": ") +
                                                    squeezed.join(", ")));
          }
          const QString name = frame->PageControlHTTP->tabText(i).toLower().replace(' ', '-');
          Screenshot(window, QString("cproxy-%1-%2-%3").arg(i).arg(name).arg(large ? "1.5x" : "1x"));
          QVERIFY(frame != nullptr);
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
    options = frame->BinderOf("TabSheetOptionsHTTP");
    QCOMPARE(options->Control<QLineEdit>("ListeningPortWebLinkEdit")->text(), secondPort);
    QCOMPARE(options->Control<QLineEdit>("RequestTimeoutLabeledEdit")->text(), QString("77"));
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
    QCOMPARE(pages->Pages[0].Edit->text(), pageFolder + "/Korea, South.html");
    QCOMPARE(pages->Pages[1].Edit->text(), QString("<default>"));
    QCOMPARE(pages->Pages[2].Edit->text(), pageFolder + "/407.html");
    QCOMPARE(pages->AdminEmailLabeledEdit->text(), QString("admin@example.org"));
    proxyFrame = static_cast<TContentProxyFrame*>(frame.data());
    ShowTab(*frame, "Firewall");
    QCOMPARE(proxyFrame->FirewallLists[0]->ModeComboBox->currentText(), QString("Permit only IPs below"));
    QCOMPARE(Items(*proxyFrame->FirewallLists[0]->RuleListBox), QString("10.0.0.x|127.0.0.1"));
    ShowTab(*frame, "Filter");
    QCOMPARE(Items(*proxyFrame->FilterLists[0]->RuleListBox), QString("a.invalid."));
    proxyFrame->FilterPageControl->setCurrentIndex(1);
    QCOMPARE(proxyFrame->FilterLists[1]->ModeComboBox->currentText(), QString("Block only countries below"));
    QCOMPARE(Items(*proxyFrame->FilterLists[1]->RuleListBox), QString("Korea, South"));
    proxyFrame->FilterPageControl->setCurrentIndex(2);
    QVERIFY(proxyFrame->ContentFilter->Control<QCheckBox>("URLFilterEnabledCheckBox")->isChecked());
    QCOMPARE(proxyFrame->ContentFilter->Control<QLineEdit>("URLFilterKeywordsEdit")->text(),
             QString("forbiddenword;casino"));
  }
};

QTEST_MAIN(ContentProxyPageTest)
#include "tst_ContentProxyPage.moc"
