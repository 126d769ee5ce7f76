// A reverse-proxy site's settings page: the binder's encodings, each tab
// against the scripted stub (answer -> controls -> the exact requests in
// order), the Status tab's start, stop and removal, the Firewall lists,
// the key rules typed and pasted, the focus chain, the texts, and every
// field through the real engine and a restart.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <algorithm>
#include <memory>

#include "GuiTestSupport.h"
#include "PageChecks.h"
#include "common/Countries.h"
#include "gui/AdminClient.h"
#include "gui/CertificateForm.h"
#include "gui/FolderSelectionForm.h"
#include "gui/ListenerFrame.h"
#include "gui/MainForm.h"
#include "gui/SettingsBinder.h"
#include "gui/FilterListTabs.h"
#include "gui/SiteSettingsTabs.h"

using namespace ky;
using namespace kytest;

namespace {

using Fields = QVariantMap;

// One page of a site, logged in to the stub (or an engine) without the
// main window: what a tab sends is all the stub sees.
struct Page {
  // Members are destroyed in reverse order of declaration, so login outlives the client that was
  // given its address, and config and desktop outlive everything that talks to them. Keep new
  // members that the client or frame uses above those two.
  TempConfig config;
  ScriptedDesktop desktop;
  TLoginData login;
  std::unique_ptr<AdminClient> client = std::make_unique<AdminClient>();
  std::unique_ptr<TReverseProxyFrame> frame;

  // The client is logged in and published through the global TheAdminClient before the frame is
  // built, so the frame has a connection from its first request on. Because the global is shared,
  // two Page objects must not be alive at once: the second would replace the first one's client,
  // and whichever ended first would clear the pointer for both.
  Page(const QString& httpPort, const std::string& name = "Site 1") {
    login.Host = "127.0.0.1";
    login.HttpPort = httpPort.toStdString();
    login.HttpsPort = "1";
    login.Password = "right";
    client->SetLoginData(&login);
    TheAdminClient = client.get();
    frame = std::make_unique<TReverseProxyFrame>(nullptr, name);
    // A short delay for the check that follows a start or restart. The tests that count requests
    // wait 100 ms before they look again, five times this value, so a late check would still be
    // caught.
    frame->StartCheckDelayMs = 20;
    frame->resize(1280, 800);
  }
  // The frame goes first, while the global still points at a living client. Then the global is
  // cleared, and after this body the member order destroys the client, so at no moment does
  // TheAdminClient point at a deleted object.
  ~Page() {
    frame.reset();
    TheAdminClient = nullptr;
  }
  // Shows the page on the tab of `sheetName` (its load runs).
  void Show(std::string_view sheetName) {
    // Showing the frame comes before choosing the tab. On a page that is not yet visible this
    // loads the Status tab, which is the current one, and the change of tab then loads the wanted
    // one. Choosing the tab that is already current is no change for QTabWidget and gives no
    // second load.
    frame->show();
    frame->PageControlHTTP->setCurrentWidget(frame->TabSheet(sheetName));
    QApplication::processEvents();
  }
  // Dereferences what BinderOf returns, so sheetName must be the sheet of a tab that has a binder.
  // The Firewall tab is reached through FirewallLists instead.
  TSettingsBinder& Binder(std::string_view sheetName) { return *frame->BinderOf(sheetName); }
};

// Answers the load of the Status tab, which a new page sends on its first show whatever tab a test
// is about. Both servers are described as stopped with no traffic, so the page starts from a known
// look.
void ScriptStatus(StubServer& stub) {
  stub.SetAnswer("GET_RPROXY_STATUS", {{"serverRunning", "false"}, {"secureServerRunning", "false"}, {"clientCount", "0"},
                                       {"uploadBytes", "0"}, {"downloadBytes", "0"}});
}

// A site's Options answered with every number field the engine fills (an
// empty one would be named on saving, and nothing sent), and `more`.
Fields OptionsAnswer(const Fields& more = {}) {
  Fields answer{{"listeningPort", "8080"}, {"connectionLimit", "128"}, {"maxFailTimes", "3"},
                {"maxPreferredPingLimit", "10"}, {"failureResetPeriod", "600"}, {"secureServerPort", "8443"},
                {"keepAliveEnabled", "true"}, {"keepAliveTimeout", "300"}, {"requestTimeout", "180"},
                {"clientsPerThread", "32"}, {"maxThreadsPooled", "512"}};
  answer.insert(more);
  return answer;
}

// The fields of the requests after the first `from`, each with the fields
// that are not empty.
std::vector<std::pair<QString, Fields>> SentSince(const StubServer& stub, size_t from) {
  // `from` is a request count taken before the action under test, which makes it the index of the
  // first request the action causes. If nothing was sent the result is empty. Dropping empty
  // values keeps the expected maps short, but an empty field and an absent one then look the same:
  // saving an empty country list compares equal to a map without filterData.
  std::vector<std::pair<QString, Fields>> sent;
  const auto all = stub.Requests();
  for (size_t i = from; i < all.size(); ++i) {
    Fields filled;
    for (auto it = all[i].Fields.begin(); it != all[i].Fields.end(); ++it)
      if (!it.value().toString().isEmpty()) filled.insert(it.key(), it.value());
    sent.emplace_back(all[i].Type, filled);
  }
  return sent;
}

// One text form for each kind of control, so a table of expected strings can cover a whole tab. A
// null pointer fails every cast and gives "?", as does a kind not listed here, so a misspelt
// control name shows up as a mismatch and not as a crash. A combo box with nothing selected gives
// an empty text.
QString Text(QWidget* control) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) return memo->toPlainText();
  if (auto* box = qobject_cast<QCheckBox*>(control)) return box->isChecked() ? "[x]" : "[ ]";
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
  if (auto* slider = qobject_cast<QSlider*>(control)) return QString::number(slider->value());
  if (auto* list = qobject_cast<QListWidget*>(control)) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    // Joined with a bar because entries may hold commas: the entries "Korea, South" and "Chad"
    // give "Korea, South|Chad".
    return items.join('|');
  }
  return "?";
}

}  // namespace

// Qt Test runs each private slot as a test and feeds a slot from the rows of its "_data" twin,
// once per row. The tests build their own stub or engine and their own page, so they can run alone
// or in any order. The two globals TheAdminClient and MorwickGUIMainForm are the state they have
// in common, and a test that sets one must have it cleared again by its end.
class SiteSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  // How each kind travels, both ways.
  void binderEncodings_data() {
    // "wire" is the field's value in the engine's answer, "shown" the Text() form of the control
    // after filling, and "sent" the value the next save builds from the control. Where "sent"
    // differs from "wire", the page normalises the value on its way through.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("sent");
    const auto row = [](const char* name, ControlKind kind, const QString& wire, const QString& shown,
                        const QString& sent) {
      // The kind travels as an int because the column is declared as one; the test casts it back.
      // That spares the enum a registration with the meta-type system.
      QTest::newRow(name) << int(kind) << wire << shown << sent;
    };
    row("text as it stands", ControlKind::Text, " a, b ", " a, b ", " a, b ");
    // The control keeps the text exactly as it came. The tidying happens on sending: runs of
    // blanks and tabs shrink to one blank and both ends are trimmed.
    row("words one blank apart", ControlKind::Words, " jpg  gif\t png ", " jpg  gif\t png ", "jpg gif png");
    row("words none", ControlKind::Words, "  ", "  ", "");
    row("boolean any case", ControlKind::Boolean, "TRUE", "[x]", "true");
    row("boolean other text", ControlKind::Boolean, "yes", "[ ]", "false");
    // The row's Offset is -1, so the wire value is the index minus one. "1" selects index 2, the
    // third item, and saving sends 2 - 1 = 1.
    row("combo offset", ControlKind::ComboIndex, "1", "three", "1");
    // A value that is no number selects the first item, which goes back as 0 - 1 = -1.
    row("combo no number", ControlKind::ComboIndex, "", "one", "-1");
    // 5 would be index 6 of three items. Nothing is selected then, the index is -1, and saving
    // sends -1 - 1 = -2.
    row("combo out of range", ControlKind::ComboIndex, "5", "", "-2");
    // An entry with a blank or a comma is quoted on the wire and bare in the memo, one entry a
    // line. An entry that needs no quotes, such as c, is sent without them.
    row("comma lines quoted", ControlKind::CommaLines, "\"a b\",c,\"d,e\"", "a b\nc\nd,e", "\"a b\",c,\"d,e\"");
    row("comma lines empty", ControlKind::CommaLines, "", "", "");
    // Line lists are not quoted, whatever they hold. The break that ends the last line is not
    // shown as an empty line, and saving puts it back; the next row shows that it is added even
    // when the engine had left it out.
    row("crlf lines", ControlKind::CrLfLines, "r 1,x\r\nr2\r\n", "r 1,x\nr2", "r 1,x\r\nr2\r\n");
    row("crlf lines without last break", ControlKind::CrLfLines, "r1\r\nr2", "r1\nr2", "r1\r\nr2\r\n");
    // An empty path is shown as the word <default> and turned back into an empty value on saving.
    // The match is exact: the next row shows that <Default> counts as an ordinary path and is sent
    // as it stands.
    row("default path empty", ControlKind::DefaultPath, "", "<default>", "");
    row("default path other case", ControlKind::DefaultPath, "<Default>", "<Default>", "<Default>");
    // The range is 1 to 20000. A larger number stops at the upper end, and a text that is no
    // number lands on the lower end, so what goes back is a value inside the range in either case.
    row("track bar clamped", ControlKind::TrackBar, "25000", "20000", "20000");
    row("track bar no number", ControlKind::TrackBar, "abc", "1", "1");
    row("rule list", ControlKind::RuleList, "\"Korea, South\",Chad", "Korea, South|Chad", "\"Korea, South\",Chad");
  }
  // Runs one binder row without any exchange: Fill and BuildRequest are called directly, so
  // neither a stub nor a logged-in client is needed.
  void binderEncodings() {
    QFETCH(int, kind);
    QFETCH(QString, wire);
    QFETCH(QString, shown);
    QFETCH(QString, sent);
    static constexpr std::string_view kItems[] = {"one", "two", "three"};
    // The same row serves all kinds. Items and Offset matter to the combo rows and Range to the
    // track-bar rows; the expectations of the other kinds do not depend on them.
    const BinderRow row{.Name = "Control", .Kind = ControlKind(kind), .Field = zt::ip, .Caption = "",
                        .Items = kItems, .Offset = -1, .Range = SettingRange{1, 20000}};
    const BinderRow rows[] = {row};
    // The items, the rows and this page are declared before the binder and so outlive it, which
    // keeps the binder's view of them valid whether it copies them or not.
    const BinderPage page{.Get = zt::GET_RPROXY_OPTIONS, .Set = zt::SET_RPROXY_SERVER_OPTIONS, .Rows = rows,
                          .What = "options", .SaveName = "Save", .SaveCaption = "Save"};
    TempConfig config;
    QWidget sheet;
    // The owner must be declared before the frame. The frame is then destroyed first and takes
    // itself off its parent's list of children; the other way round, the parent would delete an
    // object that lives on the stack.
    QWidget owner;
    TReverseProxyFrame frame(&owner, "Site");
    TSettingsBinder binder(frame, sheet, page);
    ZtData answer(zt::GET_RPROXY_OPTIONS, false);
    answer.SetValue(zt::ip, wire.toStdString());
    binder.Fill(answer);
    QCOMPARE(Text(binder.Control("Control")), shown);
    ZtData request(zt::SET_RPROXY_SERVER_OPTIONS, true);
    // The request is built from the control alone, so this checks the way back independently of
    // the answer: a control that shows <default> has to yield an empty value.
    binder.BuildRequest(request);
    QCOMPARE(QString::fromStdString(request.GetValue(zt::ip)), sent);
    // The site's name is in no row of the table. The binder adds it from the frame, and without it
    // the engine could not tell which site the values belong to.
    QCOMPARE(request.GetValue(zt::serverName), std::string("Site"));
  }

  // Each table tab: the answer into the controls, then the save's requests.
  void tablesAgainstStub_data() {
    // For each row, "answer" scripts the load, "shown" lists the controls worth checking after it,
    // and "saved" is the complete set of non-empty fields of the save. "shown" may be partial;
    // "saved" is compared as a whole, so a new field of a tab has to be added there.
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<Fields>("answer");
    QTest::addColumn<Fields>("shown");  // control name -> Text()
    QTest::addColumn<Fields>("saved");  // the SET request's non-empty fields
    // Some values change on the way through. A connectionLimit of 0 stays 0 in the edit and in the
    // save, though the track bar can go no lower than 1. translateContent arrives as true but is
    // cleared, because it depends on URLTranslate, which is false. "TRUE" is saved in lower case.
    QTest::newRow("Options") << "TabSheetOptionsHTTP"
                             << Fields{{"ip", "10.0.0.1"}, {"listeningPort", "8080"}, {"connectionLimit", "0"},
                                       {"maxFailTimes", "3"}, {"maxPreferredPingLimit", "10"},
                                       {"failureResetPeriod", "600"}, {"persistentCookie", "TRUE"},
                                       {"URLTranslate", "false"}, {"translateContent", "true"},
                                       {"secureServerPort", "8443"}, {"cacheExceptionsExtensions", "php asp"},
                                       {"keepAliveEnabled", "false"}, {"keepAliveTimeout", "300"},
                                       {"requestTimeout", "180"}, {"clientsPerThread", "32"},
                                       {"maxThreadsPooled", "512"}}
                             << Fields{{"HTTPIPEdit", "10.0.0.1"}, {"HTTPMaxConnectionsTrackBar", "1"},
                                       {"MaximumConnectionsEdit", "0"}, {"TranslateContentCheckBox", "[ ]"},
                                       {"PersistentCookiesCheckBox", "[x]"}, {"KeepAliveEnabledCheckBox", "[ ]"}}
                             << Fields{{"serverName", "Site 1"}, {"ip", "10.0.0.1"}, {"listeningPort", "8080"},
                                       {"connectionLimit", "0"}, {"maxFailTimes", "3"},
                                       {"maxPreferredPingLimit", "10"}, {"failureResetPeriod", "600"},
                                       {"persistentCookie", "true"}, {"URLTranslate", "false"},
                                       {"translateContent", "false"}, {"secureServerPort", "8443"},
                                       {"cacheExceptionsExtensions", "php asp"}, {"keepAliveEnabled", "false"},
                                       {"keepAliveTimeout", "300"}, {"requestTimeout", "180"},
                                       {"clientsPerThread", "32"}, {"maxThreadsPooled", "512"}};
    // caFile and caPath are in the answer but not in "saved": the tab must not send their values
    // back with its own.
    QTest::newRow("SSL/TLS") << "TabSheetEncryptionHTTP"
                             << Fields{{"certFile", "/etc/site.crt"}, {"privateKey", "/etc/site.key"},
                                       {"passphrase", "se cret"}, {"caFile", "/etc/ca.pem"}, {"caPath", "/etc/ca"},
                                       {"acceptedHosts", "a.example;b.example"}, {"useSSLv2", "false"},
                                       {"useSSLv3", "false"}, {"useTLSv1", "true"}}
                             << Fields{{"PassPhraseLabeledEdit", "se cret"}, {"UsuGOBr9JtjicMqd", "[x]"}}
                             << Fields{{"serverName", "Site 1"}, {"certFile", "/etc/site.crt"},
                                       {"privateKey", "/etc/site.key"}, {"passphrase", "se cret"},
                                       {"acceptedHosts", "a.example;b.example"}, {"useSSLv2", "false"},
                                       {"useSSLv3", "false"}, {"useTLSv1", "true"}};
    // The second rule holds a comma and must come through unquoted, because this list is sent as
    // lines and not as comma text. Compare the request rules of the next row, where "X-A: 1, 2" is
    // quoted.
    QTest::newRow("URL Rewrite") << "TabSheetURLRewrite"
                                 << Fields{{"urlRewriteEnabled", "true"},
                                           {"regExRules", "^/a/(.*)$ /b?$1\r\n^/c d,e$ /f\r\n"},
                                           {"regExIncludesDomain", "true"}}
                                 << Fields{{"URLRewriteMemo", "^/a/(.*)$ /b?$1\n^/c d,e$ /f"},
                                           {"URLRewriteIncludeDomainCheckBox", "[x]"}}
                                 << Fields{{"serverName", "Site 1"}, {"urlRewriteEnabled", "true"},
                                           {"regExRules", "^/a/(.*)$ /b?$1\r\n^/c d,e$ /f\r\n"},
                                           {"regExIncludesDomain", "true"}};
    QTest::newRow("Header Rewrite") << "TabSheetHeaderRewrite"
                                    << Fields{{"headerRewriteEnabled", "false"},
                                              {"requestRewriteRules", "\"X-A: 1, 2\",X-B"},
                                              {"responseRewriteRules", "Server"},
                                              {"rewriteRulesLineByLine", "true"}}
                                    << Fields{{"RequestRewriteMemo", "X-A: 1, 2\nX-B"},
                                              {"LineByLineRewriteCheckBox", "[x]"}}
                                    << Fields{{"serverName", "Site 1"}, {"headerRewriteEnabled", "false"},
                                              {"requestRewriteRules", "\"X-A: 1, 2\",X-B"},
                                              {"responseRewriteRules", "Server"},
                                              {"rewriteRulesLineByLine", "true"}};
    // The two lists of this tab travel differently: the extensions as words with one blank between
    // them, the whitelist as lines that each end in CR LF.
    QTest::newRow("Anti Hot-Link") << "TabSheetAntiHotLink"
                                   << Fields{{"antiHotlinkEnabled", "false"}, {"antiHotlinkExtensions", "jpg gif"},
                                             {"hotlinkWhitelist", "*.example.com\r\nfriend.org\r\n"}}
                                   << Fields{{"AntiHotLinkWhitelistMemo", "*.example.com\nfriend.org"}}
                                   << Fields{{"serverName", "Site 1"}, {"antiHotlinkEnabled", "false"},
                                             {"antiHotlinkExtensions", "jpg gif"},
                                             {"hotlinkWhitelist", "*.example.com\r\nfriend.org\r\n"}};
  }
  // Drives one tab through load, save and read-back, and for a tab that restarts the listeners
  // through both restart sequences, comparing the requests by their position in the stub's log.
  void tablesAgainstStub() {
    QFETCH(QString, sheet);
    QFETCH(Fields, answer);
    QFETCH(Fields, shown);
    QFETCH(Fields, saved);
    StubServer stub;
    QVERIFY(stub.Ready());
    ScriptStatus(stub);
    Page page(stub.HttpPort);
    TSettingsBinder& binder = page.Binder(sheet.toStdString());
    // A site with a certificate: both of its listeners restart.
    stub.SetAnswer("GET_ENCRYPTION_SETTINGS", {{"certFile", "site.crt"}, {"privateKey", "site.key"}});
    // Set after the certificate answer on purpose. The SSL/TLS tab loads with that same request,
    // so for its row this answer takes the place of the general one. The names are string views,
    // hence the explicit size: a view need not end in a null character.
    stub.SetAnswer(QString::fromUtf8(binder.Page().Get.data(), binder.Page().Get.size()), answer);
    stub.SetAnswer(QString::fromUtf8(binder.Page().Set.data(), binder.Page().Set.size()), {{"result", "true"}});
    stub.SetAnswer("RPROXY_SERVER_ACTIVE", {{"serverRunning", "true"}, {"secureServerRunning", "true"}});
    stub.SetAnswer("RESTART_RPROXY_SERVER", {{"result", "true"}});
    page.frame->show();
    QApplication::processEvents();
    // Counted after the first show, so the Status tab's own load is already in the log and the
    // change of tab below accounts for exactly one request.
    const size_t before = stub.Requests().size();
    page.Show(sheet.toStdString());
    const auto loaded = SentSince(stub, before);
    QCOMPARE(loaded.size(), size_t(1));
    QCOMPARE(loaded[0].first.toStdString(), std::string(binder.Page().Get));
    QCOMPARE(loaded[0].second.value("serverName").toString(), QString("Site 1"));
    for (auto it = shown.begin(); it != shown.end(); ++it)
      QCOMPARE(Text(binder.Control(it.key().toStdString())), it.value().toString());

    // The save, then what the engine kept read back into the controls.
    const size_t loadedCount = stub.Requests().size();
    binder.SaveButton()->click();
    const bool restarts = binder.Page().After == AfterSave::RestartListeners;
    // Nine requests: the save, the read-back, three for the HTTP listener, one certificate lookup
    // and three for the HTTPS listener, 1 + 1 + 3 + 1 + 3. The test has to wait for them, because
    // the last check of each listener comes only after the start delay.
    if (restarts) QTRY_COMPARE(stub.Requests().size(), loadedCount + 9);
    const auto sent = SentSince(stub, loadedCount);
    QCOMPARE(sent[0].first.toStdString(), std::string(binder.Page().Set));
    // An exact comparison of maps: a missing field, a changed one or an extra one with a value
    // fails here.
    QCOMPARE(sent[0].second, saved);
    QCOMPARE(sent[1].first.toStdString(), std::string(binder.Page().Get));
    QCOMPARE(sent[1].second, loaded[0].second);
    // The stub answers the read-back with the scripted load again, so the controls must look as
    // they did before. This would catch a read-back that is skipped halfway or that upsets
    // controls depending on one another.
    for (auto it = shown.begin(); it != shown.end(); ++it)
      QCOMPARE(Text(binder.Control(it.key().toStdString())), it.value().toString());
    if (!restarts) {
      QCOMPARE(sent.size(), size_t(2));
      return;
    }
    // Both restart sequences, HTTP first; the certificate looked up between.
    const QStringList types{"RPROXY_SERVER_ACTIVE", "RESTART_RPROXY_SERVER", "RPROXY_SERVER_ACTIVE"};
    QCOMPARE(sent[5].first, QString("GET_ENCRYPTION_SETTINGS"));
    for (int server = 0; server < 2; ++server) {
      // Positions in the log: 0 is the save and 1 the read-back, so the HTTP sequence fills 2 to
      // 4, the certificate lookup is 5 and the HTTPS sequence fills 6 to 8. In each sequence the
      // middle request is the restart, and it names the server it is for.
      const size_t start = server == 0 ? 2 : 6;
      for (size_t i = 0; i < 3; ++i) QCOMPARE(sent[start + i].first, types[static_cast<qsizetype>(i)]);
      QCOMPARE(sent[start + 1].second.value("serverType").toString(), QString(server == 0 ? "unsecure" : "secure"));
    }
    // Long enough for another delayed check to fire, so the count that follows proves that nothing
    // comes after the ninth request. No box may appear either, since the scripted state says that
    // both servers run.
    QTest::qWait(100);
    QCOMPARE(stub.Requests().size(), loadedCount + 9);
    QVERIFY(page.desktop.Boxes.empty());
  }

  // The save that fails restarts nothing; the load that fails keeps the controls.
  void failedExchanges() {
    StubServer stub;
    QVERIFY(stub.Ready());
    ScriptStatus(stub);
    Page page(stub.HttpPort);
    stub.SetAnswer("GET_RPROXY_OPTIONS", OptionsAnswer({{"ip", "10.0.0.9"}}));
    page.Show("TabSheetOptionsHTTP");
    TSettingsBinder& options = page.Binder("TabSheetOptionsHTTP");
    // The load has to succeed first. The edit then holds a value that the failed load further down
    // could wrongly clear.
    QCOMPARE(options.Control<QLineEdit>("HTTPIPEdit")->text(), QString("10.0.0.9"));
    QCOMPARE(options.Control<QLineEdit>("MaximumConnectionsEdit")->text(), QString("128"));
    // From here on the stub fails what it is asked. The save reaches it, is logged once and is
    // reported as failed, so neither the read-back nor a restart may follow.
    stub.SetControl("error");
    const size_t before = stub.Requests().size();
    QVERIFY(!options.Save());
    QTest::qWait(100);
    QCOMPARE(stub.Requests().size(), before + 1);  // no restart
    QVERIFY(!options.Load());
    QCOMPARE(options.Control<QLineEdit>("HTTPIPEdit")->text(), QString("10.0.0.9"));
    // The IP and country saves show the lost-connection text; the domain save does not.
    for (TFilterListEditor* list : page.frame->FirewallLists) {
      // Cleared for each list, so that a box left by the list before cannot count for this one.
      page.desktop.Boxes.clear();
      QVERIFY(!list->Save());
      const bool shown = std::any_of(page.desktop.Boxes.begin(), page.desktop.Boxes.end(), [](const Box& box) {
        return box.Text == "KyRP failed to connect to engine service!";
      });
      // The list's own specification says whether its failed save is shown, so the test holds for
      // lists of both sorts without naming them.
      QCOMPARE(shown, list->Spec().SaveFailureShown);
    }
  }

  // The engine gone: one error box, the main window closes, nothing sent
  // after the failed save; the IP and country saves also show the
  // lost-connection text.
  void engineStopped() {
    StubServer stub;
    QVERIFY(stub.Ready());
    ScriptStatus(stub);
    stub.SetAnswer("GET_RPROXY_OPTIONS", OptionsAnswer());
    Page page(stub.HttpPort);
    {
      // The main window lives in an inner block within the page's lifetime, so it is destroyed
      // while the page still exists, and the page survives its closing. The save further down
      // relies on that.
      TMorwickGUIMainForm main;
      MorwickGUIMainForm = &main;
      main.show();
      page.Show("TabSheetOptionsHTTP");
      QVERIFY(main.isVisible());
      // Set after the load, so the page is filled and its save gets past the check of the number
      // fields. The stub then drops the connection in place of an answer.
      stub.SetControl("close");
      const size_t before = stub.Requests().size();
      page.Binder("TabSheetOptionsHTTP").SaveButton()->click();
      QTest::qWait(100);
      // The save (the transport may try it twice), no restart after it.
      for (const auto& [type, fields] : SentSince(stub, before)) QCOMPARE(type, QString("SET_RPROXY_SERVER_OPTIONS"));
      // One box for the whole failure, even if the transport tried the save twice. The main window
      // has closed by the time it is checked.
      QCOMPARE(page.desktop.Boxes.size(), size_t(1));
      QVERIFY(!main.isVisible());
      // A list can still be saved from the page that is left. Its text is looked for in the last
      // box, because the box of the failed Options save is still in the list.
      page.frame->FirewallLists[0]->Save();
      QCOMPARE(page.desktop.Boxes.back().Text, std::string("KyRP failed to connect to engine service!"));
      // Cleared before the block ends and destroys the window, so the global does not outlive what
      // it points to.
      MorwickGUIMainForm = nullptr;
    }
  }

  // Start, restart and stop of both servers; the port-in-use box; removal.
  void statusTab() {
    StubServer stub;
    QVERIFY(stub.Ready());
    stub.SetAnswer("GET_RPROXY_STATUS", {{"serverRunning", "TRUE"}, {"secureServerRunning", "false"},
                                         {"clientCount", "7"}, {"uploadBytes", "1024"}, {"downloadBytes", "0"},
                                         {"serverStartTime", "00:00:05"}, {"secureServerStartTime", ""}});
    Page page(stub.HttpPort);
    TReverseProxyFrame& frame = *page.frame;
    // Before any answer has arrived the page shows its first tabs and the stopped look, with
    // nothing to stop. A page whose status load fails keeps that look.
    QCOMPARE(frame.PageControlHTTP->currentIndex(), 0);
    QCOMPARE(frame.FilterPageControl->currentIndex(), 0);
    // isVisibleTo asks whether the image would show if the frame did. The frame has not been shown
    // yet, so isVisible would be false for both images and prove nothing.
    QVERIFY(frame.Http.RedImage->isVisibleTo(&frame) && !frame.Http.GreenImage->isVisibleTo(&frame));
    QVERIFY(!frame.Http.StopButton->isEnabled() && !frame.Https.StopButton->isEnabled());
    // Status is the current tab already, so it is the first show that sends the load here and not
    // a change of tab.
    page.Show("TabSheetStatusHTTP");
    QCOMPARE(stub.RequestTypes().last(), QString("GET_RPROXY_STATUS"));
    QCOMPARE(frame.ClientCountLabel->text(), QString("7 users"));
    // The running server cannot be started again and the stopped one can. "TRUE" in capitals
    // counts as running, so the comparison ignores case.
    QVERIFY(frame.Http.GreenImage->isVisible() && !frame.Http.StartButton->isEnabled());
    QVERIFY(frame.Https.RedImage->isVisible() && frame.Https.StartButton->isEnabled());
    QCOMPARE(frame.HTTPElapsedLabel->text(), QString("Elapsed: 00:00:05"));

    // Start of the stopped HTTPS server: the check finds it not running.
    stub.SetAnswer("RESTART_RPROXY_SERVER", {{"result", "true"}});
    stub.SetAnswer("RPROXY_SERVER_ACTIVE", {{"serverRunning", "true"}, {"secureServerRunning", "false"}});
    size_t before = stub.Requests().size();
    frame.Https.StartButton->click();
    QVERIFY(!frame.Https.RestartButton->isEnabled());  // disabled while the check waits
    // A check, the restart and a second check after the delay, three requests as for a restart.
    // The box comes after the last answer has been read, so it is waited for separately.
    QTRY_COMPARE(stub.Requests().size(), before + 3);
    QTRY_VERIFY(!page.desktop.Boxes.empty());
    QCOMPARE(page.desktop.Boxes.back().Text,
             std::string("Possibly the secure listening port is allocated by another server or the certificate file "
                         "is corrupt. You may try to select another port from Options and/or replace the cert/private "
                         "key files."));
    QVERIFY(frame.Https.RedImage->isVisible() && frame.Https.StartButton->isEnabled());
    // Restart of the running HTTP server; an empty answer counts as running.
    stub.SetAnswer("RPROXY_SERVER_ACTIVE", {{"serverRunning", ""}});
    // Emptied so that the check at the end of this step can prove that the restart raised no box.
    page.desktop.Boxes.clear();
    before = stub.Requests().size();
    frame.Http.RestartButton->click();
    QTRY_COMPARE(stub.Requests().size(), before + 3);
    auto sent = SentSince(stub, before);
    // Index 1, because a check of the current state goes out before the restart itself.
    QCOMPARE(sent[1].first, QString("RESTART_RPROXY_SERVER"));
    QCOMPARE(sent[1].second.value("serverType").toString(), QString("unsecure"));
    QTRY_VERIFY(frame.Http.GreenImage->isVisible());
    QVERIFY(page.desktop.Boxes.empty());
    // Stop: a failed stop enables Stop and Restart again, the stopped look follows.
    stub.SetAnswer("STOP_RPROXY_SERVER", {{"result", "true"}});
    before = stub.Requests().size();
    // A stop is a single exchange finished within the click: no check follows it, so the log is
    // read at once without waiting.
    frame.Http.StopButton->click();
    sent = SentSince(stub, before);
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(sent[0].second.value("serverType").toString(), QString("unsecure"));
    QVERIFY(frame.Http.RedImage->isVisible() && !frame.Http.StopButton->isEnabled());
    QVERIFY(page.frame->isVisible());

    // Removal: No sends nothing; Yes and the engine's "true": nothing more is sent.
    before = stub.Requests().size();
    // No answer is queued for the confirmation, so the scripted desktop does not reply Yes and the
    // removal is dropped before anything is sent.
    frame.DeleteServerButtonClick();
    QCOMPARE(stub.Requests().size(), before);
    stub.SetAnswer("DELETE_RPROXY_SERVER", {{"result", "true"}});
    // Queued before the call, because the question is asked and answered inside it.
    page.desktop.Answers.push_back(kIdYes);
    frame.DeleteServerButtonClick();
    QCOMPARE(stub.RequestTypes().last(), QString("DELETE_RPROXY_SERVER"));
    // The site no longer exists at the engine, so all that follows must stay silent: a refresh,
    // changes of tab that would normally load, a start and another removal.
    before = stub.Requests().size();
    frame.RefreshStatusBitBtnClick();
    frame.PageControlHTTP->setCurrentWidget(frame.TabSheet("TabSheetOptionsHTTP"));
    frame.PageControlHTTP->setCurrentWidget(frame.TabSheet("TabSheetAntiHotLink"));
    frame.PageControlHTTP->setCurrentWidget(frame.TabSheet("TabSheetFilterHTTP"));
    frame.PageControlHTTP->setCurrentWidget(frame.TabSheet("TabSheetEncryptionHTTP"));
    frame.PageControlHTTP->setCurrentWidget(frame.TabSheet("TabSheetHeaderRewrite"));
    frame.Http.StartButton->click();
    // Another Yes, so that a missing request can be put down to the removed state of the page and
    // not to a No in the box.
    page.desktop.Answers.push_back(kIdYes);
    frame.DeleteServerButtonClick();
    // Longer than the 20 ms start delay, so a check set off by the start button would have been
    // sent by now.
    QTest::qWait(50);
    QCOMPARE(stub.Requests().size(), before);
  }

  // The three lists: load, add, delete and save.
  void firewallLists() {
    StubServer stub;
    QVERIFY(stub.Ready());
    ScriptStatus(stub);
    // The mode on the wire is the index of the combo box minus one: "1" is index 2, the blocking
    // mode, and "0" is index 1, the permitting one. An empty mode, as the domain list gets below,
    // is shown as index 0, the disabled firewall.
    stub.SetAnswer("GET_RPROXY_IP_FIREWALL_MODE_DATA",
                   {{"filterMode", "1"}, {"filterData", "10.0.0.x,192.168.1-5.xxx,127.0.0.1"}});
    stub.SetAnswer("GET_RPROXY_DOMAIN_FIREWALL_MODE_DATA", {{"filterMode", ""}, {"filterData", "\"a b\",Example.com"}});
    stub.SetAnswer("GET_RPROXY_COUNTRY_FIREWALL_MODE_DATA", {{"filterMode", "0"}, {"filterData", ""}});
    for (const char* set : {"SET_RPROXY_IP_FIREWALL_MODE_DATA", "SET_RPROXY_DOMAIN_FIREWALL_MODE_DATA",
                            "SET_RPROXY_COUNTRY_FIREWALL_MODE_DATA"})
      stub.SetAnswer(set, {{"result", "true"}});
    Page page(stub.HttpPort);
    page.Show("TabSheetFilterHTTP");
    // The order of FirewallLists is that of the inner tabs: 0 for addresses, 1 for domains, 2 for
    // countries.
    TFilterListEditor& ip = *page.frame->FirewallLists[0];
    TFilterListEditor& domain = *page.frame->FirewallLists[1];
    TFilterListEditor& country = *page.frame->FirewallLists[2];
    QCOMPARE(stub.RequestTypes().last(), QString("GET_RPROXY_IP_FIREWALL_MODE_DATA"));
    QCOMPARE(ip.ModeComboBox->currentText(), QString("Block only IPs below"));
    QCOMPARE(Text(ip.RuleListBox), QString("10.0.0.x|192.168.1-5.xxx|127.0.0.1"));
    // Add: a valid rule (twice), an invalid one refused with the box.
    for (const char* rule : {"192.168.1.x", "192.168.1.x"}) {
      // The address list accepts a rule it already has, so the three loaded entries become five.
      // The domain and country lists further down refuse a repeat.
      ip.RuleEdit->setText(rule);
      ip.AddButton->click();
    }
    QCOMPARE(ip.RuleListBox->count(), 5);
    // Three parts where a rule needs four. The rule is checked when it is added, so the list stays
    // as it was and the box is the only effect.
    ip.RuleEdit->setText("192.168.1");
    ip.AddButton->click();
    QCOMPARE(page.desktop.Boxes.back().Text, std::string("Invalid IP address/rule entered."));
    QCOMPARE(ip.RuleListBox->count(), 5);
    // Delete Selected with nothing selected does nothing; with a selection the first entry is selected after.
    ip.RuleListBox->clearSelection();
    ip.DeleteSelectedButton->click();
    QCOMPARE(ip.RuleListBox->count(), 5);
    // Making a row current also selects it in this list, so the entry 192.168.1-5.xxx at index 1
    // is the one removed. Four entries remain and the selection moves to the first.
    ip.RuleListBox->setCurrentRow(1);
    ip.DeleteSelectedButton->click();
    QCOMPARE(Text(ip.RuleListBox), QString("10.0.0.x|127.0.0.1|192.168.1.x|192.168.1.x"));
    QCOMPARE(ip.RuleListBox->currentRow(), 0);
    size_t before = stub.Requests().size();
    ip.SaveButton->click();
    auto sent = SentSince(stub, before);
    QCOMPARE(sent.size(), size_t(1));
    // The braces hold commas that the preprocessor would take for further arguments of QCOMPARE,
    // hence the parentheses around the whole map.
    QCOMPARE(sent[0].second, (Fields{{"serverName", "Site 1"}, {"filterMode", "1"},
                                     {"filterData", "10.0.0.x,127.0.0.1,192.168.1.x,192.168.1.x"}}));

    // Each list loads when its inner tab is opened, not together with the others, so the last
    // request in the log is now the one for the domain list.
    page.frame->FilterPageControl->setCurrentIndex(1);
    QCOMPARE(stub.RequestTypes().last(), QString("GET_RPROXY_DOMAIN_FIREWALL_MODE_DATA"));
    QCOMPARE(domain.ModeComboBox->currentText(), QString("Disable domain firewall"));
    domain.RuleEdit->setText("example.COM");
    domain.AddButton->click();  // there in another case: not added
    domain.RuleEdit->setText("x, y");
    domain.AddButton->click();
    // Index 2 is sent as "1", by the same shift of one as on loading.
    domain.ModeComboBox->setCurrentIndex(2);
    before = stub.Requests().size();
    QTest::keyClick(domain.RuleEdit, Qt::Key_Return);  // Enter presses "Save && Apply"
    sent = SentSince(stub, before);
    QCOMPARE(sent.size(), size_t(1));
    // Entries with a blank or a comma are quoted and Example.com is not. It keeps the spelling it
    // was loaded with, and example.COM is absent because the comparison had ignored case.
    QCOMPARE(sent[0].second.value("filterData").toString(), QString("\"a b\",Example.com,\"x, y\""));
    QCOMPARE(sent[0].second.value("filterMode").toString(), QString("1"));

    page.frame->FilterPageControl->setCurrentIndex(2);
    QCOMPARE(country.ModeComboBox->currentText(), QString("Permit only countries below"));
    // The 243 entries of the shared country table and "LAN Subnet", which is put in front of them.
    // Andorra is therefore at index 1 and Zimbabwe at 243.
    QCOMPARE(country.CountryComboBox->count(), 244);
    QCOMPARE(country.CountryComboBox->itemText(0), QString("LAN Subnet"));
    QCOMPARE(country.CountryComboBox->itemText(1), QString("Andorra"));
    QCOMPARE(country.CountryComboBox->itemText(243), QString("Zimbabwe"));
    before = stub.Requests().size();
    country.SaveButton->click();
    sent = SentSince(stub, before);
    // The list is empty, so its filterData is empty as well and SentSince leaves it out. Mode
    // index 1 is sent as "0".
    QCOMPARE(sent[0].second, (Fields{{"serverName", "Site 1"}, {"filterMode", "0"}}));
    country.CountryComboBox->setCurrentText("Korea, South");
    // Pressed twice for the same country; the save below shows it once. The entries are sent in
    // the order they were added, each quoted for its comma or its blank.
    country.AddButton->click();
    country.AddButton->click();
    country.CountryComboBox->setCurrentIndex(0);
    country.AddButton->click();
    country.SaveButton->click();
    QCOMPARE(stub.Requests().back().Fields.value("filterData").toString(), QString("\"Korea, South\",\"LAN Subnet\""));
    country.DeleteAllButton->click();
    QCOMPARE(country.RuleListBox->count(), 0);
  }

  // A list the engine refuses as a whole: the box names it, and the tab
  // keeps the mode and list the user made, to be mended and saved again.
  void refusedListSave() {
    StubServer stub;
    QVERIFY(stub.Ready());
    ScriptStatus(stub);
    // The loaded state, mode index 0 and no rules, differs from what the user makes below in both
    // mode and list, so a reload that overwrote the user's work could not go unnoticed.
    stub.SetAnswer("GET_RPROXY_IP_FIREWALL_MODE_DATA", {{"filterMode", "-1"}, {"filterData", ""}});
    stub.SetAnswer("SET_RPROXY_IP_FIREWALL_MODE_DATA", {{"result", "false"}});
    Page page(stub.HttpPort);
    page.Show("TabSheetFilterHTTP");
    TFilterListEditor& ip = *page.frame->FirewallLists[0];
    ip.ModeComboBox->setCurrentIndex(1);
    ip.RuleEdit->setText("10.0.0.1-20");
    ip.AddButton->click();
    QCOMPARE(ip.RuleListBox->count(), 1);
    const size_t before = stub.Requests().size();
    // The exchange itself works here and the answer says "false". Save must report that as a
    // failure too, not only a lost connection.
    QVERIFY(!ip.Save());
    // The save alone, with no read-back after it. A read-back would replace the list the user
    // still has to mend with the one the engine kept.
    QCOMPARE(stub.RequestTypes().mid(static_cast<qsizetype>(before)),
             QStringList({"SET_RPROXY_IP_FIREWALL_MODE_DATA"}));
    QCOMPARE(page.desktop.Boxes.size(), size_t(1));
    QCOMPARE(page.desktop.Boxes[0].Text, std::string("The engine refused to save the IP firewall list."));
    QCOMPARE(ip.ModeComboBox->currentIndex(), 1);
    QCOMPARE(ip.RuleListBox->count(), 1);
    QCOMPARE(ip.RuleListBox->item(0)->text(), QString("10.0.0.1-20"));
  }

  // "Save && Restart" of a site without a certificate restarts its HTTP
  // listener only: no HTTPS listener is started, and no box says its port
  // or certificate is at fault.
  void saveAndRestartWithoutCertificate() {
    EngineServer engine("right", {"Site1"}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    engine.Stop();  // which writes the site's file
    // The file is written while the engine is stopped, so the engine reads the new port when it
    // starts and does not overwrite the change on its way down. With no free port found, value(0)
    // gives an empty string and not an access out of range.
    QVERIFY(engine.WriteListenerSettings("Site1", false, FreePorts().value(0)));
    QVERIFY2(engine.Start(), qPrintable(engine.Stderr()));
    Page page(engine.HttpPort, "Site1");
    page.Show("TabSheetOptionsHTTP");
    QVERIFY(page.Binder("TabSheetOptionsHTTP").Save());
    // Save returns while the delayed check is still to come, so the flag has to be set at this
    // point. The wait below allows a real engine 15 seconds.
    QVERIFY(page.frame->StartCheckPending());
    QTRY_VERIFY_WITH_TIMEOUT(!page.frame->StartCheckPending(), 15000);
    // The message is guarded as well: the first box may be read only if there is one.
    QVERIFY2(page.desktop.Boxes.empty(), page.desktop.Boxes.empty() ? "" : page.desktop.Boxes[0].Text.c_str());
    // The Options tab is in front, so isVisible would be false for both images. isHidden tells
    // whether the image itself was hidden, whatever tab is shown.
    QVERIFY(!page.frame->Http.GreenImage->isHidden());
    QVERIFY(!page.frame->Https.RedImage->isHidden());
  }

  // A word typed after the trailing blank of a blank-separated list (as the
  // engine sends it) reaches the engine, which would end the list at two
  // blanks in a row; so does a list typed with a blank in front.
  void blankSeparatedListsKeepEveryWord_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");     // after the engine's text; "=" replaces it
    QTest::addColumn<QString>("readBack");  // the engine's text after the save
    QTest::newRow("anti hot-link, after the last blank")
        << "TabSheetAntiHotLink" << "LabeledEditAntiHotLink" << " bmp"
        << "gif jpg png mp3 wmv wma asx avi exe zip rar bmp ";
    QTest::newRow("cache exceptions, a blank in front")
        << "TabSheetOptionsHTTP" << "CacheExceptionsLabeledEdit" << "= php\t asp" << "php asp ";
  }
  // Runs against the real engine, because the rule about two blanks lies in how it reads the list.
  // The stub would hand back any text unchanged.
  void blankSeparatedListsKeepEveryWord() {
    QFETCH(QString, sheet);
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(QString, readBack);
    EngineServer engine("right", {"Site1"}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    Page page(engine.HttpPort, "Site1");
    page.Show(sheet.toStdString());
    TSettingsBinder& binder = page.Binder(sheet.toStdString());
    auto* line = binder.Control<QLineEdit>(edit.toStdString());
    // Without "=" the text is appended. The engine's list ends in a blank and " bmp" starts with
    // one, so the edit holds two blanks before bmp, and the save has to join them into one. With
    // "=" the rest replaces the list: " php\t asp" has to be stored as php and asp.
    line->setText(typed.startsWith('=') ? typed.mid(1) : line->text() + typed);
    QVERIFY(binder.Save());
    QTRY_VERIFY_WITH_TIMEOUT(!page.frame->StartCheckPending(), 15000);
    // Emptied first, so the text compared below can only come from the engine's answer and not
    // from what was typed.
    line->clear();
    QVERIFY(binder.Load());
    QCOMPARE(line->text(), readBack);
  }

  // Typed or pasted, an edit takes only what its rule lets through.
  void badInputRefused_data() {
    // "kept" is the text left after the input is typed one key at a time, where each refused key
    // is dropped on its own. A paste is taken or refused as a whole: "8o80" leaves 880 when typed
    // and nothing when pasted.
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("kept");  // what typing key by key leaves
    QTest::addColumn<bool>("pasteTaken");
    QTest::newRow("port letters") << "TabSheetOptionsHTTP" << "ListeningPortWebLinkEdit" << "8o80" << "880" << false;
    // Five characters is the limit of a port field, so typing 443443 stops at 44344, and the paste
    // of six is refused whole.
    QTest::newRow("port six digits") << "TabSheetOptionsHTTP" << "ListeningSecurePortWebLinkEdit" << "443443"
                                     << "44344" << false;
    QTest::newRow("port five digits") << "TabSheetOptionsHTTP" << "ListeningPortWebLinkEdit" << "65535" << "65535"
                                      << true;
    QTest::newRow("fail times any length") << "TabSheetOptionsHTTP" << "MaxFailTimesEdit" << "1234567" << "1234567"
                                           << true;
    QTest::newRow("fail times minus") << "TabSheetOptionsHTTP" << "FailResetPeriodEdit" << "-5" << "5" << false;
    QTest::newRow("keep-alive four digits") << "TabSheetOptionsHTTP" << "KeepAliveTimeoutLabeledEdit" << "12345"
                                            << "1234" << false;
    QTest::newRow("request time-out blank") << "TabSheetOptionsHTTP" << "RequestTimeoutLabeledEdit" << "1 2" << "12"
                                            << false;
    QTest::newRow("clients five digits") << "TabSheetOptionsHTTP" << "ClientsPerThreadsLabeledEdit" << "123456"
                                         << "12345" << false;
    QTest::newRow("threads letters") << "TabSheetOptionsHTTP" << "MaxThreadsPooledLabeledEdit" << "5x" << "5" << false;
    // Too large a number is not refused here but brought down to the upper limit, by typing and by
    // pasting alike. That is why the paste counts as taken although 25000 is not what remains.
    QTest::newRow("connections over the limit") << "TabSheetOptionsHTTP" << "MaximumConnectionsEdit" << "25000"
                                                << "20000" << true;
    QTest::newRow("ip rule range") << "TabSheetFilterHTTP" << "HTTPIPFilterEdit" << "192.168.100-199.xxx"
                                   << "192.168.100-199.xxx" << true;
    // The edit filters characters and not the shape of a rule: without the letter, "10..0.1"
    // remains. Whether a text is a complete rule is decided when it is added to the list.
    QTest::newRow("ip rule letters") << "TabSheetFilterHTTP" << "HTTPIPFilterEdit" << "10.a.0.1" << "10..0.1" << false;
    // The input is 10 + 1 + 10 + 1 + 10 = 32 characters, one more than the edit holds. Typing
    // loses the last 3 and leaves 31.
    QTest::newRow("ip rule 32 characters") << "TabSheetFilterHTTP" << "HTTPIPFilterEdit"
                                           << "1111111111.2222222222.3333333333" << "1111111111.2222222222.333333333"
                                           << false;
  }
  // Needs no stub, because filtering the keys sends nothing. The desktop is still scripted, since
  // a refused key in a port field opens a box that would otherwise wait for a user.
  void badInputRefused() {
    QFETCH(QString, sheet);
    QFETCH(QString, control);
    QFETCH(QString, input);
    QFETCH(QString, kept);
    QFETCH(bool, pasteTaken);
    TempConfig config;
    ScriptedDesktop desktop;
    QWidget owner;
    TReverseProxyFrame frame(&owner, "Site");
    auto* edit = frame.TabSheet(sheet.toStdString())->findChild<QLineEdit*>(control);
    QVERIFY(edit != nullptr);
    // The keep-alive time-out is disabled while this box is clear, and a disabled edit takes no
    // keys. Checking it puts the edit in a state where the rule itself is tested.
    frame.BinderOf("TabSheetOptionsHTTP")->Control<QCheckBox>("KeepAliveEnabledCheckBox")->setChecked(true);
    const TypedAndPasted left = TypeAndPaste(*edit, input);
    QCOMPARE(left.Typed, kept);
    // A port field says why it drops a key; the other fields drop quietly.
    const bool said = control.contains("PortWebLink") && (kept != input || !pasteTaken);
    // A box is due when typing lost a key or the paste was refused. "8o80" in a port field brings
    // one, 65535 in the same field does not, and no other field brings any.
    QCOMPARE(!desktop.Boxes.empty(), said);
    for (const Box& box : desktop.Boxes) QCOMPARE(box.Text, std::string(kPortKeysText));
    if (control == "MaximumConnectionsEdit") {
      QCOMPARE(left.Pasted, QString("20000"));
      // The number brought down to the limit reaches the track bar too, so both controls name the
      // same value after a paste.
      QCOMPARE(frame.BinderOf("TabSheetOptionsHTTP")->Control<QSlider>("HTTPMaxConnectionsTrackBar")->value(), 20000);
    } else {
      QCOMPARE(left.Pasted, pasteTaken ? input : QString());
    }
  }

  // Link and content translation, keep-alive and the track bar follow each other.
  void dependentControls() {
    TempConfig config;
    QWidget owner;
    TReverseProxyFrame frame(&owner, "Site");
    TSettingsBinder& options = *frame.BinderOf("TabSheetOptionsHTTP");
    auto* link = options.Control<QCheckBox>("URLTranslationCheckBox");
    auto* content = options.Control<QCheckBox>("TranslateContentCheckBox");
    // Content translation depends on link translation. Turning the link off clears and disables
    // it; turning the link on again enables it but does not bring the check mark back, so the user
    // has to choose it anew.
    link->setChecked(true);
    content->setChecked(true);
    link->setChecked(false);
    QVERIFY(!content->isEnabled() && !content->isChecked());
    link->setChecked(true);
    QVERIFY(content->isEnabled() && !content->isChecked());
    auto* keepAlive = options.Control<QCheckBox>("KeepAliveEnabledCheckBox");
    keepAlive->setChecked(false);
    QVERIFY(!options.Control("KeepAliveTimeoutLabeledEdit")->isEnabled());
    QVERIFY(!options.Control("KeepAliveUnitLabel")->isEnabled());
    auto* slider = options.Control<QSlider>("HTTPMaxConnectionsTrackBar");
    auto* edit = options.Control<QLineEdit>("MaximumConnectionsEdit");
    // Both start at 128 before anything is loaded, so a page whose load failed shows a consistent
    // pair.
    QCOMPARE(slider->value(), 128);
    QCOMPARE(edit->text(), QString("128"));
    edit->clear();
    QTest::keyClicks(edit, "0");
    QCOMPARE(slider->value(), 1);  // 0, no limit, has no position: the nearest
    QCOMPARE(edit->text(), QString("0"));  // the edit keeps what was typed
    // The other direction: moving the bar rewrites the edit. Together with the lines above this
    // shows that the two may follow each other without the bar's limit of 1 overwriting a typed 0.
    slider->setValue(300);
    QCOMPARE(edit->text(), QString("300"));
    // The header and anti-hot-link boxes: contents kept while disabled.
    TSettingsBinder& header = *frame.BinderOf("TabSheetHeaderRewrite");
    // The box that enables the rules is clear on a new page, so the fields it governs start out
    // disabled, and so do their captions.
    QVERIFY(!header.Control("RequestRewriteMemo")->isEnabled());
    TSettingsBinder& hotLink = *frame.BinderOf("TabSheetAntiHotLink");
    QVERIFY(!hotLink.CaptionLabel("AntiHotLinkWhitelistMemo")->isEnabled());
  }

  // Tab order follows the rows; Enter presses the tab's button.
  void focusChain() {
    StubServer stub;
    QVERIFY(stub.Ready());
    ScriptStatus(stub);
    Page page(stub.HttpPort);
    // Walks the tabs from the shared table of pages, so a tab added there is covered without a
    // change here. The expected order comes from the rows, which makes the order of the rows part
    // of the page's behaviour.
    for (const SiteTablePage& table : SiteTablePages()) {
      TSettingsBinder& binder = page.Binder(table.SheetName);
      const BinderPage& spec = table.Page();
      stub.SetAnswer(QString::fromUtf8(spec.Get.data(), spec.Get.size()),
                     spec.Get == zt::GET_RPROXY_OPTIONS ? OptionsAnswer() : Fields());
      stub.SetAnswer(QString::fromUtf8(spec.Set.data(), spec.Set.size()), {{"result", "true"}});
      page.Show(table.SheetName);
      // Controls the tab disables are still in the chain.
      QCOMPARE(FocusChain(binder.Control(spec.Rows.front().Name), page.frame->TabSheet(table.SheetName)),
               TableFocusOrder(spec));
      // Enter in the first line edit of the tab sends the save.
      for (const BinderRow& row : spec.Rows) {
        // The typed lookup gives null for a row that is not a line edit, and a disabled edit
        // cannot take the key, so both are passed over. A tab without an enabled line edit gets
        // the order check alone.
        auto* edit = binder.Control<QLineEdit>(row.Name);
        if (edit == nullptr || !edit->isEnabled()) continue;
        const QString set = QString::fromUtf8(spec.Set.data(), spec.Set.size());
        QTest::keyClick(edit, Qt::Key_Return);
        // The key press may set off more than the save, such as a read-back, so the save is looked
        // for anywhere in the log and not at its end.
        QTRY_VERIFY(stub.RequestTypes().contains(set));
        break;
      }
    }
    // The Firewall lists: mode, list, new rule, then the buttons top to bottom.
    page.Show("TabSheetFilterHTTP");
    for (TFilterListEditor* list : page.frame->FirewallLists) {
      // All three lists are checked, though two of them are on inner tabs that are not in front.
      // The chain is walked from the mode box within the list itself.
      QCOMPARE(FocusChain(list->ModeComboBox, list), ListEditorFocusOrder(list->Spec()));
    }
  }

  // The texts the user reads, against tests/gui/texts/site-page.txt.
  void texts() {
    TempConfig config;
    QWidget owner;
    TReverseProxyFrame frame(&owner, "Site");
    CheckPageTexts("site-page.txt", frame);
    // A failed check inside a helper ends the helper and not its caller, so the result has to be
    // asked for here. Otherwise the test would go on after a failure.
    if (QTest::currentTestFailed()) return;
    // The country list is the shared table.
    QCOMPARE(std::size(kCountries), size_t(243));
    // The certificate dialog in its two modes.
    TCertificateForm request(nullptr, true, "Site");
    QCOMPARE(request.windowTitle(), QString("Create Certificate Request (CSR)"));
    QVERIFY(request.AssignCertToServerCheckBox->isHidden() && request.CreateBitBtn->isHidden());
    TCertificateForm certificate(nullptr, false, "Site");
    QCOMPARE(certificate.windowTitle(), QString("Self-sign an SSL Certificate"));
    QVERIFY(certificate.CreateCSRBitBtn->isHidden() && !certificate.AssignCertToServerCheckBox->isHidden());
    QVERIFY(certificate.RadioButton2048->isChecked());
  }

  // The certificate dialog sends what was typed; a refusal keeps it open;
  // the tab loads again after it closes.
  void certificateDialog() {
    StubServer stub;
    QVERIFY(stub.Ready());
    ScriptStatus(stub);
    stub.SetAnswer("GET_ENCRYPTION_SETTINGS", {{"certFile", "a.crt"}});
    Page page(stub.HttpPort);
    page.Show("TabSheetEncryptionHTTP");
    stub.SetAnswer("CREATE_CERTIFICATE", {{"result", "false"}, {"errorMessage", "bad country"}});
    int run = 0;
    // Called in place of the dialog's own event loop, with the dialog open. What it returns is the
    // result the page sees, so the handler plays the user from the first field to the closing.
    page.desktop.OnDialog = [&](QDialog& dialog) {
      auto* form = qobject_cast<TCertificateForm*>(&dialog);
      form->RadioButton2048->setChecked(true);
      form->CountryCodeEdit->setText("USA");
      form->CommonNameEdit->setText("www.example.com");
      form->CertFileEdit->setText("site.crt");
      form->PrivateKeyFileEdit->setText("site.key");
      form->AssignCertToServerCheckBox->setChecked(true);
      form->CreateBitBtn->click();
      ++run;
      if (run == 1) {
        // Refused: still open, every value kept.
        if (!dialog.isVisible() || form->CountryCodeEdit->text() != "USA") return 99;
        stub.SetAnswer("CREATE_CERTIFICATE", {{"result", "true"}});
        stub.SetAnswer("GET_ENCRYPTION_SETTINGS", {{"certFile", "site.crt"}});
        // The second try in the same open dialog, with both answers changed beforehand: the
        // certificate is now created, and the load that follows the closing will name the new
        // file.
        form->CreateBitBtn->click();
      }
      return dialog.result();
    };
    TSettingsBinder& tls = page.Binder("TabSheetEncryptionHTTP");
    tls.Control<QPushButton>("GenerateCertificateBitBtn")->click();
    // The click returns after the dialog has closed and the tab has loaded again, so everything
    // can be checked at once. The boxes come in order, the engine's own text for the refusal and
    // then the success.
    QCOMPARE(page.desktop.Boxes.size(), size_t(2));
    QCOMPARE(page.desktop.Boxes[0].Text, std::string("bad country"));
    QCOMPARE(page.desktop.Boxes[1].Text, std::string("Certificate successfully created!"));
    const auto requests = stub.Requests();
    // The last request is the tab's load, so the second attempt at creating is the one before it.
    // It must carry the same values as the refused one, since nothing was typed in between.
    const auto& created = requests[requests.size() - 2];
    QCOMPARE(created.Type, QString("CREATE_CERTIFICATE"));
    QCOMPARE(created.Fields.value("keySize").toString(), QString("2048"));
    QCOMPARE(created.Fields.value("countryCode").toString(), QString("USA"));
    QCOMPARE(created.Fields.value("assignCertToServer").toString(), QString("true"));
    QCOMPARE(created.Fields.value("serverName").toString(), QString("Site 1"));
    QCOMPARE(requests.back().Type, QString("GET_ENCRYPTION_SETTINGS"));
    // The edit held a.crt before the dialog, so this text proves that the tab was loaded again.
    QCOMPARE(tls.Control<QLineEdit>("CertFileLabeledEdit")->text(), QString("site.crt"));
    // Cancel sends nothing, then the tab loads again.
    page.desktop.OnDialog = [](QDialog&) { return int(QDialog::Rejected); };
    const size_t before = stub.Requests().size();
    tls.Control<QPushButton>("GenerateCSRBitBtn")->click();
    // The one request is the load that follows any closing of the dialog.
    QCOMPARE(SentSince(stub, before).size(), size_t(1));
    QCOMPARE(stub.RequestTypes().last(), QString("GET_ENCRYPTION_SETTINGS"));
    // "..." of the tab: a file chosen on the engine's computer; Cancel keeps the edit.
    stub.SetAnswer("GET_FOLDER_LIST", {{"result", "true"}, {"pathList", "/srv/www"},
                                       {"fileList", "/srv/b.pem,\"/srv/my key.pem\""}});
    // The folder form is given two scripted answers. The file names form a comma list in which the
    // name with a blank is quoted, so finding "my key.pem" below also proves that the quotes are
    // taken off.
    stub.SetAnswer("GET_FOLDER_LIST_NO_DEFAULT", {{"result", "true"}});
    page.desktop.OnDialog = [](QDialog& dialog) {
      auto& form = static_cast<TFolderSelectionForm&>(dialog);
      // A visible name edit would mean that the form asks for a file to be created. Rejecting it
      // leaves the tab's edit unchanged, and the comparison after the click fails.
      if (form.FileNameEdit->isVisibleTo(&form)) return int(QDialog::Rejected);  // no new file here
      // The list shows bare file names without their folder, so the match is on the name alone.
      // The page then builds the path from the folder being browsed.
      const QList<QListWidgetItem*> items = form.ListView->findItems("my key.pem", Qt::MatchExactly);
      if (items.isEmpty()) return int(QDialog::Rejected);
      items.front()->setSelected(true);
      QTest::mouseClick(form.OkBitBtn, Qt::LeftButton);
      return dialog.result();
    };
    tls.Control<QPushButton>("PrivateKeyBrowseBitBtn")->click();
    QCOMPARE(tls.Control<QLineEdit>("PrivateKeyLabeledEdit")->text(), QString("/my key.pem"));  // browsed from "/"
    page.desktop.OnDialog = [](QDialog&) { return int(QDialog::Rejected); };
    tls.Control<QPushButton>("CertFileBrowseBitBtn")->click();
    // The edit still holds the name loaded after the certificate was made. The check of the
    // dialog's name proves that the button did open the folder form, and that this is not a click
    // without effect.
    QCOMPARE(tls.Control<QLineEdit>("CertFileLabeledEdit")->text(), QString("site.crt"));
    QCOMPARE(page.desktop.Dialogs.back(), std::string("FolderSelectionForm"));

    // The tester sends the memo as shown.
    TSettingsBinder& rewrite = page.Binder("TabSheetURLRewrite");
    stub.SetAnswer("GET_REG_EX_RULES", {{"urlRewriteEnabled", "true"}, {"regExRules", "^/a$ /b\r\n^/c$ /d\r\n"}});
    stub.SetAnswer("TEST_REG_EX", {{"regExTestOutput", "/b"}});
    page.Show("TabSheetURLRewrite");
    rewrite.Control<QLineEdit>("TestFromURLRewriteLabeledEdit")->setText("/a");
    rewrite.Control<QPushButton>("RunTestURLRewriteBitBtn")->click();
    // The last line has no break after it here, whereas a save of the same memo ends every line
    // with CR LF, the last one included.
    QCOMPARE(stub.Requests().back().Fields.value("regExRules").toString(), QString("^/a$ /b\r\n^/c$ /d"));
    QCOMPARE(rewrite.Control<QLineEdit>("TestToURLRewriteLabeledEdit")->text(), QString("/b"));
  }

  // Every field of every tab through the real engine: saved, the engine
  // stopped with SIGTERM and started again, the files read by configparser,
  // a new login shows it. Each tab is then rendered at 1280x800 with the
  // default font and one half larger (into KY_GUI_SHOTS when set), and no
  // label or button may be squeezed below its minimum size.
  void liveEngineRoundTrip() {
    EngineServer engine("right", {"Site1"}, {});
    QVERIFY(engine.Ready());
    const QString certPath = engine.DataDir() + "/site.crt";
    const QString keyPath = engine.DataDir() + "/site.key";
    // Real files, because the engine has to start an HTTPS listener with them once the SSL/TLS tab
    // is saved.
    QVERIFY(MakeCertificate(certPath, keyPath));
    const QStringList ports = FreePorts();
    // One port for each listener. The check stands before the list is indexed below.
    QCOMPARE(ports.size(), 2);
    // Control name -> the value typed (Text() form on the way back).
    const std::vector<std::pair<std::string_view, QString>> typed = {
        {"HTTPIPEdit", "127.0.0.1"}, {"ListeningPortWebLinkEdit", ports[0]}, {"MaximumConnectionsEdit", "321"},
        {"MaxFailTimesEdit", "7"}, {"MaxPreferredPingEdit", "33"}, {"FailResetPeriodEdit", "900"},
        {"PersistentCookiesCheckBox", "[x]"}, {"URLTranslationCheckBox", "[x]"}, {"TranslateContentCheckBox", "[x]"},
        {"ListeningSecurePortWebLinkEdit", ports[1]}, {"CacheExceptionsLabeledEdit", "php asp "},  // the engine ends each extension with a blank
        {"KeepAliveEnabledCheckBox", "[x]"}, {"KeepAliveTimeoutLabeledEdit", "77"},
        {"ClientsPerThreadsLabeledEdit", "16"}, {"MaxThreadsPooledLabeledEdit", "64"},
        {"RequestTimeoutLabeledEdit", "99"},
        {"CertFileLabeledEdit", certPath}, {"PrivateKeyLabeledEdit", keyPath}, {"PassPhraseLabeledEdit", "pass phrase"},
        {"AcceptedHostsLabeledEdit", "a.example;b.example"}, {"UseSSLv2CheckBox", "[ ]"},
        {"UseSSLv3CheckBox", "[x]"}, {"UsuGOBr9JtjicMqd", "[x]"},
        {"URLRewriteEnabledCheckBox", "[x]"}, {"URLRewriteMemo", "^/a/(.*)$ /b?x=$1\n^/c d,e$ /f"},
        {"URLRewriteIncludeDomainCheckBox", "[x]"},
        {"HeaderRewriteEnabledCheckBox", "[x]"}, {"RequestRewriteMemo", "X-A: 1, 2\nX-B: b"},
        {"ResponseRewriteMemo", "Server: x"}, {"LineByLineRewriteCheckBox", "[ ]"},
        {"AntiHotLinkCheckBox", "[x]"}, {"LabeledEditAntiHotLink", "jpg gif "},
        {"AntiHotLinkWhitelistMemo", "*.example.com\nfriend.org"},
    };
    // The counterpart of Text(): what this puts into a control, Text() has to give back after the
    // restart. A control of another kind is left untouched.
    const auto put = [](QWidget* control, const QString& value) {
      if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->setText(value);
      if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) memo->setPlainText(value);
      if (auto* box = qobject_cast<QCheckBox*>(control)) box->setChecked(value == "[x]");
    };
    {
      // A block of its own, so this page and its client are gone before the engine is stopped and
      // before the second page sets the global client.
      Page page(engine.HttpPort, "Site1");
      for (const SiteTablePage& table : SiteTablePages()) {
        page.Show(table.SheetName);
        TSettingsBinder& binder = page.Binder(table.SheetName);
        // The list covers all tabs together. A name that is not on the current tab gives no
        // control and is skipped, so each entry is put in when its own tab comes round.
        for (const auto& [name, value] : typed)
          if (QWidget* control = binder.Control(name)) put(control, value);
        QVERIFY2(binder.Save(), table.SheetName.data());
        // The options restart both listeners, each with its check.
        QTRY_VERIFY_WITH_TIMEOUT(!page.frame->StartCheckPending(), 15000);
      }
      // The restart after the last save has been checked by now, so the running look means that
      // the listener took the port typed above.
      QVERIFY(!page.frame->Http.GreenImage->isHidden());  // running on its new port
      page.Show("TabSheetFilterHTTP");
      // The first number is the index of the mode box: 2 blocks what is listed and 1 permits only
      // that.
      const std::pair<int, QStringList> lists[] = {{2, {"10.0.0.x", "192.168.100-199.xxx"}},
                                                   {1, {"a b", "example.com"}},
                                                   {1, {"Korea, South", "LAN Subnet"}}};
      for (int i = 0; i < 3; ++i) {
        page.frame->FilterPageControl->setCurrentIndex(i);
        TFilterListEditor& list = *page.frame->FirewallLists[static_cast<size_t>(i)];
        list.ModeComboBox->setCurrentIndex(lists[i].first);
        // The entries are put straight into the list box, past the Add button and its checks, so
        // this tests storing a list and not entering it.
        list.RuleListBox->clear();
        list.RuleListBox->addItems(lists[i].second);
        QVERIFY(list.Save());
      }
    }
    // The engine is stopped before its files are read, so they hold its final state and nothing is
    // written to them meanwhile.
    engine.Stop();
    // The files as another program reads them.
    QProcess python;
    // The parser is set to read the files as they are: keys keep their capitals, repeated sections
    // or keys are allowed, a percent sign has no meaning, and Latin-1 can decode any byte. The
    // sections are flattened into one map, so for a key found more than once the last value
    // counts.
    python.start("python3", {"-c", R"(import configparser, glob, json, sys
values = {}
for path in sorted(glob.glob(sys.argv[1] + '/Ky - Site1*.ini')):
    ini = configparser.ConfigParser(strict=False, interpolation=None)
    ini.optionxform = str
    ini.read(path, encoding='latin-1')
    for section in ini.sections():
        for key, value in ini.items(section):
            values[key] = value
print(json.dumps(values)))", engine.DataDir()});
    QVERIFY(python.waitForFinished(20000));
    const QJsonObject stored = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    // Output that is no JSON object parses to an empty one, so a failed script is reported here
    // with its own error text.
    QVERIFY2(!stored.isEmpty(), qPrintable(python.readAllStandardError()));
    // The extensions were typed as "jpg gif " but compare without the last blank, because
    // configparser trims values. Booleans are stored as digits, so the checked cookie box is read
    // as 1.
    const std::pair<const char*, QString> keys[] = {
        {"Keep-Alive Timeout", "77"}, {"Request Timeout", "99"}, {"Anti Hot-Link Extensions", "jpg gif"},
        {"SecureWebServerPort", ports[1]}, {"Persistent Cookies", "1"}};
    for (const auto& [key, value] : keys) QCOMPARE(stored.value(key).toString(), value);
    QVERIFY(stored.value("Request Rewrite Rules").toString().contains("\"X-A: 1, 2\""));
    // The pass phrase is kept, never in clear text.
    for (const QJsonValue& value : stored) QVERIFY(!value.toString().contains("pass phrase"));

    // A fresh engine process has nothing but its files, so whatever the new page shows must have
    // been stored.
    QVERIFY(engine.Start());
    Page page(engine.HttpPort, "Site1");
    for (const SiteTablePage& table : SiteTablePages()) {
      page.Show(table.SheetName);
      TSettingsBinder& binder = page.Binder(table.SheetName);
      for (const auto& [name, value] : typed)
        if (QWidget* control = binder.Control(name)) QCOMPARE(Text(control), value);
    }
    page.Show("TabSheetFilterHTTP");
    // The mode's text and then the entries joined as Text() joins them. Mode index 2 of the
    // address list reads "Block only IPs below".
    const QStringList shownLists[] = {{"Block only IPs below", "10.0.0.x|192.168.100-199.xxx"},
                                      {"Permit only domains below", "a b|example.com"},
                                      {"Permit only countries below", "Korea, South|LAN Subnet"}};
    for (int i = 0; i < 3; ++i) {
      page.frame->FilterPageControl->setCurrentIndex(i);
      TFilterListEditor& list = *page.frame->FirewallLists[static_cast<size_t>(i)];
      QCOMPARE(list.ModeComboBox->currentText(), shownLists[i][0]);
      QCOMPARE(Text(list.RuleListBox), shownLists[i][1]);
    }

    // Without the variable no picture is written, but every tab is still laid out and measured.
    const QString folder = qEnvironmentVariable("KY_GUI_SHOTS");
    if (!folder.isEmpty()) QDir().mkpath(folder);
    const QFont normal = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
      QFont font = normal;
      font.setPointSizeF(normal.pointSizeF() * scale);
      QApplication::setFont(font);
      // The size is set again for each font, so that both are measured in the same window even if
      // the change of font had altered it.
      page.frame->resize(1280, 800);
      for (int tab = 0; tab < page.frame->PageControlHTTP->count(); ++tab) {
        page.frame->PageControlHTTP->setCurrentIndex(tab);
        // Tab 4 is the Firewall tab with its three inner lists. Each has to be in front to be laid
        // out, so they are measured one by one; the other tabs need one pass.
        const int inner = tab == 4 ? 3 : 1;
        for (int i = 0; i < inner; ++i) {
          if (tab == 4) page.frame->FilterPageControl->setCurrentIndex(i);
          // Runs the event loop so that the new tab and font are laid out before anything is
          // measured.
          QTest::qWait(20);
          const QStringList squeezed = SqueezedControls(*page.frame->PageControlHTTP->currentWidget());
          QVERIFY2(squeezed.isEmpty(), qPrintable(squeezed.join(", ") + " squeezed"));
          if (folder.isEmpty()) continue;
          QString name = page.frame->PageControlHTTP->tabText(tab);
          if (tab == 4) name += "-" + page.frame->FilterPageControl->tabText(i);
          // Turns the tab's text into a plain file name: "SSL/TLS" becomes "ssl-tls". No percent
          // sign is left in it, so the chained arg() calls below cannot take a part of the name
          // for a place to fill.
          name = name.toLower().replace(QRegularExpression("[^a-z0-9]+"), "-");
          page.frame->grab().save(QDir(folder).filePath(
              QString("site-%1-%2-%3.png").arg(tab, 2, 10, QChar('0')).arg(name).arg(scale == 1.0 ? "1x" : "1.5x")));
        }
      }
    }
    // The font belongs to the whole application, so it is put back for whatever runs after this.
    QApplication::setFont(normal);
  }
};

// Supplies a main function with a QApplication, which the widgets need. The class is declared in a
// source file and not in a header, so the code generated for its Q_OBJECT is included at the end.
QTEST_MAIN(SiteSettingsTest)
#include "tst_SiteSettings.moc"
