// The remote folder browser: what each engine answer puts into the tree and
// the file list and which requests it sends (stub), what OK returns in each
// mode, the refusals, the keyboard, a lost engine; and a fixture tree browsed
// through the real engine.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "GuiTestSupport.h"
#include "gui/AdminClient.h"
#include "gui/FolderSelectionForm.h"
#include "gui/MainForm.h"

using namespace ky;
using namespace kytest;

namespace {

// Walks the tree depth first, each parent before its children and collapsed nodes included, so
// comparing the list checks sort order and nesting as well as presence. The const_cast is needed
// because QTreeWidgetItemIterator takes a non-const tree; nothing is changed through it.
QStringList NodePaths(const QTreeWidget& tree) {
  QStringList paths;
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&tree)); *it != nullptr; ++it)
    paths << TFolderSelectionForm::NodePath(**it);
  return paths;
}

// Direct children only, by the text of column 0, which is the bare folder name: the node /srv/with
// blank reads "with blank".
QStringList ChildTexts(const QTreeWidgetItem& node) {
  QStringList texts;
  for (int i = 0; i < node.childCount(); ++i) texts << node.child(i)->text(0);
  return texts;
}

QStringList ListTexts(const QListWidget& list) {
  QStringList texts;
  for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
  return texts;
}

// Compares whole paths case-sensitively, so /srv/data and /srv/Data are different nodes. Returns
// nullptr if no node matches; the tree keeps ownership of the item.
QTreeWidgetItem* NodeOf(const QTreeWidget& tree, const QString& path) {
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&tree)); *it != nullptr; ++it)
    if (TFolderSelectionForm::NodePath(**it) == path) return *it;
  return nullptr;
}

// A client logged in to the stub or an engine on loopback.
struct Client {
  // Declared before client and so destroyed after it: the address handed to SetLoginData stays
  // valid for the whole life of client. No user name is set, and the expected refusal texts have
  // none before their final period.
  TLoginData login;
  AdminClient client;
  explicit Client(const QString& port) {
    login.Host = "127.0.0.1";
    login.HttpPort = port.toStdString();
    login.Password = "right";
    client.SetLoginData(&login);
  }
};

// Entries are separated by commas and quoted when they hold a blank. Both lists are out of order
// on purpose: the tests expect Data, with blank, www and a.crt, b.pem, my key.pem, so the order
// has to come from the form.
const QVariantMap kListing = {{"result", "true"}, {"pathList", "/srv/www,/srv/Data,\"/srv/with blank\""},
                              {"fileList", "/srv/b.pem,/srv/a.crt,\"/srv/my key.pem\""}};

}  // namespace

// QtTest runs init and cleanup around every test slot and, for a slot with a _data companion,
// around every row. Request indexes and recorded boxes therefore start from nothing in each row.
class FolderSelectionTest : public QObject {
  Q_OBJECT

 private slots:
  // The stub must exist before the client, which needs its port. If Ready() fails, QtTest skips
  // the test body, so no test runs with a null client_.
  void init() {
    config_ = std::make_unique<TempConfig>();
    desktop_ = std::make_unique<ScriptedDesktop>();
    stub_ = std::make_unique<StubServer>();
    QVERIFY(stub_->Ready());
    stub_->SetAnswer("GET_FOLDER_LIST", kListing);
    // This is the request OK sends to check the folder. The default answer accepts any path; tests
    // of a refusal replace it.
    stub_->SetAnswer("GET_FOLDER_LIST_NO_DEFAULT", {{"result", "true"}});
    client_ = std::make_unique<Client>(stub_->HttpPort);
  }
  // Tears down in the reverse order of init, so the client is gone before the server it talks to.
  void cleanup() {
    client_.reset();
    stub_.reset();
    desktop_.reset();
    config_.reset();
  }

  // Shown: the start path's node and its ancestors, the listed folders under
  // it, the files by name in order, the caption and panels of the mode.
  void showListsStartFolder_data() {
    QTest::addColumn<bool>("fileMode");
    QTest::addColumn<bool>("newFileAllowed");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("selectFile");
    QTest::newRow("file, new allowed") << true << true << "Select remote file: " << "true";
    QTest::newRow("file only") << true << false << "Select remote file: " << "true";
    QTest::newRow("folder") << false << false << "Select Remote Folder:" << "false";
  }
  void showListsStartFolder() {
    QFETCH(bool, fileMode);
    QFETCH(bool, newFileAllowed);
    QFETCH(QString, caption);
    QFETCH(QString, selectFile);
    // The form takes result by reference. A marker value shows whether closing the form wrote to
    // it, which an empty string could not.
    QString result = "preset";
    // The start path has a trailing slash here, while the request, the node and the path field are
    // all expected to hold /srv.
    TFolderSelectionForm form(nullptr, client_->client, "/srv/", newFileAllowed, fileMode, result);
    form.show();
    QCOMPARE(form.windowTitle(), caption);
    // Without an argument Described() is compared as the complete list of requests, so showing the
    // form must send exactly one. Later tests pass 1 to leave that first listing out.
    QCOMPARE(stub_->Described(), QStringList{"GET_FOLDER_LIST path=/srv selectFile=" + selectFile});
    QCOMPARE(NodePaths(*form.TreeView),
             QStringList({"/", "/srv", "/srv/Data", "/srv/with blank", "/srv/www"}));
    QCOMPARE(form.TreeView->topLevelItem(0)->text(0), QString("/"));
    QTreeWidgetItem* srv = NodeOf(*form.TreeView, "/srv");
    QCOMPARE(ChildTexts(*srv), QStringList({"Data", "with blank", "www"}));
    QVERIFY(srv->isExpanded());
    QCOMPARE(form.TreeView->currentItem(), srv);
    QCOMPARE(form.FolderPathEdit->text(), QString("/srv"));
    QCOMPARE(ListTexts(*form.ListView), QStringList({"a.crt", "b.pem", "my key.pem"}));
    // isVisible() is true only when the parents are shown too, so these checks depend on
    // form.show() above.
    QCOMPARE(form.FilePanel->isVisible(), fileMode);
    QCOMPARE(form.NewFilePanel->isVisible(), fileMode && newFileAllowed);
    QCOMPARE(form.FolderPathLabel->text() + "|" + form.GoBitBtn->text() + "|" + form.RootBitBtn->text() + "|" +
                 form.FileNameLabel->text() + "|" + form.OkBitBtn->text() + "|" + form.CancelBitBtn->text() + "|" +
                 form.HelpBitBtn->text(),
             QString("Folder path:|Go|/|New file name:|OK|Cancel|Help"));
    QVERIFY(form.OkBitBtn->isDefault());
    QVERIFY(desktop_->Boxes.empty());
    // Closing the window, unlike pressing Cancel, must leave the caller's string as it was.
    form.close();
    QCOMPARE(result, QString("preset"));
  }

  // Go and the root button: the typed path's node with every missing
  // ancestor, exact names (Linux tells X from x), one node per folder
  // however the path is written; a refused path leaves no node.
  void goBuildsAndRemovesNodes_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<QString>("box");
    // The nodes present once the form is shown. Rows that expect start again prove that nothing
    // was added, duplicated or left behind.
    const QStringList start{"/", "/srv", "/srv/Data", "/srv/with blank", "/srv/www"};
    QTest::newRow("deep path") << "/opt/a/b" << "true" << "/opt/a/b"
                               << QStringList({"/", "/opt", "/opt/a", "/opt/a/b", "/srv", "/srv/Data",
                                               "/srv/with blank", "/srv/www"})
                               << "";
    // /srv/data becomes a second node next to /srv/Data; matching names without regard to case
    // would reuse the old node and give five nodes instead of six.
    QTest::newRow("other case is another folder") << "/srv/data" << "true" << "/srv/data"
                                                  << QStringList({"/", "/srv", "/srv/Data", "/srv/data",
                                                                  "/srv/with blank", "/srv/www"})
                                                  << "";
    // Empty parts and "." drop out and ".." removes www, leaving /srv/Data. That node already
    // exists and has to be reused.
    QTest::newRow("doubled and trailing slashes, dots") << "//srv/./www/../Data//" << "true" << "/srv/Data" << start
                                                        << "";
    // Reopens /srv with an answer that lists no folders, yet the three children from the first
    // listing are expected to stay.
    QTest::newRow("relative from the root") << "srv" << "true" << "/srv" << start << "";
    QTest::newRow("refused") << "/nope" << "false" << "/nope" << start
                             << "Invalid folder path: /nope for the user .";
    // Opening /no/such/dir needs nodes for /no and /no/such as well; after the refusal all three
    // must be gone.
    QTest::newRow("refused, folders made on the way go too")
        << "/no/such/dir" << "false" << "/no/such/dir" << start << "Invalid folder path: /no/such/dir for the user .";
    QTest::newRow("root button") << "" << "true" << "/" << start << "";
  }
  void goBuildsAndRemovesNodes() {
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    QFETCH(QString, sent);
    QFETCH(QStringList, nodes);
    QFETCH(QString, box);
    QString result;
    TFolderSelectionForm form(nullptr, client_->client, "/srv", false, true, result);
    form.show();
    QVariantMap listing = kListing;
    listing["result"] = answer;
    // With no folders in the answer, the only nodes that can be new are the opened path and its
    // ancestors.
    listing["pathList"] = "";
    // Replaced only after the form is shown, so the start folder still gets the full listing from
    // init.
    stub_->SetAnswer("GET_FOLDER_LIST", listing);
    if (typed.isEmpty()) {
      QTest::mouseClick(form.RootBitBtn, Qt::LeftButton);
    } else {
      form.FolderPathEdit->setText(typed);
      QTest::mouseClick(form.GoBitBtn, Qt::LeftButton);
    }
    QCOMPARE(stub_->Described(1), QStringList{"GET_FOLDER_LIST path=" + sent + " selectFile=true"});
    QCOMPARE(NodePaths(*form.TreeView), nodes);
    // On success the path field shows the cleaned path, /srv/Data for //srv/./www/../Data//, and
    // the opened node is current. After a refusal the field holds the text as typed.
    if (box.isEmpty()) {
      QVERIFY(desktop_->Boxes.empty());
      QCOMPARE(form.FolderPathEdit->text(), sent);
      QCOMPARE(TFolderSelectionForm::NodePath(*form.TreeView->currentItem()), sent);
    } else {
      QCOMPARE(desktop_->Boxes.size(), size_t(1));
      QCOMPARE(desktop_->Boxes[0].Caption, std::string("Error"));
      QCOMPARE(desktop_->Boxes[0].Icon, BoxIcon::Warning);
      QCOMPARE(QString::fromStdString(desktop_->Boxes[0].Text), box);
      // The last good folder stays in the path field and the list.
      QCOMPARE(form.FolderPathEdit->text(), typed);
      QCOMPARE(form.ListView->count(), 3);
    }
    QVERIFY(form.isVisible());
  }

  // What OK hands back for each mode and choice, through Browse, and what it
  // checks first.
  void okResult_data() {
    QTest::addColumn<bool>("fileMode");
    QTest::addColumn<bool>("newFileAllowed");
    QTest::addColumn<QString>("file");      // selected in the list
    QTest::addColumn<QString>("newName");   // typed after selecting
    QTest::addColumn<QString>("folder");    // typed in the path field
    QTest::addColumn<QString>("expected");  // "-": nothing
    QTest::newRow("file selected") << true << true << "my key.pem" << "" << "" << "/srv/my key.pem";
    QTest::newRow("new name wins over the selection") << true << true << "a.crt" << "new.pem" << ""
                                                     << "/srv/new.pem";
    QTest::newRow("new name, nothing selected") << true << true << "" << "x.key" << "" << "/srv/x.key";
    QTest::newRow("no name, nothing selected") << true << true << "" << "" << "" << "-";
    QTest::newRow("file only, nothing selected") << true << false << "" << "" << "" << "-";
    QTest::newRow("file only, selected") << true << false << "b.pem" << "" << "" << "/srv/b.pem";
    QTest::newRow("folder") << false << false << "" << "" << "" << "/srv";
    // The typed folder is returned without ever being opened, so the only request after the start
    // listing is the check made by OK.
    QTest::newRow("typed folder, not opened") << false << false << "" << "" << "/var/cache/ky" << "/var/cache/ky";
    // In file mode a selected file belongs to the folder that was listed. Once the path reads
    // /etc, a.crt is no longer a choice and nothing is returned, rather than /etc/a.crt.
    QTest::newRow("typed folder drops the selection") << true << false << "a.crt" << "" << "/etc" << "-";
    QTest::newRow("root is no answer") << false << false << "" << "" << "/" << "-";
  }
  void okResult() {
    QFETCH(bool, fileMode);
    QFETCH(bool, newFileAllowed);
    QFETCH(QString, file);
    QFETCH(QString, newName);
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    QString checked;
    // Browse creates the form itself, so the test can reach it only through this callback, which
    // does the user's part and returns the dialog's result. The cast holds because
    // FolderSelectionForm is the one dialog opened, as checked at the end.
    desktop_->OnDialog = [&](QDialog& dialog) {
      auto& form = static_cast<TFolderSelectionForm&>(dialog);
      if (!file.isEmpty()) {
        const QList<QListWidgetItem*> items = form.ListView->findItems(file, Qt::MatchExactly);
        if (!items.isEmpty()) items.front()->setSelected(true);
      }
      if (!newName.isEmpty()) {
        QTest::keyClicks(form.FileNameEdit, newName);
        // Recorded rather than compared here, since a QCOMPARE would not compile in a lambda that
        // returns a value. The outer test expects "disabled" whenever a name was typed.
        checked += form.ListView->isEnabled() ? "enabled" : "disabled";
      }
      if (!folder.isEmpty()) {
        // Selecting everything first makes the keystrokes replace /srv instead of adding to it.
        // Key clicks also emit textEdited, which setText does not.
        form.FolderPathEdit->selectAll();
        QTest::keyClicks(form.FolderPathEdit, folder);
      }
      QTest::mouseClick(form.OkBitBtn, Qt::LeftButton);
      return dialog.result();
    };
    const std::optional<QString> chosen =
        TFolderSelectionForm::Browse(nullptr, client_->client, "/srv", newFileAllowed, fileMode);
    // "-" stands for an empty optional, so a row can tell no answer from an answer with an empty
    // path.
    QCOMPARE(chosen.value_or("-"), expected);
    QCOMPARE(checked, newName.isEmpty() ? QString() : QString("disabled"));
    // The check is sent even in rows that end with no answer, such as the root folder or a missing
    // file name, and it carries the typed folder when there is one.
    const QString checkedFolder = folder.isEmpty() ? QString("/srv") : folder;
    QCOMPARE(stub_->Described(1), QStringList{"GET_FOLDER_LIST_NO_DEFAULT path=" + checkedFolder});
    QCOMPARE(desktop_->Dialogs, std::vector<std::string>{"FolderSelectionForm"});
  }

  // A folder chosen with one click in the tree is what OK takes, in the
  // path field at once; the files listed for the folder opened before are
  // no choice in it.
  void oneClickChoosesTheFolder_data() {
    QTest::addColumn<bool>("fileMode");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("expected");  // "-": nothing
    QTest::newRow("folder") << false << "" << "/srv/www";
    QTest::newRow("new file in it") << true << "new.pem" << "/srv/www/new.pem";
    // The selected a.crt belongs to /srv. Combining it with the clicked folder would give
    // /srv/www/a.crt, a file no listing has shown, so OK must return nothing.
    QTest::newRow("a file of the folder opened before") << true << "" << "-";
  }
  void oneClickChoosesTheFolder() {
    QFETCH(bool, fileMode);
    QFETCH(QString, newName);
    QFETCH(QString, expected);
    QString field;
    desktop_->OnDialog = [&](QDialog& dialog) {
      auto& form = static_cast<TFolderSelectionForm&>(dialog);
      if (fileMode) form.ListView->item(0)->setSelected(true);  // a file of /srv
      QTreeWidgetItem* www = NodeOf(*form.TreeView, "/srv/www");
      // visualItemRect gives a usable rectangle only for an item in view, so the node is scrolled
      // there first. The click goes to the viewport because the rectangle is in viewport
      // coordinates.
      form.TreeView->scrollToItem(www);
      QTest::mouseClick(form.TreeView->viewport(), Qt::LeftButton, {}, form.TreeView->visualItemRect(www).center());
      field = form.FolderPathEdit->text();
      // QCOMPARE returns without a value on failure, which the outer lambda cannot do, hence the
      // inner void lambda. A failure is still recorded, and the code goes on to press OK.
      [&] { QCOMPARE(form.ListView->count(), 0); }();
      if (!newName.isEmpty()) QTest::keyClicks(form.FileNameEdit, newName);
      QTest::mouseClick(form.OkBitBtn, Qt::LeftButton);
      return dialog.result();
    };
    // A new file name is allowed only in the row that types one.
    const std::optional<QString> chosen =
        TFolderSelectionForm::Browse(nullptr, client_->client, "/srv", !newName.isEmpty(), fileMode);
    QCOMPARE(chosen.value_or("-"), expected);
    QCOMPARE(field, QString("/srv/www"));
    // One click opens nothing: the listing of the start folder, the check.
    QCOMPARE(stub_->Described(1), QStringList{"GET_FOLDER_LIST_NO_DEFAULT path=/srv/www"});
  }

  // Clearing the new name gives the list back; a refused folder keeps the
  // dialog open with its text; Cancel empties the result, Escape keeps the
  // preset; Help explains.
  void newNameRefusalCancelAndHelp() {
    // Shared by both forms below: the first must leave it alone through a refusal and Escape, so
    // the second starts with "preset" still in place for Cancel to clear.
    QString result = "preset";
    {
      TFolderSelectionForm form(nullptr, client_->client, "/srv", true, true, result);
      form.show();
      QTest::keyClicks(form.FileNameEdit, "n");
      QVERIFY(!form.ListView->isEnabled());
      QTest::keyClick(form.FileNameEdit, Qt::Key_Backspace);
      QVERIFY(form.ListView->isEnabled());

      // Set after the form has opened; it affects only the check made by OK, not the listing.
      stub_->SetAnswer("GET_FOLDER_LIST_NO_DEFAULT", {{"result", "false"}});
      QTest::mouseClick(form.OkBitBtn, Qt::LeftButton);
      QVERIFY(form.isVisible());
      QCOMPARE(desktop_->Boxes.size(), size_t(1));
      QCOMPARE(desktop_->Boxes[0].Caption, std::string("Error"));
      QCOMPARE(desktop_->Boxes[0].Text,
               std::string("The path is not valid for this admin user or the path does not exist at all."));
      QCOMPARE(result, QString("preset"));

      QTest::mouseClick(form.HelpBitBtn, Qt::LeftButton);
      QCOMPARE(desktop_->Boxes.size(), size_t(2));
      QCOMPARE(desktop_->Boxes[1].Icon, BoxIcon::Information);
      // Only the end of the help text is compared, so its opening words may change without
      // breaking the test.
      QVERIFY(QString::fromStdString(desktop_->Boxes[1].Text)
                  .endsWith("You can enter the path you wish to explore to the edit box at the top.\r\n\r\n"
                            "If you choose and enabled to enter a new file name, the list view will disable. When it "
                            "is enabled and you enter space in file name, it will be enabled again."));

      // Escape is sent to the form itself, not to a field, and closes it without touching result.
      QTest::keyClick(&form, Qt::Key_Escape);
      QVERIFY(!form.isVisible());
      QCOMPARE(result, QString("preset"));
    }
    {
      TFolderSelectionForm form(nullptr, client_->client, "/srv", true, true, result);
      form.show();
      QTest::mouseClick(form.CancelBitBtn, Qt::LeftButton);
      QCOMPARE(form.result(), int(QDialog::Rejected));
      QCOMPARE(result, QString());
    }
  }

  // Enter in the path field opens the path and keeps the dialog; Enter
  // anywhere else is OK; a double click opens a folder.
  void keyboard() {
    QString result;
    TFolderSelectionForm form(nullptr, client_->client, "/srv", false, false, result);
    form.show();
    // The outcome of the wait is ignored, because some platforms never activate a window. The key
    // events below are sent straight to their widgets.
    QVERIFY(QTest::qWaitForWindowActive(&form) || true);
    form.FolderPathEdit->setFocus();
    form.FolderPathEdit->setText("/opt");
    // OK is the default button, so Return would normally accept the dialog. The path field has to
    // use up the key, or the form would close here with /opt.
    QTest::keyClick(form.FolderPathEdit, Qt::Key_Return);
    QVERIFY(form.isVisible());
    QCOMPARE(stub_->Described(1), QStringList{"GET_FOLDER_LIST path=/opt selectFile=false"});

    QTreeWidgetItem* www = NodeOf(*form.TreeView, "/srv/www");
    QVERIFY(www != nullptr);
    form.TreeView->scrollToItem(www);
    const QRect rect = form.TreeView->visualItemRect(www);
    QVERIFY(!rect.isEmpty());
    // The single click must send nothing: the check below allows exactly one request for the click
    // and the double click together.
    QTest::mouseClick(form.TreeView->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(form.TreeView->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(stub_->Described(2), QStringList{"GET_FOLDER_LIST path=/srv/www selectFile=false"});
    QCOMPARE(form.FolderPathEdit->text(), QString("/srv/www"));

    form.TreeView->setFocus();
    // The tree does not handle Return for itself here; the key must reach the default button and
    // accept the folder just opened.
    QTest::keyClick(form.TreeView, Qt::Key_Return);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(result, QString("/srv/www"));
  }

  // An engine that fails a request ends the dialog and the main window; the
  // tray's "Close Connection" is off while the dialog is open.
  void failingEngineClosesDialogAndMainWindow_data() {
    QTest::addColumn<bool>("onShow");
    QTest::newRow("listing on show") << true;
    QTest::newRow("check on OK") << false;
  }
  void failingEngineClosesDialogAndMainWindow() {
    QFETCH(bool, onShow);
    TMorwickGUIMainForm main;
    // The global points to a local object, so it is set back to nullptr right after Browse, ahead
    // of the checks, which may return early.
    MorwickGUIMainForm = &main;
    QSignalSpy closed(&main, &TMorwickGUIMainForm::Closed);
    // Starts as true so that the later check also fails if the callback never runs.
    bool trayCloseWhileOpen = true;
    desktop_->OnDialog = [&](QDialog& dialog) {
      auto& form = static_cast<TFolderSelectionForm&>(dialog);
      trayCloseWhileOpen = main.CloseConnectionTray->isEnabled();
      if (!onShow) {
        // Switched on only now, after the start listing was answered, so that the first request to
        // fail is the check sent by OK.
        stub_->SetControl("error");
        QTest::mouseClick(form.OkBitBtn, Qt::LeftButton);
      }
      // The dialog closes from the event loop.
      [&] { QVERIFY(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 5000)); }();
      return dialog.result();
    };
    // Set before Browse, so the very first listing fails while the dialog is being shown.
    if (onShow) stub_->SetControl("close");
    const std::optional<QString> chosen = TFolderSelectionForm::Browse(&main, client_->client, "/srv", false, false);
    MorwickGUIMainForm = nullptr;
    QVERIFY(!chosen.has_value());
    QVERIFY(!trayCloseWhileOpen);
    // Exactly one signal: a failure seen by both the dialog and the main window must not close the
    // window twice.
    QCOMPARE(closed.count(), 1);
    QVERIFY(main.CloseConnectionTray->isEnabled());
    // The client's own error box, and nothing of the dialog's.
    QCOMPARE(desktop_->Boxes.size(), size_t(1));
    QVERIFY(desktop_->Boxes[0].Text.starts_with("Error in response from server: "));
  }

  // The real engine on a fixture tree: folders as nodes, files by name, a
  // missing folder refused, a chosen file returned.
  void realEngineFixtureTree() {
    // Declared before the client and the fixture, so the engine outlives both when the test ends.
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    Client real(engine.HttpPort);
    QTemporaryDir fixture;
    const QString root = fixture.path();
    QVERIFY(QDir(root).mkpath("certs/old"));
    // Differs from certs only in case, so the expected "Certs,certs,logs" needs a file system that
    // tells the two apart.
    QVERIFY(QDir(root).mkpath("Certs"));
    QVERIFY(QDir(root).mkpath("logs"));
    // Empty files are enough, as only their names are compared. Each one is closed when its QFile
    // goes out of scope.
    for (const QString& name : {QString("certs/site.pem"), QString("certs/site.key"), QString("readme.txt")}) {
      QFile file(root + "/" + name);
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Collects what the callback sees, in order, for one comparison after Browse: the root's
    // folders and files, the fate of the missing node, then the folders and files of certs.
    QStringList seen;
    desktop_->OnDialog = [&](QDialog& dialog) {
      auto& form = static_cast<TFolderSelectionForm&>(dialog);
      QTreeWidgetItem* top = NodeOf(*form.TreeView, root);
      // Without this the next line would dereference a null pointer. Rejecting makes the
      // comparison after Browse fail with "-" instead.
      if (top == nullptr) return int(QDialog::Rejected);
      seen << ChildTexts(*top).join(',') << ListTexts(*form.ListView).join(',');
      Screenshot(form, "folder-browser-file-mode");
      form.FolderPathEdit->setText(root + "/missing");
      QTest::mouseClick(form.GoBitBtn, Qt::LeftButton);
      seen << (NodeOf(*form.TreeView, root + "/missing") == nullptr ? "no node" : "node left");
      form.FolderPathEdit->setText(root + "/certs");
      QTest::mouseClick(form.GoBitBtn, Qt::LeftButton);
      seen << ChildTexts(*NodeOf(*form.TreeView, root + "/certs")).join(',') << ListTexts(*form.ListView).join(',');
      // new.pem does not exist in the fixture; OK checks the folder only, so the path of a file
      // yet to be created is returned.
      QTest::keyClicks(form.FileNameEdit, "new.pem");
      Screenshot(form, "folder-browser-new-file");
      QTest::mouseClick(form.OkBitBtn, Qt::LeftButton);
      return dialog.result();
    };
    QCOMPARE(TFolderSelectionForm::Browse(nullptr, real.client, root, true, true).value_or("-"),
             root + "/certs/new.pem");
    QCOMPARE(seen, QStringList({"Certs,certs,logs", "readme.txt", "no node", "old", "site.key,site.pem"}));
    QCOMPARE(desktop_->Boxes.size(), size_t(1));
    QCOMPARE(QString::fromStdString(desktop_->Boxes[0].Text),
             "Invalid folder path: " + root + "/missing for the user .");
    ScreenshotBox(desktop_->Boxes[0], "folder-browser-invalid-path");

    // Folder mode: no files; a typed folder that does not exist is refused.
    desktop_->Boxes.clear();
    desktop_->OnDialog = [&](QDialog& dialog) {
      auto& form = static_cast<TFolderSelectionForm&>(dialog);
      Screenshot(form, "folder-browser-folder-mode");
      form.FolderPathEdit->setText(root + "/nothing");
      QTest::mouseClick(form.OkBitBtn, Qt::LeftButton);
      // The first OK must be refused with the dialog left open. If it closed after all, its result
      // is returned at once and the comparison with /logs fails.
      if (!form.isVisible()) return dialog.result();
      form.FolderPathEdit->setText(root + "/logs");
      QTest::mouseClick(form.OkBitBtn, Qt::LeftButton);
      return dialog.result();
    };
    QCOMPARE(TFolderSelectionForm::Browse(nullptr, real.client, root, false, false).value_or("-"), root + "/logs");
    QCOMPARE(desktop_->Boxes.size(), size_t(1));
    QCOMPARE(desktop_->Boxes[0].Text,
             std::string("The path is not valid for this admin user or the path does not exist at all."));
  }

 private:
  // Pointers let init build a fresh set for each test. The declaration order matches init, so
  // members left over would also be destroyed client first.
  std::unique_ptr<TempConfig> config_;
  std::unique_ptr<ScriptedDesktop> desktop_;
  std::unique_ptr<StubServer> stub_;
  std::unique_ptr<Client> client_;
};

// Provides main with a QApplication, which the widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FolderSelectionTest)
#include "tst_FolderSelection.moc"
