// Start, login and the main window: the settings file, logging in to the
// real engine, the error path, the window placement across runs, closing to
// the tray and restoring, the left panel, the help links and the dialogs that
// register with the main window.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTimer>
#include <QTreeWidget>
#include <sys/stat.h>

#include "GuiTestSupport.h"
#include "PageChecks.h"
#include "common/RecordTexts.h"
#include "gui/Links.h"
#include "gui/ListenerFrame.h"
#include "gui/LoginForm.h"
#include "gui/MainForm.h"
#include "gui/TipsForm.h"

using namespace ky;
using namespace kytest;

namespace {

// Returns just the permission bits of a file, or 0 when stat fails. A missing file therefore fails
// a comparison with 0600 instead of passing unnoticed.
mode_t FileMode(const QString& path) {
  struct stat info {};
  if (stat(path.toLocal8Bit().constData(), &info) != 0) return 0;
  // The mask drops the file type and the setuid, setgid and sticky bits: a regular file with
  // st_mode 0100600 gives 0600.
  return info.st_mode & 0777;
}

// Writes a settings file before a window reads it, creating its folder and replacing earlier
// content. There is no QIODevice::Text flag, so the "\r\n" in the text reaches the disk as given.
// The QFile closes on return, so a form built next finds the complete text. A failed open is
// recorded as a test failure, but the QVERIFY leaves only this helper, not the calling test.
void WriteIni(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

// With KY_GUI_SCREENSHOTS set (the test gui_screenshots_engine), windows
// shown with the real engine's data are saved there as PNG.
bool ScreenshotsWanted() { return !qEnvironmentVariableIsEmpty("KY_GUI_SCREENSHOTS"); }

// Does nothing unless screenshots are wanted, so tests can call it unconditionally. A picture that
// cannot be saved counts as a failure of the running test.
void Screenshot(QWidget& widget, const char* name) {
  if (!ScreenshotsWanted()) return;
  const QString folder = qEnvironmentVariable("KY_GUI_SCREENSHOTS");
  QDir().mkpath(folder);
  KY_WAIT_ON(&widget, 100);
  QVERIFY(widget.grab().save(QDir(folder).filePath(QString(name) + ".png")));
}

// Collects column 0 of the top-level nodes in tree order. Child nodes are left out, so a
// comparison checks the pages and their order but not the tabs below a listener.
QStringList TreeTexts(const QTreeWidget& tree) {
  QStringList texts;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) texts << tree.topLevelItem(i)->text(0);
  return texts;
}

}  // namespace

// Each private slot is a test of its own. Settings go to a temporary folder, and a ScriptedDesktop
// records boxes, dialogs, balloons and links and answers dialogs through OnDialog. Tests that log
// in start an EngineServer, create a TLoginForm and reach the main window through the global
// MorwickGUIMainForm; the others build the main window directly. A test that sets one of the form
// globals puts it back to nullptr before it ends, because the next test runs in the same process.
class LoginMainTest : public QObject {
  Q_OBJECT

 private slots:
  // No settings file is written first, so the fields show the values the form falls back on.
  void freshStartShowsDefaults() {
    TempConfig config;
    TLoginForm login;
    QCOMPARE(login.IPLabeledEdit->text(), QString("localhost"));
    QCOMPARE(login.PortLabeledEdit->text(), QString("30033"));
    QCOMPARE(login.SecurePortLabeledEdit->text(), QString("30034"));
    QCOMPARE(login.PasswordLabeledEdit->text(), QString());
    QVERIFY(login.RememberPasswordCheckBox->isChecked());
    QVERIFY(!login.SecureConnectionCheckBox->isChecked());
    QCOMPARE(login.windowTitle(), QString("Ky Proxy Server GUI"));
  }

  // Uses its own temporary root because the earlier edition's folder has to lie beside the current
  // one. The first form finds no KyGUI.ini in "ky" and takes over "old.host"; the second finds one
  // there and shows "mine", although the earlier file still exists.
  void earlierEditionSettingsAreTakenOverOnlyWhenNoneExist() {
    QTemporaryDir root;
    const QString earlier = root.filePath("Brantlow Ky Reverse Proxy GUI/KyGUI.ini");
    WriteIni(earlier, "[Login Info]\r\nIP=old.host\r\n");
    FreeGuiIniFiles();
    SetGuiConfigFolder(root.filePath("ky").toStdString());
    QDir().mkpath(root.filePath("ky"));
    {
      TLoginForm login;
      QCOMPARE(login.IPLabeledEdit->text(), QString("old.host"));
    }
    // FileMode gives 0 for a missing file, so this also shows that the takeover wrote a new file,
    // readable and writable by the owner only.
    QCOMPARE(FileMode(root.filePath("ky/KyGUI.ini")), mode_t(0600));

    // From here both files exist. The loaded settings are dropped after the write so that the next
    // form reads this text from disk.
    WriteIni(root.filePath("ky/KyGUI.ini"), "[Login Info]\r\nIP=mine\r\n");
    FreeGuiIniFiles();
    {
      TLoginForm login;
      QCOMPARE(login.IPLabeledEdit->text(), QString("mine"));
    }
    // The temporary root is removed when the test returns, so the settings files are let go while
    // the folder is still there.
    FreeGuiIniFiles();
  }

  // A key is judged by the text it would leave. With "30033" in the field, a sixth digit, a letter
  // and a period are dropped, which makes the three boxes.
  void portFieldsTakeFiveDigits() {
    TempConfig config;
    ScriptedDesktop desktop;
    TLoginForm login;
    login.show();
    QLineEdit* port = login.PortLabeledEdit;
    port->setFocus();
    port->setText("30033");
    // With a selection the next digit would replace text instead of being the sixth one, so there
    // must be none.
    port->deselect();
    QTest::keyClick(port, Qt::Key_1);
    QCOMPARE(port->text(), QString("30033"));
    QTest::keyClick(port, Qt::Key_A);
    QTest::keyClick(port, Qt::Key_Period);
    QCOMPARE(port->text(), QString("30033"));
    // Each key dropped is said.
    QCOMPARE(desktop.Boxes.size(), size_t(3));
    for (const Box& box : desktop.Boxes) QCOMPARE(box.Text, std::string(kPortKeysText));
    // Replacing the whole selection leaves one digit, which is allowed even though the field was
    // full. Neither this key nor the Backspace after it adds a box, so the count stays at 3.
    port->selectAll();
    QTest::keyClick(port, Qt::Key_8);
    QCOMPARE(port->text(), QString("8"));
    QTest::keyClick(port, Qt::Key_Backspace);
    QCOMPARE(port->text(), QString());
    QCOMPARE(desktop.Boxes.size(), size_t(3));
  }

  // The port fields take the editing keys and shortcuts as any edit does,
  // and judge a paste whole: a port is taken, anything else is dropped with
  // the reason. The engine's ports pasted with Ctrl+V, Enter logs in.
  void portFieldsTakeEditingKeysAndWholePastes() {
    EngineServer engine("right", {"Site1"});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    config.Write(kQuietMainWindow);
    ScriptedDesktop desktop;
    auto* login = new TLoginForm;
    // The global is set by hand, and is cleared again after the delete at the end so that no
    // dangling pointer is left for the next test.
    LoginForm = login;
    login->show();
    QVERIFY(QTest::qWaitForWindowExposed(login));
    login->IPLabeledEdit->setText("127.0.0.1");
    login->PasswordLabeledEdit->setText("right");
    // Each value breaks the port rule in one way: a letter, one above the highest port 65535, six
    // digits, a sign, and a leading blank.
    const QStringList refused{"80a", "65536", "123456", "-1", " 80"};
    // Each field gets the engine port that belongs to it and is left holding it, so the login
    // below works with pasted values.
    for (QLineEdit* port : {login->SecurePortLabeledEdit, login->PortLabeledEdit}) {
      const QString value = port == login->PortLabeledEdit ? engine.HttpPort : engine.HttpsPort;
      const QStringList faults = EditingKeyFaults(*port, value, refused, desktop);
      QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }
    // Two fields times five refused values make 10 boxes: one for each dropped paste, and none for
    // an accepted port or an editing key.
    QCOMPARE(desktop.Boxes.size(), size_t(2 * refused.size()));
    for (const Box& box : desktop.Boxes) QCOMPARE(box.Text, std::string(kPortKeysText));
    QCOMPARE(login->PortLabeledEdit->text(), engine.HttpPort);
    // The login runs to its end inside this key click, so the main window can be checked on the
    // next line without waiting.
    QTest::keyClick(login->PortLabeledEdit, Qt::Key_Return);
    QVERIFY(MorwickGUIMainForm != nullptr);
    QCOMPARE(MorwickGUIMainForm->AdminServerPortLabeledEdit->text(), engine.HttpPort);
    // A spy counts only signals emitted after its creation, so it has to exist before the window
    // is closed.
    QSignalSpy finished(login, &TLoginForm::Finished);
    MorwickGUIMainForm->FileCloseMenuClick();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(desktop.Boxes.size(), size_t(2 * refused.size()));
    delete login;
    LoginForm = nullptr;
  }

  // Follows one whole session: login by mouse, the work after the first show, a timer tick, the
  // About dialog, closing, and finally what was left in the settings file.
  void rightPasswordOpensMainWindowWithListeners() {
    EngineServer engine("right", {"Site1", "Web Shop"});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    // The timed refresh is off so that it sends nothing between the checks. ShowTipsAtStartup is
    // not set here, and the tips dialog is then expected after login.
    WriteIni(config.IniPath(), "[MainWindow]\r\nRefreshActiveTabsheetEvery3Secs=0\r\nVersionFileURL=" +
                                   kLoopbackVersionUrl + "\r\n");
    ScriptedDesktop desktop;
    desktop.OnDialog = [](QDialog& dialog) {
      // Unchecking "show tips" turns the display after login off.
      if (auto* tips = qobject_cast<TTipsForm*>(&dialog)) tips->CheckBoxTips->setChecked(false);
      // The dialog is rejected, yet the unchecked box still takes effect: ShowTipsAtStartup is "0"
      // in the file at the end.
      return int(QDialog::Rejected);
    };
    auto* login = new TLoginForm;
    LoginForm = login;
    QSignalSpy finished(login, &TLoginForm::Finished);
    login->show();
    login->IPLabeledEdit->setText("127.0.0.1");
    login->PortLabeledEdit->setText(engine.HttpPort);
    login->SecurePortLabeledEdit->setText(engine.HttpsPort);
    login->PasswordLabeledEdit->setText("right");
    Screenshot(*login, "login-engine");
    QTest::mouseClick(login->ConnectBitBtn, Qt::LeftButton);

    QVERIFY(MorwickGUIMainForm != nullptr);
    // A QPointer becomes null when the window is deleted, so checks made after events have run do
    // not follow a stale pointer.
    QPointer<TMorwickGUIMainForm> main = MorwickGUIMainForm;
    QVERIFY(main->isVisible());
    QVERIFY(!login->isVisible());
    // The engine lists the site added last first.
    QCOMPARE(TreeTexts(*main->MainTreeView), QStringList({"Manager", "Cache", "Dynamic DNS", "RProxy: Web Shop",
                                                          "RProxy: Site1", "CProxy: Proxy1"}));
    QCOMPARE(main->AdminServerIPLabeledEdit->text(), QString("127.0.0.1"));
    QCOMPARE(main->AdminServerPortLabeledEdit->text(), engine.HttpPort);
    QCOMPARE(main->AdminServerSecurePortLabeledEdit->text(), engine.HttpsPort);
    QCOMPARE(TheAdminClient->EngineVersion(), std::string("3.0.1R"));
    // After the first show: the last page in front and the tips.
    KY_TRY_VERIFY_ON(main, !desktop.Dialogs.empty(), 5000);
    // Comparing the whole list shows that the tips were opened once and that no other dialog came
    // up with them.
    QCOMPARE(desktop.Dialogs, std::vector<std::string>{"TipsForm"});
    QCOMPARE(main->PageControlServer->currentIndex(), main->PageControlServer->count() - 1);
    // A tick puts the title on; the listeners' status is not asked here.
    main->RefreshActiveTabsheetEvery3SecsMenu->setChecked(false);
    // The tick is called directly, so the result does not depend on when the timer would fire.
    main->TimerTimer(main->Timer);
    QCOMPARE(main->windowTitle(), QString("Brantlow Ky Proxy Server GUI 3.0: 127.0.0.1"));
    if (ScreenshotsWanted()) {
      main->ShowTreeViewEditMenuClick();
      // The Manager page shows the engine's administration listeners.
      main->MainTreeView->setCurrentItem(main->MainTreeView->topLevelItem(0));
      Screenshot(*main, "main-engine");
      QVERIFY(main != nullptr);
    }

    // About registers as the current dialog while open.
    desktop.OnDialog = [main](QDialog& dialog) {
      // QVERIFY and QCOMPARE leave their function with a plain return, which a lambda returning
      // int cannot contain. The inner void lambda holds them; after a failure the handler still
      // returns its dialog result.
      [&] {
        QCOMPARE(main->CurrentDialog, &dialog);
        QVERIFY(!main->CloseConnectionTray->isEnabled());
      }();
      return int(QDialog::Rejected);
    };
    main->AboutMenuClick();
    // Once About has closed, the window has forgotten the dialog and "Close Connection" in the
    // tray menu can be used again.
    QVERIFY(main->CurrentDialog == nullptr);
    QVERIFY(main->CloseConnectionTray->isEnabled());

    main->FileCloseMenuClick();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(MorwickGUIMainForm == nullptr);
    QVERIFY(desktop.Boxes.empty());
    delete login;
    LoginForm = nullptr;
    // The administration client must not outlive the session; a leftover one would be visible to
    // the next test through this global.
    QVERIFY(TheAdminClient == nullptr);

    // Remember on: the password is kept, scrambled, in a file only we read.
    QCOMPARE(config.IniValue("Login Info", "Password").toLatin1().toStdString(), ScrambleText("right"));
    QCOMPARE(FileMode(config.IniPath()), mode_t(0600));
    QCOMPARE(config.IniValue("MainWindow", "ShowTipsAtStartup"), QString("0"));
  }

  // A fresh engine has no password and serves loopback clients without
  // one; a fresh login window connects to it as it comes.
  void firstUseConnectsWithoutPassword() {
    // The empty third list means no content proxy, so the tree ends with the site. Where that
    // argument is left out, as in the test above, the engine comes with "Proxy1".
    EngineServer engine("", {"Site1"}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    WriteIni(config.IniPath(), kQuietMainWindow);
    ScriptedDesktop desktop;
    auto* login = new TLoginForm;
    LoginForm = login;
    QSignalSpy finished(login, &TLoginForm::Finished);
    QCOMPARE(login->PasswordLabeledEdit->text(), QString());
    login->IPLabeledEdit->setText("127.0.0.1");
    login->PortLabeledEdit->setText(engine.HttpPort);
    // Calls the button's handler directly on a form that was never shown. The secure port keeps
    // its default, which does not matter because the connection is not a secure one.
    login->ConnectBitBtnClick();
    QVERIFY(MorwickGUIMainForm != nullptr);
    QCOMPARE(TreeTexts(*MorwickGUIMainForm->MainTreeView),
             QStringList({"Manager", "Cache", "Dynamic DNS", "RProxy: Site1"}));
    QVERIFY(desktop.Boxes.empty());
    MorwickGUIMainForm->FileCloseMenuClick();
    QTRY_COMPARE(finished.count(), 1);
    delete login;
    LoginForm = nullptr;
  }

  // Closes the connection from inside a running command. Five wrong logins make the engine hold
  // the next answer for a second; a timer closes the window at 300 ms, while InitializeFromEngine
  // still waits. The window must vanish at once but be destroyed only after the command has
  // returned, as the command is still using it.
  void closeConnectionWhileACommandWaits() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    WriteIni(config.IniPath(), kQuietMainWindow);
    ScriptedDesktop desktop;
    auto* login = new TLoginForm;
    LoginForm = login;
    QSignalSpy finished(login, &TLoginForm::Finished);
    login->IPLabeledEdit->setText("127.0.0.1");
    login->PortLabeledEdit->setText(engine.HttpPort);
    login->PasswordLabeledEdit->setText("right");
    login->ConnectBitBtnClick();
    QPointer<TMorwickGUIMainForm> main = MorwickGUIMainForm;
    QVERIFY(main != nullptr);
    QSignalSpy closed(main, &TMorwickGUIMainForm::Closed);
    // The window's first showing asks the engine for its front page; that
    // successful login would forget the wrong ones sent next.
    QCoreApplication::processEvents();
    // No request may be outstanding here: a successful login arriving after the wrong ones would
    // cancel the delay this test relies on.
    QVERIFY(!TheAdminClient->IsBusy());

    // The engine holds the next request back for a second.
    QVERIFY(engine.SendWrongLogins(5));
    // Starts as false, so the test also fails if the timer never fires during the wait.
    bool closedAtOnce = false;
    // The context object of the timer. If a check ends the test early, guard is destroyed and the
    // lambda, which holds references to local variables, is not called any more.
    QObject guard;
    QTimer::singleShot(300, &guard, [&] {
      main->CloseConnectionTray->trigger();
      closedAtOnce = closed.count() == 1 && !main->isVisible();
    });
    // A re-initialisation is under way when the user closes the connection.
    QVERIFY(main->InitializeFromEngine());
    // No other event processing lies between starting the timer and this line, so a true value
    // means the close happened while InitializeFromEngine was waiting.
    QVERIFY(closedAtOnce);
    // The window goes away only once the command has returned.
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(MorwickGUIMainForm == nullptr);
    delete login;
    LoginForm = nullptr;
  }

  // Connect keeps the login window on screen, disabled, until the engine
  // has answered; then the main window takes its place.
  void connectShowsItIsBusy() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    WriteIni(config.IniPath(), kQuietMainWindow);
    ScriptedDesktop desktop;
    auto* login = new TLoginForm;
    LoginForm = login;
    QSignalSpy finished(login, &TLoginForm::Finished);
    login->show();
    login->IPLabeledEdit->setText("127.0.0.1");
    login->PortLabeledEdit->setText(engine.HttpPort);
    login->PasswordLabeledEdit->setText("right");
    // The engine holds the next request back for a second.
    QVERIFY(engine.SendWrongLogins(5));
    // The three flags start with the opposite of what is expected, so a timer that never fires
    // fails every check below.
    bool visible = false;
    bool enabled = true;
    bool busyCursor = false;
    QObject guard;
    // At 300 ms the engine is still holding the answer back, so this samples the login window in
    // the middle of the connect. The handler only notes the state; the checks follow once the
    // click has returned.
    QTimer::singleShot(300, &guard, [&] {
      visible = login->isVisible();
      enabled = login->isEnabled();
      // Qt returns a null pointer here unless an override cursor is set.
      busyCursor = QApplication::overrideCursor() != nullptr;
    });
    login->ConnectBitBtnClick();
    QVERIFY(visible);
    QVERIFY(!enabled);
    QVERIFY(busyCursor);
    QVERIFY(MorwickGUIMainForm != nullptr && MorwickGUIMainForm->isVisible());
    QVERIFY(!login->isVisible());
    MorwickGUIMainForm->FileCloseMenuClick();
    QTRY_COMPARE(finished.count(), 1);
    delete login;
    LoginForm = nullptr;
  }

  // The engine stopped after login: the next refresh finds it gone, says so
  // and ends the program.
  void stoppedEngineIsNoticed() {
    EngineServer engine("right", {}, {});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    WriteIni(config.IniPath(), kQuietMainWindow);
    ScriptedDesktop desktop;
    auto* login = new TLoginForm;
    LoginForm = login;
    QSignalSpy finished(login, &TLoginForm::Finished);
    login->IPLabeledEdit->setText("127.0.0.1");
    login->PortLabeledEdit->setText(engine.HttpPort);
    login->PasswordLabeledEdit->setText("right");
    login->ConnectBitBtnClick();
    QPointer<TMorwickGUIMainForm> main = MorwickGUIMainForm;
    QVERIFY(main != nullptr);
    QSignalSpy closed(main, &TMorwickGUIMainForm::Closed);
    // A tick asks the engine only while this item is checked, so it is switched on before the
    // ticks below.
    main->RefreshActiveTabsheetEvery3SecsMenu->setChecked(true);
    // While it runs a tick asks and closes nothing.
    main->TimerTimer(main->Timer);
    QCOMPARE(closed.count(), 0);
    QVERIFY(desktop.Boxes.empty());
    engine.Stop();
    // The same call that worked above now meets a stopped engine. The box and the Closed signal
    // both come before it returns, hence the plain comparisons; only the login form's end is
    // awaited.
    main->TimerTimer(main->Timer);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(desktop.Boxes.size(), size_t(1));
    QVERIFY2(desktop.Boxes[0].Text.find("is unreachable!") != std::string::npos, desktop.Boxes[0].Text.c_str());
    QTRY_COMPARE(finished.count(), 1);
    delete login;
    LoginForm = nullptr;
  }

  // Starts with a stored password and "Remember Password" switched off by the user. The refused
  // login must end the program without a main window, and the settings must lose the old password
  // although the login failed.
  void wrongPasswordEndsTheProgram() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    // The file holds the scrambled form of "old"; the login field has to show it in clear again.
    WriteIni(config.IniPath(), "[Login Info]\r\nPassword=" + QByteArray::fromStdString(ScrambleText("old")) + "\r\n");
    ScriptedDesktop desktop;
    {
      TLoginForm login;
      QCOMPARE(login.PasswordLabeledEdit->text(), QString("old"));
      QSignalSpy finished(&login, &TLoginForm::Finished);
      login.show();
      login.IPLabeledEdit->setText("127.0.0.1");
      login.PortLabeledEdit->setText(engine.HttpPort);
      login.PasswordLabeledEdit->setText("wrong");
      login.RememberPasswordCheckBox->setChecked(false);
      // Enter in the address field connects.
      QTest::keyClick(login.IPLabeledEdit, Qt::Key_Return);
      QCOMPARE(finished.count(), 1);
      QVERIFY(MorwickGUIMainForm == nullptr);
      QVERIFY(!login.isVisible());
    }
    QCOMPARE(desktop.Boxes.size(), size_t(1));
    QCOMPARE(desktop.Boxes[0].Text, std::string("Error in response from server: Authentication Error: wrong password!"));
    // The engine is a separate process, so its log line may arrive after the GUI has its answer
    // and is waited for.
    QTRY_VERIFY(engine.Stderr().contains("administration login from 127.0.0.1 refused: wrong password"));
    // The password is emptied, not left at "old", while the port typed for the failed login is
    // still kept.
    QCOMPARE(config.IniValue("Login Info", "Password"), QString(""));
    QCOMPARE(config.IniValue("Login Info", "Remember Password"), QString("0"));
    QCOMPARE(config.IniValue("Login Info", "Port"), engine.HttpPort);
  }

  void firstStartCentresTheWindow() {
    TempConfig config;
    ScriptedDesktop desktop;
    WriteIni(config.IniPath(), kQuietMainWindow);
    TMorwickGUIMainForm main;
    main.ShowMainWindow();
    const QRect screen = main.screen()->availableGeometry();
    QTRY_VERIFY(main.isVisible());
    const QPoint offset = main.geometry().center() - screen.center();
    // The length is |x| + |y|, which leaves room for rounding when a size is odd: an offset of
    // 1,-1 gives 2 and passes, 2,1 gives 3 and fails.
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QString("%1,%2").arg(offset.x()).arg(offset.y())));
    // Centring alone could push the title out of reach: a window 100 pixels taller than the screen
    // would begin 50 above it.
    QVERIFY(main.geometry().top() >= screen.top());
  }

  // The tips dialog is placed once it has its size: centred on the window.
  void tipsDialogIsCentred() {
    TempConfig config;
    ScriptedDesktop desktop;
    WriteIni(config.IniPath(), kQuietMainWindow);
    TMorwickGUIMainForm main;
    main.ShowMainWindow();
    // Gives the window a known place first, so the dialog has to follow the window's centre.
    main.setGeometry(20, 30, 760, 600);
    QTRY_COMPARE(main.geometry(), QRect(20, 30, 760, 600));
    // Starts far away, so the check fails if the dialog is never opened.
    QPoint offset(1000, 1000);
    desktop.OnDialog = [&](QDialog& dialog) {
      offset = dialog.frameGeometry().center() - main.frameGeometry().center();
      return int(QDialog::Rejected);
    };
    main.TipsMenuClick();
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QString("%1,%2").arg(offset.x()).arg(offset.y())));
  }

  // A dialog open while the window sits in the tray: the tray menu still
  // works, and only its "Close Connection" is off.
  void trayMenuWorksWhileADialogIsOpen() {
    // Opens the tips while the window is in the tray and works the tray menu from inside the
    // dialog handler. The handler must return a dialog result, so it stores its findings in flags
    // that are checked after the dialog has ended.
    TempConfig config;
    ScriptedDesktop desktop;
    desktop.Tray = true;
    WriteIni(config.IniPath(), kQuietMainWindow);
    TMorwickGUIMainForm main;
    // No login form created this window, so the global is set by hand; it is cleared again before
    // the local window is destroyed.
    MorwickGUIMainForm = &main;
    main.ShowMainWindow();
    QTRY_VERIFY(main.TrayIcon->isVisible());
    main.MinimizetoTrayMenu->trigger();
    QVERIFY(main.HiddenToTray());
    bool restored = false;
    bool closeEnabled = true;
    bool modalToWindow = false;
    desktop.OnDialog = [&](QDialog& dialog) {
      closeEnabled = main.CloseConnectionTray->isEnabled();
      // Modal to the main window only, so that the tray icon (a window owned
      // by no other) and its menu (parentless) are not blocked; the
      // offscreen platform blocks nothing, so this is checked as it stands.
      modalToWindow = dialog.windowModality() == Qt::WindowModal && dialog.parentWidget() == &main &&
                      main.PopupMenuTray->parent() == nullptr;
      QMenu& menu = *main.PopupMenuTray;
      // popup() returns at once, unlike exec(), so the handler can go on to click in the open
      // menu.
      menu.popup(QPoint(5, 5));
      if (QTest::qWaitForWindowExposed(&menu)) {
        // A real click in the middle of the restore entry; triggering the action directly would
        // not show that the menu takes input while the dialog is open.
        QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(main.RestoreWindowTray).center());
        QTest::qWait(50);
      }
      restored = !main.HiddenToTray() && main.isVisible();
      menu.hide();
      return int(QDialog::Rejected);
    };
    main.TipsMenuClick();
    MorwickGUIMainForm = nullptr;
    QVERIFY(!closeEnabled);
    QVERIFY(modalToWindow);
    QVERIFY(restored);
    QVERIFY(main.CloseConnectionTray->isEnabled());
  }

  // Every window shows the program's icon; the desktop file names it.
  void programIconOnEveryWindow() {
    TempConfig config;
    ScriptedDesktop desktop;
    TLoginForm login;
    // Checked first because null icons share the same cache key, and the comparisons below would
    // then pass without any icon.
    QVERIFY(!QApplication::windowIcon().isNull());
    TMorwickGUIMainForm main;
    TTipsForm tips(&main);
    QMessageBox box;
    BuildMessageBox(box, BoxIcon::Warning, "caption", "text", false);
    for (QWidget* window : std::initializer_list<QWidget*>{&login, &main, &tips, &box})
      QCOMPARE(window->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    QFile entry(SourceDir() + "/gui/resources/KyGUI.desktop");
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    // The leading and trailing line breaks make each text match a whole line. The group header has
    // no leading one because it may be the first line of the file.
    for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=KyGUI\n", "\nIcon=kygui\n"})
      QVERIFY2(text.contains(line), line);
  }

  // Two windows in turn stand for two runs. The first is maximised from 30,40 with size 700x590
  // and destroyed; the second must come up maximised and still know that rectangle for
  // showNormal().
  void placementSurvivesRestart() {
    TempConfig config;
    ScriptedDesktop desktop;
    WriteIni(config.IniPath(), kQuietMainWindow);
    {
      TMorwickGUIMainForm main;
      main.ShowMainWindow();
      main.setGeometry(30, 40, 700, 590);
      // The normal rectangle has to be recorded before the window is maximised, since it is what
      // the file will hold.
      QTRY_COMPARE(main.NormalPlacement(), QRect(30, 40, 700, 590));
      main.showMaximized();
      QTRY_VERIFY(main.isMaximized());
      QVERIFY(main.Maximised);
    }
    QCOMPARE(config.IniValue("MainWindow", "Top"), QString("40"));
    QCOMPARE(config.IniValue("MainWindow", "Left"), QString("30"));
    // A negative size marks a window that was maximised at exit: -590 and -700 stand for a normal
    // height of 590 and width of 700. The position keeps its sign.
    QCOMPARE(config.IniValue("MainWindow", "Height"), QString("-590"));
    QCOMPARE(config.IniValue("MainWindow", "Width"), QString("-700"));
    // Drops the loaded settings so that the second window reads the file, as a new run would.
    FreeGuiIniFiles();
    {
      TMorwickGUIMainForm main;
      main.ShowMainWindow();
      QTRY_VERIFY(main.isMaximized());
      QCOMPARE(main.NormalPlacement(), QRect(30, 40, 700, 590));
      main.showNormal();
      QTRY_COMPARE(main.geometry(), QRect(30, 40, 700, 590));
    }
    // Not maximised at exit: stored as it is.
    QCOMPARE(config.IniValue("MainWindow", "Height"), QString("590"));
    QCOMPARE(config.IniValue("MainWindow", "Width"), QString("700"));
  }

  void closeHidesToTrayAndRestores() {
    TempConfig config;
    ScriptedDesktop desktop;
    desktop.Tray = true;
    WriteIni(config.IniPath(), kQuietMainWindow);
    TMorwickGUIMainForm main;
    QSignalSpy closed(&main, &TMorwickGUIMainForm::Closed);
    main.ShowMainWindow();
    QTRY_VERIFY(main.TrayIcon->isVisible());

    // close() returns false because the window refuses the close event and hides instead.
    QVERIFY(!main.close());
    QVERIFY(!main.isVisible());
    QVERIFY(main.HiddenToTray());
    QCOMPARE(closed.count(), 0);
    // The timer keeps running while the window is hidden, in line with the balloon's promise that
    // the connection stays open.
    QVERIFY(main.Timer->isActive());
    QCOMPARE(desktop.Balloons.size(), size_t(1));
    QCOMPARE(desktop.Balloons[0].Title, TitleText);
    QCOMPARE(desktop.Balloons[0].Text, std::string("Ky Proxy Server is not closed! Just minimized to tray with "
                                                   "connection open to the engine for your convenience."));
    QCOMPARE(desktop.Balloons[0].Milliseconds, 4000);

    main.RestoreWindowTray->trigger();
    QVERIFY(main.isVisible());
    QVERIFY(!main.HiddenToTray());

    // "Minimize to Tray" does the same; the tray's "Close Connection" ends it.
    main.MinimizetoTrayMenu->trigger();
    QVERIFY(!main.isVisible());
    main.CloseConnectionTray->trigger();
    // Closed was not emitted for either hiding; this one signal comes from "Close Connection".
    QCOMPARE(closed.count(), 1);
  }

  // Tray is left unset in the scripted desktop. Closing is still refused, but the window is
  // minimised, since without a tray icon a hidden window could not be brought back.
  // RestoreFromTray covers this case too.
  void withoutTrayCloseMinimises() {
    TempConfig config;
    ScriptedDesktop desktop;
    WriteIni(config.IniPath(), kQuietMainWindow);
    TMorwickGUIMainForm main;
    QSignalSpy closed(&main, &TMorwickGUIMainForm::Closed);
    main.ShowMainWindow();
    QVERIFY(!main.close());
    QTRY_VERIFY(main.isMinimized());
    QVERIFY(desktop.Balloons.empty());
    QCOMPARE(closed.count(), 0);
    main.RestoreFromTray();
    QTRY_VERIFY(!main.isMinimized());
  }

  // With the left panel on, a start lands on the last page as without it:
  // its tab's node selected in the tree, the listener's node open.
  void startsOnTheLastPageWithTheTree() {
    EngineServer engine("right", {"Site1"}, {"Proxy1"});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    // The key is appended to the quiet settings and so has to land in their last section,
    // [MainWindow].
    WriteIni(config.IniPath(), kQuietMainWindow + "ShowLeftPane=1\r\n");
    ScriptedDesktop desktop;
    auto* login = new TLoginForm;
    LoginForm = login;
    login->show();
    login->IPLabeledEdit->setText("127.0.0.1");
    login->PortLabeledEdit->setText(engine.HttpPort);
    login->PasswordLabeledEdit->setText("right");
    QTest::mouseClick(login->ConnectBitBtn, Qt::LeftButton);
    QPointer<TMorwickGUIMainForm> main = MorwickGUIMainForm;
    QVERIFY(main != nullptr);
    KY_TRY_VERIFY_ON(main, Exposed(*main), 5000);
    KY_WAIT_ON(main, 300);  // the work after the first show, the tree's focus
    QVERIFY(main->PanelLeft->isVisible());
    // Three fixed pages come first, then Site1 at index 3 and Proxy1 at index 4, so the last page
    // is the content proxy's.
    const int last = main->PageControlServer->count() - 1;
    QCOMPARE(main->PageControlServer->currentIndex(), last);
    TListenerFrame* frame = main->ListenerFrameAt(last);
    QCOMPARE(frame->ListenerName, std::string("Proxy1"));
    QCOMPARE(main->MainTreeView->currentItem(), frame->TabNodes[0]);
    QVERIFY(frame->ListenerNode->isExpanded());
    main->FileCloseMenuClick();
    QTRY_VERIFY(MorwickGUIMainForm == nullptr);
    delete login;
    LoginForm = nullptr;
  }

  // The minimum width depends on the panel: 656 without it and 740 with it. The panel's state is
  // written when the window goes away, hence the inner block before the file is checked.
  void leftPanelAndMinimumWidth() {
    TempConfig config;
    ScriptedDesktop desktop;
    WriteIni(config.IniPath(), kQuietMainWindow);
    {
      TMorwickGUIMainForm main;
      main.ShowMainWindow();
      // "ShowLeftPane" missing: no tree at start.
      QVERIFY(main.PanelLeft->isHidden());
      QVERIFY(!main.ShowTreeViewEditMenu->isChecked());
      QCOMPARE(main.minimumWidth(), 656);
      main.ShowTreeViewEditMenu->trigger();
      QVERIFY(!main.PanelLeft->isHidden());
      QVERIFY(main.ShowTreeViewEditMenu->isChecked());
      QCOMPARE(main.MainSplitter->sizes().at(0), 160);
      QCOMPARE(main.minimumWidth(), 740);
      // Asks for less than the minimum, which Qt raises to 740.
      main.resize(600, 600);
      QVERIFY(main.width() >= 740);
    }
    // The state is stored under both keys, while the window above started without a tree because
    // "ShowLeftPane" was missing.
    QCOMPARE(config.IniValue("MainWindow", "ShowLeftPane"), QString("1"));
    QCOMPARE(config.IniValue("MainWindow", "ShowTreeView"), QString("1"));
  }

  void helpAndLinks() {
    TempConfig config;
    ScriptedDesktop desktop;
    TMorwickGUIMainForm main;
    main.BrantlowWebSiteMenu->trigger();
    main.SendBugReportMenu->trigger();
    QCOMPARE(desktop.Urls.size(), size_t(2));
    // rfind with position 0 can match only at the start, so this tests the prefix.
    QVERIFY(desktop.Urls[0].rfind("https://", 0) == 0);
    QVERIFY(desktop.Urls[1].rfind("mailto:", 0) == 0);
    QVERIFY(desktop.Boxes.empty());

    // From here opening a link is reported as failed. The help page then gets a box naming its
    // address, the web site a general one.
    desktop.UrlsOpen = false;
    main.ContentsMenu->trigger();
    main.KyPWebSiteMenu->trigger();
    QCOMPARE(desktop.Boxes.size(), size_t(2));
    QCOMPARE(desktop.Boxes[0].Text,
             "Could not open the help page " + std::string(kHelpPageUrl) +
                 ". Make sure the desktop has a default web browser.");
    QCOMPARE(desktop.Boxes[1].Text, std::string("Could not spawn the web browser, sorry!"));
  }
};

// Supplies main() with a QApplication and runs the slots. The class is declared in a source file,
// so its moc output has to be included after it.
QTEST_MAIN(LoginMainTest)
#include "tst_LoginMain.moc"
