// The user-list dialogs of a URL rule and of a content proxy: for each
// action, the prompts' answers, the engine's answer, what the list shows and
// the exact requests (stub, both kinds from one table); the bulk dialog's
// file load and save; a lost engine; and the real engine's lists.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <deque>
#include <optional>
#include <sys/stat.h>

#include "GuiTestSupport.h"
#include "gui/AdminClient.h"
#include "gui/MainForm.h"
#include "gui/NameForm.h"
#include "gui/UserListForms.h"

using namespace ky;
using namespace kytest;

namespace {

// Gives the texts in the order the list shows them, so a comparison with the result checks sorting
// as well as content. An empty list gives an empty result.
QStringList ListTexts(const QListWidget& list) {
  QStringList texts;
  for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
  return texts;
}

// Makes the first item whose whole text matches current. A name that is not listed leaves the
// current item as it was and reports nothing, so a wrong name in a test shows up only in the later
// checks.
void Select(QListWidget& list, const QString& name) {
  const QList<QListWidgetItem*> items = list.findItems(name, Qt::MatchExactly);
  if (!items.isEmpty()) list.setCurrentItem(items.front());
}

// Building the form already sends the list request, before any show(), so the stub's answers or
// the real engine's port must be in place before this is called. The caller owns the form, which
// has no parent.
std::unique_ptr<TAssignUsersFormBase> MakeAssignForm(bool rule) {
  if (rule) return std::make_unique<TAssignUsersForm>(nullptr, "Site1", "*://Default");
  return std::make_unique<TAssignCProxyUsersForm>(nullptr, "Proxy1");
}

// The stub's command words and key fields of one kind.
struct Words {
  // Key holds the fields that name the rule or proxy, in the order Described() prints them: sorted
  // by name with capitals first, so "URL" comes before "serverName".
  QString List, Add, Remove, SetPassword, Export, Import, Key;
};
// The values are matched to the fields of Words by position alone. All of them are QStrings, so a
// changed field order would still compile and silently swap commands.
Words WordsOf(bool rule) {
  if (rule)
    return {"GET_AUTH_USER_LIST", "ADD_AUTH_USER",    "REMOVE_AUTH_USER",       "SET_AUTH_USER_PASSWORD",
            "EXPORT_USER_DATA",   "IMPORT_USER_DATA", "URL=*://Default serverName=Site1"};
  return {"GET_CPROXY_AUTH_USER_LIST", "ADD_CPROXY_AUTH_USER",    "REMOVE_CPROXY_AUTH_USER",
          "SET_CPROXY_AUTH_USER_PASSWORD", "EXPORT_CPROXY_USER_DATA", "IMPORT_CPROXY_USER_DATA",
          "serverName=Proxy1"};
}

// The prompts' answers in order: a text (OK) or nothing (Cancel); the
// bulk dialog is driven by `Bulk`.
struct PromptScript {
  // Used from the front, one entry for each name or password prompt. Once it is empty, further
  // prompts are cancelled, so an unplanned prompt cannot block a test.
  std::deque<std::optional<QString>> Answers;
  // Filled for cancelled prompts too, so it records which prompts came up and in what order.
  QStringList Captions;
  // Must return the dialog's result. While it is unset, a bulk dialog is rejected without being
  // touched.
  std::function<int(TImportExportUsersFormBase&)> Bulk;

  // The installed handler keeps a pointer to this script, so the script must outlive the last
  // dialog opened through the desktop. It reads Answers and Bulk anew at each call, which lets a
  // test refill or replace them without installing again.
  void Install(ScriptedDesktop& desktop) {
    desktop.OnDialog = [this](QDialog& dialog) {
      // The bulk dialog has to be told apart first, because the static_cast below takes whatever
      // is left to be a TNameForm.
      if (auto* bulk = dynamic_cast<TImportExportUsersFormBase*>(&dialog))
        return Bulk ? Bulk(*bulk) : int(QDialog::Rejected);
      auto& prompt = static_cast<TNameForm&>(dialog);
      Captions << prompt.windowTitle();
      std::optional<QString> answer;
      if (!Answers.empty()) {
        answer = Answers.front();
        Answers.pop_front();
      }
      // No answer is not the same as an empty one: "" goes on to the Return key below and is
      // accepted as text, which the empty-password rows rely on.
      if (!answer) {
        QTest::mouseClick(prompt.CloseBitBtn, Qt::LeftButton);
        return int(QDialog::Rejected);
      }
      // The text is set in one go rather than typed, then Return runs the prompt's own acceptance.
      // The result is therefore read back from the prompt instead of being assumed to be OK.
      prompt.NameEdit->setText(*answer);
      QTest::keyClick(prompt.NameEdit, Qt::Key_Return);
      return prompt.result();
    };
  }
};

}  // namespace

// Qt Test runs each private slot as a test, except init, cleanup and those ending in _data. The
// _data slots supply the rows for the test of the same name.
class UserListsTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test and every data row, and sets up both kinds whatever the row uses. Tests
  // that need another answer override it afterwards with SetAnswer.
  void init() {
    QVERIFY(session_.Start());
    for (bool rule : {true, false}) {
      const Words words = WordsOf(rule);
      // Deliberately unsorted and in mixed case: a plain character sort would give Bob, amy, zed,
      // while the dialogs are expected to show amy, Bob, zed.
      session_.stub->SetAnswer(words.List, {{"authUsernameList", "zed,amy,Bob"}});
      for (const QString& command : {words.Add, words.Remove, words.SetPassword, words.Import})
        session_.stub->SetAnswer(command, {{"result", "true"}});
      // Lines are parted by CR LF and the last one has no line end, which matters for the memo and
      // saved-file comparisons in bulkDialog.
      session_.stub->SetAnswer(words.Export, {{"userDataList", "amy a1\r\nBob b2\r\nzed z3"}});
    }
  }
  void cleanup() {
    session_.Stop();
  }

  // The shared table behind the tests that run once per kind; their own _data slots just call it.
  // Its name ends in _data, so it is not run as a test itself.
  void kinds_data() {
    QTest::addColumn<bool>("rule");
    QTest::newRow("URL rule") << true;
    QTest::newRow("content proxy") << false;
  }

  // Built: the list at once, sorted without regard to case; the texts.
  void listAndTexts_data() { kinds_data(); }
  void listAndTexts() {
    QFETCH(bool, rule);
    const Words words = WordsOf(rule);
    const std::unique_ptr<TAssignUsersFormBase> form = MakeAssignForm(rule);
    // The form has not been shown yet, so this proves that the constructor alone sends the list
    // request, and sends it once.
    QCOMPARE(session_.stub->Described(), QStringList{words.List + " " + words.Key});
    QCOMPARE(ListTexts(*form->AssignedUsersListBox), QStringList({"amy", "Bob", "zed"}));
    QCOMPARE(form->windowTitle(), QString("Users for Basic/Digest/HTML-Forms Authentication"));
    // Text and tooltip are joined with "|" so that one comparison covers all the buttons.
    const QStringList buttons{form->AddAssignedUserBitBtn->text() + "|" + form->AddAssignedUserBitBtn->toolTip(),
                              form->RemoveAssignedUserBitBtn->text() + "|" + form->RemoveAssignedUserBitBtn->toolTip(),
                              form->SetAssignedUserPasswordBitBtn->text() + "|" +
                                  form->SetAssignedUserPasswordBitBtn->toolTip(),
                              form->ImportExportUsersBitBtn->text() + "|" + form->ImportExportUsersBitBtn->toolTip(),
                              form->CloseBitBtn->text()};
    QCOMPARE(buttons, QStringList({"Add|Add an assignment server to the specified URL",
                                   "Remove|Removes the selected assignment",
                                   "Set Password|Set password for the selected user",
                                   "Import/Export Users|Import/EXport Bulk usernames, space delimited", "Close"}));
    QVERIFY(form->CloseBitBtn->isDefault());
    // Enter closes.
    form->show();
    // The key goes to the list rather than to the Close button, so it has to travel up to the
    // dialog and reach the default button from there.
    QTest::keyClick(form->AssignedUsersListBox, Qt::Key_Return);
    QVERIFY(!form->isVisible());
  }

  // Add, Remove and Set Password: prompts answered or cancelled, the
  // engine's result, and what reaches the list and the engine.
  void actions_data() {
    // The columns must stay in the order in which the rows below stream their values, and their
    // names must match the QFETCH calls in actions().
    QTest::addColumn<bool>("rule");
    QTest::addColumn<QString>("action");    // add, remove, password
    QTest::addColumn<QString>("selected");  // user selected first
    QTest::addColumn<QStringList>("answers");  // "<cancel>" for Cancel
    QTest::addColumn<QString>("result");       // the engine's result
    QTest::addColumn<QString>("sent");         // the request, without key fields; "" none
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("box");
    const QStringList start{"amy", "Bob", "zed"};
    for (bool rule : {true, false}) {
      const Words w = WordsOf(rule);
      const char* kind = rule ? "rule" : "cproxy";
      // Builds row names such as "rule: add" and "cproxy: add", which keeps them unique although
      // the loop adds the same cases twice.
      auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s: %s", kind, name); };
      // The fields of the request are written in sorted order: "authUserPassword" comes before
      // "authUsername" because a capital P sorts before a small n. The password has a space in it
      // to check that it is sent whole.
      row("add") << rule << "add" << "" << QStringList{"carl", "pw 1"} << "true"
                 << w.Add + " authUserPassword=pw 1 authUsername=carl" << QStringList{"amy", "Bob", "carl", "zed"}
                 << "";
      // A listed name, in any letter case, is refused before its password
      // is asked for; one the engine refuses (added meanwhile by another
      // administrator, say) is said too, and the list read again.
      row("add, listed name") << rule << "add" << "" << QStringList{"AMY", "x"} << "true" << "" << start
                              << "The user \"amy\" exists already: nothing was added.";
      // The stub's list answer still lacks carl, so reading the list again brings back the
      // starting three names.
      row("add refused") << rule << "add" << "" << QStringList{"carl", "x"} << "false"
                         << w.Add + " authUserPassword=x authUsername=carl" << start
                         << "The engine refused to save the new user \"carl\".";
      // An empty password is a valid answer, not a cancel: the field is sent with nothing after
      // the equals sign and the user is added.
      row("add, empty password") << rule << "add" << "" << QStringList{"dan", ""} << "true"
                                 << w.Add + " authUserPassword= authUsername=dan"
                                 << QStringList{"amy", "Bob", "dan", "zed"} << "";
      row("add, name cancelled") << rule << "add" << "" << QStringList{"<cancel>"} << "true" << "" << start << "";
      row("add, password cancelled") << rule << "add" << "" << QStringList{"carl", "<cancel>"} << "true" << ""
                                     << start << "";
      row("remove") << rule << "remove" << "Bob" << QStringList{} << "true"
                    << w.Remove + " authUsername=Bob" << QStringList{"amy", "zed"} << "";
      // A refused removal leaves the user in the list and shows no box, unlike a refused add or
      // password change.
      row("remove refused") << rule << "remove" << "Bob" << QStringList{} << "false"
                            << w.Remove + " authUsername=Bob" << start << "";
      row("remove, none selected") << rule << "remove" << "" << QStringList{} << "true" << "" << start
                                   << "Please first select a user!";
      row("password") << rule << "password" << "zed" << QStringList{"new"} << "true"
                      << w.SetPassword + " authUserPassword=new authUsername=zed" << start << "";
      row("password empty") << rule << "password" << "zed" << QStringList{""} << "true"
                            << w.SetPassword + " authUserPassword= authUsername=zed" << start << "";
      row("password cancelled") << rule << "password" << "zed" << QStringList{"<cancel>"} << "true" << "" << start
                                << "";
      row("password refused") << rule << "password" << "zed" << QStringList{"new"} << "false"
                              << w.SetPassword + " authUserPassword=new authUsername=zed" << start
                              << "There was an unexpected problem with your password change!";
      row("password, none selected") << rule << "password" << "" << QStringList{} << "true" << "" << start
                                     << "Please first select a user!";
    }
  }
  void actions() {
    QFETCH(bool, rule);
    QFETCH(QString, action);
    QFETCH(QString, selected);
    QFETCH(QStringList, answers);
    QFETCH(QString, result);
    QFETCH(QString, sent);
    QFETCH(QStringList, list);
    QFETCH(QString, box);
    const Words words = WordsOf(rule);
    // All three changing commands get the row's result, though a row triggers at most one of them.
    // The list command keeps the answer from init().
    for (const QString& command : {words.Add, words.Remove, words.SetPassword})
      session_.stub->SetAnswer(command, {{"result", result}});
    PromptScript script;
    // The marker becomes an empty optional, which PromptScript treats as Cancel. For {"carl",
    // "<cancel>"} the name is confirmed and the password prompt is cancelled.
    for (const QString& answer : answers)
      script.Answers.push_back(answer == "<cancel>" ? std::nullopt : std::optional<QString>(answer));
    script.Install(*session_.desktop);
    const std::unique_ptr<TAssignUsersFormBase> form = MakeAssignForm(rule);
    form->show();
    if (!selected.isEmpty()) Select(*form->AssignedUsersListBox, selected);
    if (action == "add") QTest::mouseClick(form->AddAssignedUserBitBtn, Qt::LeftButton);
    if (action == "remove") QTest::mouseClick(form->RemoveAssignedUserBitBtn, Qt::LeftButton);
    if (action == "password") QTest::mouseClick(form->SetAssignedUserPasswordBitBtn, Qt::LeftButton);
    // Stays empty for rows that send nothing, so the comparison below then proves that no request
    // went out after the form was built.
    QStringList expected;
    if (!sent.isEmpty()) {
      // The key fields sort among the others by name.
      QStringList parts = sent.split(' ');
      const QString type = parts.takeFirst();
      // Splits only at a space that is followed by a field name and "=", so spaces inside a value
      // survive: "authUserPassword=pw 1 authUsername=carl" gives two fields, not three. With the
      // key fields of a rule added and sorted, the order is URL, authUserPassword, authUsername,
      // serverName.
      QStringList fields = parts.join(' ').split(QRegularExpression(" (?=\\w+=)"), Qt::SkipEmptyParts);
      fields << words.Key.split(' ');
      fields.sort();
      expected << type + " " + fields.join(' ');
      // A refused add is the one case here that reads the list again. After a successful add or
      // removal the list must change without another request.
      if (action == "add" && result == "false") expected << words.List + " " + words.Key;
    }
    // Starts at 1 to skip the list request sent by the form's constructor.
    QCOMPARE(session_.stub->Described(1), expected);
    QCOMPARE(ListTexts(*form->AssignedUsersListBox), list);
    QStringList boxes;
    for (const Box& shown : session_.desktop->Boxes) boxes << QString::fromStdString(shown.Caption + "|" + shown.Text);
    QCOMPARE(boxes, box.isEmpty() ? QStringList() : QStringList{QString::fromStdString(ProgramTitle()) + " Error|" + box});
    if (action == "add" && !answers.isEmpty()) {
      QCOMPARE(script.Captions.value(0), QString("Enter new user name"));
      // A name that is already listed must end the add after the first prompt, so the second
      // answer of that row stays unused. Otherwise the second caption must repeat the name just
      // entered.
      if (box.contains("exists already")) QCOMPARE(script.Captions.size(), qsizetype(1));
      else if (answers.size() > 1) QCOMPARE(script.Captions.value(1), "Enter password for " + answers[0]);
    }
    if (action == "password" && !answers.isEmpty())
      QCOMPARE(script.Captions, QStringList{"Enter password for " + selected});
  }

  // The user-name prompt takes letters, digits, '_', '%' and '~' only (no
  // '-', which an import refuses); the password prompt is masked and takes
  // anything.
  void promptFilters() {
    QString typedName, typedPassword;
    bool masked = false;
    // One handler serves both prompts of an Add and tells them apart by caption. The values are
    // kept in locals and checked after the click, when both prompts have closed.
    session_.desktop->OnDialog = [&](QDialog& dialog) {
      auto& prompt = static_cast<TNameForm&>(dialog);
      // Typed key by key, so a refused character is dropped by itself and the rest stays. The name
      // loses the space, '.', '-', ':', '/' and '*', which leaves "abcd~e%f_9".
      QTest::keyClicks(prompt.NameEdit, "a b.c-d~e%f_9:/*");
      if (prompt.windowTitle() == "Enter new user name") {
        typedName = prompt.NameEdit->text();
      } else {
        typedPassword = prompt.NameEdit->text();
        masked = prompt.NameEdit->echoMode() == QLineEdit::Password;
      }
      QTest::keyClick(prompt.NameEdit, Qt::Key_Return);
      return prompt.result();
    };
    TAssignCProxyUsersForm form(nullptr, "Proxy1");
    form.show();
    QTest::mouseClick(form.AddAssignedUserBitBtn, Qt::LeftButton);
    QCOMPARE(typedName, QString("abcd~e%f_9"));
    QCOMPARE(typedPassword, QString("a b.c-d~e%f_9:/*"));
    QVERIFY(masked);
  }

  // The prompts of Add and Set Password belong to the list's dialog, not
  // to the main window behind it, and take the keyboard: what is typed
  // goes into the prompt. Where the platform gives windows the keyboard
  // (under X; run so as gui_dialog_focus), the typing is checked too.
  void promptsBelongToTheDialog() {
    const bool keyboard = QGuiApplication::platformName() != "offscreen";
    TMorwickGUIMainForm main;
    MorwickGUIMainForm = &main;
    main.show();
    {
      TAssignCProxyUsersForm form(&main, "Proxy1");
      form.show();
      if (keyboard) QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &form; }, 5000));
      QStringList seen;
      session_.desktop->OnDialog = [&](QDialog& dialog) {
        auto& prompt = static_cast<TNameForm&>(dialog);
        // The test macros return without a value when a check fails, which the handler, returning
        // an int, cannot do. The inner void function takes that return, and also the early one
        // without a keyboard, so the prompt is still filled in and closed afterwards.
        [&] {
          QCOMPARE(prompt.parentWidget(), &form);
          QCOMPARE(prompt.windowModality(), Qt::WindowModal);
          if (!keyboard) return;
          QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &prompt; }, 5000));
          QCOMPARE(QApplication::focusWidget(), prompt.NameEdit);
        }();
        if (!keyboard) prompt.NameEdit->setText("Typed1");
        else QTest::keyClicks(QApplication::focusWidget(), "Typed1");
        seen << prompt.windowTitle() + ": " + prompt.NameEdit->text();
        QTest::keyClick(prompt.NameEdit, Qt::Key_Return);
        return prompt.result();
      };
      QTest::mouseClick(form.AddAssignedUserBitBtn, Qt::LeftButton);
      Select(*form.AssignedUsersListBox, "amy");
      QTest::mouseClick(form.SetAssignedUserPasswordBitBtn, Qt::LeftButton);
      // Add brings up two prompts, and the second names the user typed into the first. Set
      // Password brings up one, for the selected amy.
      QCOMPARE(seen, QStringList({"Enter new user name: Typed1", "Enter password for Typed1: Typed1",
                                  "Enter password for amy: Typed1"}));
    }
    // Cleared while `main` still exists, so that the global does not outlive the local window it
    // points to.
    MorwickGUIMainForm = nullptr;
  }

  // The bulk dialog: the engine's text on show, Cancel sends nothing but the
  // list is read again, a refused import shows the engine's message and
  // stays, an accepted one says so and closes; files stay local.
  void bulkDialog_data() { kinds_data(); }
  void bulkDialog() {
    QFETCH(bool, rule);
    const Words words = WordsOf(rule);
    QTemporaryDir dir;
    QFile file(dir.filePath("in.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x 1\r\ny 2\r\n");
    file.close();
    PromptScript script;
    QStringList seen;
    script.Bulk = [&](TImportExportUsersFormBase& bulk) {
      const auto labels = bulk.findChildren<QLabel*>();
      // The labels come in the order findChildren returns them, and the expected list below
      // depends on that: first the introduction, then the line about the format.
      for (QLabel* label : labels) seen << label->text();
      seen << bulk.windowTitle() << bulk.Memo->toPlainText();
      seen << bulk.LoadFromFileBitBtn->toolTip() << bulk.SaveToFileBitBtn->toolTip()
           << bulk.ApplySaveUsersBitBtn->text() + "|" + bulk.ApplySaveUsersBitBtn->toolTip();
      Screenshot(bulk, rule ? "users-bulk-rule" : "users-bulk-content-proxy");
      // Saving comes before loading, so out.txt receives the engine's text and not the lines from
      // in.txt.
      session_.desktop->FileToSave = dir.filePath("out.txt");
      bulk.SaveToFileBitBtn->click();
      session_.desktop->FileToOpen = file.fileName();
      bulk.LoadFromFileBitBtn->click();
      seen << bulk.Memo->toPlainText();
      QTest::mouseClick(bulk.CancelBitBtn, Qt::LeftButton);
      return bulk.result();
    };
    script.Install(*session_.desktop);
    {
      const std::unique_ptr<TAssignUsersFormBase> form = MakeAssignForm(rule);
      form->show();
      // Changed after the form has read its first list, so the names x and y can appear only if
      // the list is read again once the bulk dialog is cancelled.
      session_.stub->SetAnswer(words.List, {{"authUsernameList", "x,y"}});
      QTest::mouseClick(form->ImportExportUsersBitBtn, Qt::LeftButton);
      QCOMPARE(ListTexts(*form->AssignedUsersListBox), QStringList({"x", "y"}));
    }
    const QString intro = rule ? "This screen enables you to enter users' names and passwords in a bulk way,\n"
                                 "for the selected URL rule."
                               : "This screen enables you to enter users' names and passwords in a bulk way.";
    QCOMPARE(seen, QStringList({intro, "Make sure you enter one username and password per line, separated with a space.",
                                "Import Export Users", "amy a1\nBob b2\nzed z3",
                                "Load users/passwords from a local file", "Save users/passwords to a local file",
                                "Apply && Save|Apply the users", "x 1\ny 2"}));
    // The requests are the constructor's list, the export for the memo and the list after Cancel.
    // Saving and loading add none, and no import is sent.
    QCOMPARE(session_.stub->Described(), QStringList({words.List + " " + words.Key, words.Export + " " + words.Key,
                                              words.List + " " + words.Key}));
    QFile saved(dir.filePath("out.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The memo's line breaks are written as CR LF, with one after the last line too, although the
    // engine's text had none there.
    QCOMPARE(saved.readAll(), QByteArray("amy a1\r\nBob b2\r\nzed z3\r\n"));
    const std::vector<std::string> titles =
        rule ? std::vector<std::string>{"Enter file name to export the users", "Enter file name to import the users"}
             : std::vector<std::string>{"Enter file name to export user data:", "Enter file name to import user data:"};
    QCOMPARE(session_.desktop->FileDialogTitles, titles);

    // Apply: refused with the engine's message (the dialog stays), then taken.
    session_.stub->SetAnswer(words.Import, {{"result", "false"}, {"errorMessage", "Bad user name on line 2"}});
    QStringList boxes;
    // Replacing Bulk is enough, since the handler installed earlier looks it up at each call. The
    // same text is applied twice, and the stub's answer is switched between the two clicks.
    script.Bulk = [&](TImportExportUsersFormBase& bulk) {
      bulk.Memo->setPlainText("a 1\nb 2");
      QTest::mouseClick(bulk.ApplySaveUsersBitBtn, Qt::LeftButton);
      boxes << (bulk.isVisible() ? "open" : "closed");
      session_.stub->SetAnswer(words.Import, {{"result", "true"}});
      QTest::mouseClick(bulk.ApplySaveUsersBitBtn, Qt::LeftButton);
      boxes << (bulk.isVisible() ? "open" : "closed");
      return bulk.result();
    };
    // Marks where the second half starts, so that the requests of the first half stay out of the
    // comparison below.
    const qsizetype before = session_.stub->Requests().size();
    {
      const std::unique_ptr<TAssignUsersFormBase> form = MakeAssignForm(rule);
      form->show();
      QTest::mouseClick(form->ImportExportUsersBitBtn, Qt::LeftButton);
    }
    QCOMPARE(boxes, QStringList({"open", "closed"}));
    const QString import = words.Import + " " +
                           (rule ? "URL=*://Default serverName=Site1 userDataList=a 1\r\nb 2"
                                 : "serverName=Proxy1 userDataList=a 1\r\nb 2");
    // Both clicks on Apply send the same import, with the memo's line break turned into CR LF. The
    // list is read again only once, after the bulk dialog has closed.
    QCOMPARE(session_.stub->Described(before), QStringList({words.List + " " + words.Key, words.Export + " " + words.Key,
                                                    import, import, words.List + " " + words.Key}));
    // Counts the boxes of the whole test, so it also shows that saving, loading and cancelling in
    // the first half brought up none.
    QCOMPARE(session_.desktop->Boxes.size(), size_t(2));
    QCOMPARE(session_.desktop->Boxes[0].Text, std::string("Bad user name on line 2"));
    QCOMPARE(session_.desktop->Boxes[1].Text, std::string("Users/passwords successfully imported!"));
  }

  // An engine that does not answer closes the assignment dialog with the
  // main window, and only the bulk dialog when it was open.
  void lostEngine() {
    TMorwickGUIMainForm main;
    MorwickGUIMainForm = &main;
    QSignalSpy closed(&main, &TMorwickGUIMainForm::Closed);
    {
      TAssignCProxyUsersForm form(&main, "Proxy1");
      // The main window's way to close the connection is disabled while the assignment dialog
      // exists, and must be enabled again once the dialog is gone.
      QVERIFY(!main.CloseConnectionTray->isEnabled());
      PromptScript script;
      // Clicks nothing and waits up to five seconds for the dialog to hide by itself. The check
      // sits in a void lambda because the script has to return an int.
      script.Bulk = [&](TImportExportUsersFormBase& bulk) {
        [&] { QVERIFY(QTest::qWaitFor([&] { return !bulk.isVisible(); }, 5000)); }();
        return bulk.result();
      };
      script.Install(*session_.desktop);
      // Set after the form is built, so its first list request still succeeds and the failure
      // falls on the bulk dialog.
      session_.stub->SetControl("close");
      QTest::mouseClick(form.ImportExportUsersBitBtn, Qt::LeftButton);
      // The bulk dialog closed itself; the list read after it failed too.
      QCOMPARE(closed.count(), 1);
      QTRY_VERIFY(!form.isVisible() || form.result() == QDialog::Rejected);
    }
    QVERIFY(main.CloseConnectionTray->isEnabled());
    MorwickGUIMainForm = nullptr;
    // Two requests fail, the one for the bulk dialog and the list after it, yet the user sees a
    // single message.
    QCOMPARE(session_.desktop->Boxes.size(), size_t(1));
  }

  // A list exported and imported unchanged comes back whole: Add takes only
  // names the import takes, typed or pasted (the engine's own checks).
  void addedNamesSurviveExportAndImport_data() { kinds_data(); }
  void addedNamesSurviveExportAndImport() {
    QFETCH(bool, rule);
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    // Points the session's client at the real engine instead of the stub. This has to come before
    // the form is built, because its constructor already asks for the list.
    session_.login.HttpPort = engine.HttpPort.toStdString();
    session_.client->SetLoginData(&session_.login);
    QString typedName;
    session_.desktop->OnDialog = [&](QDialog& dialog) {
      // Applies the exported text untouched, so the import receives exactly the names that Add let
      // through.
      if (auto* bulk = dynamic_cast<TImportExportUsersFormBase*>(&dialog)) {
        QTest::mouseClick(bulk->ApplySaveUsersBitBtn, Qt::LeftButton);
        return bulk->result();
      }
      auto& prompt = static_cast<TNameForm&>(dialog);
      if (prompt.windowTitle() == "Enter new user name") {
        // The "paste:" mark is six characters long, hence mid(6). Pasting puts the whole text in
        // at once, while typing lets the prompt drop single characters.
        if (typedName.startsWith("paste:")) {
          QGuiApplication::clipboard()->setText(typedName.mid(6));
          prompt.NameEdit->paste();
        } else {
          QTest::keyClicks(prompt.NameEdit, typedName);
        }
      } else {
        QTest::keyClicks(prompt.NameEdit, "pw");
      }
      QTest::keyClick(prompt.NameEdit, Qt::Key_Return);
      return prompt.result();
    };
    const std::unique_ptr<TAssignUsersFormBase> form = MakeAssignForm(rule);
    form->show();
    // The typed "jean-luc" loses its hyphen and is added as "jeanluc". The pasted "d.ave" and
    // "x-y" are refused with one box each, and "ok%1~_" is added as it stands.
    for (const QString& name : {QString("jean-luc"), QString("paste:d.ave"), QString("paste:x-y"),
                                QString("paste:ok%1~_")}) {
      typedName = name;
      QTest::mouseClick(form->AddAssignedUserBitBtn, Qt::LeftButton);
    }
    QCOMPARE(ListTexts(*form->AssignedUsersListBox), QStringList({"jeanluc", "ok%1~_"}));
    QCOMPARE(session_.desktop->Boxes.size(), size_t(2));
    for (const Box& box : session_.desktop->Boxes)
      QCOMPARE(box.Text, std::string("Username cannot include \"-*/. (space)\"."));
    QTest::mouseClick(form->ImportExportUsersBitBtn, Qt::LeftButton);
    QCOMPARE(session_.desktop->Boxes.size(), size_t(3));
    QCOMPARE(session_.desktop->Boxes.back().Text, std::string("Users/passwords successfully imported!"));
    QCOMPARE(ListTexts(*form->AssignedUsersListBox), QStringList({"jeanluc", "ok%1~_"}));
  }

  // The real engine: a content proxy's and a rule's users added, re-passworded,
  // removed and imported, each read back from the engine by a new dialog;
  // the list with its passwords saved to files only their owner can read.
  void realEngine_data() { kinds_data(); }
  void realEngine() {
    QFETCH(bool, rule);
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    session_.login.HttpPort = engine.HttpPort.toStdString();
    session_.client->SetLoginData(&session_.login);
    PromptScript script;
    script.Install(*session_.desktop);
    {
      const std::unique_ptr<TAssignUsersFormBase> form = MakeAssignForm(rule);
      form->show();
      // A newly started engine has no users, so the names seen later come from this test alone.
      QCOMPARE(form->AssignedUsersListBox->count(), 0);
      // Two adds use four answers: name and password for alice, then for bob.
      script.Answers = {QString("alice"), QString("secret"), QString("bob"), QString("pw")};
      QTest::mouseClick(form->AddAssignedUserBitBtn, Qt::LeftButton);
      QTest::mouseClick(form->AddAssignedUserBitBtn, Qt::LeftButton);
      // A second Alice is refused and said so, before a password is asked
      // for; one that another dialog added meanwhile is refused by the
      // engine, said so, and comes up in the list.
      script.Answers = {QString("Alice"), QString("again")};
      QTest::mouseClick(form->AddAssignedUserBitBtn, Qt::LeftButton);
      // "again" is still waiting, which proves that no password prompt followed the refused name.
      QCOMPARE(script.Answers.size(), size_t(1));
      {
        // A second dialog adds carl after `form` has read its list. `form` therefore does not know
        // the name, lets it through its own check, and the refusal has to come from the engine.
        const std::unique_ptr<TAssignUsersFormBase> other = MakeAssignForm(rule);
        script.Answers = {QString("carl"), QString("first")};
        QTest::mouseClick(other->AddAssignedUserBitBtn, Qt::LeftButton);
      }
      script.Answers = {QString("carl"), QString("second")};
      QTest::mouseClick(form->AddAssignedUserBitBtn, Qt::LeftButton);
      QStringList boxes;
      for (const Box& box : session_.desktop->Boxes) boxes << QString::fromStdString(box.Text);
      QCOMPARE(boxes, QStringList({"The user \"alice\" exists already: nothing was added.",
                                   "The engine refused to save the new user \"carl\"."}));
      // Emptied so that the check at the end of this block covers just the removals and the
      // password change.
      session_.desktop->Boxes.clear();
      QCOMPARE(ListTexts(*form->AssignedUsersListBox), QStringList({"alice", "bob", "carl"}));
      Select(*form->AssignedUsersListBox, "carl");
      QTest::mouseClick(form->RemoveAssignedUserBitBtn, Qt::LeftButton);
      QCOMPARE(ListTexts(*form->AssignedUsersListBox), QStringList({"alice", "bob"}));
      Screenshot(*form, rule ? "users-rule" : "users-content-proxy");
      // With bob removed and alice given a new password, the engine should hold one user, "alice
      // changed", which the next dialog reads back.
      Select(*form->AssignedUsersListBox, "bob");
      QTest::mouseClick(form->RemoveAssignedUserBitBtn, Qt::LeftButton);
      Select(*form->AssignedUsersListBox, "alice");
      script.Answers = {QString("changed")};
      QTest::mouseClick(form->SetAssignedUserPasswordBitBtn, Qt::LeftButton);
      QVERIFY(session_.desktop->Boxes.empty());
    }
    // "Save to File" of the engine's list, passwords in clear, to a new
    // file and over one every account could read: the owner's alone, under
    // the usual umask too.
    QTemporaryDir dir;
    const QStringList exports = {dir.filePath("new.txt"), dir.filePath("old.txt")};
    QFile old(exports[1]);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old\n") == 4);
    old.close();
    QVERIFY(QFile::setPermissions(exports[1], QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // With this mask a plainly created file would get mode 0644, so 0600 below shows that the save
    // narrows the rights itself. The mask belongs to the whole process, so the old value is kept
    // and put back later.
    const mode_t umaskBefore = ::umask(022);
    QStringList memo;
    script.Bulk = [&](TImportExportUsersFormBase& bulk) {
      memo << bulk.Memo->toPlainText();
      // Both saves come before the memo is overwritten, so both files hold the engine's own list.
      for (const QString& name : exports) {
        session_.desktop->FileToSave = name;
        bulk.SaveToFileBitBtn->click();
      }
      // The engine refuses a name with a dot and says on which line.
      bulk.Memo->setPlainText("carol c1\nd.ave d2");
      QTest::mouseClick(bulk.ApplySaveUsersBitBtn, Qt::LeftButton);
      // The refused import must leave the dialog open. If it has closed, the script stops here
      // rather than clicking in a hidden dialog, and the later checks fail.
      if (!bulk.isVisible()) return bulk.result();
      bulk.Memo->setPlainText("carol c1\ndave d2");
      QTest::mouseClick(bulk.ApplySaveUsersBitBtn, Qt::LeftButton);
      return bulk.result();
    };
    {
      const std::unique_ptr<TAssignUsersFormBase> form = MakeAssignForm(rule);
      QCOMPARE(ListTexts(*form->AssignedUsersListBox), QStringList{"alice"});
      form->show();
      QTest::mouseClick(form->ImportExportUsersBitBtn, Qt::LeftButton);
      // alice is gone although nobody removed her: an import replaces the engine's list rather
      // than adding to it.
      QCOMPARE(ListTexts(*form->AssignedUsersListBox), QStringList({"carol", "dave"}));
    }
    ::umask(umaskBefore);
    QCOMPARE(memo, QStringList{"alice changed"});
    for (const QString& name : exports) {
      struct stat status{};
      QVERIFY(::stat(QFile::encodeName(name).constData(), &status) == 0);
      // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly
      // read and write for the owner. For old.txt this means that the earlier 0644 was taken back.
      QCOMPARE(status.st_mode & 07777, mode_t(0600));
      QFile saved(name);
      QVERIFY(saved.open(QIODevice::ReadOnly));
      // Holds for old.txt too, so its former content was replaced and not added to.
      QCOMPARE(saved.readAll(), QByteArray("alice changed\r\n"));
    }
    QCOMPARE(session_.desktop->Boxes.size(), size_t(2));
    // The name with the dot stands on the second line, so the number 2 must appear. The rest of
    // the engine's wording is left open.
    QVERIFY2(session_.desktop->Boxes[0].Text.find("2") != std::string::npos, session_.desktop->Boxes[0].Text.c_str());
    QCOMPARE(session_.desktop->Boxes[1].Text, std::string("Users/passwords successfully imported!"));
  }

 private:
  // The desktop, stub, client and login data shared by all the tests, started in init() and
  // stopped in cleanup() around each row.
  StubSession session_;
};

// Supplies main() with the application object that widgets need. The generated moc code is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(UserListsTest)
#include "tst_UserLists.moc"
