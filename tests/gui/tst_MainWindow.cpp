// The main window's pages against the real engine (the Manager page: the
// administration address and ports, the password, the outgoing proxy; the
// Cache page; the number fields of the listener pages and what a save
// shows) and
// against the stub where the engine does not yet run the command (listener
// pages added, shown in step with the tree, refreshed and removed; the IP
// question); the version check against a local HTTPS version server; the
// quoted texts and the key filters of the fields.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSslConfiguration>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <memory>

#include "GuiTestSupport.h"
#include "SessionSupport.h"
#include "common/KyConstants.h"
#include "common/RecordTexts.h"
#include "common/StringList.h"
#include "gui/AdminClient.h"
#include "gui/CompressionTab.h"
#include "gui/FilterListTabs.h"
#include "gui/ListenerFrame.h"
#include "gui/LogTab.h"
#include "gui/LoginForm.h"
#include "gui/MainForm.h"
#include "gui/NameForm.h"
#include "gui/ProxySettingsForm.h"
#include "gui/ServerIPEditForm.h"
#include "gui/ServerListView.h"
#include "gui/SettingsBinder.h"
#include "gui/WebServersTab.h"

using namespace ky;
using namespace kytest;

namespace {

QStringList TabTexts(const QTabWidget& tabs) {
  QStringList texts;
  for (int i = 0; i < tabs.count(); ++i) texts << tabs.tabText(i);
  return texts;
}

QStringList ChildTexts(const QTreeWidgetItem& node) {
  QStringList texts;
  for (int i = 0; i < node.childCount(); ++i) texts << node.child(i)->text(0);
  return texts;
}

template <class Iterator>
QStringList SentAfter(const std::vector<StubServer::Request>& requests, Iterator from) {
  QStringList types;
  for (auto it = requests.begin() + (requests.rend() - from); it != requests.end(); ++it) types << it->Type;
  return types;
}

int Count(const QStringList& list, const QString& item) { return static_cast<int>(list.count(item)); }

// Logged in to `engine` through the login window, with no tips, no version
// server and no timed refresh; the timer ticks by hand only.
struct EngineSession {
  TempConfig config;
  ScriptedDesktop desktop;
  std::unique_ptr<Connected> session;
  QPointer<TMorwickGUIMainForm> main;
  explicit EngineSession(const EngineServer& engine) {
    config.Write(kQuietMainWindow);
    session = std::make_unique<Connected>(engine.HttpPort, engine.HttpsPort);
    main = session->main;
    if (main != nullptr) main->Timer->setInterval(3600 * 1000);
  }
};

// "Refresh GUI " (every listener's status) while the engine holds the
// first request back for a second after five wrong logins, and `click`
// 300 ms into that wait.
bool ClickDuringTheRefresh(EngineServer& engine, TMorwickGUIMainForm& main, const std::function<void()>& click) {
  if (!engine.SendWrongLogins(5)) return false;
  QObject guard;
  QTimer::singleShot(300, &guard, click);
  main.RefreshGUIMenu->trigger();
  return true;
}

// A secret the engine refuses to keep: the byte complement it stores holds
// a CR (the first byte of U+80000 in UTF-8 is 0xF2).
const QString kUnstorableSecret = "pass" + QString::fromUcs4(U"\U00080000");

// The engine's answer to `command` (of the site `site` where given).
ZtData Ask(std::string_view command, const std::string& site = {}) {
  ZtData request(command, true);
  if (!site.empty()) request.SetValue(zt::serverName, site);
  ZtData answer;
  TheAdminClient->SendCommand(request, answer);
  return answer;
}

std::string LastBox(const ScriptedDesktop& desktop) {
  return desktop.Boxes.empty() ? std::string() : desktop.Boxes.back().Text;
}

// The tab `sheet` of a listener's page, shown (which loads it); null when
// there is none.
TListenerFrame* ShowTab(TMorwickGUIMainForm& main, const std::string& listener, std::string_view sheet) {
  for (int i = 0; i < main.PageControlServer->count(); ++i) {
    TListenerFrame* frame = main.ListenerFrameAt(i);
    if (frame == nullptr || frame->ListenerName != listener) continue;
    main.ShowPage(i, nullptr);
    frame->PageControlHTTP->setCurrentWidget(frame->TabSheet(sheet));
    QApplication::processEvents();
    return frame;
  }
  return nullptr;
}

// The Options tab of a listener's page, shown; nulls when there is none.
std::pair<TListenerFrame*, TSettingsBinder*> ShowOptions(TMorwickGUIMainForm& main, const std::string& listener) {
  TListenerFrame* frame = ShowTab(main, listener, "TabSheetOptionsHTTP");
  return {frame, frame != nullptr ? frame->BinderOf("TabSheetOptionsHTTP") : nullptr};
}

// What the engine keeps of the listener's options.
ZtData StoredOptions(const TListenerFrame& frame) {
  return Ask(frame.IsContentProxy() ? zt::GET_CPROXY_OPTIONS : zt::GET_RPROXY_OPTIONS, frame.ListenerName);
}

// What the engine keeps for a tab of the listener's rule tabs (a site's for
// the rule its Log tab chose).
ZtData StoredForRule(const TListenerFrame& frame, std::string_view command) {
  ZtData answer;
  const ZtData request = frame.NewRequest(command, true);
  TheAdminClient->SendCommand(request, answer);
  return answer;
}

// Restarts the engine of listeners "Site1" and "Proxy1" with each on a free
// port of its own; true when it runs again.
bool OnPortsOfTheirOwn(EngineServer& engine) {
  engine.Stop();
  const QStringList ports = FreePorts();
  return engine.WriteListenerSettings("Site1", false, ports.value(0)) &&
         engine.WriteListenerSettings("Proxy1", true, ports.value(1)) && engine.Start();
}

// Fields of an administration command, by name.
using Fields = std::vector<std::pair<std::string_view, std::string>>;

// The engine's answer to `get` for what `owner` names (the listener, a rule).
ZtData AskFor(std::string_view get, const Fields& owner) {
  ZtData request(get, true);
  for (const auto& [field, value] : owner) request.SetValue(field, value);
  ZtData answer;
  TheAdminClient->SendCommand(request, answer);
  return answer;
}

// `values` set through the command `set` as a script would, for what
// `owner` names, every other field it carries as `get` answers it; true
// when the engine took it.
bool SetThroughCommand(std::string_view get, std::string_view set, const Fields& owner, const Fields& values) {
  const ZtData current = AskFor(get, owner);
  ZtData request(set, true);
  for (const std::string& field : request.Type().FieldNames())
    if (current.HasField(field)) request.SetValue(field, current.GetValue(field));
  for (const auto& [field, value] : owner) request.SetValue(field, value);
  for (const auto& [field, value] : values) request.SetValue(field, value);
  ZtData answer;
  return TheAdminClient->SendCommand(request, answer) && answer.GetValue(zt::result) == zt::kTrue;
}

// A number the engine takes that its field is too short to type, set
// through the administration command (the last of Stored; the others set
// with it); then the tab opened, another field changed, the tab saved.
// Typed: digits then typed after the stored number, and the box that names
// them.
struct StoredNumberCase {
  const char* Name;
  std::string Listener;
  std::string_view Sheet, Get, Set;
  Fields Owner, Stored;
  std::string_view Shown;  // the edit that shows the stored number
  std::string_view Changed;  // an edit given ChangedTo, or a check box ticked
  std::string ChangedTo;
  std::string_view ChangedField, Save;
  QString Typed = {};
  std::string Refusal = {};
};

const std::vector<StoredNumberCase>& StoredNumberCases() {
  static const std::vector<StoredNumberCase> cases{
      {"content proxy's keep-alive time-out", "Proxy1", "TabSheetOptionsHTTP", zt::GET_CPROXY_OPTIONS,
       zt::SET_CPROXY_SERVER_OPTIONS, {{zt::serverName, "Proxy1"}}, {{zt::keepAliveTimeout, "2147483647"}},
       "KeepAliveTimeoutLabeledEdit", "ConnectionsPerIPLimitLabeledEdit", "5", zt::connectionsPerIP,
       "ApplyAndSaveServerSettingsButton", "1",
       "Keep-Alive Timeout: \"21474836471\" is not a number from 0 to 9999. Nothing was saved."},
      // File logs off grey the rotation fields.
      {"site's log rotation, file logs off", "Site1", "TabSheetLogHTTP", zt::GET_RPROXY_LOG_SETTINGS,
       zt::SET_RPROXY_LOG_SETTINGS, {{zt::serverName, "Site1"}, {zt::domainName, "*://Default"}},
       {{zt::logFormat, "1"}, {zt::fileLogsEnabled, "false"}, {zt::screenLogsEnabled, "false"},
        {zt::logRotationHour, "0"}, {zt::logRotationDay, "365"}},
       "logFileRotationDateDay", "EnableScreenLogs", "true", zt::screenLogsEnabled, "HTTPRawLogsApplySaveBitBtn"},
      {"URL rule's bandwidth", "Site1", "TabSheetURLsHTTP", zt::GET_BANDWIDTH_LIMIT, zt::SET_BANDWIDTH_LIMIT,
       {{zt::serverName, "Site1"}, {zt::URL, "*://Default"}}, {{zt::bandwidthLimit, "250000"}},
       "BandwidthLimitLabeledEdit", "ConnectionsPerIPLimitLabeledEdit", "5", zt::connectionsPerIP,
       "SetBandwidthBitBtn"},
      {"content proxy's compression maximum", "Proxy1", "TabSheetCompressionHTTP",
       zt::GET_CPROXY_COMPRESSION_TYPES, zt::SET_CPROXY_COMPRESSION_TYPES, {{zt::serverName, "Proxy1"}},
       {{zt::compressionMaxSize, "204800"}}, "MaxFileSizeCompressedEdit", "MinFileSizeCompressedEdit", "2",
       zt::compressionMinSize, "ApplySaveCompressionBitBtn"},
  };
  return cases;
}

// A control of a tab as a case names what it shows: an edit's text, a
// track bar's position, a check box's "true" or "false".
QString ShownText(const QWidget& control) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(&control)) return edit->text();
  if (const auto* slider = qobject_cast<const QSlider*>(&control)) return QString::number(slider->value());
  if (const auto* box = qobject_cast<const QCheckBox*>(&control)) return box->isChecked() ? "true" : "false";
  return "?";
}

// One thing a user does on a tab: keys typed into an edit (at the end of
// what it shows, or in place of it), a check box set, or a track bar
// moved to its "left end" (the Home key).
struct UserStep {
  std::string_view Control;
  QString Text;  // for a check box "true" or "false"
  bool Append = false;
};

void DoStep(QWidget& sheet, const UserStep& step) {
  const QString name = QString::fromUtf8(step.Control.data(), step.Control.size());
  if (auto* box = sheet.findChild<QCheckBox*>(name)) {
    box->setChecked(step.Text == "true");
    return;
  }
  if (auto* slider = sheet.findChild<QSlider*>(name)) {
    QCOMPARE(step.Text, QString("left end"));
    QTest::keyClick(slider, Qt::Key_Home);
    return;
  }
  auto* edit = sheet.findChild<QLineEdit*>(name);
  QVERIFY2(edit != nullptr, qPrintable(name));
  if (step.Append)
    QTest::keyClick(edit, Qt::Key_End);
  else
    edit->clear();
  QTest::keyClicks(edit, step.Text);
}

// Options stored through the listener's command, then on its Options tab
// only `Steps` done and Save & Restart: what the engine keeps and the tab
// shows afterwards.
struct UntouchedOptionCase {
  const char* Name;
  std::string Listener;
  Fields Stored;
  std::vector<UserStep> Steps;
  Fields Kept;
  std::vector<std::pair<std::string_view, QString>> Shown;
};

const std::vector<UntouchedOptionCase>& UntouchedOptionCases() {
  // 0 is no limit; the greyed time-out typed into before it was greyed.
  static const std::vector<UntouchedOptionCase> cases{
      {"site's connection limit 0", "Site1", {{zt::connectionLimit, "0"}}, {{"MaxFailTimesEdit", "7"}},
       {{zt::connectionLimit, "0"}, {zt::maxFailTimes, "7"}},
       {{"MaximumConnectionsEdit", "0"}, {"HTTPMaxConnectionsTrackBar", "1"}}},
      {"content proxy's connection limit 0", "Proxy1", {{zt::connectionLimit, "0"}},
       {{"ConnectionsPerIPLimitLabeledEdit", "5"}}, {{zt::connectionLimit, "0"}, {zt::connectionsPerIP, "5"}},
       {{"MaximumConnectionsEdit", "0"}, {"HTTPMaxConnectionsTrackBar", "1"}}},
      {"content proxy's connection limit typed 0", "Proxy1", {{zt::connectionLimit, "300"}},
       {{"MaximumConnectionsEdit", "0"}}, {{zt::connectionLimit, "0"}},
       {{"MaximumConnectionsEdit", "0"}, {"HTTPMaxConnectionsTrackBar", "1"}}},
      // The track bar's left end is 1, never 0 (no limit).
      {"site's track bar moved to its left end", "Site1", {{zt::connectionLimit, "300"}},
       {{"HTTPMaxConnectionsTrackBar", "left end"}}, {{zt::connectionLimit, "1"}},
       {{"MaximumConnectionsEdit", "1"}, {"HTTPMaxConnectionsTrackBar", "1"}}},
      {"content proxy's greyed keep-alive time-out", "Proxy1",
       {{zt::keepAliveEnabled, "true"}, {zt::keepAliveTimeout, "2147483647"}},
       {{"KeepAliveTimeoutLabeledEdit", "1", true}, {"KeepAliveEnabledCheckBox", "false"},
        {"ConnectionsPerIPLimitLabeledEdit", "5"}},
       {{zt::keepAliveEnabled, "false"}, {zt::keepAliveTimeout, "2147483647"}, {zt::connectionsPerIP, "5"}},
       {{"KeepAliveTimeoutLabeledEdit", "2147483647"}}},
      {"site's greyed keep-alive time-out", "Site1", {{zt::keepAliveEnabled, "true"}, {zt::keepAliveTimeout, "15"}},
       {{"KeepAliveTimeoutLabeledEdit", "0", true}, {"KeepAliveEnabledCheckBox", "false"},
        {"MaxFailTimesEdit", "7"}},
       {{zt::keepAliveEnabled, "false"}, {zt::keepAliveTimeout, "15"}, {zt::maxFailTimes, "7"}},
       {{"KeepAliveTimeoutLabeledEdit", "15"}}},
  };
  return cases;
}

// A routed server stored with `Capacity` through SET_SERVERS_DATA, then
// Edit on the Web Servers tab with only `Steps` done in the dialog and OK:
// the capacity the engine keeps.
struct ServerCapacityCase {
  const char* Name;
  std::string_view Capacity;
  std::vector<UserStep> Steps;
  uint32_t KeptCapacity;
  uint32_t KeptMaxConnections;
};

const std::vector<ServerCapacityCase>& ServerCapacityCases() {
  // Typed, a capacity keeps the dialog's rule: above 100 it is taken as 50.
  static const std::vector<ServerCapacityCase> cases{
      {"capacity left alone", "500", {{"MaxConnectionsLabeledEdit", "300"}}, 500, 300},
      {"capacity typed above 100", "500", {{"CapacityLabeledEdit", "500"}}, kDefaultServerCapacity, 256},
      {"capacity typed", "500", {{"CapacityLabeledEdit", "70"}}, 70, 256},
  };
  return cases;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { ky::FreeGuiIniFiles(); }

  // Pages and nodes from INITIALIZE; added by name; removed by the engine's
  // confirmation, only the page of that kind and name.
  void listenerPagesAddedAndRemoved() {
    StubServer stub;
    QVERIFY(stub.Ready());
    const QString longName = "AVeryLongListenerNameForTabs";
    ScriptEngine(stub, "Shop," + longName, "Shop");
    TempConfig config;
    config.Write(kQuietMainWindow);
    ScriptedDesktop desktop;
    Connected session(stub.HttpPort);
    QPointer<TMorwickGUIMainForm> main = session.main;
    QVERIFY(main != nullptr);
    KY_TRY_VERIFY_ON(main, main->isVisible(), 5000);
    KY_TRY_VERIFY_ON(main, main->PageControlServer->currentIndex() == 5, 5000);
    QCOMPARE(TabTexts(*main->PageControlServer),
             QStringList({"Manager", "Cache", "Dynamic DNS", "RProxy: Shop", "RProxy: AVeryLongList...",
                          "CProxy: Shop"}));
    QCOMPARE(main->PageControlServer->tabText(4).size(), 24);
    QCOMPARE(main->PageControlServer->widget(3)->objectName(), QString("RProxyTabSheetShop"));
    QCOMPARE(main->PageControlServer->widget(5)->objectName(), QString("CProxyTabSheetShop"));
    QTreeWidgetItem* longNode = main->MainTreeView->topLevelItem(4);
    QCOMPARE(longNode->text(0), "RProxy: " + longName);  // the tree keeps the whole name
    QCOMPARE(ChildTexts(*longNode),
             QStringList({"Status", "Servers", "URL Rules", "Options", "Firewall", "Log", "Encryption",
                          "Compression", "URL Rewrite", "Header Rewrite", "Anti Hot-Link", "Error Pages",
                          "Monitor"}));
    QCOMPARE(ChildTexts(*main->MainTreeView->topLevelItem(5)),
             QStringList({"Status", "Authentication", "Options", "Filter", "Firewall", "Log", "Compression",
                          "Error Pages", "Monitor"}));
    TListenerFrame* content = main->ListenerFrameAt(5);
    QVERIFY(content != nullptr && content->IsContentProxy());
    QCOMPARE(TabTexts(*content->PageControlHTTP).join(","), ChildTexts(*main->MainTreeView->topLevelItem(5)).join(","));
    QCOMPARE(content->ClientCountLabel->text(), QString("No user"));
    QCOMPARE(content->TransferredHTTPKBDisplayLabel->text(), QString("none"));
    // The first show put the last page in front, its tree node selected.
    QCOMPARE(main->PageControlServer->currentIndex(), 5);

    // Tree and pages in step, both ways.
    main->ShowTreeViewEditMenuClick();
    main->MainTreeView->setCurrentItem(longNode);
    QCOMPARE(main->PageControlServer->currentIndex(), 4);
    main->MainTreeView->setCurrentItem(longNode->child(5));
    QCOMPARE(main->PageControlServer->currentIndex(), 4);
    QCOMPARE(main->ListenerFrameAt(4)->PageControlHTTP->currentIndex(), 5);
    main->MainTreeView->setCurrentItem(main->MainTreeView->topLevelItem(1));
    QCOMPARE(main->PageControlServer->currentIndex(), 1);
    content->PageControlHTTP->setCurrentIndex(2);
    main->PageControlServer->setCurrentIndex(5);
    QCOMPARE(main->MainTreeView->currentItem(), main->MainTreeView->topLevelItem(5)->child(2));
    Screenshot(*main, "listener-page-content-proxy");
    QVERIFY(main != nullptr);
    main->MainTreeView->setCurrentItem(longNode->child(0));
    Screenshot(*main, "listener-page-reverse-proxy");
    QVERIFY(main != nullptr);

    // Adding: the name prompt, then a page only for "true".
    QString typed = "New_1";
    desktop.OnDialog = [&](QDialog& dialog) {
      auto* prompt = qobject_cast<TNameForm*>(&dialog);
      if (prompt == nullptr) return int(QDialog::Rejected);
      Screenshot(dialog, "add-listener-prompt");
      prompt->NameEdit->setText(typed);
      QTest::keyClick(prompt->NameEdit, Qt::Key_Return);
      return int(QDialog::Accepted);
    };
    stub.SetAnswer("ADD_NEW_RPROXY_SERVER", {{"result", "true"}});
    main->ButtonAddNewHTTPServer->click();
    QCOMPARE(main->PageControlServer->count(), 7);
    QCOMPARE(main->PageControlServer->currentIndex(), 6);
    QCOMPARE(main->PageControlServer->tabText(6), QString("RProxy: New_1"));
    // The new page in front has loaded its status since.
    const auto requests = stub.Requests();
    const auto added = std::find_if(requests.rbegin(), requests.rend(),
                                    [](const StubServer::Request& r) { return r.Type == "ADD_NEW_RPROXY_SERVER"; });
    QVERIFY(added != requests.rend());
    QCOMPARE(added->Fields.value("serverName").toString(), QString("New_1"));
    QCOMPARE(SentAfter(requests, added), QStringList({"GET_RPROXY_STATUS"}));
    stub.SetAnswer("ADD_NEW_CPROXY_SERVER", {{"result", "false"}});
    main->AddContentProxyListenerMenu->trigger();
    QCOMPARE(stub.Requests().back().Type, QString("ADD_NEW_CPROXY_SERVER"));
    QCOMPARE(main->PageControlServer->count(), 7);  // refused: no page
    // A cancelled prompt sends nothing.
    desktop.OnDialog = [](QDialog&) { return int(QDialog::Rejected); };
    const size_t sent = stub.Requests().size();
    main->AddReverseProxyListenerMenu->trigger();
    QCOMPARE(stub.Requests().size(), sent);

    // Removing: No sends nothing; a refusal keeps the page; a confirmed
    // removal takes only the page of its kind.
    QPointer<TListenerFrame> shopContent = main->ListenerFrameAt(5);
    shopContent->DeleteServerButtonClick();
    QCOMPARE(desktop.Boxes.back().Caption, std::string("Really remove the proxy server?"));
    QCOMPARE(desktop.Boxes.back().Text, std::string("Do you really want to remove the proxy listener \"Shop\" ?"));
    QCOMPARE(stub.Requests().size(), sent);
    stub.SetAnswer("DELETE_CPROXY_SERVER", {{"result", "false"}});
    desktop.Answers.push_back(kIdYes);
    shopContent->DeleteServerButtonClick();
    KY_WAIT_ON(shopContent, 50);
    QCOMPARE(main->PageControlServer->count(), 7);
    stub.SetAnswer("DELETE_CPROXY_SERVER", {{"result", "true"}});
    desktop.Answers.push_back(kIdYes);
    shopContent->DeleteServerButtonClick();
    QCOMPARE(stub.Requests().back().Type, QString("DELETE_CPROXY_SERVER"));
    QCOMPARE(stub.Requests().back().Fields.value("serverName").toString(), QString("Shop"));
    KY_TRY_VERIFY_ON(main, main->PageControlServer->count() == 6, 5000);
    QCOMPARE(TabTexts(*main->PageControlServer).mid(3),
             QStringList({"RProxy: Shop", "RProxy: AVeryLongList...", "RProxy: New_1"}));
    QCOMPARE(main->MainTreeView->topLevelItemCount(), 6);
    // A name with no page: nothing happens.
    PostRemoveListenerTab(true, "Shop");
    PostRemoveListenerTab(false, "Nobody");
    KY_WAIT_ON(main, 50);
    QCOMPARE(main->PageControlServer->count(), 6);
    PostRemoveListenerTab(false, "Shop");
    KY_TRY_VERIFY_ON(main, main->PageControlServer->count() == 5, 5000);
    QCOMPARE(main->MainTreeView->topLevelItem(3)->text(0), "RProxy: " + longName);
  }

  // The refresh round: every listener's status, users on the tray, the
  // question when the engine has not reported its addresses, no tick under
  // a modal dialog.
  void timerTicks() {
    StubServer stub;
    QVERIFY(stub.Ready());
    ScriptEngine(stub, "Busy,Idle", "", "");
    stub.SetAnswer("GET_RPROXY_STATUS", {{"serverRunning", "true"},
                                         {"clientCount", "3"},
                                         {"uploadBytes", "2048"},
                                         {"downloadBytes", "3145728.7"},
                                         {"serverStartTime", "00:01:05"}});
    TempConfig config;
    config.Write(kQuietMainWindow);
    ScriptedDesktop desktop;
    desktop.Tray = true;
    Connected session(stub.HttpPort);
    QPointer<TMorwickGUIMainForm> main = session.main;
    QVERIFY(main != nullptr);
    main->Timer->setInterval(3600 * 1000);  // ticks by hand only
    main->RefreshActiveTabsheetEvery3SecsMenu->setChecked(true);
    KY_TRY_VERIFY_ON(main, main->TrayIcon->isVisible(), 5000);
    main->TickSeconds = 0;
    const int shown = Count(stub.RequestTypes(), "GET_RPROXY_STATUS");  // the page in front loaded its status
    main->TimerTimer(main->Timer);
    QCOMPARE(Count(stub.RequestTypes(), "GET_RPROXY_STATUS"), shown + 2);
    TListenerFrame* busy = main->ListenerFrameAt(3);
    QCOMPARE(busy->ClientCountLabel->text(), QString("3 users"));
    QCOMPARE(busy->TransferredHTTPKBDisplayLabel->text(), QString("2KB UL, 3.00MB DL"));
    QCOMPARE(busy->HTTPElapsedLabel->text(), QString("Elapsed: 00:01:05"));
    QVERIFY(main->UsersPresent);
    QCOMPARE(main->TrayIcon->icon().cacheKey(), main->ImageListTray[1].cacheKey());
    stub.SetAnswer("GET_RPROXY_STATUS", {{"clientCount", "abc"}, {"uploadBytes", "x"}});
    main->TimerTimer(main->Timer);
    QCOMPARE(busy->ClientCountLabel->text(), QString("No user"));
    QCOMPARE(busy->TransferredHTTPKBDisplayLabel->text(), QString("2KB UL, 3.00MB DL"));  // kept
    QCOMPARE(main->TrayIcon->icon().cacheKey(), main->ImageListTray[0].cacheKey());

    // Refresh off: timed ticks ask nothing, "Refresh GUI " still does.
    main->RefreshActiveTabsheetEvery3SecsMenu->setChecked(false);
    size_t sent = stub.Requests().size();
    main->TimerTimer(main->Timer);
    QCOMPARE(stub.Requests().size(), sent);
    main->RefreshGUIMenu->trigger();
    QCOMPARE(stub.Requests().size(), sent + 2);

    // No addresses reported: asked at 60 and at 120 seconds of ticks.
    QVERIFY(main->StatusPanel0->text().isEmpty());
    main->TickSeconds = 54;
    main->TimerTimer(main->Timer);  // 57
    QVERIFY(desktop.Boxes.empty());
    desktop.OnBox = [&](const Box& box) { ScreenshotBox(box, "ip-retry-question"); };
    main->TimerTimer(main->Timer);  // 60
    desktop.OnBox = nullptr;
    QCOMPARE(desktop.Boxes.size(), size_t(1));
    QCOMPARE(desktop.Boxes[0].Caption, std::string("Retry IP retrieval?"));
    QCOMPARE(desktop.Boxes[0].Text, std::string("The server engine has not reported the IP addresses of the system. "
                                                "Do you wish to retry in a minute?"));
    QVERIFY(desktop.Boxes[0].YesNo);
    QVERIFY(!main->IPRetryRequested);  // answered No
    desktop.Answers.push_back(kIdYes);
    main->TickSeconds = 117;
    main->TimerTimer(main->Timer);  // 120: asked again, Yes re-initialises
    QCOMPARE(desktop.Boxes.size(), size_t(2));
    QVERIFY(main->IPRetryRequested);
    const int initialised = Count(stub.RequestTypes(), "INITIALIZE");
    main->ShowPage(4, nullptr);
    main->ListenerFrameAt(4)->PageControlHTTP->setCurrentIndex(3);
    main->TimerTimer(main->Timer);
    QCOMPARE(Count(stub.RequestTypes(), "INITIALIZE"), initialised + 1);
    // The same page and tab in front as before.
    QCOMPARE(main->PageControlServer->currentIndex(), 4);
    QCOMPARE(main->ListenerFrameAt(4)->PageControlHTTP->currentIndex(), 3);
    // Not while the Manager page is in front.
    main->ShowPage(0, nullptr);
    main->TimerTimer(main->Timer);
    QCOMPARE(Count(stub.RequestTypes(), "INITIALIZE"), initialised + 1);
    // Reported at last: the question and the retries end.
    ScriptEngine(stub, "Busy,Idle", "", "LAN IP: 10.0.0.2, WAN IP: -");
    main->ShowPage(2, nullptr);
    main->TimerTimer(main->Timer);
    QCOMPARE(main->StatusPanel0->text(), QString("LAN IP: 10.0.0.2, WAN IP: -"));
    main->TimerTimer(main->Timer);
    QVERIFY(!main->IPRetryRequested);

    // A modal dialog open: the tick does nothing.
    main->RefreshActiveTabsheetEvery3SecsMenu->setChecked(true);
    sent = stub.Requests().size();
    desktop.OnDialog = [&](QDialog&) {
      main->TimerTimer(main->Timer);
      return int(QDialog::Rejected);
    };
    main->AboutMenuClick();
    QCOMPARE(stub.Requests().size(), sent);
  }

  // "Save && Apply" pressed while the timer's status refresh waits for the
  // engine: the save waits its turn and goes through, nothing is said about
  // a lost connection.
  void saveDuringTheStatusRefresh() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QPointer<TMorwickGUIMainForm> main = s.main;
    QVERIFY(main != nullptr);
    // The engine lists the site added last first.
    main->ShowPage(4, nullptr);
    QPointer<TReverseProxyFrame> site = static_cast<TReverseProxyFrame*>(main->ListenerFrameAt(4));
    QCOMPARE(site->ListenerName, std::string("Site1"));
    site->PageControlHTTP->setCurrentWidget(site->TabSheet("TabSheetFilterHTTP"));
    QPointer<TFilterListEditor> ips = site->FirewallLists[0];
    ips->ModeComboBox->setCurrentIndex(2);
    ips->RuleEdit->setText("10.0.0.1");
    ips->AddButton->click();

    bool pressed = false;
    // The click comes from inside the refresh's wait: what it uses may
    // have gone by then.
    QVERIFY(ClickDuringTheRefresh(engine, *main, [&] {
      QVERIFY(TheAdminClient->IsBusy());
      QVERIFY(site != nullptr && ips != nullptr);
      ips->SaveButton->click();
      pressed = true;
    }));
    QVERIFY(pressed);
    QVERIFY2(s.desktop.Boxes.empty(), s.desktop.Boxes.empty() ? "" : s.desktop.Boxes[0].Text.c_str());
    QVERIFY(main != nullptr && main->isVisible());
    ZtData request(zt::GET_RPROXY_IP_FIREWALL_MODE_DATA, true);
    request.SetValue(zt::serverName, "Site1");
    ZtData answer;
    QVERIFY(TheAdminClient->SendCommand(request, answer));
    QCOMPARE(answer.GetValue(zt::filterData), std::string("10.0.0.1"));
    QCOMPARE(answer.GetValue(zt::filterMode), std::string("1"));
  }

  // A listener removed while the refresh waits for that very listener's
  // status: the removal waits its turn, goes through, and the page leaves
  // the window.
  void removalDuringTheStatusRefresh() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QPointer<TMorwickGUIMainForm> main = s.main;
    QVERIFY(main != nullptr);
    main->ShowPage(3, nullptr);
    QPointer<TListenerFrame> first = main->ListenerFrameAt(3);  // refreshed first
    QCOMPARE(first->ListenerName, std::string("Site2"));
    QPointer<TListenerFrame> gone(first);

    s.desktop.Answers.push_back(kIdYes);
    QVERIFY(ClickDuringTheRefresh(engine, *main, [&] {
      QVERIFY(first != nullptr);
      first->DeleteServerButton->click();
    }));
    KY_TRY_VERIFY_ON(main, gone.isNull(), 5000);
    QCOMPARE(TabTexts(*main->PageControlServer).mid(3), QStringList({"RProxy: Site1", "CProxy: Proxy1"}));
    QCOMPARE(main->MainTreeView->topLevelItemCount(), 5);
    QCOMPARE(s.desktop.Boxes.size(), size_t(1));  // the question only
    ZtData answer;
    QVERIFY(TheAdminClient->SendCommand(ZtData(zt::INITIALIZE, true), answer));
    QCOMPARE(answer.GetValue(zt::rproxyServerNameList), std::string("Site1"));
  }

  // Saves the engine would refuse or refuses, as a user meets them. An
  // address that is not IPv4 in numbers or a port outside 1..65535 is named
  // before anything is sent; a value only the engine can judge is refused
  // by it, and the box says what was not saved. Either way every field
  // keeps what was typed (the page is not read again over it, the dialog
  // stays open), the engine keeps its settings and nothing restarts.
  void refusedProxySaveKeepsTheDialog() {
    EngineServer engine("right", {}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QPointer<TMorwickGUIMainForm> main = s.main;
    QVERIFY(main != nullptr);
    ScriptedDesktop& desktop = s.desktop;

    // The outgoing proxy: an address that is no IPv4 address, then a
    // password the engine cannot keep in its file; the dialog stays open
    // with every field, until Cancel.
    const QString password = kUnstorableSecret;
    QStringList seen;
    desktop.OnDialog = [&](QDialog& dialog) {
      auto* form = qobject_cast<TProxySettingsForm*>(&dialog);
      if (form == nullptr) return int(QDialog::Rejected);
      form->UseProxyCheckBox->setChecked(true);
      form->UseProxyCheckBoxClick();
      form->PortLabeledEdit->setText("3128");
      form->UsernameLabeledEdit->setText("proxyuser");
      form->PasswordLabeledEdit->setText(password);
      for (const QString address : {"10.0.0", "127.0.0.9"}) {
        form->IPLabeledEdit->setText(address);
        form->SaveAndRestartBitBtnClick();
        const QString passwordKept = form->PasswordLabeledEdit->text() == password ? "kept" : "lost";
        seen << QString::fromStdString(LastBox(desktop)) << (form->isVisible() ? "open" : "closed")
             << QStringList({form->IPLabeledEdit->text(), form->PortLabeledEdit->text(),
                             form->UsernameLabeledEdit->text(), passwordKept})
                    .join(' ')
             << QString::fromStdString(Ask(zt::GET_HTTP_CLIENT_PROXY_DATA).GetValue(zt::proxyEnabled));
      }
      return int(QDialog::Rejected);
    };
    main->SetWANIPDDNSHTTPProxySettings1->trigger();
    QCOMPARE(seen, QStringList({"Proxy IP: \"10.0.0\" is not an IPv4 address in numbers, such as 192.168.1.10. "
                                "Nothing was saved.",
                                "open", "10.0.0 3128 proxyuser kept", "false",
                                "The engine refused to save the HTTP(S) client proxy settings.", "open",
                                "127.0.0.9 3128 proxyuser kept", "false"}));
    QCOMPARE(Ask(zt::GET_HTTP_CLIENT_PROXY_DATA).GetValue(zt::ip), std::string());
  }

  // The same on the pages: the Manager page and a site's tabs.
  void refusedPageSavesKeepTheInput() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QPointer<TMorwickGUIMainForm> main = s.main;
    QVERIFY(main != nullptr);
    ScriptedDesktop& desktop = s.desktop;

    // The administration server's address: named, the fields kept.
    main->ShowPage(0, nullptr);
    main->AdminServerIPLabeledEdit->setText("localhost");
    main->AdminServerPortLabeledEdit->setText("1234");
    main->AdminServerSubmitBitBtn->click();
    QCOMPARE(LastBox(desktop), std::string("Listening IP: \"localhost\" is not an IPv4 address in numbers, such "
                                           "as 192.168.1.10. Nothing was saved."));
    QCOMPARE(main->AdminServerIPLabeledEdit->text(), QString("localhost"));
    QCOMPARE(main->AdminServerPortLabeledEdit->text(), QString("1234"));
    QCOMPARE(QString::fromStdString(Ask(zt::INITIALIZE).GetValue(zt::adminServerPort)), engine.HttpPort);

    // Its certificate settings with a pass phrase the engine cannot keep in
    // its file (its byte complement holds a CR): refused, the fields kept.
    const std::string certificate = Ask(zt::GET_ADMIN_ENCRYPTION_SETTINGS).GetValue(zt::certFile);
    main->CertFileLabeledEdit->setText("other.crt");
    main->PassPhraseLabeledEdit->setText(kUnstorableSecret);
    main->AcceptedHostsLabeledEdit->setText("a.test");
    main->ApplyAndSaveEncryptionBitBtn->click();
    QVERIFY2(LastBox(desktop).starts_with("The engine refused to save the certificate settings of the admin server."),
             LastBox(desktop).c_str());
    QCOMPARE(main->CertFileLabeledEdit->text(), QString("other.crt"));
    QCOMPARE(main->PassPhraseLabeledEdit->text(), kUnstorableSecret);
    QCOMPARE(main->AcceptedHostsLabeledEdit->text(), QString("a.test"));
    QCOMPARE(Ask(zt::GET_ADMIN_ENCRYPTION_SETTINGS).GetValue(zt::certFile), certificate);

    // A site's Options: a new port with an address that is no IPv4
    // address, then with port 0 and -80; each names its field and sends
    // nothing.
    main->ShowPage(4, nullptr);
    TListenerFrame* site = main->ListenerFrameAt(4);
    QCOMPARE(site->ListenerName, std::string("Site1"));
    site->PageControlHTTP->setCurrentWidget(site->TabSheet("TabSheetOptionsHTTP"));
    TSettingsBinder& options = *site->BinderOf("TabSheetOptionsHTTP");
    const ZtData before = Ask(zt::GET_RPROXY_OPTIONS, "Site1");
    auto* address = options.Control<QLineEdit>("HTTPIPEdit");
    auto* port = options.Control<QLineEdit>("ListeningPortWebLinkEdit");
    const QString newPort = FreePorts().value(0);
    QVERIFY(newPort != QString::fromStdString(before.GetValue(zt::listeningPort)));
    const struct {
      QString Address, Port;
      std::string Box;
    } typed[] = {
        {"not.an.address", newPort,
         "Listening IP: \"not.an.address\" is not an IPv4 address in numbers, such as 192.168.1.10. Nothing was "
         "saved."},
        {"127.0.0.1", "0", "HTTP Port: \"0\" is not a number from 1 to 65535. Nothing was saved."},
        {"127.0.0.1", "-80", "HTTP Port: \"-80\" is not a number from 1 to 65535. Nothing was saved."},
    };
    for (const auto& [typedAddress, typedPort, box] : typed) {
      address->setText(typedAddress);
      port->setText(typedPort);
      QVERIFY(!options.Save());
      QCOMPARE(LastBox(desktop), box);
      QCOMPARE(address->text(), typedAddress);
      QCOMPARE(port->text(), typedPort);
      QVERIFY(!site->StartCheckPending());
    }
    const ZtData after = Ask(zt::GET_RPROXY_OPTIONS, "Site1");
    QCOMPARE(after.GetValue(zt::ip), before.GetValue(zt::ip));
    QCOMPARE(after.GetValue(zt::listeningPort), before.GetValue(zt::listeningPort));

    // The site's TLS files, which only the engine can try: refused, and
    // the tab keeps the files and hosts typed.
    site->PageControlHTTP->setCurrentWidget(site->TabSheet("TabSheetEncryptionHTTP"));
    TSettingsBinder& tls = *site->BinderOf("TabSheetEncryptionHTTP");
    const std::string hosts = Ask(zt::GET_ENCRYPTION_SETTINGS, "Site1").GetValue(zt::acceptedHosts);
    QVERIFY(hosts != "a.test");
    tls.Control<QLineEdit>("CertFileLabeledEdit")->setText("missing.crt");
    tls.Control<QLineEdit>("AcceptedHostsLabeledEdit")->setText("a.test");
    QVERIFY(!tls.Save());
    const std::string refusal = LastBox(desktop);
    QVERIFY2(refusal.starts_with("The engine refused to save the SSL/TLS settings."), refusal.c_str());
    QCOMPARE(tls.Control<QLineEdit>("CertFileLabeledEdit")->text(), QString("missing.crt"));
    QCOMPARE(tls.Control<QLineEdit>("AcceptedHostsLabeledEdit")->text(), QString("a.test"));
    QCOMPARE(Ask(zt::GET_ENCRYPTION_SETTINGS, "Site1").GetValue(zt::acceptedHosts), hosts);

    // The site removed behind the page's back: the engine's failure answer.
    ZtData removal(zt::DELETE_RPROXY_SERVER, true);
    removal.SetValue(zt::serverName, "Site1");
    ZtData answer;
    QVERIFY(TheAdminClient->SendCommand(removal, answer));
    site->PageControlHTTP->setCurrentWidget(site->TabSheet("TabSheetAntiHotLink"));
    QVERIFY(!site->BinderOf("TabSheetAntiHotLink")->Save());
    QCOMPARE(LastBox(desktop), std::string("The engine refused to save the anti hot-link settings."));
    QVERIFY(main->isVisible());
  }

  // A number field of an Options tab that is empty (the engine would store
  // its default there unseen) or holds a number the field does not take is
  // named as the page labels it, with the numbers the field takes: the box,
  // the field brought whole into view from the other end of the scrolled
  // tab with the cursor in it, nothing stored, nothing restarted. Two
  // fields captioned "Timeout" are told apart by their groups; a time-out
  // takes no sign, a limit does (-1: none).
  void numberFieldsNamed() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QVERIFY(s.main != nullptr);
    const struct {
      std::string Listener;
      std::string_view Field;
      QString Typed;
      std::string Box;
    } named[] = {
        {"Site1", "KeepAliveTimeoutLabeledEdit", "",
         "Keep-Alive Timeout: enter a number from 0 to 9999. Nothing was saved."},
        {"Site1", "RequestTimeoutLabeledEdit", "-45",
         "Request Timeout: \"-45\" is not a number from 0 to 9999. Nothing was saved."},
        {"Site1", "MaxThreadsPooledLabeledEdit", "",
         "Max Threads Pooled: enter a number from 1 to 99999. Nothing was saved."},
        {"Site1", "ListeningPortWebLinkEdit", "", "HTTP Port: enter a number from 1 to 65535. Nothing was saved."},
        {"Proxy1", "ListeningPortWebLinkEdit", "",
         "Listening Port: enter a number from 1 to 65535. Nothing was saved."},
        {"Proxy1", "KeepAliveTimeoutLabeledEdit", "-9999",
         "Keep-Alive Timeout: \"-9999\" is not a number from 0 to 9999. Nothing was saved."},
        {"Proxy1", "RequestTimeoutLabeledEdit", "",
         "Request Timeout: enter a number from 0 to 9999. Nothing was saved."},
        {"Proxy1", "DLBWLimitEdit", "-",
         "UL / DL per Connection (DL): \"-\" is not a number from -99999 to 99999. Nothing was saved."},
    };
    for (const auto& [listener, field, typed, box] : named) {
      const auto [frame, binder] = ShowOptions(*s.main, listener);
      QVERIFY(binder != nullptr);
      auto* edit = binder->Control<QLineEdit>(field);
      QVERIFY(edit != nullptr && edit->isEnabled() && !edit->text().isEmpty());
      const std::vector<std::string> before = StoredOptions(*frame).Values();
      auto* area = frame->TabSheet("TabSheetOptionsHTTP")->findChild<QScrollArea*>();
      QVERIFY(area != nullptr && area->verticalScrollBar()->maximum() > 0);
      const bool upper = edit->mapTo(area->widget(), QPoint(0, 0)).y() < area->widget()->height() / 2;
      area->verticalScrollBar()->setValue(upper ? area->verticalScrollBar()->maximum() : 0);
      const auto seen = [&] {
        const QRect place(edit->mapTo(area->viewport(), QPoint(0, 0)), edit->size());
        return area->viewport()->rect().contains(place);
      };
      // Out of view, or cut at the border; unless the tab shows the field
      // from either end.
      if (seen()) {
        area->verticalScrollBar()->setValue(upper ? 0 : area->verticalScrollBar()->maximum());
        QVERIFY(seen());
      }
      // As the engine could have sent it: a loaded text is shown whatever
      // the key rule.
      edit->setText(typed);
      const size_t boxes = s.desktop.Boxes.size();
      QVERIFY(!binder->Save());
      QCOMPARE(s.desktop.Boxes.size(), boxes + 1);
      QCOMPARE(QString::fromStdString(LastBox(s.desktop)), QString::fromStdString(box));
      QVERIFY2(seen(), field.data());
      QCOMPARE(edit->window()->focusWidget(), edit);
      QCOMPARE(edit->text(), typed);
      QCOMPARE(StoredOptions(*frame).Values(), before);
      QVERIFY(!frame->StartCheckPending());
      QVERIFY(binder->Load());
    }
  }

  // A sign is taken, typed and saved, where the field's range goes below
  // 0 (-1: no limit), as a -1 the page loaded is saved again; a port's and
  // a time-out's range does not, and their fields drop the key.
  void signedNumbersSaved() {
    EngineServer engine("right", {}, {"Proxy1"});
    // On a port of its own: each save restarts it.
    engine.Stop();
    QVERIFY(engine.WriteListenerSettings("Proxy1", true, FreePorts().value(0)));
    QVERIFY2(engine.Start(), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QVERIFY(s.main != nullptr);
    const auto [frame, binder] = ShowOptions(*s.main, "Proxy1");
    QVERIFY(binder != nullptr);
    const struct {
      std::string_view Field;
      QString Typed;
      std::string_view Stored;
    } saves[] = {
        {"ConnectionsPerIPLimitLabeledEdit", "-1", zt::connectionsPerIP},
        {"ULBWLimitLabeledEdit", "-7", zt::ulbwLimit},
    };
    for (const auto& [field, typed, storedField] : saves) {
      auto* edit = binder->Control<QLineEdit>(field);
      for (const bool loaded : {true, false}) {
        edit->clear();
        if (loaded)
          edit->setText(typed);
        else
          QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), typed);
        QVERIFY2(binder->Save(), LastBox(s.desktop).c_str());
        QVERIFY2(s.desktop.Boxes.empty(), LastBox(s.desktop).c_str());
        QCOMPARE(QString::fromStdString(StoredOptions(*frame).GetValue(storedField)), typed);
        QCOMPARE(edit->text(), typed);
        KY_TRY_VERIFY_ON(frame, !frame->StartCheckPending(), 15000);
      }
    }
    const struct {
      std::string_view Field;
      QString Typed, Kept;
    } unsigned_[] = {
        {"ListeningPortWebLinkEdit", "-80", "80"},
        {"KeepAliveTimeoutLabeledEdit", "-9999", "9999"},
        {"RequestTimeoutLabeledEdit", "-45", "45"},
    };
    for (const auto& [field, typed, kept] : unsigned_) {
      auto* edit = binder->Control<QLineEdit>(field);
      edit->clear();
      QTest::keyClicks(edit, typed);
      QCOMPARE(edit->text(), kept);
    }
  }

  // After a save the engine took, the tab shows what the engine kept: a
  // number in another form as the engine reads it. The keep-alive time-out
  // emptied before its box was cleared is sent as the engine stored it, not
  // empty (which the engine would take for its default).
  void savedValuesShown() {
    EngineServer engine("right", {"Site1"}, {});
    engine.Stop();
    QVERIFY(engine.WriteListenerSettings("Site1", false, FreePorts().value(0)));
    QVERIFY2(engine.Start(), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QVERIFY(s.main != nullptr);
    const auto [frame, binder] = ShowOptions(*s.main, "Site1");
    QVERIFY(binder != nullptr);
    auto* threads = binder->Control<QLineEdit>("MaxThreadsPooledLabeledEdit");
    auto* timeout = binder->Control<QLineEdit>("KeepAliveTimeoutLabeledEdit");
    threads->setText("0016");
    timeout->setText("45");
    QVERIFY(binder->Save());
    KY_TRY_VERIFY_ON(frame, !frame->StartCheckPending(), 15000);
    timeout->clear();
    binder->Control<QCheckBox>("KeepAliveEnabledCheckBox")->setChecked(false);
    QVERIFY(!timeout->isEnabled());
    QVERIFY2(binder->Save(), LastBox(s.desktop).c_str());
    QVERIFY2(s.desktop.Boxes.empty(), LastBox(s.desktop).c_str());
    const ZtData stored = StoredOptions(*frame);
    QCOMPARE(stored.GetValue(zt::maxThreadsPooled), std::string("16"));
    QCOMPARE(QString::fromStdString(stored.GetValue(zt::keepAliveTimeout)), QString("45"));
    QCOMPARE(threads->text(), QString("16"));
    QCOMPARE(timeout->text(), QString("45"));
    KY_TRY_VERIFY_ON(frame, !frame->StartCheckPending(), 15000);
  }

  // The Log tab of a site and of a content proxy, with 3 days and 5 hours
  // stored: the days emptied, File logs cleared (which greys the fields),
  // saved. The greyed field goes as the engine stored it, not empty, which
  // the engine would take as no rotation at all, the hours with it.
  void logRotationKeptWhileFileLogsOff() {
    EngineServer engine("right", {"Site1"}, {"Proxy1"});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QVERIFY(s.main != nullptr);
    for (const std::string listener : {"Site1", "Proxy1"}) {
      TListenerFrame* frame = ShowTab(*s.main, listener, "TabSheetLogHTTP");
      QVERIFY(frame != nullptr);
      TLogTab* log = frame->Page<TLogTab>();
      const std::string_view get = frame->IsContentProxy() ? zt::GET_CPROXY_LOG_SETTINGS : zt::GET_RPROXY_LOG_SETTINGS;
      const auto stored = [&] {
        const ZtData answer = StoredForRule(*frame, get);
        return QString::fromStdString(answer.GetValue(zt::fileLogsEnabled) + " " +
                                      answer.GetValue(zt::logRotationDay) + " " + answer.GetValue(zt::logRotationHour));
      };
      const auto shown = [&] {
        return log->logFileRotationDateDay->text() + " " + log->logFileRotationDateHour->text();
      };
      log->logFormat->setCurrentIndex(1);
      emit log->logFormat->activated(1);
      log->EnableFileLogs->setChecked(true);
      log->logFileRotationDateDay->setText("3");
      log->logFileRotationDateHour->setText("5");
      log->HTTPRawLogsApplySaveBitBtn->click();
      QVERIFY2(s.desktop.Boxes.empty(), LastBox(s.desktop).c_str());
      QCOMPARE(stored(), QString("true 3 5"));

      log->logFileRotationDateDay->clear();
      log->EnableFileLogs->setChecked(false);
      QVERIFY(!log->logFileRotationDateDay->isEnabled());
      log->HTTPRawLogsApplySaveBitBtn->click();
      QVERIFY2(s.desktop.Boxes.empty(), LastBox(s.desktop).c_str());
      QCOMPARE(stored(), QString("false 3 5"));
      QCOMPARE(shown(), QString("3 5"));
      QVERIFY(!log->logFileRotationDateHour->isEnabled());
    }
  }

  // After a save the engine took, the Log and Compression tabs of a site
  // and of a content proxy show what it kept, as the table-driven tabs do:
  // "03" days as 3, a "0005" kB size as 5.
  void logAndCompressionShowWhatWasKept() {
    EngineServer engine("right", {"Site1"}, {"Proxy1"});
    // On ports of their own: a compression save restarts the listener.
    QVERIFY2(OnPortsOfTheirOwn(engine), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QVERIFY(s.main != nullptr);
    for (const std::string listener : {"Site1", "Proxy1"}) {
      TListenerFrame* frame = ShowTab(*s.main, listener, "TabSheetLogHTTP");
      QVERIFY(frame != nullptr);
      const bool contentProxy = frame->IsContentProxy();
      TLogTab* log = frame->Page<TLogTab>();
      log->logFormat->setCurrentIndex(2);
      emit log->logFormat->activated(2);
      log->EnableFileLogs->setChecked(true);
      log->logFileRotationDateDay->setText("03");
      log->logFileRotationDateHour->setText("07");
      log->HTTPRawLogsApplySaveBitBtn->click();
      QVERIFY2(s.desktop.Boxes.empty(), LastBox(s.desktop).c_str());
      const ZtData logKept =
          StoredForRule(*frame, contentProxy ? zt::GET_CPROXY_LOG_SETTINGS : zt::GET_RPROXY_LOG_SETTINGS);
      QCOMPARE(logKept.GetValue(zt::logRotationDay) + " " + logKept.GetValue(zt::logRotationHour),
               std::string("3 7"));
      QCOMPARE(log->logFileRotationDateDay->text() + " " + log->logFileRotationDateHour->text(), QString("3 7"));

      ShowTab(*s.main, listener, "TabSheetCompressionHTTP");
      TCompressionTab* compression = frame->Page<TCompressionTab>();
      compression->MinFileSizeCompressedEdit->setText("0005");
      compression->MaxFileSizeCompressedEdit->setText("00900");
      compression->ApplySaveCompressionBitBtn->click();
      QVERIFY2(s.desktop.Boxes.empty(), LastBox(s.desktop).c_str());
      const ZtData sizesKept = StoredForRule(
          *frame, contentProxy ? zt::GET_CPROXY_COMPRESSION_TYPES : zt::GET_RPROXY_COMPRESSION_TYPES);
      QCOMPARE(sizesKept.GetValue(zt::compressionMinSize) + " " + sizesKept.GetValue(zt::compressionMaxSize),
               std::string("5 900"));
      QCOMPARE(compression->MinFileSizeCompressedEdit->text() + " " + compression->MaxFileSizeCompressedEdit->text(),
               QString("5 900"));
      KY_TRY_VERIFY_ON(frame, !frame->StartCheckPending(), 15000);
    }
  }

  // A number the engine took through its administration commands, longer
  // than its field lets one type, goes back as it was stored when only
  // another field of the tab is changed and saved; a greyed field holding
  // one is not named. Digits typed onto it beyond what the engine takes are
  // named, with the numbers the field lets one type.
  void storedNumberGoesBackAsStored_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < StoredNumberCases().size(); ++i)
      QTest::newRow(StoredNumberCases()[i].Name) << static_cast<int>(i);
  }
  void storedNumberGoesBackAsStored() {
    QFETCH(int, index);
    const StoredNumberCase& c = StoredNumberCases()[static_cast<size_t>(index)];
    EngineServer engine("right", {"Site1"}, {"Proxy1"});
    // On ports of their own: an Options or Compression save restarts the
    // listener.
    QVERIFY2(OnPortsOfTheirOwn(engine), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QVERIFY(s.main != nullptr);
    QVERIFY(SetThroughCommand(c.Get, c.Set, c.Owner, c.Stored));
    const auto [storedField, storedValue] = c.Stored.back();
    const QPointer<TListenerFrame> frame = ShowTab(*s.main, c.Listener, c.Sheet);
    QVERIFY(frame != nullptr);
    QWidget* sheet = frame->TabSheet(c.Sheet);
    auto* shown = sheet->findChild<QLineEdit*>(QString::fromUtf8(c.Shown.data(), c.Shown.size()));
    QVERIFY(shown != nullptr);
    QCOMPARE(shown->text().toStdString(), storedValue);
    const QString changed = QString::fromUtf8(c.Changed.data(), c.Changed.size());
    if (auto* box = sheet->findChild<QCheckBox*>(changed))
      box->setChecked(true);
    else
      sheet->findChild<QLineEdit*>(changed)->setText(QString::fromStdString(c.ChangedTo));
    const QString save = QString::fromUtf8(c.Save.data(), c.Save.size());
    sheet->findChild<QPushButton*>(save)->click();
    QVERIFY2(s.desktop.Boxes.empty(), LastBox(s.desktop).c_str());
    const ZtData kept = AskFor(c.Get, c.Owner);
    for (const auto& [field, value] : c.Stored)
      if (field != c.ChangedField) QCOMPARE(kept.GetValue(field), value);
    QCOMPARE(kept.GetValue(c.ChangedField), c.ChangedTo);
    QCOMPARE(shown->text().toStdString(), storedValue);
    KY_TRY_VERIFY_ON(frame, !frame->StartCheckPending(), 15000);
    if (c.Typed.isEmpty()) return;

    QTest::keyClick(shown, Qt::Key_End);
    QTest::keyClicks(shown, c.Typed);
    QCOMPARE(shown->text(), QString::fromStdString(storedValue) + c.Typed);
    sheet->findChild<QPushButton*>(save)->click();
    QCOMPARE(LastBox(s.desktop), c.Refusal);
    QCOMPARE(shown->window()->focusWidget(), shown);
    QCOMPARE(AskFor(c.Get, c.Owner).GetValue(storedField), storedValue);
    QVERIFY(!frame->StartCheckPending());
  }

  // A stored option the Options tab cannot show as it stands (a connection
  // limit of 0, no limit) or holds greyed goes back as the engine stored
  // it when another field is changed and saved; a greyed field is never
  // named, whatever was typed into it before.
  void untouchedOptionGoesBackAsStored_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < UntouchedOptionCases().size(); ++i)
      QTest::newRow(UntouchedOptionCases()[i].Name) << static_cast<int>(i);
  }
  void untouchedOptionGoesBackAsStored() {
    QFETCH(int, index);
    const UntouchedOptionCase& c = UntouchedOptionCases()[static_cast<size_t>(index)];
    EngineServer engine("right", {"Site1"}, {"Proxy1"});
    QVERIFY2(OnPortsOfTheirOwn(engine), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QVERIFY(s.main != nullptr);
    const bool contentProxy = c.Listener == "Proxy1";
    const std::string_view get = contentProxy ? zt::GET_CPROXY_OPTIONS : zt::GET_RPROXY_OPTIONS;
    const Fields owner{{zt::serverName, c.Listener}};
    QVERIFY(SetThroughCommand(get, contentProxy ? zt::SET_CPROXY_SERVER_OPTIONS : zt::SET_RPROXY_SERVER_OPTIONS,
                              owner, c.Stored));
    const QPointer<TListenerFrame> frame = ShowTab(*s.main, c.Listener, "TabSheetOptionsHTTP");
    QVERIFY(frame != nullptr);
    QWidget* sheet = frame->TabSheet("TabSheetOptionsHTTP");
    for (const UserStep& step : c.Steps) {
      DoStep(*sheet, step);
      if (QTest::currentTestFailed()) return;
    }
    sheet->findChild<QPushButton*>("ApplyAndSaveServerSettingsButton")->click();
    QVERIFY2(s.desktop.Boxes.empty(), LastBox(s.desktop).c_str());
    const ZtData kept = AskFor(get, owner);
    for (const auto& [field, value] : c.Kept)
      QCOMPARE(QString::fromStdString(std::string(field) + "=" + kept.GetValue(field)),
               QString::fromStdString(std::string(field) + "=" + value));
    for (const auto& [control, text] : c.Shown) {
      const QWidget* shown = sheet->findChild<QWidget*>(QString::fromUtf8(control.data(), control.size()));
      QVERIFY(shown != nullptr);
      QCOMPARE(ShownText(*shown), text);
    }
    KY_TRY_VERIFY_ON(frame, !frame->StartCheckPending(), 15000);
  }

  // Web Servers, Edit: a capacity stored above what the dialog takes typed
  // goes back as stored when only another field is changed; a typed one
  // keeps the dialog's rule.
  void serverCapacityGoesBackAsStored_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < ServerCapacityCases().size(); ++i)
      QTest::newRow(ServerCapacityCases()[i].Name) << static_cast<int>(i);
  }
  void serverCapacityGoesBackAsStored() {
    QFETCH(int, index);
    const ServerCapacityCase& c = ServerCapacityCases()[static_cast<size_t>(index)];
    EngineServer engine("right", {"Site1"}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    EngineSession s(engine);
    QVERIFY(s.main != nullptr);
    const Fields owner{{zt::serverName, "Site1"}};
    const std::string line =
        ServerLineText({"127.0.0.1", "8080", "/", c.Capacity, "Untested", "256", "0", "0"}, false);
    QVERIFY(SetThroughCommand(zt::GET_SERVERS_DATA, zt::SET_SERVERS_DATA, owner, {{zt::serversData, line}}));
    const QPointer<TListenerFrame> frame = ShowTab(*s.main, "Site1", "TabSheetServersHTTP");
    QVERIFY(frame != nullptr);
    auto* site = qobject_cast<TReverseProxyFrame*>(frame.data());
    QVERIFY(site != nullptr && site->WebServersTab != nullptr);
    TWebServersTab* servers = site->WebServersTab;
    QCOMPARE(servers->ServersListView->topLevelItemCount(), 1);
    servers->ServersListView->setCurrentItem(servers->ServersListView->topLevelItem(0));
    QString shownCapacity;
    s.desktop.OnDialog = FillAndEnter([&](QDialog& dialog) {
      auto& form = static_cast<TServerIPEditForm&>(dialog);
      shownCapacity = form.CapacityLabeledEdit->text();
      for (const UserStep& step : c.Steps) DoStep(form, step);
    });
    servers->EditRoutedServerBitBtn->click();
    QCOMPARE(shownCapacity, QString::fromUtf8(c.Capacity.data(), c.Capacity.size()));
    QVERIFY2(s.desktop.Boxes.empty(), LastBox(s.desktop).c_str());
    const std::vector<std::string> kept =
        FromCommaText(AskFor(zt::GET_SERVERS_DATA, owner).GetValue(zt::serversData));
    QCOMPARE(kept.size(), size_t(1));
    const ServerLine server = ParseServerLine(kept.front());
    QCOMPARE(server.Capacity, c.KeptCapacity);
    QCOMPARE(server.MaxConnections, c.KeptMaxConnections);
  }

  // "Apply IP/ports" pressed while the refresh waits for a listener's
  // status, onto a port the engine cannot take: the fall-back builds the
  // listener pages anew while the refresh's code for the old page is still
  // below on the stack; that page goes only once the refresh has unwound.
  void pagesRebuiltDuringTheStatusRefresh() {
    EngineServer engine("right", {"Site1"}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    EngineSession s(engine);
    QPointer<TMorwickGUIMainForm> main = s.main;
    QVERIFY(main != nullptr);
    main->ShowPage(0, nullptr);
    QPointer<TListenerFrame> before(main->ListenerFrameAt(3));
    main->AdminServerPortLabeledEdit->setText(QString::number(holder.serverPort()));
    QVERIFY(ClickDuringTheRefresh(engine, *main, [&] {
      QVERIFY(main != nullptr);
      main->AdminServerSubmitBitBtn->click();
    }));
    QCOMPARE(s.desktop.Boxes.size(), size_t(1));
    KY_TRY_VERIFY_ON(main, before.isNull(), 5000);
    QVERIFY(main->ListenerFrameAt(3) != nullptr);
    QCOMPARE(main->ListenerFrameAt(3)->ListenerName, std::string("Site1"));
    QCOMPARE(main->MainTreeView->topLevelItemCount(), 4);
    QVERIFY(main->isVisible());
  }

  // The live engine's answer to INITIALIZE with the address service off: a
  // status, so no question.
  void engineReportsItsAddresses() {
    EngineServer engine("right", {}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    // The engine looks at its addresses a second after it started.
    QTest::qWait(2500);
    TempConfig config;
    ScriptedDesktop desktop;
    Connected session(engine.HttpPort);
    QVERIFY(session.main != nullptr);
    // A machine with a public address of its own reports that instead.
    const QString status = session.main->StatusPanel0->text();
    QVERIFY2(status.startsWith("Real IP : ") || (status.startsWith("LAN IP: ") && status.endsWith(", WAN IP: -")),
             qPrintable(status));
  }

  // Apply IP/ports over HTTP: engine and client move; "0.0.0.0" keeps the
  // host.
  void applyAddressAndPortsOverHttp() {
    EngineServer engine("right", {}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    config.Write(kQuietMainWindow);
    ScriptedDesktop desktop;
    Connected session(engine.HttpPort, engine.HttpsPort);
    QPointer<TMorwickGUIMainForm> main = session.main;
    QVERIFY(main != nullptr);
    main->ShowPage(0, nullptr);
    Screenshot(*main, "manager-admin-server-settings");
    QVERIFY(main != nullptr);

    QStringList ports = FreePorts();
    QCOMPARE(ports.size(), 2);
    main->AdminServerIPLabeledEdit->setText("0.0.0.0");
    main->AdminServerPortLabeledEdit->setText(ports[0]);
    main->AdminServerSecurePortLabeledEdit->setText(ports[1]);
    main->AdminServerSubmitBitBtn->click();
    QVERIFY2(desktop.Boxes.empty(), desktop.Boxes.empty() ? "" : desktop.Boxes[0].Text.c_str());
    QCOMPARE(session.login->LoginData.Host, std::string("127.0.0.1"));
    QCOMPARE(QString::fromStdString(session.login->LoginData.HttpPort), ports[0]);
    QCOMPARE(QString::fromStdString(session.login->LoginData.HttpsPort), ports[1]);
    ZtData answer;
    QVERIFY(TheAdminClient->SendCommand(ZtData(zt::INITIALIZE, true), answer));
    QCOMPARE(QString::fromStdString(answer.GetValue(zt::adminServerPort)), ports[0]);
  }

  // A port the engine cannot take, another program's or one of its own
  // sites': the engine answers "true" and stays where it is. The program
  // learns that from the engine on the old address and says so at once,
  // without sending a check to that port (which would wait out the
  // time-out); the fields show the engine's settings again.
  void applyTakenAdminPort_data() {
    QTest::addColumn<bool>("site");
    QTest::newRow("another program's port") << false;
    QTest::newRow("a site's port") << true;
  }
  void applyTakenAdminPort() {
    QFETCH(bool, site);
    EngineServer engine("right", {"Site1"}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    QTcpServer holder;  // accepts, and never answers
    QString taken;
    if (site) {
      taken = FreePorts().value(0);
      engine.Stop();  // which writes the site's file
      QVERIFY(engine.WriteListenerSettings("Site1", false, taken));
      QVERIFY2(engine.Start(), qPrintable(engine.Stderr()));
    } else {
      QVERIFY(holder.listen(QHostAddress::LocalHost));
      taken = QString::number(holder.serverPort());
    }
    EngineSession s(engine);
    QPointer<TMorwickGUIMainForm> main = s.main;
    QVERIFY(main != nullptr);
    ScriptedDesktop& desktop = s.desktop;
    main->ShowPage(0, nullptr);
    main->AdminServerIPLabeledEdit->setText("127.0.0.1");
    main->AdminServerPortLabeledEdit->setText(taken);
    QElapsedTimer clock;
    clock.start();
    main->AdminServerSubmitBitBtn->click();
    // The engine moves its listeners two seconds after its answer.
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(desktop.Boxes.size(), size_t(1));
    QCOMPARE(desktop.Boxes[0].Text,
             "Unable to change admin server settings!\r\nThe admin server could not listen there and still listens on "
             "127.0.0.1, port " +
                 engine.HttpPort.toStdString() + " (SSL port " + engine.HttpsPort.toStdString() + ").");
    QCOMPARE(QString::fromStdString(s.session->login->LoginData.HttpPort), engine.HttpPort);
    QCOMPARE(main->AdminServerPortLabeledEdit->text(), engine.HttpPort);
    QCOMPARE(main->PageControlServer->currentIndex(), 0);
    QVERIFY(main->isVisible());
    ZtData answer;
    QVERIFY(TheAdminClient->SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer));
  }

  // Over HTTPS the client checks the new plain port, then the new TLS one;
  // the trust in the engine's certificate moves with it unasked.
  void applyAddressAndPortsOverHttps() {
    EngineServer engine("right", {}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    config.Write(kQuietMainWindow);
    ScriptedDesktop desktop;
    desktop.Answers.push_back(kIdYes);  // trust the engine's certificate once
    Connected session(engine.HttpPort, engine.HttpsPort, true);
    QPointer<TMorwickGUIMainForm> main = session.main;
    QVERIFY(main != nullptr);
    QCOMPARE(desktop.Boxes.size(), size_t(1));
    const QStringList ports = FreePorts();
    main->AdminServerPortLabeledEdit->setText(ports[0]);
    main->AdminServerSecurePortLabeledEdit->setText(ports[1]);
    main->AdminServerSubmitBitBtn->click();
    QCOMPARE(desktop.Boxes.size(), size_t(1));
    QVERIFY(session.login->LoginData.UseSSL);
    QCOMPARE(QString::fromStdString(session.login->LoginData.HttpsPort), ports[1]);
    QCOMPARE(config.IniValue("Trusted Certificates", "127.0.0.1:" + ports[1]).toStdString(),
             OpensslFingerprint(engine.CertPath()));
    QVERIFY(config.IniValue("Trusted Certificates", "127.0.0.1:" + engine.HttpsPort).isNull());
    ZtData answer;
    QVERIFY(TheAdminClient->SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer));
  }

  // The HTTPS listener's certificate settings: read with the page, applied
  // to [AdminServer]; the certificate applied here is asked about once when
  // the engine shows it, not refused.
  void adminTlsSettings() {
    EngineServer engine("right", {}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    config.Write(kQuietMainWindow);
    ScriptedDesktop desktop;
    desktop.Answers.push_back(kIdYes);  // the engine's first certificate
    Connected session(engine.HttpPort, engine.HttpsPort, true);
    QPointer<TMorwickGUIMainForm> main = session.main;
    QVERIFY(main != nullptr);
    main->ShowPage(0, nullptr);
    QCOMPARE(main->CertFileLabeledEdit->text(), QString("KyAdmin.crt"));
    QCOMPARE(main->PrivateKeyLabeledEdit->text(), QString("KyAdmin.key"));
    QCOMPARE(main->PassPhraseLabeledEdit->echoMode(), QLineEdit::Password);

    QVERIFY(MakeCertificate(QDir(engine.DataDir()).filePath("other.crt"), QDir(engine.DataDir()).filePath("other.key")));
    main->CertFileLabeledEdit->setText("other.crt");
    main->PrivateKeyLabeledEdit->setText("other.key");
    main->AcceptedHostsLabeledEdit->setText("a.test;b.test");
    main->ApplyAndSaveEncryptionBitBtn->click();
    QVERIFY(desktop.Boxes.size() == 1);
    QFile ini(engine.IniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    QVERIFY2(saved.contains("CertFile=other.crt\r\n") && saved.contains("AcceptedHosts=a.test;b.test\r\n"),
             saved.constData());

    // The engine restarted with it: asked once, then trusted.
    engine.Stop();
    QVERIFY2(engine.Start(), qPrintable(engine.Stderr()));
    desktop.Answers.push_back(kIdYes);
    ZtData answer;
    QVERIFY(TheAdminClient->SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer));
    QCOMPARE(desktop.Boxes.size(), size_t(2));
    QVERIFY(desktop.Boxes[1].YesNo);
    const std::string fingerprint = OpensslFingerprint(QDir(engine.DataDir()).filePath("other.crt"));
    QVERIFY(desktop.Boxes[1].Text.find(fingerprint) != std::string::npos);
    QCOMPARE(config.IniValue("Trusted Certificates", "127.0.0.1:" + engine.HttpsPort).toStdString(), fingerprint);
    QVERIFY(TheAdminClient->SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer));
    QCOMPARE(desktop.Boxes.size(), size_t(2));
    // The fields re-read from the engine.
    main->CertFileLabeledEdit->clear();
    main->ShowPage(2, nullptr);
    main->ShowPage(0, nullptr);
    QCOMPARE(main->CertFileLabeledEdit->text(), QString("other.crt"));
    QCOMPARE(main->AcceptedHostsLabeledEdit->text(), QString("a.test;b.test"));
  }

  // A new password: the old one is refused, the new one kept by the engine
  // across a restart; mismatching fields send nothing.
  void newAdministrationPassword() {
    EngineServer engine("right", {}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    ScriptedDesktop desktop;
    Connected session(engine.HttpPort);
    QPointer<TMorwickGUIMainForm> main = session.main;
    QVERIFY(main != nullptr);
    main->AdminSettingsPageControl->setCurrentIndex(1);
    QCOMPARE(main->CurrentUserSettingsLabeledEdit->text(), QString("right"));
    QCOMPARE(main->CurrentUserSettingsLabeledEdit->echoMode(), QLineEdit::Password);
    Screenshot(*main, "manager-admin-user-settings");
    QVERIFY(main != nullptr);
    main->CurrentUserSettingsLabeledEdit->setText("n3w");
    main->CurrentUserSettingsLabeledEdit2->setText("n3W");
    main->ApplyCurrentUserSettingsBitBtn->click();
    QCOMPARE(desktop.Boxes.back().Text, std::string("Passwords do not match!"));
    main->CurrentUserSettingsLabeledEdit2->setText("n3w");
    main->ApplyCurrentUserSettingsBitBtn->click();
    QCOMPARE(session.login->LoginData.Password, std::string("n3w"));
    QCOMPARE(session.login->PasswordLabeledEdit->text(), QString("n3w"));

    auto loginWith = [&](const std::string& password) {
      TLoginData data = session.login->LoginData;
      data.Password = password;
      AdminClient client;
      client.SetLoginData(&data);
      ZtData answer;
      return client.SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer);
    };
    const size_t boxes = desktop.Boxes.size();
    QVERIFY(!loginWith("right"));
    QVERIFY(desktop.Boxes.back().Text.find("wrong password") != std::string::npos);
    QVERIFY(desktop.Boxes.size() == boxes + 1);
    ZtData answer;
    QVERIFY(TheAdminClient->SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer));
    engine.Stop();
    QVERIFY2(engine.Start(), qPrintable(engine.Stderr()));
    QVERIFY(loginWith("n3w"));
  }

  // The outgoing proxy: read from the engine into the dialog, written back
  // on Save; Cancel sends nothing.
  void outgoingProxySettings() {
    EngineServer engine("right", {}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    ScriptedDesktop desktop;
    Connected session(engine.HttpPort);
    QPointer<TMorwickGUIMainForm> main = session.main;
    QVERIFY(main != nullptr);
    desktop.OnDialog = [](QDialog& dialog) {
      auto* form = qobject_cast<TProxySettingsForm*>(&dialog);
      if (form == nullptr) return int(QDialog::Rejected);
      form->UseProxyCheckBox->setChecked(true);
      form->UseProxyCheckBoxClick();
      form->IPLabeledEdit->setText("127.0.0.9");
      form->PortLabeledEdit->setText("3128");
      form->UsernameLabeledEdit->setText("proxyuser");
      form->PasswordLabeledEdit->setText("proxypass");
      Screenshot(dialog, "proxy-settings-dialog");
      form->SaveAndRestartBitBtnClick();
      return int(QDialog::Accepted);
    };
    main->SetWANIPDDNSHTTPProxySettings1->trigger();
    auto readBack = [] {
      ZtData answer;
      TheAdminClient->SendCommand(ZtData(zt::GET_HTTP_CLIENT_PROXY_DATA, true), answer);
      return answer;
    };
    ZtData stored = readBack();
    QCOMPARE(stored.GetValue(zt::proxyEnabled), std::string("true"));
    QCOMPARE(stored.GetValue(zt::ip), std::string("127.0.0.9"));
    QCOMPARE(stored.GetValue(zt::port), std::string("3128"));
    QCOMPARE(stored.GetValue(zt::username), std::string("proxyuser"));
    // Cancelled after changes: the engine keeps what it had.
    std::string shown;
    desktop.OnDialog = [&](QDialog& dialog) {
      auto* form = qobject_cast<TProxySettingsForm*>(&dialog);
      if (form == nullptr) return int(QDialog::Rejected);
      shown = form->IPLabeledEdit->text().toStdString();
      form->IPLabeledEdit->setText("127.0.0.7");
      form->UseProxyCheckBox->setChecked(false);
      form->UseProxyCheckBoxClick();
      return int(QDialog::Rejected);
    };
    main->SetWANIPDDNSHTTPProxySettings1->trigger();
    QCOMPARE(shown, std::string("127.0.0.9"));
    stored = readBack();
    QCOMPARE(stored.GetValue(zt::proxyEnabled), std::string("true"));
    QCOMPARE(stored.GetValue(zt::ip), std::string("127.0.0.9"));
    QVERIFY(desktop.Boxes.empty());
  }

  // The Cache page against the engine: read when the page comes to the
  // front, written by "Save && Apply" and read back, its sizes' limits and
  // the texts that name them, Clear.
  void cacheOptions() {
    EngineServer engine("right", {}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    config.Write(kQuietMainWindow);
    ScriptedDesktop desktop;
    Connected session(engine.HttpPort);
    QPointer<TMorwickGUIMainForm> main = session.main;
    QVERIFY(main != nullptr);
    main->ShowPage(1, nullptr);
    // The engine's defaults, in megabytes.
    for (const QLineEdit* edit : {main->CacheCapacityEdit, main->CacheMaxObjectSizeEdit})
      QVERIFY2(!edit->text().isEmpty() && edit->text().toInt() > 0, qPrintable(edit->text()));
    QCOMPARE(main->CacheHitRatePanel->text(), QString("0%"));
    QVERIFY(!main->ValueListEditorVerifyFrequency->isEnabled());

    main->CacheCapacityEdit->setText("64");
    main->CacheMaxObjectSizeEdit->setText("8");
    main->DiskCacheCapacityEdit->setText("100");
    main->DiskCacheMaxObjectSizeEdit->setText("50");
    const QString folder = QDir(engine.DataDir()).filePath("disk cache");
    main->DiskCacheFolderLabeledEdit->setText(folder);
    main->VerifyFrequencyCheckBox->click();
    QVERIFY(main->ValueListEditorVerifyFrequency->isEnabled());
    main->ValueListEditorVerifyFrequency->setRowCount(2);
    main->ValueListEditorVerifyFrequency->setItem(0, 0, new QTableWidgetItem("htm html"));
    main->ValueListEditorVerifyFrequency->setItem(0, 1, new QTableWidgetItem("60"));
    main->ValueListEditorVerifyFrequency->setItem(1, 0, new QTableWidgetItem("gif"));
    main->ValueListEditorVerifyFrequency->setItem(1, 1, new QTableWidgetItem("often"));
    Screenshot(*main, "cache-page");
    QVERIFY(main != nullptr);
    main->SetCacheSizeBitBtn->click();
    QVERIFY(desktop.Boxes.empty());
    // Read back by coming to the page again.
    main->ShowPage(0, nullptr);
    main->CacheCapacityEdit->clear();
    main->ValueListEditorVerifyFrequency->setRowCount(0);
    main->ShowPage(1, nullptr);
    QCOMPARE(main->CacheCapacityEdit->text(), QString("64"));
    QCOMPARE(main->CacheMaxObjectSizeEdit->text(), QString("8"));
    QCOMPARE(main->DiskCacheCapacityEdit->text(), QString("100"));
    QCOMPARE(main->DiskCacheMaxObjectSizeEdit->text(), QString("50"));
    QCOMPARE(main->DiskCacheFolderLabeledEdit->text(), folder);
    QVERIFY(main->VerifyFrequencyCheckBox->isChecked());
    QCOMPARE(main->ValueListEditorVerifyFrequency->rowCount(), 2);
    QCOMPARE(main->ValueListEditorVerifyFrequency->item(0, 0)->text(), QString("htm html"));
    QCOMPARE(main->ValueListEditorVerifyFrequency->item(1, 1)->text(), QString("0"));

    // A size that is empty or outside its range is named as the page labels
    // it, nothing sent: an empty disk size would turn the disk tier off.
    const std::string most = "8796093022207";
    const std::string memory =
        " The engine holds this cache in its memory: keep it below the RAM of the engine's computer.";
    const struct {
      QLineEdit* edit;
      QString typed;
      std::string text;
    } refusals[] = {
        {main->DiskCacheCapacityEdit, "", "Disk Capacity: enter a number from 0 to " + most + ". Nothing was saved."},
        {main->DiskCacheMaxObjectSizeEdit, "",
         "Disk Max File Size: enter a number from 0 to " + most + ". Nothing was saved."},
        {main->CacheCapacityEdit, "",
         "RAM Capacity: enter a number from 0 to " + most + ". Nothing was saved." + memory},
        {main->CacheCapacityEdit, "8796093022208",
         "RAM Capacity: \"8796093022208\" is not a number from 0 to " + most + ". Nothing was saved." + memory},
        {main->CacheMaxObjectSizeEdit, "", "RAM Max File Size: enter a number from 0 to " + most + ". Nothing was saved."},
    };
    const ZtData kept = Ask(zt::GET_CACHE_OPTIONS);
    for (const auto& [edit, typed, text] : refusals) {
      const QString before = edit->text();
      edit->setText(typed);
      const size_t boxes = desktop.Boxes.size();
      main->SetCacheSizeBitBtn->click();
      QCOMPARE(desktop.Boxes.size(), boxes + 1);
      QCOMPARE(desktop.Boxes.back().Caption, std::string("Brantlow Ky Proxy Server GUI 3.0 Error"));
      QCOMPARE(desktop.Boxes.back().Text, text);
      QCOMPARE(main->focusWidget(), edit);
      QCOMPARE(edit->text(), typed);
      edit->setText(before);
    }
    QCOMPARE(Ask(zt::GET_CACHE_OPTIONS).Values(), kept.Values());
    QCOMPARE(kept.GetValue(zt::diskCacheSize), std::string("100"));
    desktop.Boxes.clear();

    // The memory limits are the settings table's: no 2048 MB ceiling, the
    // engine takes more. A save shows at once what the engine kept.
    main->CacheCapacityEdit->setText("03000");
    main->CacheMaxObjectSizeEdit->setText("2500");
    main->SetCacheSizeBitBtn->click();
    QVERIFY(desktop.Boxes.empty());
    QCOMPARE(main->CacheCapacityEdit->text() + " " + main->CacheMaxObjectSizeEdit->text(), QString("3000 2500"));
    main->ShowPage(0, nullptr);
    main->ShowPage(1, nullptr);
    QCOMPARE(main->CacheCapacityEdit->text() + " " + main->CacheMaxObjectSizeEdit->text(), QString("3000 2500"));

    // Clear empties the list; the totals stay.
    new QTreeWidgetItem(main->ListViewCache, QStringList{"http://a/", "1KB", "1", "RAM"});
    main->ClearCacheBitBtn->click();
    QCOMPARE(main->ListViewCache->topLevelItemCount(), 0);
    QVERIFY(desktop.Boxes.empty());
  }

  // The cache list's order: units first, then the number, then the URL;
  // successive clicks alternate the direction.
  void cacheListOrder() {
    const struct {
      QStringList a;
      QStringList b;
      int key;
      int expected;
    } rows[] = {
        {{"http://b/", "1.50MB", "1", "RAM"}, {"http://a/", "1.70MB", "1", "RAM"}, -2, 1},   // equal size: URL
        {{"http://a/", "1.50MB", "1", "RAM"}, {"http://b/", "1.70MB", "1", "RAM"}, 2, 1},    // descending
        {{"http://a/", "900KB", "1", "RAM"}, {"http://b/", "1.00MB", "1", "RAM"}, -2, -1},   // KB below MB
        {{"http://a/", "2.00GB", "1", "RAM"}, {"http://b/", "900.00MB", "1", "RAM"}, -2, 1}, // GB above MB
        {{"http://a/", "1,024KB", "1", "RAM"}, {"http://b/", "999KB", "1", "RAM"}, -2, -1},  // "," as "."
        {{"http://a/", "1KB", "10", "RAM"}, {"http://b/", "1KB", "9", "RAM"}, -3, 1},
        {{"http://a/", "1KB", "x", "RAM"}, {"http://b/", "1KB", "0", "RAM"}, -3, -1},        // URL decides
        {{"HTTP://A/", "1KB", "1", "RAM"}, {"http://a/", "1KB", "1", "Disk"}, -1, 0},
        {{"http://a/", "1KB", "1", "RAM"}, {"http://a/", "1KB", "1", "Disk"}, -4, 1},
    };
    for (const auto& row : rows) {
      QCOMPARE(CompareCacheRows(row.a, row.b, row.key), row.expected);
      QCOMPARE(CompareCacheRows(row.b, row.a, row.key), -row.expected);
    }
    TempConfig config;
    ScriptedDesktop desktop;
    TMorwickGUIMainForm main;
    for (const char* hits : {"5", "20", "7"})
      new QTreeWidgetItem(main.ListViewCache, QStringList{QString("http://h") + hits + "/", "1KB", hits, "RAM"});
    main.ListViewCacheColumnClick(2);  // "Hits": descending
    QCOMPARE(main.CacheSortKey, 3);
    QCOMPARE(main.ListViewCache->topLevelItem(0)->text(2), QString("20"));
    main.ListViewCacheColumnClick(0);  // "URL" next: ascending
    QCOMPARE(main.CacheSortKey, -1);
    QCOMPARE(main.ListViewCache->topLevelItem(0)->text(0), QString("http://h20/"));
    QCOMPARE(main.ListViewCache->topLevelItem(2)->text(0), QString("http://h7/"));
  }

  // Every quoted text of the window's own pages, as the widgets show it.
  void quotedTexts() {
    TempConfig config;
    ScriptedDesktop desktop;
    TMorwickGUIMainForm main;
    auto button = [&main](const char* name) { return main.findChild<QPushButton*>(name); };
    const struct {
      QString shown;
      const char* expected;
    } rows[] = {
        {main.AdminSettingsPageControl->tabText(0), "Admin Server Settings"},
        {main.AdminSettingsPageControl->tabText(1), "Admin User Settings"},
        {main.findChild<QGroupBox*>("AdminServerGroupBox")->title(), "Admin Server Settings"},
        {main.AdminServerIPLabeledEdit->toolTip(), "IP of the adapter that listens for the admin (controller) server"},
        {main.AdminServerPortLabeledEdit->toolTip(),
         "Port of the adapter that listens for the admin (controller) server"},
        {main.AdminServerSecurePortLabeledEdit->toolTip(),
         "Port of the adapter that listens for the admin (controller) server"},
        {button("AdminServerSubmitBitBtn")->text(), "Apply IP/ports"},
        {button("AdminServerSubmitBitBtn")->toolTip(), "Apply the admin server IP/port changes"},
        {button("ButtonAddNewHTTPServer")->text(), "Add Reverse Proxy listener"},
        {button("ButtonAddContentProxyListenerBitBtn")->text(), "Add Content Proxy listener"},
        {button("ApplyCurrentUserSettingsBitBtn")->text(), "Save && Apply"},
        {main.AddReverseProxyListenerMenu->text(), "Add Reverse Proxy Listener"},
        {main.AddContentProxyListenerMenu->text(), "Add Content Proxy Listener"},
        {main.SetWANIPDDNSHTTPProxySettings1->text(), "Set WAN IP && DDNS HTTP Proxy Settings"},
        {main.CheckforNewerVersionNowMenu->text(), "Check for Newer Version Now!"},
        {button("ApplyAndSaveEncryptionBitBtn")->text(), "Apply Certificate"},
        {button("ApplyAndSaveEncryptionBitBtn")->toolTip(), "Apply the SSL certificate settings"},
        {button("SetCacheSizeBitBtn")->text(), "Save && Apply"},
        {button("SetCacheSizeBitBtn")->toolTip(), "Sets the cache settings"},
        {button("ClearCacheBitBtn")->text(), "Clear"},
        {button("ClearCacheBitBtn")->toolTip(), "Clear cache contents now"},
        {button("RefreshBitBtn")->text(), "Refresh"},
        {button("RefreshBitBtn")->toolTip(), "Refresh cache contents now"},
        {main.AutoRefreshCheckBox->text(), "Auto Refresh"},
        {main.AutoRefreshCheckBox->toolTip(), "Refresh automatically every 6 seconds"},
        {main.VerifyFrequencyCheckBox->text(), "Override web server preferences"},
        {main.CacheCapacityEdit->toolTip(), "The total memory capacity size for  file caching"},
        {main.CacheMaxObjectSizeEdit->toolTip(), "Single cache object maximum size"},
        {main.ValueListEditorVerifyFrequency->horizontalHeaderItem(0)->text(), "File extensions (delimited by space)"},
        {main.ValueListEditorVerifyFrequency->horizontalHeaderItem(1)->text(), "Cache Verify Freq. (in secs)"},
        {main.ListViewCache->headerItem()->text(0) + main.ListViewCache->headerItem()->text(1) +
             main.ListViewCache->headerItem()->text(2) + main.ListViewCache->headerItem()->text(3),
         "URLSizeHitsType"},
        {main.CacheHitRatePanel->text() + " " + main.CacheSizePanel->text(), "0% 0KB"},
        {main.NewVersionCheckConnectMenu->text(), "&New Version Check on Connect"},
    };
    for (const auto& row : rows) QCOMPARE(row.shown, QString(row.expected));
    // The notes beside the add buttons, two lines each.
    QStringList notes;
    for (QLabel* label : main.TabSheetSuperAdminSettings->findChildren<QLabel*>()) notes << label->text();
    QVERIFY(notes.contains("Add a new reverse proxy on a TCP IP/port.\nTraffic on that port will be routed/redirected."));
    QVERIFY(notes.contains("Add a new content/forward proxy on a TCP \nIP/port. Traffic on that port will be routed."));
    // Labels of the fields.
    QStringList labels;
    for (QLabel* label : main.TabSheetServerManager->findChildren<QLabel*>()) labels << label->text();
    for (const char* text : {"Listening IP", "Port", "SSL Port", "Password", "Confirm Password", "Certificate File",
                             "Private Key File", "Pass Phrase", "Accepted Hosts",
                             "Note: Certificate files are in .pem format. There must be an assigned certificate to\n"
                             "have SSL working. Separate accepted hosts with semicolon. "})
      QVERIFY2(labels.contains(text), text);
    QStringList groups;
    for (QGroupBox* group : main.TabSheetCache->findChildren<QGroupBox*>()) groups << group->title();
    QCOMPARE(groups, QStringList({"RAM Capacity", "RAM Max File Size", "Disk Capacity", "Disk Max File Size"}));
    labels.clear();
    for (QLabel* label : main.TabSheetCache->findChildren<QLabel*>()) labels << label->text();
    for (const char* text : {"MB", "Disk Cache Folder: ", "Hit Rate:", "Size:"}) QVERIFY2(labels.contains(text), text);
    QVERIFY(main.AddReverseProxyListenerMenu->isEnabled());
    QVERIFY(main.CheckforNewerVersionNowMenu->isEnabled());

    // The listener pages' own texts.
    TReverseProxyFrame reverse(nullptr, "Site");
    TContentProxyFrame content(nullptr, "Proxy");
    QCOMPARE(reverse.DeleteServerButton->text(), QString("Remove Reverse Proxy Server"));
    QCOMPARE(reverse.DeleteServerButton->toolTip(), QString("Removes the reverse proxy listener"));
    QCOMPARE(content.DeleteServerButton->text(), QString("Remove Content Proxy Server"));
    QCOMPARE(content.DeleteServerButton->toolTip(), QString("Removes the content proxy listener"));
    QCOMPARE(reverse.RefreshStatusBitBtn->text(), QString("Refresh"));
    QCOMPARE(TabTexts(*reverse.PageControlHTTP),
             QStringList({"Status", "Web Servers", "URL Rules", "Options", "Firewall", "Log", "SSL/TLS Encryption",
                          "Compression", "URL Rewrite", "Header Rewrite", "Anti Hot-Link", "Error Pages", "Monitor"}));
    QStringList statusLabels;
    for (QLabel* label : reverse.TabSheets[0]->findChildren<QLabel*>()) statusLabels << label->text();
    for (const char* text : {"Connected users:", "Transferred data:", "No user", "none", "Elapsed:"})
      QVERIFY2(statusLabels.contains(text), text);
    for (const auto& [count, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"0", "No user"}, {"1", "1 user"}, {"7", "7 users"}, {"x", "No user"}, {"", "No user"}})
      QCOMPARE(ConnectedUsersText(count), std::string(text));
  }

  // Typed or pasted, the address field takes digits and dots only, the
  // port fields a number up to 65535, the cache's sizes one of the settings
  // table's range (up to 8796093022207 MB).
  void keyFilters_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("kept");
    QTest::newRow("address digits and dots") << "AdminServerIPLabeledEdit" << "10.0.0.1" << "10.0.0.1";
    QTest::newRow("address letters") << "AdminServerIPLabeledEdit" << "10.a.0.1" << "";
    QTest::newRow("address blank") << "AdminServerIPLabeledEdit" << "10.0 " << "";
    QTest::newRow("port five digits") << "AdminServerPortLabeledEdit" << "30033" << "30033";
    QTest::newRow("port six digits") << "AdminServerPortLabeledEdit" << "300331" << "";
    QTest::newRow("port letters") << "AdminServerSecurePortLabeledEdit" << "30o34" << "";
    QTest::newRow("port dot") << "AdminServerSecurePortLabeledEdit" << "3.4" << "";
    QTest::newRow("port above 65535") << "AdminServerPortLabeledEdit" << "65536" << "";
    QTest::newRow("memory five digits") << "CacheMaxObjectSizeEdit" << "20480" << "20480";
    QTest::newRow("memory the most") << "CacheCapacityEdit" << "8796093022207" << "8796093022207";
    QTest::newRow("memory above the most") << "CacheCapacityEdit" << "8796093022208" << "";
    QTest::newRow("disk seven digits") << "DiskCacheCapacityEdit" << "1000000" << "1000000";
    QTest::newRow("disk above the most") << "DiskCacheCapacityEdit" << "8796093022208" << "";
    QTest::newRow("disk letters") << "DiskCacheMaxObjectSizeEdit" << "abc" << "";
  }
  void keyFilters() {
    QFETCH(QString, field);
    QFETCH(QString, input);
    QFETCH(QString, kept);
    TempConfig config;
    ScriptedDesktop desktop;
    TMorwickGUIMainForm main;
    auto* edit = main.findChild<QLineEdit*>(field);
    QVERIFY(edit != nullptr);
    edit->clear();
    // Pasted whole.
    QGuiApplication::clipboard()->setText(input);
    edit->paste();
    QCOMPARE(edit->text(), kept);
    // Typed key by key: what fits stays.
    edit->clear();
    QTest::keyClicks(edit, input);
    const qlonglong most = field.contains("IP")                                      ? -1
                           : field.startsWith("Cache") || field.startsWith("Disk") ? 8796093022207
                                                                                   : 65535;
    QString typed;
    for (const QChar c : input)
      if ((c.isDigit() || (c == '.' && field.contains("IP"))) && (most < 0 || (typed + c).toLongLong() <= most))
        typed += c;
    QCOMPARE(edit->text(), typed);
    // The port fields say why they drop a key or a paste.
    const bool port = field.contains("Port");
    QCOMPARE(!desktop.Boxes.empty(), port && kept != input);
    for (const Box& box : desktop.Boxes) QCOMPARE(box.Text, std::string(kPortKeysText));
  }

  // The version check against a local HTTPS server, each row automatic and
  // started by hand.
  void versionCheck_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QStringList>("boxes");  // caption: text
    QTest::addColumn<int>("browserOpened");
    const QString unreachable = "127.0.0.1 unreachable for upgrade check! Check your Internet connection and firewall.";
    const QString info = "Brantlow Ky Proxy Server GUI 3.0 Help: ";
    QTest::newRow("same, automatic") << "/same" << false << QStringList() << 0;
    QTest::newRow("same, by hand") << "/same" << true
                                   << QStringList({info + "Your computer already has the latest version of KyP "
                                                          "engine installed.",
                                                   info + "Your computer already has the latest version of KyP GUI "
                                                          "installed."})
                                   << 0;
    QTest::newRow("newer engine, automatic")
        << "/newer" << false << QStringList({"Engine version 3.1.0R available, upgrade?: Faster.\r\nSafer."}) << 1;
    QTest::newRow("newer engine, by hand")
        << "/newer" << true << QStringList({"Engine version 3.1.0R available, upgrade?: Faster.\r\nSafer."}) << 1;
    QTest::newRow("9 KiB, automatic") << "/big" << false << QStringList() << 0;
    QTest::newRow("9 KiB, by hand") << "/big" << true << QStringList({info + unreachable}) << 0;
    QTest::newRow("foreign link, automatic") << "/foreign" << false << QStringList() << 0;
    QTest::newRow("foreign link, by hand") << "/foreign" << true << QStringList({info + unreachable}) << 0;
    QTest::newRow("missing, by hand") << "/missing" << true << QStringList({info + unreachable}) << 0;
    QTest::newRow("silence, automatic") << "/silent" << false << QStringList() << 0;
    QTest::newRow("silence, by hand")
        << "/silent" << true
        << QStringList({info + "Connection to 127.0.0.1 timed out during upgrade check! Check your Internet "
                               "connection and firewall."})
        << 0;
  }
  void versionCheck() {
    QFETCH(QString, path);
    QFETCH(bool, manual);
    QFETCH(QStringList, boxes);
    QFETCH(int, browserOpened);
    QTemporaryDir dir;
    // A CA of the test's own, and the server's certificate signed by it.
    const QString ca = dir.filePath("ca.crt");
    const QString caKey = dir.filePath("ca.key");
    const QString cert = dir.filePath("server.crt");
    const QString key = dir.filePath("server.key");
    auto run = [](const QStringList& args) {
      QProcess openssl;
      openssl.start("openssl", args);
      return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
    };
    QVERIFY(run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                 "-subj", "/CN=Ky Test CA", "-keyout", caKey, "-out", ca}));
    QVERIFY(run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-CA", ca, "-CAkey", caKey,
                 "-keyout", key, "-out", cert}));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start("python3", {SourceDir() + "/tests/gui/peers/version_server.py", "--cert", cert, "--key", key});
    QByteArray line;
    for (int i = 0; i < 100 && !line.contains('\n'); ++i) {
      server.waitForReadyRead(200);
      line += server.readAllStandardOutput();
    }
    const QString port = QString::fromUtf8(line).trimmed().section(' ', 1);
    QVERIFY(!port.isEmpty());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration saved = tls;
    tls.addCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(tls);

    TempConfig config;
    config.Write("[MainWindow]\r\nShowTipsAtStartup=0\r\nVersionFileURL=https://127.0.0.1:" + port.toLatin1() +
                 path.toLatin1() + "\r\n");
    ScriptedDesktop desktop;
    TLoginData login{"127.0.0.1", "1", "1", false, "", ""};
    AdminClient client;
    TheAdminClient = &client;
    client.SetLoginData(&login);
    client.SetEngineVersion("3.0.1R");
    {
      TMorwickGUIMainForm main;
      main.VersionCheckTimeoutMs = 1500;
      // The ticks below only time the request out.
      main.Timer->setInterval(3600 * 1000);
      main.RefreshActiveTabsheetEvery3SecsMenu->setChecked(false);
      main.StatusPanel0->setText("LAN IP: 127.0.0.1, WAN IP: -");
      desktop.OnBox = [&](const Box& box) {
        if (box.YesNo && path == "/newer" && manual) ScreenshotBox(box, "version-question");
        if (!box.YesNo && path == "/same" && manual && box.Text.find("GUI") != std::string::npos)
          ScreenshotBox(box, "version-latest");
        if (path == "/silent" && manual) ScreenshotBox(box, "version-timed-out");
      };
      desktop.Answers.push_back(kIdYes);
      if (manual) {
        main.CheckforNewerVersionNowMenu->trigger();
      } else {
        main.ManualVersionCheck = false;
        main.StartVersionCheck();
      }
      QVERIFY(main.VersionCheckInFlight());
      QElapsedTimer waited;
      waited.start();
      while (main.VersionCheckInFlight() && waited.elapsed() < 15000) {
        QTest::qWait(250);
        main.TimerTimer(main.Timer);  // the tick's time-out
      }
      QVERIFY(!main.VersionCheckInFlight());
      QStringList shown;
      for (const Box& box : desktop.Boxes) shown << QString::fromStdString(box.Caption + ": " + box.Text);
      QCOMPARE(shown, boxes);
      QCOMPARE(int(desktop.Urls.size()), browserOpened);
      if (browserOpened) QCOMPARE(desktop.Urls[0], "https://127.0.0.1:" + port.toStdString() + "/engine");
    }
    TheAdminClient = nullptr;
    QSslConfiguration::setDefaultConfiguration(saved);
    server.kill();
    server.waitForFinished(5000);
  }
};

QTEST_MAIN(MainWindowTest)
#include "tst_MainWindow.moc"
