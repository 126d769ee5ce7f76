// The URL Rules and Web Servers tabs of a site's page and their three
// dialogs, against the scripted stub engine: what each action sends, what
// the lists show, the refusals with their texts, sorting and the keyboard.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <memory>

#include "GuiTestSupport.h"
#include "common/RecordTexts.h"
#include "gui/AdminClient.h"
#include "gui/ListenerFrame.h"
#include "gui/NameForm.h"
#include "gui/ServerIPAddForm.h"
#include "gui/ServerIPEditForm.h"
#include "gui/ServerListView.h"
#include "gui/ServerRedirectURLForm.h"
#include "gui/UrlRulesTab.h"
#include "gui/UserListForms.h"
#include "gui/WebServersTab.h"

using namespace ky;
using namespace kytest;

namespace {

// The exact text of the box for both Edit and Remove when the routed list has no current row; the
// tests compare whole texts, so any rewording in the dialogs must be repeated here.
const QString kNoSelection = "Please select a server from the list view first.";
const QString kExists = "This server already exists. Please use the edit button to edit.";
// Two actions end in this box: moving the default rule up, and moving the rule right above it
// down. Either one would put another rule below the default.
const QString kPriority =
    "Default rule must have the lowest priority in order to be able to catch the requests that no other rule matches!";

// A site page "Site" whose client talks to the stub.
struct StubPage {
  // Member order matters. The client keeps a pointer to the login data, so the login stands before
  // it and, with members destroyed in reverse, outlives it. The stub comes first because the
  // constructor body reads its port.
  StubServer stub;
  TempConfig config;
  ScriptedDesktop desktop;
  TLoginData login;
  AdminClient client;
  // Held by pointer so that it can be built at the end of the constructor, once the answers are
  // set, and destroyed at the start of the destructor, before the other members go.
  std::unique_ptr<TReverseProxyFrame> frame;

  StubPage() {
    // The port is the one the stub reports, so the client talks to this page's own stub on the
    // local machine and not to a real engine.
    login = {"127.0.0.1", stub.HttpPort.toStdString(), "1", false, "", "right"};
    client.SetLoginData(&login);
    // A global that the widgets' requests go through. It must be set before the frame is built.
    // Two pages alive at once would overwrite each other's pointer, so a test keeps to one.
    TheAdminClient = &client;
    // Requests that change something are accepted by default. A test that needs a refusal calls
    // SetAnswer again for the same type, as addRefusedByEngineKeepsList() does with "false".
    for (const char* type : {"SET_URL_LIST", "ADD_URL_DATA", "EDIT_URL_DATA", "REMOVE_URL_DATA", "SET_URL_DATA",
                             "SET_AUTH_MODE", "AUTH_HTML_FORM", "SET_BANDWIDTH_LIMIT", "SET_PRESERVE_PATH",
                             "SET_SERVERS_DATA", "SET_SERVER_SETTINGS", "SET_REDIRECT_SERVERS_DATA"})
      stub.SetAnswer(type, {{"result", "true"}});
    // Answers for loading a tab with nothing special in it. GET_URL_LIST is not among them: a test
    // gives the rules with SetRules() before it calls ShowRules().
    stub.SetAnswer("GET_RPROXY_STATUS", {{"clientCount", "0"}});
    stub.SetAnswer("GET_URL_DATA", {{"serversAssignmentData", ""}, {"authMode", "0"}, {"authHTMLForm", ""}});
    stub.SetAnswer("GET_BANDWIDTH_LIMIT",
                   {{"bandwidthLimit", "0"}, {"ulbwLimit", "0"}, {"dlbwLimit", "0"}, {"connectionsPerIP", "0"}});
    stub.SetAnswer("GET_PRESERVE_PATH", {{"preservePath", "false"}});
    stub.SetAnswer("GET_SERVERS_DATA", {{"serversData", ""}});
    stub.SetAnswer("GET_REDIRECT_SERVERS_DATA", {{"redirectServersData", ""}});
    // Built after the client and the answers are in place, so a request sent while the frame is
    // built or shown already has its reply. Tests that count requests take their mark after this
    // point.
    frame = std::make_unique<TReverseProxyFrame>(nullptr, "Site");
    frame->resize(1100, 700);
    // The tests ask child widgets for isVisible(), which in Qt is true only while the parents are
    // shown as well.
    frame->show();
  }
  ~StubPage() {
    // The frame has to go while TheAdminClient still points to a live client. Left to the member
    // destructors it would be destroyed after this body, with the pointer already null.
    frame.reset();
    TheAdminClient = nullptr;
  }
  TUrlRulesTab& Rules() { return *frame->UrlRulesTab; }
  TWebServersTab& Servers() { return *frame->WebServersTab; }
  // Changes only what the next GET_URL_LIST is answered with; the list on screen stays until the
  // tab reads again. Tests use this to tell a fresh read from a list left alone.
  void SetRules(const QString& list) { stub.SetAnswer("GET_URL_LIST", {{"URLList", list}}); }
  // Brings the tab in front, which loads it; loads it again when it is.
  void ShowRules() {
    // Index 2 is this tab. Setting the index a tab widget already has emits no change signal, so
    // the load is then called directly.
    if (frame->PageControlHTTP->currentIndex() == 2)
      Rules().TabSheetURLsHTTPShow();
    else
      frame->PageControlHTTP->setCurrentIndex(2);
  }
  // A position in the stub's request log: the number of requests received so far. Take it right
  // before the action under test, then give it to Since(), TypesSince() or Last() to leave out
  // what loading sent.
  size_t Mark() const { return stub.Requests().size(); }
  // The requests received since `mark`.
  std::vector<StubServer::Request> Since(size_t mark) const {
    // One local copy supplies both iterators and the size, so they belong to the same vector. The
    // min() turns a mark past the end into an empty result: with 3 requests and mark 5 the start
    // is begin() + 3, which is end().
    std::vector<StubServer::Request> all = stub.Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  QStringList TypesSince(size_t mark) const {
    QStringList types;
    for (const auto& request : Since(mark)) types << request.Type;
    return types;
  }
  // The last request of `type` since `mark`; an empty one when none came.
  StubServer::Request Last(const QString& type, size_t mark = 0) const {
    // Later matches overwrite earlier ones, so the newest wins. With no match the fields are empty
    // and read as empty texts, so a comparison with an empty text holds as well when nothing was
    // sent. Such checks need a second one, on the request types or with contains().
    StubServer::Request found;
    for (const auto& request : Since(mark))
      if (request.Type == type) found = request;
    return found;
  }
  // Read from the list widget itself, so this is what the user sees and not what the tab or the
  // stub holds.
  QStringList RuleTexts() const {
    QStringList texts;
    for (int i = 0; i < frame->UrlRulesTab->URLsListBox->count(); ++i)
      texts << frame->UrlRulesTab->URLsListBox->item(i)->text();
    return texts;
  }
  // The texts of the message boxes in the order they came. No mark applies here: the list starts
  // with the page, so long tests look at last() or at the tail.
  QStringList BoxTexts() const {
    QStringList texts;
    for (const Box& box : desktop.Boxes) texts << QString::fromStdString(box.Text);
    return texts;
  }
  // The rule prompt answers `text` by Enter; a null text cancels it.
  void AnswerPrompt(const QString& text) {
    // The text is captured by value because the hook runs later, when the tab opens its dialog.
    // The hook stays armed for further dialogs until another one replaces it.
    desktop.OnDialog = [text](QDialog& dialog) {
      auto* edit = dialog.findChild<QLineEdit*>("NameEdit");
      // isNull() and not isEmpty(): an empty text is still entered and confirmed with Enter, which
      // is a different case from cancelling. A dialog without an edit named "NameEdit" is rejected
      // too.
      if (text.isNull() || edit == nullptr) return int(QDialog::Rejected);
      edit->setText(text);
      QTest::keyClick(edit, Qt::Key_Return);
      return int(QDialog::Accepted);
    };
  }
};

// One text per row, its cells joined by "|" in column order, for example
// "old|80|No|/|10|Unreachable|5|1|2". A failed comparison then shows the whole row.
QStringList Rows(const TServerListView& list) {
  QStringList rows;
  for (int i = 0; i < list.topLevelItemCount(); ++i) rows << list.Row(*list.topLevelItem(i)).join('|');
  return rows;
}

}  // namespace

// Qt Test runs the private slots as tests; a slot named X_data supplies the rows for X, which runs
// once per row. Each test builds its own page, dialog or list, so no state passes from one to the
// next and their order does not matter.
class SiteListsTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- URL rules ----

  void addRule_data() {
    QTest::addColumn<QString>("typed");  // null: the prompt is cancelled
    QTest::addColumn<QString>("sent");   // ADD_URL_DATA's URL, empty when none
    QTest::addColumn<QString>("box");
    // A rule without a scheme gets "*://" in front; one that has a scheme is sent as typed, its
    // letter case included, as the next row shows.
    QTest::newRow("no scheme") << "www.example.com/app" << "*://www.example.com/app" << "";
    QTest::newRow("upper-case http") << "HTTP://Host/x" << "HTTP://Host/x" << "";
    QTest::newRow("ssl") << "ssl://secure.example" << "ssl://secure.example" << "";
    QTest::newRow("https") << "https://host" << "" << "Use \"ssl://\" instead of \"https://\".";
    QTest::newRow("HTTPS") << "HTTPS://host" << "" << "Use \"ssl://\" instead of \"https://\".";
    // Three inputs end quietly, with no request and no box: an empty text, a cancelled prompt and
    // a scheme with nothing behind it.
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("cancelled") << QString() << "" << "";
    QTest::newRow("bare http") << "http://" << "" << "";
    // The list holds "*://a.example". Duplicates are found without regard to case, and the message
    // repeats the text as typed, not the rule it collides with.
    QTest::newRow("duplicate by case") << "*://A.example" << ""
                                       << "The URL *://A.example already exists. Please either delete or modify it.";
  }
  void addRule() {
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QFETCH(QString, box);
    StubPage page;
    QVERIFY(page.stub.Ready());
    page.SetRules("*://a.example,*://Default");
    page.ShowRules();
    // Taken after the tab has loaded, so the requests for the list and for the first rule do not
    // count.
    const size_t mark = page.Mark();
    page.AnswerPrompt(typed);
    page.Rules().AddURLBitBtnClick();
    QCOMPARE(page.BoxTexts(), box.isEmpty() ? QStringList() : QStringList{box});
    // An empty "sent" stands for a refused input: nothing was added at the engine and the list is
    // as before. The checks further down hold for an accepted rule only.
    if (sent.isEmpty()) {
      QVERIFY(!page.TypesSince(mark).contains("ADD_URL_DATA"));
      QCOMPARE(page.RuleTexts(), (QStringList{"*://a.example", "*://Default"}));
      return;
    }
    QCOMPARE(page.Last("ADD_URL_DATA", mark).Fields.value("URL").toString(), sent);
    // The new rule is first, the default rule last, in the list and on the wire.
    QCOMPARE(page.RuleTexts(), (QStringList{sent, "*://a.example", "*://Default"}));
    QCOMPARE(page.Last("SET_URL_LIST", mark).Fields.value("URLList").toString(),
             QString("%1,*://a.example,*://Default").arg(sent));
    // The new rule becomes the current one, and its settings are loaded as if it had been selected
    // by hand.
    QCOMPARE(page.Rules().URLsListBox->currentRow(), 0);
    QCOMPARE(page.Last("GET_URL_DATA", mark).Fields.value("URL").toString(), sent);
  }

  void addRefusedByEngineKeepsList() {
    StubPage page;
    page.SetRules("*://Default");
    page.stub.SetAnswer("ADD_URL_DATA", {{"result", "false"}});
    page.ShowRules();
    const size_t mark = page.Mark();
    page.AnswerPrompt("new.example");
    page.Rules().AddURLBitBtnClick();
    QCOMPARE(page.RuleTexts(), QStringList{"*://Default"});
    // The exact list shows that a refused add ends there: no order is sent and the list is not
    // read again. Refused edits and removals do read it again; see editRule() and
    // removeRefusedReadsListAgain().
    QCOMPARE(page.TypesSince(mark), QStringList{"ADD_URL_DATA"});
  }

  // The default rule in the middle is shown last, the former last rule in its
  // place; showing and selecting send no SET.
  void defaultShownLastAndSelectionSendsNothing() {
    StubPage page;
    page.SetRules("*://a,*://Default,*://b,*://c");
    // A key with "URL=" behind the type answers only the requests for that rule; the others get
    // the plain answer for the type. Values seen on screen therefore prove that the tab asked for
    // this rule.
    page.stub.SetAnswer("GET_URL_DATA URL=*://b",
                        {{"serversAssignmentData", "SSL://z:443/,http://a:80/,rdhttp://M:80/"},
                         {"authMode", "5"},
                         {"authHTMLForm", "/srv/login.html"}});
    page.stub.SetAnswer("GET_BANDWIDTH_LIMIT URL=*://b",
                        {{"bandwidthLimit", "100"}, {"ulbwLimit", "20"}, {"dlbwLimit", "30"}, {"connectionsPerIP", "4"}});
    // In capitals, since the check box has to be set whatever the case of the engine's text.
    page.stub.SetAnswer("GET_PRESERVE_PATH URL=*://b", {{"preservePath", "TRUE"}});
    const size_t mark = page.Mark();
    page.ShowRules();
    // Default at index 1 changes places with c at index 3, which gives a, c, b, Default. Moving
    // the others up instead would give a, b, c, Default.
    QCOMPARE(page.RuleTexts(), (QStringList{"*://a", "*://c", "*://b", "*://Default"}));
    page.Rules().URLsListBox->setCurrentRow(2);
    TUrlRulesTab& rules = page.Rules();
    QStringList assigned;
    for (int i = 0; i < rules.AssignedServersListBox->count(); ++i) assigned << rules.AssignedServersListBox->item(i)->text();
    QCOMPARE(assigned, (QStringList{"http://a:80/", "rdhttp://M:80/", "SSL://z:443/"}));
    QCOMPARE(rules.AssignedServersListBox->currentRow(), 0);
    QCOMPARE(rules.AuthMethodComboBox->currentIndex(), 5);
    QVERIFY(rules.AuthSettingsPanel->isVisible());
    QCOMPARE(rules.AuthHTMLFormLabeledEdit->text(), QString("/srv/login.html"));
    QCOMPARE(rules.BandwidthLimitLabeledEdit->text(), QString("100"));
    QCOMPARE(rules.ULBWLimitLabeledEdit->text(), QString("20"));
    QCOMPARE(rules.DLBWLimitEdit->text(), QString("30"));
    QCOMPARE(rules.ConnectionsPerIPLimitLabeledEdit->text(), QString("4"));
    QVERIFY(rules.PreservePathCheckBox->isChecked());
    // Loading a rule fills the combo box and the check box from code, which can raise the same
    // signals as a user's change. A SET here would mean that merely looking at a rule writes it
    // back. The mark stands before the tab was shown, so the first load is covered too.
    for (const QString& type : page.TypesSince(mark)) QVERIFY2(type.startsWith("GET_"), qPrintable(type));
  }

  void defaultRuleRefusals() {
    StubPage page;
    page.SetRules("*://a,*://b,*://Default");
    page.ShowRules();
    const size_t mark = page.Mark();
    TUrlRulesTab& rules = page.Rules();
    rules.URLsListBox->setCurrentRow(2);
    // Armed although no prompt is expected: if one opened by mistake it would be answered and
    // would then appear in Dialogs, which is checked to be empty below.
    page.AnswerPrompt("x");
    rules.EditURLBitBtnClick();
    rules.RemoveURLBitBtnClick();
    rules.SpeedButtonUpClick();
    // Row 1 is the rule right above the default, so moving it down would put it below. This gives
    // the second of the two priority boxes.
    rules.URLsListBox->setCurrentRow(1);
    rules.DownSpeedButtonClick();
    rules.URLsListBox->setCurrentRow(0);
    rules.SpeedButtonUpClick();  // first rule: nothing
    // Four boxes for five attempts, in the order of the calls: edit, remove, up from the default,
    // down from the rule above it. Moving the first rule up adds none.
    QCOMPARE(page.BoxTexts(),
             (QStringList{"The default URL cannot be edited. It must be present with lowest priority to catch all "
                          "unmatched cases.",
                          "The default URL cannot be deleted. It must be present with lowest priority to catch all "
                          "unmatched cases.",
                          kPriority, kPriority}));
    // Refusing to edit the default rule is captioned as help, refusing to move it as an error.
    // Index 2 is the first of the two priority boxes.
    QVERIFY(page.desktop.Boxes[0].Caption.ends_with(" Help"));
    QVERIFY(page.desktop.Boxes[2].Caption.ends_with(" Error"));
    QVERIFY(page.desktop.Dialogs.empty());
    QCOMPARE(page.RuleTexts(), (QStringList{"*://a", "*://b", "*://Default"}));
    for (const QString& type : page.TypesSince(mark)) QVERIFY2(type.startsWith("GET_"), qPrintable(type));
  }

  void moveRulesWithButtonsAndKeys() {
    StubPage page;
    page.SetRules("*://a,*://b,*://c,*://Default");
    page.ShowRules();
    TUrlRulesTab& rules = page.Rules();
    rules.URLsListBox->setCurrentRow(2);
    size_t mark = page.Mark();
    QTest::mouseClick(rules.SpeedButtonUp, Qt::LeftButton);
    QCOMPARE(page.RuleTexts(), (QStringList{"*://a", "*://c", "*://b", "*://Default"}));
    QCOMPARE(rules.URLsListBox->currentRow(), 1);
    // A move sends the new order and nothing else: the selection follows the rule from row 2 to
    // row 1, but its settings are not loaded again.
    QCOMPARE(page.TypesSince(mark), QStringList{"SET_URL_LIST"});
    QCOMPARE(page.Last("SET_URL_LIST", mark).Fields.value("URLList").toString(), QString("*://a,*://c,*://b,*://Default"));
    mark = page.Mark();
    // Works on the same rule as the step before, since the selection went along with it. Moving c
    // down from row 1 restores the first order.
    rules.DownSpeedButton->click();
    QCOMPARE(page.RuleTexts(), (QStringList{"*://a", "*://b", "*://c", "*://Default"}));
    // Arrow keys select (and load) a rule; Backspace removes it.
    rules.URLsListBox->setFocus();
    // Selecting row 0 loads that rule, so the mark is taken only afterwards. The Down key then
    // goes from row 0 to row 1, which is b.
    rules.URLsListBox->setCurrentRow(0);
    mark = page.Mark();
    QTest::keyClick(rules.URLsListBox, Qt::Key_Down);
    QCOMPARE(page.Last("GET_URL_DATA", mark).Fields.value("URL").toString(), QString("*://b"));
    QTest::keyClick(rules.URLsListBox, Qt::Key_Backspace);
    QCOMPARE(page.Last("REMOVE_URL_DATA", mark).Fields.value("URL").toString(), QString("*://b"));
    QCOMPARE(page.RuleTexts(), (QStringList{"*://a", "*://c", "*://Default"}));
    // The mark is still the one from before the Down key. After a removal the tab also asks for
    // the site's status.
    QVERIFY(page.TypesSince(mark).contains("GET_RPROXY_STATUS"));
  }

  // A character key acts as a click: it loads the selected rule, once, after
  // a typed character has selected the rule it starts.
  void characterKeysLoadTheRule() {
    StubPage page;
    page.SetRules("*://a,*://b,*://c,*://Default");
    page.ShowRules();
    TUrlRulesTab& rules = page.Rules();
    rules.URLsListBox->setFocus();
    // The requests of one load, in their order. Comparing the complete list with it also catches a
    // load that runs twice for one key.
    const QStringList load{"GET_URL_DATA", "GET_BANDWIDTH_LIMIT", "GET_PRESERVE_PATH"};
    // With "typed" set the key goes out as a character, so the event carries a text that the list
    // can search for; with 0 the key code is sent instead. The cases build on each other: the
    // first moves from a to b, and the others find b selected.
    const struct {
      Qt::Key key;
      char typed;
      const char* loaded;
    } cases[] = {
        {Qt::Key_Asterisk, '*', "*://b"},  // the next rule that starts with "*"
        {Qt::Key_X, 'x', "*://b"},         // no rule starts so: the selected one again
        {Qt::Key_Return, 0, "*://b"},
        {Qt::Key_Enter, 0, "*://b"},
    };
    for (const auto& c : cases) {
      const size_t mark = page.Mark();
      if (c.typed != 0)
        QTest::keyClick(rules.URLsListBox, c.typed);
      else
        QTest::keyClick(rules.URLsListBox, c.key);
      // For "*" the search moves the selection first and the load follows. Loading on the
      // selection change and again on the key would give six requests here instead of three.
      QCOMPARE(page.TypesSince(mark), load);
      for (const QString& type : load) QCOMPARE(page.Last(type, mark).Fields.value("URL").toString(), QString(c.loaded));
      QCOMPARE(page.RuleTexts(), (QStringList{"*://a", "*://b", "*://c", "*://Default"}));
    }
    // Tab only moves the focus.
    const size_t mark = page.Mark();
    QTest::keyClick(rules.URLsListBox, Qt::Key_Tab);
    QVERIFY(page.TypesSince(mark).isEmpty());
  }

  void editRule_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");  // EDIT_URL_DATA's answer
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("box");
    // The rules as they stand while row 1, "*://b", is being edited. Rows that expect this list
    // also prove that it was not read again; see where editRule() changes the engine's answer.
    const QStringList before{"*://a", "*://b", "*://Default"};
    QTest::newRow("renamed in place") << "b2.example" << "true" << QStringList{"*://a", "*://b2.example", "*://Default"}
                                      << "";
    QTest::newRow("into another rule") << "*://A" << "true" << before
                                       << "The URL *://A already exists. Please either delete or modify it.";
    // Confirming the rule's own text is not taken for a duplicate of itself, so there is no box.
    QTest::newRow("unchanged") << "*://b" << "true" << before << "";
    QTest::newRow("https") << "https://b" << "true" << before << "Use \"ssl://\" instead of \"https://\".";
    // The engine refused: the list is read again and shows its order.
    QTest::newRow("refused") << "z" << "false" << QStringList{"*://x", "*://Default"}
                             << "The engine refused to save the URL rule *://z.";
  }
  void editRule() {
    QFETCH(QString, typed);
    QFETCH(QString, result);
    QFETCH(QStringList, shown);
    QFETCH(QString, box);
    StubPage page;
    page.SetRules("*://a,*://b,*://Default");
    page.stub.SetAnswer("EDIT_URL_DATA", {{"result", result}});
    page.ShowRules();
    page.Rules().URLsListBox->setCurrentRow(1);
    // The engine's list is changed behind the tab's back. "*://x" can come on screen only through
    // a new GET_URL_LIST, which is expected just for the refused edit.
    page.SetRules("*://x,*://Default");
    const size_t mark = page.Mark();
    page.AnswerPrompt(typed);
    page.Rules().EditURLBitBtnClick();
    QCOMPARE(page.RuleTexts(), shown);
    QCOMPARE(page.BoxTexts(), box.isEmpty() ? QStringList() : QStringList{box});
    // A rename keeps the rule's place, so the order is not sent.
    QVERIFY(!page.TypesSince(mark).contains("SET_URL_LIST"));
    if (page.TypesSince(mark).contains("EDIT_URL_DATA")) {
      QCOMPARE(page.Last("EDIT_URL_DATA", mark).Fields.value("URL").toString(), QString("*://b"));
      QCOMPARE(page.Last("EDIT_URL_DATA", mark).Fields.value("URLTo").toString(), "*://" + typed);
    }
  }

  void removeRefusedReadsListAgain() {
    StubPage page;
    page.SetRules("*://a,*://Default");
    page.stub.SetAnswer("REMOVE_URL_DATA", {{"result", "false"}});
    page.ShowRules();
    // The added "*://q" shows that the list came from a second read and not from undoing the
    // removal on screen.
    page.SetRules("*://a,*://q,*://Default");
    page.Rules().RemoveURLBitBtnClick();
    QCOMPARE(page.RuleTexts(), (QStringList{"*://a", "*://q", "*://Default"}));
    // Selection and current row are separate in a list widget. Both are dropped, so neither can
    // still supply a rule to the two calls below.
    page.Rules().URLsListBox->clearSelection();
    page.Rules().URLsListBox->setCurrentRow(-1);
    page.Rules().RemoveURLBitBtnClick();
    page.Rules().EditURLBitBtnClick();
    QCOMPARE(page.BoxTexts(), (QStringList{"The engine refused to save the removal of the URL rule *://a.",
                                           "Please select an URL from the list view first.",
                                           "Please select an URL from the list view first."}));
  }

  // ---- authentication of the selected rule ----

  void authenticationPane() {
    StubPage page;
    page.SetRules("*://a,*://Default");
    page.ShowRules();
    TUrlRulesTab& rules = page.Rules();
    struct Row {
      int mode;
      // Which parts are shown for a mode: the group as a whole, the user list button in it, and
      // the panel with the form path. For modes 4 and 0 the group is hidden and the other two
      // values are not looked at.
      bool group, users, panel;
    } rows[] = {{6, true, false, true}, {1, true, true, false}, {4, false, true, false}, {5, true, true, true},
                {2, true, true, false}, {3, true, true, false}, {0, false, true, false}};
    for (const Row& row : rows) {
      const size_t mark = page.Mark();
      rules.AuthMethodComboBox->setCurrentIndex(row.mode);
      QCOMPARE(rules.AuthSettingsGroupBox->isVisible(), row.group);
      // Inside a hidden group the children count as invisible in any case, so testing them would
      // say nothing about the mode.
      if (row.group) {
        QCOMPARE(rules.AuthUsersBitBtn->isVisible(), row.users);
        QCOMPARE(rules.AuthSettingsPanel->isVisible(), row.panel);
      }
      const auto sent = page.Last("SET_AUTH_MODE", mark);
      QCOMPARE(sent.Fields.value("authMode").toString(), QString::number(row.mode));
      QCOMPARE(sent.Fields.value("URL").toString(), QString("*://a"));
    }
    // "Apply" sends the form path as it stands, an empty one too.
    rules.AuthHTMLFormLabeledEdit->clear();
    size_t mark = page.Mark();
    rules.ApplyAuthHTMLFormBitBtn->click();
    QCOMPARE(page.TypesSince(mark), QStringList{"AUTH_HTML_FORM"});
    // An absent field would read as empty too; the check of the request types just above makes
    // sure that the request was really sent.
    QCOMPARE(page.Last("AUTH_HTML_FORM", mark).Fields.value("authHTMLForm").toString(), QString());
    // With no rule selected only the visibility changes.
    rules.URLsListBox->setCurrentRow(-1);
    mark = page.Mark();
    // The loop ended on mode 0, so this is a change and the handler does run. It updates what is
    // visible but has no rule to send the mode for.
    rules.AuthMethodComboBox->setCurrentIndex(6);
    QVERIFY(!rules.AuthUsersBitBtn->isVisible());
    rules.ApplyAuthHTMLFormBitBtn->click();
    // Called directly, because mode 6 hides the button that would normally lead here.
    rules.AuthUsersBitBtnClick();
    QVERIFY(page.TypesSince(mark).isEmpty());
  }

  // "Edit Local User Database" opens the selected rule's user list; what
  // the dialog changes is sent for that rule.
  void ruleUsersDialog() {
    StubPage page;
    page.SetRules("*://a,*://b,*://Default");
    // Mode 2 makes the user list button visible for b. The other rules keep the plain answer with
    // mode 0, which hides it.
    page.stub.SetAnswer("GET_URL_DATA URL=*://b", {{"serversAssignmentData", ""}, {"authMode", "2"}});
    // The plain answer has no users and the one for b has two. If the dialog asked for another
    // rule or for none, the names would be missing from "shown".
    page.stub.SetAnswer("GET_AUTH_USER_LIST", {{"authUsernameList", ""}});
    page.stub.SetAnswer("GET_AUTH_USER_LIST URL=*://b", {{"authUsernameList", "zed,Amy"}});
    page.stub.SetAnswer("ADD_AUTH_USER", {{"result", "true"}});
    page.ShowRules();
    TUrlRulesTab& rules = page.Rules();
    rules.URLsListBox->setCurrentRow(1);
    QVERIFY(rules.AuthUsersBitBtn->isVisible());
    QVERIFY(rules.AuthUsersBitBtn->isEnabled());
    QStringList shown, after;
    QStringList typed{"carol", "secret"};  // the name, then the password
    // This hook runs three times: once for the user list, and twice more from inside it, when its
    // Add button opens the prompts for the name and the password.
    page.desktop.OnDialog = [&](QDialog& dialog) {
      if (auto* users = qobject_cast<TAssignUsersForm*>(&dialog)) {
        for (int i = 0; i < users->AssignedUsersListBox->count(); ++i)
          shown << users->AssignedUsersListBox->item(i)->text();
        // The click returns only after both prompts are closed and the user is sent, so the loop
        // below already sees the new entry.
        users->AddAssignedUserBitBtn->click();
        for (int i = 0; i < users->AssignedUsersListBox->count(); ++i)
          after << users->AssignedUsersListBox->item(i)->text();
        QTest::keyClick(&dialog, Qt::Key_Return);  // "Close" is the default button
        return dialog.result();
      }
      // Whatever is not the user list is taken to be a name prompt. Each prompt uses up one entry
      // of "typed", so a third prompt would find the list empty.
      auto& prompt = static_cast<TNameForm&>(dialog);
      prompt.NameEdit->setText(typed.takeFirst());
      QTest::keyClick(prompt.NameEdit, Qt::Key_Return);
      return prompt.result();
    };
    const size_t mark = page.Mark();
    QTest::mouseClick(rules.AuthUsersBitBtn, Qt::LeftButton);
    QCOMPARE(shown, (QStringList{"Amy", "zed"}));
    QCOMPARE(after, (QStringList{"Amy", "carol", "zed"}));
    // The list is fetched once, when the dialog opens. The new user is put in its sorted place on
    // screen, between Amy and zed, without a second read.
    QCOMPARE(page.TypesSince(mark), (QStringList{"GET_AUTH_USER_LIST", "ADD_AUTH_USER"}));
    for (const char* type : {"GET_AUTH_USER_LIST", "ADD_AUTH_USER"}) {
      QCOMPARE(page.Last(type, mark).Fields.value("URL").toString(), QString("*://b"));
      QCOMPARE(page.Last(type, mark).Fields.value("serverName").toString(), QString("Site"));
    }
    QCOMPARE(page.Last("ADD_AUTH_USER", mark).Fields.value("authUsername").toString(), QString("carol"));
    QCOMPARE(page.Last("ADD_AUTH_USER", mark).Fields.value("authUserPassword").toString(), QString("secret"));
    // Dialogs are recorded as they open, so the outer one is in front of the prompts it opened.
    QCOMPARE(page.desktop.Dialogs.front(), std::string("AssignUsersForm"));
  }

  // ---- limits and Preserve Path ----

  void limitsAndPreservePath() {
    StubPage page;
    page.SetRules("*://a,*://Default");
    // The engine first reports no limits at all, so the edits start empty and the button has to
    // send something in their place.
    page.stub.SetAnswer("GET_BANDWIDTH_LIMIT",
                        {{"bandwidthLimit", ""}, {"ulbwLimit", ""}, {"dlbwLimit", ""}, {"connectionsPerIP", ""}});
    page.ShowRules();
    TUrlRulesTab& rules = page.Rules();
    // Empty limits go as their default, then what the engine kept is shown.
    page.stub.SetAnswer("GET_BANDWIDTH_LIMIT",
                        {{"bandwidthLimit", "0"}, {"ulbwLimit", "0"}, {"dlbwLimit", "0"}, {"connectionsPerIP", "0"}});
    size_t mark = page.Mark();
    rules.SetBandwidthBitBtn->click();
    // The SET must come first: the GET after it brings back the values that the engine really
    // keeps.
    QCOMPARE(page.TypesSince(mark), (QStringList{"SET_BANDWIDTH_LIMIT", "GET_BANDWIDTH_LIMIT"}));
    const auto sent = page.Last("SET_BANDWIDTH_LIMIT", mark);
    QCOMPARE(sent.Fields.value("URL").toString(), QString("*://a"));
    QCOMPARE(page.Last("GET_BANDWIDTH_LIMIT", mark).Fields.value("URL").toString(), QString("*://a"));
    for (const char* field : {"bandwidthLimit", "ulbwLimit", "dlbwLimit", "connectionsPerIP"})
      QCOMPARE(sent.Fields.value(field).toString(), QString("0"));
    for (QLineEdit* edit : {rules.BandwidthLimitLabeledEdit, rules.ULBWLimitLabeledEdit, rules.DLBWLimitEdit,
                            rules.ConnectionsPerIPLimitLabeledEdit}) {
      QCOMPARE(edit->text(), QString("0"));
      edit->clear();
      // Typed after the 1, the letter, the minus, the dot and the blank are dropped, and 1, 2, 3,
      // 4 and 5 fill the edit.
      QTest::keyClicks(edit, "1a-2.3 4567");
      QCOMPARE(edit->text(), QString("12345"));  // a sixth digit is not taken
      edit->selectAll();
      QTest::keyClicks(edit, "9");  // a selection is replaced
      QCOMPARE(edit->text(), QString("9"));
      // A paste that does not fit is refused as a whole and the old text stays, even though it was
      // selected. "123456" is not cut down to five digits, and "5-" does not leave a 5.
      for (const char* pasted : {"1.5", "abc", "123456", "5-"}) {
        QGuiApplication::clipboard()->setText(pasted);
        edit->selectAll();
        edit->paste();
        QCOMPARE(edit->text(), QString("9"));
      }
      // Each limit's range goes below 0 (-1 is none, as 0 is).
      for (const char* pasted : {"-5", "77"}) {
        QGuiApplication::clipboard()->setText(pasted);
        edit->selectAll();
        edit->paste();
        QCOMPARE(edit->text(), QString(pasted));
      }
    }
    // Enter in an edit sets the limits as they stand.
    mark = page.Mark();
    // Enter in one edit sends all four limits together, as the button does.
    QTest::keyClick(rules.DLBWLimitEdit, Qt::Key_Return);
    QCOMPARE(page.TypesSince(mark), (QStringList{"SET_BANDWIDTH_LIMIT", "GET_BANDWIDTH_LIMIT"}));
    for (const char* field : {"bandwidthLimit", "ulbwLimit", "dlbwLimit", "connectionsPerIP"})
      QCOMPARE(page.Last("SET_BANDWIDTH_LIMIT", mark).Fields.value(field).toString(), QString("77"));
    mark = page.Mark();
    // The rule was loaded with the flag off, so the first click sends "true" and the second one
    // "false".
    QTest::mouseClick(rules.PreservePathCheckBox, Qt::LeftButton);
    QCOMPARE(page.Last("SET_PRESERVE_PATH", mark).Fields.value("preservePath").toString(), QString("true"));
    rules.PreservePathCheckBox->click();
    QCOMPARE(page.Last("SET_PRESERVE_PATH", mark).Fields.value("preservePath").toString(), QString("false"));
    // With no rule selected neither sends anything.
    rules.URLsListBox->setCurrentRow(-1);
    mark = page.Mark();
    rules.SetBandwidthBitBtn->click();
    rules.PreservePathCheckBox->click();
    QVERIFY(page.TypesSince(mark).isEmpty());
  }

  // ---- server assignment and the pick dialog ----

  void assignServers() {
    StubPage page;
    page.SetRules("*://a,*://Default");
    // One server is assigned from the start, in lower case. The pick list offers the same one as
    // "B:80", which serves the duplicate case further down.
    page.stub.SetAnswer("GET_URL_DATA", {{"serversAssignmentData", "http://b:80/"}, {"authMode", "0"}});
    // The last field of a server line selects the scheme, "No" for http and "Yes" for ssl. In a
    // redirect line the fourth field does so, here "Yes" for rdssl.
    page.stub.SetAnswer("GET_SERVERS_DATA", {{"serversData", "10.0.0.5:8080/*50*4097*256*0*0*No,B:80/*1*2*3*4*5*No"}});
    page.stub.SetAnswer("GET_REDIRECT_SERVERS_DATA", {{"redirectServersData", "m:8443/docs*50*4097*Yes*No*No"}});
    TUrlRulesTab& rules = page.Rules();
    QVERIFY(!rules.AddAssignedIPsBitBtn->isEnabled());  // no rule yet
    page.ShowRules();
    QVERIFY(rules.AddAssignedIPsBitBtn->isEnabled());
    QStringList offered;
    // Arms the hook for one choice. The index is captured by value because pick() has returned by
    // the time the dialog opens; "offered" is captured by reference so that the test can read it
    // afterwards.
    auto pick = [&](int index) {
      page.desktop.OnDialog = [&offered, index](QDialog& dialog) {
        auto& form = static_cast<TServerIPAddForm&>(dialog);
        offered.clear();
        for (int i = 0; i < form.ServerAssignmentComboBox->count(); ++i)
          offered << form.ServerAssignmentComboBox->itemText(i);
        // QVERIFY returns from the function it stands in without a value, which would not compile
        // in a hook that returns an int. A small lambda without a result takes the return; the
        // failure is still recorded, but the hook goes on.
        [&] { QVERIFY(!form.OkBitBtn->isEnabled()); }();
        form.ServerAssignmentComboBox->setFocus();
        // The combo box starts with nothing chosen, at index -1, so reaching index 2 takes three
        // Down keys.
        for (int i = 0; i <= index; ++i) QTest::keyClick(form.ServerAssignmentComboBox, Qt::Key_Down);
        [&] { QVERIFY(form.OkBitBtn->isEnabled()); }();
        QTest::keyClick(&dialog, Qt::Key_Return);
        return dialog.result();
      };
    };
    size_t mark = page.Mark();
    pick(2);
    rules.AddAssignedIPsBitBtn->click();
    // Web servers come first and redirect servers after them, with the host's letter case
    // unchanged. The pick by index relies on this order.
    QCOMPARE(offered, (QStringList{"http://10.0.0.5:8080/", "http://B:80/", "rdssl://m:8443/docs"}));
    // The new server is added behind the ones already assigned, and the complete assignment is
    // sent.
    QCOMPARE(page.Last("SET_URL_DATA", mark).Fields.value("serversAssignmentData").toString(),
             QString("http://b:80/,rdssl://m:8443/docs"));
    QCOMPARE(page.Last("SET_URL_DATA", mark).Fields.value("URL").toString(), QString("*://a"));
    // "http://B:80/" differs only by case from the assigned "http://b:80/".
    mark = page.Mark();
    pick(1);
    rules.AddAssignedIPsBitBtn->click();
    QVERIFY(!page.TypesSince(mark).contains("SET_URL_DATA"));
    // Cancel sends nothing; removing both leaves an empty assignment.
    page.desktop.OnDialog = [](QDialog& dialog) {
      QTest::keyClick(&dialog, Qt::Key_Escape);
      return dialog.result();
    };
    rules.AddAssignedIPsBitBtn->click();
    QVERIFY(!page.TypesSince(mark).contains("SET_URL_DATA"));
    // Two entries are assigned by now, so two removals empty the list. Row 0 is chosen again each
    // time, so that the second removal does not depend on where the first one left the selection.
    rules.AssignedServersListBox->setCurrentRow(0);
    rules.RemoveAssignedIPsBitBtn->click();
    rules.AssignedServersListBox->setCurrentRow(0);
    rules.RemoveAssignedIPsBitBtn->click();
    QCOMPARE(page.Last("SET_URL_DATA", mark).Fields.value("serversAssignmentData").toString(), QString());
    // Tells an empty assignment that was sent from no request at all, because both read as an
    // empty text in the line above.
    QVERIFY(page.Last("SET_URL_DATA", mark).Fields.contains("serversAssignmentData"));
  }

  void pickDialogKeysAndCancel() {
    StubPage page;
    // The same address once without and once with SSL. The scheme is part of the key, so both must
    // be offered.
    page.stub.SetAnswer("GET_SERVERS_DATA", {{"serversData", "10.0.0.5:8080/*50*4097*256*0*0*No,10.0.0.5:8080/*50*4097*256*0*0*Yes"}});
    page.stub.SetAnswer("GET_REDIRECT_SERVERS_DATA", {{"redirectServersData", "h:443/docs*50*4097*Yes*No*No"}});
    // The dialog stands alone here but still needs the page, which sets TheAdminClient and the
    // answers. The combo box is filled on construction, before show().
    TServerIPAddForm form(nullptr, "Site");
    QStringList keys;
    for (int i = 0; i < form.ServerAssignmentComboBox->count(); ++i) keys << form.ServerAssignmentComboBox->itemText(i);
    QCOMPARE(keys, (QStringList{"http://10.0.0.5:8080/", "ssl://10.0.0.5:8080/", "rdssl://h:443/docs"}));
    QCOMPARE(form.ServerAssignmentComboBox->currentIndex(), -1);
    QVERIFY(!form.OkBitBtn->isEnabled());
    form.show();
    form.CancelBitBtn->click();
    // Cancel closes with the project's own "No" code. SelectedServer then stays empty, which tells
    // the caller that nothing was picked.
    QCOMPARE(form.result(), kIdNo);
    QCOMPARE(form.SelectedServer, std::string());
  }

  // ---- routed servers ----

  void routedServers() {
    // One long scenario: the steps work on the rows that earlier steps left behind, so moving or
    // leaving out a step changes what the later ones expect.
    StubPage page;
    // Two servers that differ in all columns but SSL. The ping value 4096 shows as "Unreachable",
    // an ordinary one such as 7 as the number.
    page.stub.SetAnswer("GET_SERVERS_DATA", {{"serversData", "old:80/*10*4096*5*1*2*No,other:81/x*20*7*6*0*0*No"}});
    page.stub.SetAnswer("GET_SERVER_SETTINGS", {{"serverSettings", ConnectionOptionsText({}).c_str()}});
    TWebServersTab& servers = page.Servers();
    page.frame->PageControlHTTP->setCurrentIndex(1);  // shows and loads the tab
    QCOMPARE(Rows(*servers.ServersListView),
             (QStringList{"old|80|No|/|10|Unreachable|5|1|2", "other|81|No|/x|20|7|6|0|0"}));
    // Loading makes the first row current, so Edit and Remove have a target without a click.
    QCOMPARE(servers.ServersListView->currentItem(), servers.ServersListView->topLevelItem(0));

    // Add: the exact line, then the settings for its URL.
    size_t mark = page.Mark();
    auto enterServer = [&](const QString& host, const QString& port, const QString& path, bool ssl) {
      // The dialog asks about a path other than the root, so its answer is queued before it opens.
      // For an empty path or "/" no question comes, and an answer queued then would be left over
      // for a later box.
      if (!path.isEmpty() && path != "/") page.desktop.Answers.push_back(kIdYes);  // the non-root path question
      // The values are copied into the hook because it runs only when the tab opens the dialog,
      // after enterServer() has returned.
      page.desktop.OnDialog = FillAndEnter([=](QDialog& dialog) {
        auto& form = static_cast<TServerIPEditForm&>(dialog);
        form.IPLabeledEdit->setText(host);
        form.PortLabeledEdit->setText(port);
        form.PathLabeledEdit->setText(path);
        form.SSLEnabledCheckBox->setChecked(ssl);
        form.OkBitBtn->setFocus();
      });
    };
    servers.ServersListView->clearSelection();
    servers.ServersListView->setCurrentItem(nullptr);
    enterServer("10.0.0.5", "8080", "/", false);
    servers.ServersListView->setFocus();
    QTest::keyClick(servers.ServersListView, Qt::Key_Return);  // no row: as Add
    QCOMPARE(page.TypesSince(mark), (QStringList{"SET_SERVERS_DATA", "SET_SERVER_SETTINGS"}));
    // The complete list goes out with the pings as the rows show them: the first server now
    // carries "Unreachable" where it arrived as 4096. The new line has the defaults, capacity 50
    // and 256 connections, and zero counters.
    QCOMPARE(page.Last("SET_SERVERS_DATA", mark).Fields.value("serversData").toString(),
             QString("old:80/*10*Unreachable*5*1*2*No,other:81/x*20*7*6*0*0*No,10.0.0.5:8080/*50*Untested*256*0*0*No"));
    QCOMPARE(page.Last("SET_SERVER_SETTINGS", mark).Fields.value("serverURL").toString(),
             QString("http://10.0.0.5:8080/"));

    // "x" and "/x" are one server; with SSL it is another.
    mark = page.Mark();
    // The host differs from the existing row by case as well, so this one attempt covers both the
    // case and the missing slash. It is refused before anything is sent.
    enterServer("OTHER", "81", "x", false);
    servers.AddRoutedServerBitBtnClick();
    QCOMPARE(page.BoxTexts().last(), kExists);
    QVERIFY(page.TypesSince(mark).isEmpty());
    enterServer("other", "81", "x", true);
    servers.AddRoutedServerBitBtnClick();
    // The path was typed without a slash and gets one in the URL. SSL turns the scheme into "ssl".
    QCOMPARE(page.Last("SET_SERVER_SETTINGS", mark).Fields.value("serverURL").toString(), QString("ssl://other:81/x"));
    QVERIFY(page.Last("SET_SERVERS_DATA", mark).Fields.value("serversData").toString().endsWith(
        ",other:81/x*50*Untested*256*0*0*Yes"));

    // Edit the unreachable one, switching SSL on: its ping becomes Untested,
    // its counters stay, the others keep what they show.
    mark = page.Mark();
    servers.ServersListView->setCurrentItem(servers.ServersListView->topLevelItem(0));
    enterServer("old", "80", "/", true);
    // An item view takes its mouse events on the viewport, and visualItemRect() gives its
    // rectangle in the viewport's coordinates, so the centre can be used for the click as it is.
    const QPoint firstRow =
        servers.ServersListView->visualItemRect(servers.ServersListView->topLevelItem(0)).center();
    QTest::mouseClick(servers.ServersListView->viewport(), Qt::LeftButton, {}, firstRow);
    QTest::mouseDClick(servers.ServersListView->viewport(), Qt::LeftButton, {}, firstRow);
    QCOMPARE(page.TypesSince(mark), (QStringList{"GET_SERVER_SETTINGS", "SET_SERVERS_DATA", "SET_SERVER_SETTINGS"}));
    QCOMPARE(page.Last("GET_SERVER_SETTINGS", mark).Fields.value("serverURL").toString(), QString("http://old:80/"));
    QVERIFY(page.Last("SET_SERVERS_DATA", mark).Fields.value("serversData").toString().startsWith(
        "old:80/*10*Untested*5*1*2*Yes,other:81/x*20*7*6*0*0*No,"));
    QCOMPARE(page.Last("SET_SERVER_SETTINGS", mark).Fields.value("serverURL").toString(), QString("ssl://old:80/"));
    // The SSL choice in the dialog is also the first field of the connection settings.
    QVERIFY(page.Last("SET_SERVER_SETTINGS", mark).Fields.value("serverSettings").toString().startsWith("Yes*"));

    // Editing into another row's key is refused.
    mark = page.Mark();
    // An empty path counts as "/", so this is the key of the server added above. The settings were
    // already read to open the dialog, hence the one GET; no SET may follow.
    enterServer("10.0.0.5", "8080", "", false);
    servers.EditRoutedServerBitBtnClick();
    QCOMPARE(page.BoxTexts().last(), kExists);
    QCOMPARE(page.TypesSince(mark), QStringList{"GET_SERVER_SETTINGS"});

    // Backspace removes without a question.
    mark = page.Mark();
    // The edited server is still the current row, because the refused edit changed nothing. It is
    // the one that Backspace takes away.
    const int before = servers.ServersListView->topLevelItemCount();
    servers.ServersListView->setFocus();
    QTest::keyClick(servers.ServersListView, Qt::Key_Backspace);
    QCOMPARE(servers.ServersListView->topLevelItemCount(), before - 1);
    QCOMPARE(page.TypesSince(mark), QStringList{"SET_SERVERS_DATA"});
    QVERIFY(!page.Last("SET_SERVERS_DATA", mark).Fields.value("serversData").toString().contains("old:80"));

    // No row: Edit and Remove only warn.
    servers.ServersListView->clear();
    servers.EditRoutedServerBitBtnClick();
    servers.RemoveRoutedServerBitBtnClick();
    // Only the last two boxes matter here, since the earlier steps have left theirs in front.
    QCOMPARE(page.BoxTexts().mid(page.BoxTexts().size() - 2), (QStringList{kNoSelection, kNoSelection}));
    // An empty list from the engine: no rows, no selection.
    page.stub.SetAnswer("GET_SERVERS_DATA", {{"serversData", ""}});
    servers.RefreshRoutedServersBitBtn->click();
    QCOMPARE(servers.ServersListView->topLevelItemCount(), 0);
    QVERIFY(servers.ServersListView->SelectedRow() == nullptr);
  }

  // One menu on both lists; whichever list it opens on, it acts on the
  // routed servers.
  void contextMenuActsOnRoutedServers() {
    StubPage page;
    page.stub.SetAnswer("GET_SERVERS_DATA", {{"serversData", "r:80/*50*4097*256*0*0*No"}});
    page.stub.SetAnswer("GET_REDIRECT_SERVERS_DATA", {{"redirectServersData", "d:80/*50*4097*No*No*No"}});
    TWebServersTab& servers = page.Servers();
    // Called directly, which loads both lists without bringing the tab to the front.
    servers.TabSheetServersHTTPShow();
    // Stands in for a right click on the redirect list. That list is chosen because the menu's
    // actions work on the other one.
    emit servers.RedirectedServersListView->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(servers.ServersPopupMenu->isVisible());
    QStringList items;
    for (const QAction* action : servers.ServersPopupMenu->actions()) items << action->text();
    QCOMPARE(items, (QStringList{"Add", "Remove", "Edit"}));
    servers.ServersPopupMenu->hide();
    // A row of the redirect list is made current, so an action that went by the list clicked on
    // would find something to remove there.
    servers.RedirectedServersListView->setCurrentItem(servers.RedirectedServersListView->topLevelItem(0));
    const size_t mark = page.Mark();
    // Index 1 is "Remove", as the item texts above confirm. It takes the routed server that
    // loading made current, and an emptied list is sent as an empty text.
    servers.ServersPopupMenu->actions().at(1)->trigger();
    QCOMPARE(page.TypesSince(mark), QStringList{"SET_SERVERS_DATA"});
    QCOMPARE(page.Last("SET_SERVERS_DATA", mark).Fields.value("serversData").toString(), QString());
    QCOMPARE(servers.RedirectedServersListView->topLevelItemCount(), 1);
  }

  // ---- redirect servers ----

  void redirectServers() {
    StubPage page;
    // The last three fields are TLS, permanent and relative, while the columns show relative
    // before permanent. So "Yes*No*Yes" for a ends its row with "Yes|No".
    page.stub.SetAnswer("GET_REDIRECT_SERVERS_DATA",
                        {{"redirectServersData", "a:/*50*4097*Yes*No*Yes,b:/*50*4096*No*Yes*No"}});
    TWebServersTab& servers = page.Servers();
    servers.TabSheetServersHTTPShow();
    // Empty ports: 443 with SSL, else 80; relative and permanent in their columns.
    QCOMPARE(Rows(*servers.RedirectedServersListView),
             (QStringList{"a|443|Yes|/|50|Untested|Yes|No", "b|80|No|/|50|Unreachable|No|Yes"}));
    auto enter = [&](const QString& url, bool relative, bool permanent) {
      page.desktop.OnDialog = FillAndEnter([=](QDialog& dialog) {
        auto& form = static_cast<TServerRedirectURLForm&>(dialog);
        form.URLLabeledEdit->setText(url);
        (relative ? form.RelativeRedirectionRadioButton : form.AbsoluteRedirectionRadioButton)->setChecked(true);
        (permanent ? form.RadioButton301 : form.RadioButton302)->setChecked(true);
      });
    };
    // Every combination of the two switches travels as TLS, permanent, relative.
    size_t mark = page.Mark();
    int added = 0;
    // The target is the same all four times. The two switches are part of what makes a row unique,
    // so none of the four is refused as a duplicate.
    for (bool relative : {false, true}) {
      for (bool permanent : {false, true}) {
        enter("https://m.example:8443/docs", relative, permanent);
        servers.AddRedirectedServerBitBtnClick();
        ++added;
        // New servers are added at the end, so the last entry of the list sent is the one just
        // entered.
        const QString line = page.Last("SET_REDIRECT_SERVERS_DATA", mark)
                                 .Fields.value("redirectServersData").toString().split(',').last();
        QCOMPARE(line, QString("m.example:8443/docs*50*Untested*Yes*%1*%2")
                           .arg(permanent ? "Yes" : "No", relative ? "Yes" : "No"));
      }
    }
    QCOMPARE(servers.RedirectedServersListView->topLevelItemCount(), 2 + added);
    // The same target and type again is refused.
    mark = page.Mark();
    // Both switches on is the last combination added above. The host differs only by case and
    // still counts as the same.
    enter("https://M.example:8443/docs", true, true);
    servers.AddRedirectedServerBitBtnClick();
    QCOMPARE(page.BoxTexts().last(), kExists);
    QVERIFY(page.TypesSince(mark).isEmpty());
    // Editing b resets its ping; a keeps the text it shows.
    servers.RedirectedServersListView->setCurrentItem(servers.RedirectedServersListView->topLevelItem(1));
    // These are the very values b already has: no TLS, permanent, not relative. A row is not a
    // duplicate of itself, so the edit passes.
    enter("http://b", false, true);
    servers.RedirectedServersListView->setFocus();
    QTest::keyClick(servers.RedirectedServersListView, Qt::Key_Return);
    // The other row goes out as it is shown: the port 443 that was filled in for an empty one, and
    // "Untested" where 4097 arrived.
    QVERIFY(page.Last("SET_REDIRECT_SERVERS_DATA", mark).Fields.value("redirectServersData").toString().startsWith(
        "a:443/*50*Untested*Yes*No*Yes,b:80/*50*Untested*No*Yes*No,"));
    // Editing into another row is refused too.
    mark = page.Mark();
    // Port 443, TLS, relative and temporary are exactly the key of row a, while b is being edited.
    enter("https://a", true, false);
    servers.EditRedirectedServerBitBtnClick();
    QCOMPARE(page.BoxTexts().last(), kExists);
    QVERIFY(page.TypesSince(mark).isEmpty());
    // The refused edit left b current, so b is the row removed.
    QTest::keyClick(servers.RedirectedServersListView, Qt::Key_Backspace);
    QCOMPARE(page.TypesSince(mark), QStringList{"SET_REDIRECT_SERVERS_DATA"});
    QVERIFY(!page.Last("SET_REDIRECT_SERVERS_DATA", mark).Fields.value("redirectServersData").toString().contains("b:80"));
  }

  // ---- sorting ----

  void sortingEveryColumnBothWaysStable() {
    TServerListView list(nullptr, {{"IP", ColumnOrder::Address},
                                   {"Port", ColumnOrder::Number},
                                   {"SSL", ColumnOrder::Text},
                                   {"Ping", ColumnOrder::Text}});
    // Each column holds equal values, and there are traps for the wrong kind of order: "9" after
    // "80" as text, "7" after "12" as text, mixed case, and a port that is no number.
    const QStringList rows[] = {{"b", "80", "No", "Untested"}, {"A", "443", "yes", "12"}, {"b", "9", "no", "12"},
                                {"a", "80", "No", "Untested"}, {"c", "x", "Yes", "7"}};
    // The rows' original places, in the order shown: stability shows as
    // equal values keeping their places.
    auto order = [&] {
      QList<int> places;
      for (int i = 0; i < list.topLevelItemCount(); ++i) places << list.topLevelItem(i)->data(0, Qt::UserRole).toInt();
      return places;
    };
    // Ascending is not simply the reverse of descending, because equal values keep their places.
    // For the first column descending gives 4, 0, 2, 1, 3; a plain reversal would be 3, 1, 2, 0,
    // 4, while a stable sort gives 1, 3, 0, 2, 4.
    struct Case {
      int column;
      QList<int> descending, ascending;
    } cases[] = {
        {0, {4, 0, 2, 1, 3}, {1, 3, 0, 2, 4}},  // IP: lower-cased
        {1, {1, 0, 3, 2, 4}, {4, 2, 0, 3, 1}},  // Port: numbers, "x" as 0
        {2, {1, 4, 0, 2, 3}, {0, 2, 3, 1, 4}},  // SSL: without regard to case
        {3, {0, 3, 4, 1, 2}, {1, 2, 4, 0, 3}},  // Ping: as texts
    };
    for (const Case& c : cases) {
      // With key 0 no column is sorted, so the rows stay in the order they are added and the next
      // click counts as the first.
      list.SortKey = 0;
      list.clear();
      // The original index is stored in the item itself and moves with it when the rows are
      // sorted.
      for (int i = 0; i < 5; ++i) list.AddRow(rows[i])->setData(0, Qt::UserRole, i);
      list.ColumnClick(c.column);  // the first click sorts descending
      // The key is the column plus one, positive for descending and negative for ascending. The
      // extra one is needed because column 0 could not carry a sign.
      QCOMPARE(list.SortKey, c.column + 1);
      QCOMPARE(order(), c.descending);
      list.ColumnClick(c.column);
      QCOMPARE(list.SortKey, -(c.column + 1));
      QCOMPARE(order(), c.ascending);
    }
    // A strict weak order: equal rows compare equal both ways.
    list.SortKey = 2;
    QCOMPARE(list.CompareRows(*list.topLevelItem(0), *list.topLevelItem(0)), 0);
  }

  // The tab's two lists: a header click sorts by the column's kind (numbers
  // for the counts, texts for the rest), descending then ascending; equal
  // values keep their places.
  void tabListsSortEveryColumn() {
    StubPage page;
    const QStringList numeric{"Port", "Capacity", "Max Connections", "Current Connections", "Failures"};
    const QStringList values{"9", "10", "B", "9"};
    // For 9, 10, B, 9 the numbers descend as 10, 9, 9 and B as 0, the texts as B, 9, 9, 10. With
    // the equal nines keeping their places, the ascending order of one kind equals the descending
    // order of the other, so two lists are enough for four cases.
    const QList<int> byNumber{1, 0, 3, 2}, byText{2, 0, 3, 1};  // descending; ascending is the other one
    for (TServerListView* list : {page.Servers().ServersListView, page.Servers().RedirectedServersListView}) {
      for (int column = 0; column < list->columnCount(); ++column) {
        const QString caption = list->headerItem()->text(column);
        list->clear();
        list->SortKey = 0;
        for (int i = 0; i < values.size(); ++i) {
          QStringList texts;
          // All other cells are equal, so only the clicked column can decide the order.
          for (int c = 0; c < list->columnCount(); ++c) texts << (c == column ? values[i] : "x");
          list->AddRow(texts)->setData(0, Qt::UserRole, i);
        }
        auto order = [list] {
          QList<int> places;
          for (int i = 0; i < list->topLevelItemCount(); ++i)
            places << list->topLevelItem(i)->data(0, Qt::UserRole).toInt();
          return places;
        };
        // The kind goes by the caption and not by the index, because the two lists do not have the
        // same columns.
        const bool number = numeric.contains(caption);
        // Emitted directly in place of a mouse click on the header; this also tests that the
        // header is connected to the sorting.
        emit list->header()->sectionClicked(column);
        QVERIFY2(order() == (number ? byNumber : byText), qPrintable(caption));
        emit list->header()->sectionClicked(column);
        QVERIFY2(order() == (number ? byText : byNumber), qPrintable(caption));
      }
    }
  }

  // ---- the server dialog ----

  void serverDialogOkRules_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("capacity");
    QTest::addColumn<QString>("maximum");
    QTest::addColumn<int>("answer");  // to the non-root path question
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("result");  // host|port|path|capacity|maximum
    // Empty edits fall back to port 80, capacity 50 and 256 connections, while an empty path stays
    // empty. The 0 means that no question is expected.
    QTest::newRow("defaults") << "h" << "" << "" << "" << "" << 0 << true << "h|80||50|256";
    // A capacity of 150 is not kept but becomes the default 50; 100, in the next row, is still
    // taken.
    QTest::newRow("root path") << "h" << "81" << "/" << "150" << "7" << 0 << true << "h|81|/|50|7";
    QTest::newRow("kept") << "h" << "81" << "/app" << "100" << "9" << kIdYes << true << "h|81|/app|100|9";
    QTest::newRow("path refused") << "h" << "81" << "/app" << "1" << "9" << kIdNo << false << "";
    QTest::newRow("no address") << "" << "81" << "/" << "1" << "9" << 0 << false << "";
    // The engine would refuse the whole list for it.
    QTest::newRow("port 0") << "h" << "0" << "/" << "1" << "9" << 0 << false << "";
  }
  void serverDialogOkRules() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, path);
    QFETCH(QString, capacity);
    QFETCH(QString, maximum);
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(QString, result);
    ScriptedDesktop desktop;
    if (answer != 0) desktop.Answers.push_back(answer);
    HTTPClientConnectionOptions options;
    uint32_t maxConnections = 1, serverCapacity = 2;
    // The dialog holds references to these variables and writes to them on OK. The odd start
    // values make it visible when a dialog that stayed open has written something after all.
    std::string hostOut = "H0", portOut = "P0", pathOut = "X0";
    TServerIPEditForm form(nullptr, options, maxConnections, serverCapacity, pathOut, portOut, hostOut);
    form.show();
    for (auto [edit, text] : {std::pair{form.IPLabeledEdit, host}, {form.PortLabeledEdit, port},
                              {form.PathLabeledEdit, path}, {form.CapacityLabeledEdit, capacity},
                              {form.MaxConnectionsLabeledEdit, maximum}}) {
      edit->clear();
      // Typed key by key rather than set from code, so the edits' own checks on input take part.
      QTest::keyClicks(edit, text);
    }
    QTest::keyClick(&form, Qt::Key_Return);
    QCOMPARE(form.isVisible(), !closed);
    if (!closed) {
      QCOMPARE(hostOut, std::string("H0"));
      QCOMPARE(serverCapacity, 2u);
      if (host.isEmpty()) QCOMPARE(desktop.Boxes.back().Text, std::string("You must enter a valid IP address!"));
      if (port == "0") {
        QCOMPARE(desktop.Boxes.back().Text,
                 std::string("Port: \"0\" is not a number from 1 to 65535. Nothing was saved."));
        // After the refusal the wrong text is selected, so the next key typed replaces it. The
        // refused path below is treated in the same way.
        QCOMPARE(form.PortLabeledEdit->selectedText(), port);
      }
      if (answer == kIdNo) {
        QCOMPARE(desktop.Boxes.back().Caption, std::string("Proceed with non-root target path?"));
        QCOMPARE(form.PathLabeledEdit->selectedText(), path);
      }
      return;
    }
    QCOMPARE(form.result(), kIdOk);
    QCOMPARE(QString::fromStdString(hostOut + "|" + portOut + "|" + pathOut + "|" + std::to_string(serverCapacity) +
                                    "|" + std::to_string(maxConnections)),
             result);
  }

  void serverDialogOptionsRoundTrip() {
    ScriptedDesktop desktop;
    HTTPClientConnectionOptions options;
    ParseConnectionOptions(options, "Yes*c.pem*k.pem*1*ca.pem*1*socks*1080*1*1*HTTP/1.1*proxy*3128*secret");
    // A copy from before the first dialog, since the dialogs work directly on "options".
    const HTTPClientConnectionOptions original = options;
    uint32_t maxConnections = 9, capacity = 9;
    std::string host = "h", port = "80", path = "/";
    {
      TServerIPEditForm form(nullptr, options, maxConnections, capacity, path, port, host);
      QCOMPARE(form.SocksLevelComboBox->currentText(), QString("4A"));
      QCOMPARE(form.PasswordEdit->echoMode(), QLineEdit::Password);
      QCOMPARE(form.PasswordEdit->text(), QString("secret"));
      // Cancel writes nothing back.
      form.show();
      // A change is made before Escape, so the comparison below shows that it was thrown away.
      form.SSLEnabledCheckBox->setChecked(false);
      QTest::keyClick(&form, Qt::Key_Escape);
      QCOMPARE(form.result(), kIdNo);
      QCOMPARE(options, original);
    }
    {
      // Opening and confirming without a change must give the same text, so no field may be lost
      // or reworded on its way through the edits.
      TServerIPEditForm form(nullptr, options, maxConnections, capacity, path, port, host);
      form.show();
      QTest::keyClick(&form, Qt::Key_Return);
      QCOMPARE(ConnectionOptionsText(options), ConnectionOptionsText(original));
    }
    {
      // Switched off, a group keeps its texts and they go back all the same.
      TServerIPEditForm form(nullptr, options, maxConnections, capacity, path, port, host);
      form.show();
      form.ProxyEnabledCheckBox->setChecked(false);
      QVERIFY(!form.ProxyIPEdit->isEnabled());
      form.SocksLevelComboBox->setCurrentIndex(2);
      form.OkBitBtn->click();
      // Two fields differ from the first text: the ninth, the SOCKS level, is now 2 as the index
      // of the combo box, and the tenth, the proxy switch, is 0. The proxy's host, port and
      // password are still there.
      QCOMPARE(ConnectionOptionsText(options), QByteArray("Yes*c.pem*k.pem*1*ca.pem*1*socks*1080*2*0*HTTP/1.1*proxy*3128*secret").toStdString());
    }
    // Port edits take five digits, capacity three.
    TServerIPEditForm form(nullptr, options, maxConnections, capacity, path, port, host);
    // The block above stored the proxy as switched off, which disables its edits. It has to be on
    // again for the proxy port to take keys.
    form.ProxyEnabledCheckBox->setChecked(true);
    for (QLineEdit* edit : {form.PortLabeledEdit, form.SocksPortEdit, form.ProxyPortEdit}) {
      edit->clear();
      desktop.Boxes.clear();
      // Of the eight keys the letter and the digits 6 and 7 are dropped, which makes the three
      // boxes.
      QTest::keyClicks(edit, "12a34567");
      QCOMPARE(edit->text(), QString("12345"));
      // Each key dropped is said: the letter and the digits past five.
      QCOMPARE(desktop.Boxes.size(), size_t(3));
      QCOMPARE(desktop.Boxes.back().Text, std::string(kPortKeysText));
    }
    form.CapacityLabeledEdit->clear();
    QTest::keyClicks(form.CapacityLabeledEdit, "1x234");
    QCOMPARE(form.CapacityLabeledEdit->text(), QString("123"));
  }

  // ---- the redirect dialog ----

  void redirectDialogUrl_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("url");       // as shown
    QTest::addColumn<QString>("typed");     // then typed over it (null: kept)
    QTest::addColumn<QString>("result");    // host|port|path|tls
    // The scheme's own port and a root path are left out of the URL shown. Read back, the port
    // becomes 443 again, but the path comes back empty and not as "/".
    QTest::newRow("https default port") << "example.org" << "443" << "/" << true << "https://example.org" << QString()
                                        << "example.org|443||1";
    // A port other than the scheme's own is shown, and a path without a slash gets one.
    QTest::newRow("own port, bare path") << "example.org" << "8443" << "docs" << true
                                         << "https://example.org:8443/docs" << QString() << "example.org|8443|/docs|1";
    QTest::newRow("http") << "h" << "80" << "/a/b" << false << "http://h/a/b" << QString() << "h|80|/a/b|0";
    // Without a scheme the text is read as http, hence port 80 and no TLS.
    QTest::newRow("no scheme typed") << "h" << "80" << "/" << false << "http://h" << "mirror.example/x"
                                     << "mirror.example|80|/x|0";
    QTest::newRow("upper-case http typed") << "h" << "80" << "/" << false << "http://h" << "HTTP://Up.example"
                                           << "Up.example|80||0";
    // The scheme is recognised in any case and switches TLS on, although the dialog was opened for
    // a plain http target; the port typed takes the place of 443.
    QTest::newRow("https typed with port") << "h" << "80" << "/" << false << "http://h" << "HTTPS://s:9/p"
                                           << "s|9|/p|1";
  }
  void redirectDialogUrl() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, path);
    QFETCH(bool, tls);
    QFETCH(QString, url);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    ScriptedDesktop desktop;
    bool permanent = false, relative = true, secure = tls;
    // The capacity is not touched in this test and must come back unchanged.
    uint32_t capacity = 500;
    // These strings go both ways: the dialog builds the URL shown from them and splits the
    // confirmed URL back into them.
    std::string hostIo = host.toStdString(), portIo = port.toStdString(), pathIo = path.toStdString();
    TServerRedirectURLForm form(nullptr, permanent, relative, secure, capacity, pathIo, portIo, hostIo);
    form.show();
    QCOMPARE(form.URLLabeledEdit->text(), url);
    QVERIFY(form.RelativeRedirectionRadioButton->isChecked());
    QVERIFY(form.RadioButton302->isChecked());
    if (!typed.isNull()) {
      form.URLLabeledEdit->selectAll();
      QTest::keyClicks(form.URLLabeledEdit, typed);
    }
    QTest::keyClick(&form, Qt::Key_Return);
    QCOMPARE(form.result(), kIdOk);
    QCOMPARE(QString::fromStdString(hostIo + "|" + portIo + "|" + pathIo + "|" + (secure ? "1" : "0")), result);
    QCOMPARE(capacity, 500u);
  }

  void redirectDialogRefusalsAndCancel() {
    ScriptedDesktop desktop;
    // The opposite of the switches in redirectDialogUrl(), so that between them the two tests see
    // each radio button preselected.
    bool permanent = true, relative = false, tls = false;
    uint32_t capacity = 50;
    std::string host = "h", port = "80", path = "/";
    {
      TServerRedirectURLForm form(nullptr, permanent, relative, tls, capacity, path, port, host);
      form.show();
      QVERIFY(form.AbsoluteRedirectionRadioButton->isChecked());
      QVERIFY(form.RadioButton301->isChecked());
      form.URLLabeledEdit->clear();
      form.CapacityLabeledEdit->clear();
      QTest::keyClick(&form, Qt::Key_Return);
      QVERIFY(form.isVisible());
      QCOMPARE(desktop.Boxes.back().Text, std::string("You must enter a valid URL!"));
      // A port the engine would refuse the whole list for: named, kept.
      QTest::keyClicks(form.URLLabeledEdit, "http://new:0/");
      QTest::keyClick(&form, Qt::Key_Return);
      QVERIFY(form.isVisible());
      QCOMPARE(desktop.Boxes.back().Text,
               std::string("URL port: \"0\" is not a number from 1 to 65535. Nothing was saved."));
      // The refused text stays in the edit, so the user can correct the port without typing the
      // URL again.
      QCOMPARE(form.URLLabeledEdit->text(), QString("http://new:0/"));
      form.URLLabeledEdit->clear();
      QTest::keyClicks(form.URLLabeledEdit, "http://new");
      // A switch is changed along with the URL, so that Cancel has to leave both kinds of value as
      // they were.
      form.RadioButton302->setChecked(true);
      form.CancelBitBtn->click();
      QCOMPARE(form.result(), kIdNo);
      QCOMPARE(host, std::string("h"));
      QVERIFY(permanent);
    }
    // Built on the same variables, which still hold their first values after the cancelled dialog.
    TServerRedirectURLForm form(nullptr, permanent, relative, tls, capacity, path, port, host);
    form.show();
    form.CapacityLabeledEdit->clear();
    form.OkBitBtn->click();
    QCOMPARE(capacity, 50u);  // empty: the default
  }
};

// Creates the application object and runs the slots. The moc output is included below because a
// class with Q_OBJECT that is defined in a source file needs it in the same translation unit.
QTEST_MAIN(SiteListsTest)
#include "tst_SiteLists.moc"
