// The small dialogs, the tips dialog and the shared helpers: key filters,
// what reaches the caller on OK and on Cancel, file import and export, the
// settings file accessor and placement record, and the log view.
#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>
#include <set>

#include "GuiTestSupport.h"
#include "PageChecks.h"
#include "gui/AboutForm.h"
#include "gui/ListenerFrame.h"
#include "gui/LogFieldsForm.h"
#include "gui/MainForm.h"
#include "gui/MimeTypesForm.h"
#include "gui/NameForm.h"
#include "gui/ProxySettingsForm.h"
#include "gui/ServerIPEditForm.h"
#include "gui/ServerRedirectURLForm.h"
#include "gui/TipsForm.h"

using namespace ky;
using namespace kytest;

// Drives the small dialogs and helper functions through simulated keys and clicks, then compares
// what the caller's variables, the settings file or the scripted desktop hold afterwards. Qt Test
// runs the private slots one by one, feeding a slot from the rows of its "_data" partner where
// there is one. A ScriptedDesktop stands in for the user and the system: it records boxes,
// addresses and file dialog titles, and supplies answers and file names. Tests of the main window
// also set the global MorwickGUIMainForm, which must be cleared before that window goes out of
// scope.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void promptKeyFilterAndPaste() {
    std::string result = "untouched";
    TNameForm form(nullptr, result, "", false, "Enter Reverse Proxy Server Name", "&Ok", true, false, true, false,
                   false, false, false, false, false);
    form.show();
    QTest::keyClicks(form.NameEdit, "a.b c/d-e_f*9");
    // With restriction on and a single allow flag set, the full stop, blank, slash and asterisk
    // are dropped as they are typed, while letters, digits, "-" and "_" stay.
    QCOMPARE(form.NameEdit->text(), QString("abcd-e_f9"));
    // Pasted text is not filtered.
    QGuiApplication::clipboard()->setText("x y.z");
    QTest::keyClick(form.NameEdit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(form.NameEdit->text(), QString("abcd-e_f9x y.z"));
    QTest::keyClick(form.NameEdit, Qt::Key_Backspace);
    QCOMPARE(form.NameEdit->text(), QString("abcd-e_f9x y."));
    // Enter closes with the text.
    QTest::keyClick(form.NameEdit, Qt::Key_Return);
    QVERIFY(!form.isVisible());
    // The form writes through the reference it was given, so "untouched" must be gone, and the
    // pasted characters that typing would have refused arrive unchanged.
    QCOMPARE(result, std::string("abcd-e_f9x y."));
  }

  // The eleven typed characters include "!?#", for which no allow flag exists. With every flag on,
  // the restricted row therefore still loses these three, and only the unrestricted row keeps
  // them.
  void promptAllowFlagsAndUnrestricted_data() {
    QTest::addColumn<bool>("restrict");
    QTest::addColumn<QString>("expected");
    QTest::newRow("restricted, all allowed") << true << "*-./ :%~";
    QTest::newRow("unrestricted") << false << "*-./ :%~!?#";
  }
  void promptAllowFlagsAndUnrestricted() {
    QFETCH(bool, restrict);
    QFETCH(QString, expected);
    std::string result;
    TNameForm form(nullptr, result, "", false, "x", "&Ok", restrict, true, true, true, true, true, true, true, true);
    form.show();
    QTest::keyClicks(form.NameEdit, "*-./ :%~!?#");
    QCOMPARE(form.NameEdit->text(), expected);
  }

  // An empty result is how PromptForText reports Cancel, so the initial text must not leak back to
  // the caller.
  void promptForTextCancelReturnsEmpty() {
    TempConfig config;
    ScriptedDesktop desktop;
    desktop.OnDialog = [](QDialog& dialog) {
      auto& form = static_cast<TNameForm&>(dialog);
      // QCOMPARE leaves the enclosing function with a plain return when it fails, which does not
      // compile in a handler that returns int. The inner lambda returns nothing, so a failure ends
      // only that lambda and the handler goes on to close the dialog.
      [&] { QCOMPARE(form.NameEdit->text(), QString("initial")); }();
      QTest::keyClick(form.NameEdit, Qt::Key_Escape);
      return int(QDialog::Rejected);
    };
    QCOMPARE(PromptForText(nullptr, "Caption", false, false, false, false, false, false, false, false, false, false, "initial"),
             std::string());
    desktop.OnDialog = [](QDialog& dialog) {
      auto& form = static_cast<TNameForm&>(dialog);
      [&] {
        QCOMPARE(form.windowTitle(), QString("Caption"));
        QCOMPARE(form.OKBitBtn->text(), QString("&Ok"));
        QCOMPARE(form.NameEdit->echoMode(), QLineEdit::Password);
        QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
      }();
      form.NameEdit->setText("typed");
      QTest::mouseClick(form.OKBitBtn, Qt::LeftButton);
      // The click on OK has already set the dialog's result; passing it on lets PromptForText see
      // the real outcome and not a fixed value.
      return form.result();
    };
    // The first flag after the caption is true here, and the handler above expects the password
    // echo mode in return.
    QCOMPARE(PromptForText(nullptr, "Caption", true, false, false, false, false, false, false, false, false, false, ""),
             std::string("typed"));
  }

  // The form holds references to the five variables, so each step is judged by their values after
  // the form has gone. The three blocks run in order: the second starts from the switch the first
  // one left off.
  void proxySettings() {
    bool enabled = true;
    std::string address = "10.0.0.1", port = "3128", user = "u", password = "p";
    {
      TProxySettingsForm form(nullptr, enabled, address, port, user, password);
      QVERIFY(form.IPLabeledEdit->isEnabled());
      QCOMPARE(form.PortLabeledEdit->text(), QString("3128"));
      form.show();
      // Unchecking takes effect at once, even when cancelled afterwards.
      QTest::mouseClick(form.UseProxyCheckBox, Qt::LeftButton);
      QVERIFY(!form.IPLabeledEdit->isEnabled());
      form.IPLabeledEdit->setText("10.9.9.9");
      QTest::mouseClick(form.CancelBitBtn, Qt::LeftButton);
      QCOMPARE(form.result(), int(QDialog::Rejected));
    }
    QVERIFY(!enabled);
    QCOMPARE(address, std::string("10.0.0.1"));
    {
      TProxySettingsForm form(nullptr, enabled, address, port, user, password);
      QVERIFY(!form.IPLabeledEdit->isEnabled());
      form.show();
      QTest::mouseClick(form.UseProxyCheckBox, Qt::LeftButton);
      form.IPLabeledEdit->setText("10.9.9.9");
      form.PasswordLabeledEdit->setText("new");
      QTest::mouseClick(form.SaveAndRestartBitBtn, Qt::LeftButton);
      QCOMPARE(form.result(), int(QDialog::Accepted));
    }
    QVERIFY(enabled);
    QCOMPARE(address, std::string("10.9.9.9"));
    QCOMPARE(password, std::string("new"));
    // A field that was not edited comes back from a save with its old value.
    QCOMPARE(port, std::string("3128"));
    {
      // The port takes digits only, and says so: the engine would refuse it.
      ScriptedDesktop desktop;
      TProxySettingsForm form(nullptr, enabled, address, port, user, password);
      form.show();
      form.PortLabeledEdit->clear();
      // Four keys with one letter among them give "808" and exactly one box: the digit after the
      // refused "a" is still taken.
      QTest::keyClicks(form.PortLabeledEdit, "80a8");
      QCOMPARE(form.PortLabeledEdit->text(), QString("808"));
      QCOMPARE(desktop.Boxes.size(), size_t(1));
      QCOMPARE(desktop.Boxes[0].Text, std::string(kPortKeysText));
    }
  }

  // Every digits-only field of the program, in the dialogs, on the main
  // window's pages and on both kinds of listener page, takes the editing
  // keys and shortcuts and judges a paste whole; each port field also
  // refuses a number above 65535 and says why.
  void everyDigitsFieldTakesEditingKeys() {
    TempConfig config;
    ScriptedDesktop desktop;
    TMorwickGUIMainForm main;
    // The global must point at this window while the forms run, and it is reset by hand further
    // down.
    MorwickGUIMainForm = &main;
    // A timeout of the main window's timer could otherwise come in between the simulated keys.
    main.Timer->stop();
    bool enabled = true, permanent = false, relative = false, tls = false;
    std::string address = "10.0.0.1", port = "3128", user = "u", password = "p", host = "h", path = "/";
    uint32_t capacity = 50, connections = 256;
    HTTPClientConnectionOptions options;
    TProxySettingsForm proxy(&main, enabled, address, port, user, password);
    TServerIPEditForm server(&main, options, connections, capacity, path, port, host);
    TServerRedirectURLForm redirect(&main, permanent, relative, tls, capacity, path, port, host);
    QWidget owner;
    TReverseProxyFrame site(&owner, "Site");
    TContentProxyFrame contentProxy(&owner, "Proxy");
    QStringList faults, ports;
    for (QWidget* root : std::initializer_list<QWidget*>{&proxy, &server, &redirect, &main, &site, &contentProxy}) {
      root->show();
      for (QLineEdit* edit : DigitsOnlyEdits(*root)) {
        // The three dialogs have the main window as parent, so their fields can turn up again in
        // the search that starts from it. Without this test they would be keyed twice and their
        // names would be doubled in the port list.
        if (edit->window() != root->window()) continue;  // a dialog's, over the main window
        // A field that waits for its check box is keyed as when it is on.
        for (QWidget* at = edit; at != root; at = at->parentWidget()) at->setEnabled(true);
        // These are variables and not literals because QValidator::validate takes its text and
        // position by non-const reference.
        QString three = "808", most = "65535", above = "65536";
        int at = 0;
        const QValidator& rule = *edit->validator();
        // A port field is recognised by its behaviour and not by its name: 65535 is acceptable and
        // 65536 is invalid. A field with a smaller limit fails the first half, one with a larger
        // limit the second.
        const bool port = rule.validate(most, at) == QValidator::Acceptable && rule.validate(above, at) == QValidator::Invalid;
        QStringList refused{"8a", " 8"};
        // Only port fields get this third paste, because a field with a wider range could rightly
        // accept 65536.
        if (port) refused << "65536";
        const size_t before = desktop.Boxes.size();
        // A field too short for three digits is tried with "80", since "808" would be refused
        // there for its length and not for its characters.
        faults << EditingKeyFaults(*edit, rule.validate(three, at) == QValidator::Acceptable ? "808" : "80", refused,
                                   desktop);
        if (port) {
          ports << edit->objectName();
          // Each refused paste must raise one box, so a port field adds three: for "8a", " 8" and
          // "65536". Counting from the size taken before keeps the boxes of earlier fields out.
          if (desktop.Boxes.size() - before != static_cast<size_t>(refused.size()))
            faults << edit->objectName() + ": a refused paste says nothing";
        }
      }
      root->hide();
    }
    // Cleared before the first check, because a failing check returns at once and would leave the
    // global pointing at a destroyed window.
    MorwickGUIMainForm = nullptr;
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    ports.sort();
    // Duplicates are kept on purpose: a name shared by fields on separate forms appears once for
    // each field. A port field that is added, lost or no longer limited to 65535 therefore fails
    // here.
    QCOMPARE(ports, QStringList({"AdminServerPortLabeledEdit", "AdminServerSecurePortLabeledEdit",
                                 "ListeningPortWebLinkEdit", "ListeningPortWebLinkEdit",
                                 "ListeningSecurePortWebLinkEdit", "PortLabeledEdit", "PortLabeledEdit", "ProxyPortEdit",
                                 "SocksPortEdit"}));
    // This covers the boxes of all fields, so a digits field that is not a port must not raise a
    // box with some other text.
    for (const Box& box : desktop.Boxes) QCOMPARE(box.Text, std::string(kPortKeysText));
  }

  void mimeTypesLinesAndApply_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("applied");
    QTest::newRow("three types") << "text/html text/css image/png" << QStringList{"text/html", "text/css", "image/png"}
                                 << "text/html text/css image/png ";
    // Applying puts one blank after each type, the last included, so a text that already ends in a
    // blank comes back unchanged.
    QTest::newRow("trailing blank") << "a/b c/d " << QStringList{"a/b", "c/d"} << "a/b c/d ";
    // An empty entry ends the reading. "a/b  c/d" yields only "a/b", and applying then drops "c/d"
    // from the caller's text as well.
    QTest::newRow("two blanks end the list") << "a/b  c/d" << QStringList{"a/b"} << "a/b ";
    QTest::newRow("leading blank: empty") << " a/b" << QStringList{} << "";
  }
  void mimeTypesLinesAndApply() {
    QFETCH(QString, given);
    QFETCH(QStringList, lines);
    QFETCH(QString, applied);
    std::string text = given.toStdString();
    // The form keeps a reference to the text, which Apply rewrites from the lines in the memo.
    TImportExportMIMETypesForm form(nullptr, text);
    form.show();
    QCOMPARE(form.MemoLines(), lines);
    QTest::mouseClick(form.ApplySaveMIMETypessBitBtn, Qt::LeftButton);
    QCOMPARE(text, applied.toStdString());
  }

  void mimeTypesCancelAndFiles() {
    ScriptedDesktop desktop;
    QTemporaryDir dir;
    std::string text = "a/b c/d";
    {
      TImportExportMIMETypesForm form(nullptr, text);
      form.show();
      form.Memo->appendPlainText("e/f");
      desktop.FileToSave = dir.filePath("ExportedKyRPMIMETypes.txt");
      form.SaveToFileBitBtn->click();
      QFile saved(desktop.FileToSave);
      QVERIFY(saved.open(QIODevice::ReadOnly));
      // The export takes what the memo shows, including the line "e/f" that was never applied, and
      // ends each line with a single line feed.
      QCOMPARE(saved.readAll(), QByteArray("a/b\nc/d\ne/f\n"));
      QTest::mouseClick(form.CancelBitBtn, Qt::LeftButton);
    }
    QCOMPARE(text, std::string("a/b c/d"));
    {
      QFile other(dir.filePath("in.txt"));
      QVERIFY(other.open(QIODevice::WriteOnly));
      // Carriage returns are written here to show that the import strips them; left in, they would
      // end up inside the type names.
      other.write("x/y\r\nz/w\r\n");
      other.close();
      TImportExportMIMETypesForm form(nullptr, text);
      form.show();
      desktop.FileToOpen = other.fileName();
      form.LoadFromFileBitBtn->click();
      QCOMPARE(form.MemoLines(), QStringList({"x/y", "z/w"}));
      QTest::mouseClick(form.ApplySaveMIMETypessBitBtn, Qt::LeftButton);
    }
    QCOMPARE(text, std::string("x/y z/w "));
    QCOMPARE(desktop.FileDialogTitles, std::vector<std::string>({"Enter file name to export the users",
                                                                 "Enter file name to import the users"}));
  }

  // The log-fields dialog: the 22 captions in log order, the switch text in
  // and out, Clear and All, and Applied only for "Apply and Save".
  void logFieldsDialog() {
    TempConfig config;
    ScriptedDesktop desktop;
    TMorwickGUIMainForm main;
    MorwickGUIMainForm = &main;
    {
      TLogFieldsForm form(&main);
      QCOMPARE(form.windowTitle(), QString("Log Fields"));
      // While the dialog exists, the main window points to it and its tray entry for closing the
      // connection is disabled.
      QCOMPARE(main.CurrentDialog, &form);
      QVERIFY(!main.CloseConnectionTray->isEnabled());
      QCOMPARE(form.LogFieldsCheckBoxList->count(), 22);
      QCOMPARE(form.LogFieldsCheckBoxList->item(6)->text(), QString("Server  Name (s-computername)"));
      QCOMPARE(form.LogFieldsCheckBoxList->item(15)->text(), QString("Bytes Recieved (cs-bytes)"));
      QCOMPARE(form.LogFieldsCheckBoxList->item(21)->text(), QString("Referer (cs (Referer))"));
      QCOMPARE(form.ClearBitBtn->text() + "|" + form.AllBitBtn->text() + "|" + form.ApplySaveButton->text() + "|" +
                   form.CancelButton->text(),
               QString("Clear|All|Apply and Save|Cancel"));
      form.AllBitBtn->click();
      // The switch text is one "true" or "false" per field, joined by commas, with no comma at the
      // end.
      QCOMPARE(form.GetFieldsString(), QStringList(22, "true").join(',').toStdString());
      form.ClearBitBtn->click();
      QCOMPARE(form.GetFieldsString(), QStringList(22, "false").join(',').toStdString());
      // Capitals count; "yes" and "1" do not; a short text leaves the rest.
      form.AllBitBtn->click();
      // All was clicked just before, so the 17 fields beyond these five values are on and must
      // stay on. The five give true, false, false, false, true.
      form.SetFieldsString("TRUE,yes,1,false,True");
      QCOMPARE(form.GetFieldsString(),
               ("true,false,false,false,true," + QStringList(17, "true").join(',')).toStdString());
      // One value more than there are fields: the 23rd must be ignored and not add a field or
      // spoil the others.
      form.SetFieldsString(QStringList(23, "false").join(',').toStdString());
      QCOMPARE(form.GetFieldsString(), QStringList(22, "false").join(',').toStdString());
      // Clicks walk down the list and wrap.
      form.LogFieldsCheckBoxList->setCurrentRow(20);
      // Two calls starting from row 20 go to the last row, 21, and then round to row 0.
      form.LogFieldsCheckBoxListClick();
      form.LogFieldsCheckBoxListClick();
      QCOMPARE(form.LogFieldsCheckBoxList->currentRow(), 0);
      desktop.OnDialog = [](QDialog& dialog) {
        static_cast<TLogFieldsForm&>(dialog).ApplySaveButton->click();
        return int(QDialog::Accepted);
      };
      TheDesktop().ExecDialog(form);
      QVERIFY(form.Applied);
    }
    // With the dialog closed and its block left, the main window must have dropped its pointer and
    // enabled the tray entry again.
    QVERIFY(main.CurrentDialog == nullptr);
    QVERIFY(main.CloseConnectionTray->isEnabled());
    // Declared after the main window, so it is destroyed first and never outlives its parent.
    TLogFieldsForm cancelled(&main);
    desktop.OnDialog = [](QDialog& dialog) {
      static_cast<TLogFieldsForm&>(dialog).CancelButton->click();
      return int(QDialog::Rejected);
    };
    TheDesktop().ExecDialog(cancelled);
    QVERIFY(!cancelled.Applied);
    MorwickGUIMainForm = nullptr;
  }

  void aboutBox() {
    ScriptedDesktop desktop;
    TAboutForm about(nullptr);
    about.show();
    QCOMPARE(about.size(), QSize(600, 528));
    QVERIFY(about.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(about.VersionLabel->text(), QString("GUI Controller version: 3.0.1R"));
    // Nothing in this test supplies an engine version, so the label stops after the colon and
    // blank.
    QCOMPARE(about.EngineVersionLabel->text(), QString("Engine version: "));
    // The picture is ours and decodes.
    QVERIFY(!QPixmap(":/ky/About.jpg").isNull());
    QTest::mouseClick(about.CopyrightLabel, Qt::LeftButton);
    // The click hands one address to the scripted desktop, so no real browser starts.
    QCOMPARE(desktop.Urls.size(), size_t(1));
  }

  // Only a tip that directly follows itself counts as a repeat. The 2000 clicks give every tip
  // ample chance to come up, and the set counts the distinct ones, beginning with the tip shown on
  // opening.
  void tipsNeverRepeatAndAllComeUp() {
    TTipsForm tips(nullptr);
    tips.show();
    std::set<int> seen{tips.LastShown()};
    int previous = tips.LastShown();
    for (int i = 0; i < 2000; ++i) {
      tips.NextBitBtn->click();
      QVERIFY(tips.LastShown() != previous);
      previous = tips.LastShown();
      seen.insert(previous);
      // The index the form reports must match the text it displays, otherwise the count of seen
      // tips would prove nothing.
      const std::string_view tip = TTipsForm::Tips()[static_cast<size_t>(previous)];
      QCOMPARE(tips.Memo->toPlainText(), QString::fromUtf8(tip.data(), qsizetype(tip.size())));
    }
    QCOMPARE(seen.size(), size_t(TTipsForm::kTipCount));
    QCOMPARE(tips.windowTitle(), QString("Ky Reverse Proxy Tips: Did you know?"));
  }

  // The tips speak of this program: none names Windows, and the service
  // tip names the engine options that install it, which the real engine's
  // --help lists.
  void tipsTellWhatHoldsHere() {
    QProcess engine;
    engine.start(EngineServer::Binary(), {"--help"});
    QVERIFY(engine.waitForFinished(30000));
    // Both streams are joined, so it does not matter on which one the engine prints its help.
    const QString help = QString::fromUtf8(engine.readAllStandardOutput() + engine.readAllStandardError());
    QStringList options;
    for (const std::string_view tip : TTipsForm::Tips()) {
      const QString text = QString::fromUtf8(tip.data(), qsizetype(tip.size()));
      QVERIFY2(!text.contains("Windows") && !text.contains("NT-service"), qPrintable(text));
      if (!text.contains("systemd service")) continue;
      for (const QRegularExpressionMatch& option : QRegularExpression("--[a-z-]+").globalMatch(text))
        options << option.captured();
    }
    // An exact comparison also guards the search itself: if no tip mentioned the systemd service
    // any more, the list would be empty and fail.
    QCOMPARE(options, QStringList{"--install-service"});
    QVERIFY2(help.contains("--install-service"), qPrintable(help));
  }

  // No text the program shows names a Windows facility that the engine's
  // Linux computer does not have: every caption, hint, list entry and its
  // hint of the main window and both kinds of listener page, and the box
  // of a help page that does not open.
  void textsNameNoWindowsFacilities() {
    TempConfig config;
    ScriptedDesktop desktop;
    TMorwickGUIMainForm main;
    QWidget owner;
    TReverseProxyFrame site(&owner, "Site");
    TContentProxyFrame proxy(&owner, "Proxy");
    QStringList texts;
    for (QWidget* root : std::initializer_list<QWidget*>{&main, &site, &proxy}) {
      for (QWidget* widget : root->findChildren<QWidget*>()) {
        texts << widget->toolTip();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
        if (auto* group = qobject_cast<QGroupBox*>(widget)) texts << group->title();
        // Combo box entries live in the item model and not in child widgets, so they and their
        // hints have to be read one by one.
        if (auto* combo = qobject_cast<QComboBox*>(widget))
          for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i) << combo->itemData(i, Qt::ToolTipRole).toString();
      }
    }
    // Menu entries are actions and not widgets, so the search above misses them.
    for (QAction* action : main.findChildren<QAction*>()) texts << action->text() << action->toolTip();
    // Makes the opening of the help page fail, which brings up the box whose text is checked too.
    desktop.UrlsOpen = false;
    main.ContentsMenu->trigger();
    QCOMPARE(desktop.Boxes.size(), size_t(1));
    texts << QString::fromStdString(desktop.Boxes[0].Text);
    const QRegularExpression windows(R"(Windows|Internet Explorer|Acrobat|[Rr]egistry|C:\\|NT[- ]service)");
    for (const QString& text : texts) QVERIFY2(!windows.match(text).hasMatch(), qPrintable(text));
  }

  void shortenText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("keepStart");
    QTest::addColumn<QString>("expected");
    // The limit counts the three dots: 8 leaves five characters of the text. In the tab caption
    // below, 24 leaves 21 and the cut falls inside "with".
    QTest::newRow("keep start") << "abcdefghij" << 8 << true << "abcde...";
    QTest::newRow("keep end") << "abcdefghij" << 8 << false << "...fghij";
    QTest::newRow("exactly the limit") << "abcdefgh" << 8 << true << "abcdefgh";
    QTest::newRow("tab caption") << "RProxy: A listener with a long name" << 24 << true << "RProxy: A listener wi...";
  }
  void shortenText() {
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(bool, keepStart);
    QFETCH(QString, expected);
    QCOMPARE(ShortenText(text.toStdString(), size_t(limit), keepStart), expected.toStdString());
  }

  // A valid rule has exactly three dots and no empty part. A part may be a number up to 255, with
  // leading zeros, a wildcard of one or more "x", or a range, whose upper end is held to 255 too.
  void ipRules_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "1.2.3.4" << true;
    QTest::newRow("wildcard") << "192.168.1.x" << true;
    QTest::newRow("two wildcards") << "1.2.3.xx" << true;
    QTest::newRow("range") << "10.0.x.1-20" << true;
    QTest::newRow("leading zeros") << "192.168.001.010" << true;
    QTest::newRow("two dots") << "192.168.1" << false;
    QTest::newRow("four dots") << "1.2.3.4.5" << false;
    QTest::newRow("empty part") << "1..2.3" << false;
    QTest::newRow("too large") << "300.1.1.1" << false;
    QTest::newRow("range too large") << "1.2.3.1-256" << false;
  }
  void ipRules() {
    QFETCH(QString, rule);
    QFETCH(bool, valid);
    QCOMPARE(IsValidIPRule(rule.toStdString()), valid);
  }

  // A trailing separator is dropped before the last part is taken, so a directory yields its own
  // name and not an empty one. Slash and backslash both separate.
  void fileNameParts() {
    QCOMPARE(ExtractFileNamePart("/var/log/ky/"), std::string("ky"));
    QCOMPARE(ExtractFileNamePart("/var/log/ky.log"), std::string("ky.log"));
    QCOMPARE(ExtractFileNamePart("plain"), std::string("plain"));
    QCOMPARE(ExtractFileNamePart("c:\\old\\dir\\"), std::string("dir"));
  }

  void settingsFileAndPlacementRecord() {
    TempConfig config;
    TMemIniFile& first = GetGuiIniFile("a", "b");
    TMemIniFile& second = GetGuiIniFile("other", "");
    // Different arguments still give the same object, so callers share one accessor. Each of the
    // two calls is paired with its own release.
    QCOMPARE(&first, &second);
    ReleaseIniFile(second);
    ReleaseIniFile(first);

    {
      QFile file(config.IniPath());
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("[MainWindow]\r\nTop=12\r\nHeight=abc\r\n");
    }
    // The file was just rewritten behind the shared accessor, so that object is discarded to make
    // the next reader load from disk.
    FreeGuiIniFiles();
    {
      // The record loads when it is created. Top comes from the file, Left, Width and FirstRun are
      // missing there and take defaults, and "abc" is no number, so Height falls back to 478.
      GUIOptions options;
      QCOMPARE(options.Top, 12);
      QCOMPARE(options.Left, 0);
      QCOMPARE(options.Height, 478);
      QCOMPARE(options.Width, 760);
      QVERIFY(options.FirstRun);
      options.Width = -900;
    }
    // Leaving the block wrote the record back. A negative width is stored as it is, the default
    // 478 replaces the unreadable height, and a true switch is stored as "1".
    QCOMPARE(config.IniValue("MainWindow", "Width"), QString("-900"));
    QCOMPARE(config.IniValue("MainWindow", "Height"), QString("478"));
    QCOMPARE(config.IniValue("MainWindow", "FirstRun"), QString("1"));
  }

  void boxesAndCaptions() {
    ScriptedDesktop desktop;
    // The second argument selects the kind of box: 0 gives the program title in the caption and
    // sets MessageBoxOpen while the box is up, 1 gives the bare "Error" and leaves the flag alone.
    ShowErrorBox("e0", 0);
    ShowErrorBox("e1", 1);
    ShowInfoBox("info");
    desktop.Answers.push_back(kIdYes);
    QCOMPARE(AskYesNo(nullptr, "question?", "Caption"), kIdYes);
    // Only one answer was queued and the first question used it, so the scripted desktop answers
    // No here.
    QCOMPARE(AskYesNo(nullptr, "again?", "Caption"), kIdNo);
    QCOMPARE(desktop.Boxes.size(), size_t(5));
    QCOMPARE(desktop.Boxes[0].Caption, ProgramTitle() + " Error");
    QVERIFY(desktop.Boxes[0].MessageBoxOpenWhileShown);
    QCOMPARE(desktop.Boxes[1].Caption, std::string("Error"));
    QVERIFY(!desktop.Boxes[1].MessageBoxOpenWhileShown);
    QCOMPARE(desktop.Boxes[2].Caption, ProgramTitle() + " Help");
    QVERIFY(desktop.Boxes[2].Icon == BoxIcon::Information);
    QVERIFY(desktop.Boxes[3].YesNo && desktop.Boxes[3].Icon == BoxIcon::Question);
    QVERIFY(!MessageBoxOpen);
    QCOMPARE(ProgramTitle(), std::string("Brantlow Ky Proxy Server GUI 3.0"));

    // Only web and mail addresses are handed on.
    QVERIFY(!OpenInBrowser("file:///etc/passwd"));
    // A refused address ends in this box and a false result, and nothing reaches the desktop's
    // list of opened addresses.
    QCOMPARE(desktop.Boxes.back().Text, std::string("Could not spawn the web browser, sorry!"));
    QVERIFY(desktop.Urls.empty());
    QVERIFY(OpenInBrowser("https://example.com/"));
    QCOMPARE(desktop.Urls.size(), size_t(1));
  }

  void logViewColoursAndLimit() {
    QTextEdit view;
    // The input is one comma-separated text with quoted entries. The comma inside "!refused,
    // badly" belongs to its entry, so four lines result and not five.
    AppendLogLines("\">in line\",\"<out line\",\"!refused, badly\",other", view);
    QCOMPARE(LogLineCount(view), 4);
    // The first character picks the colour: ">" and "<" give blue, "!" gives red, and anything
    // else green.
    const QColor expected[] = {QColor(0, 0, 255), QColor(0, 0, 255), QColor(255, 0, 0), QColor(0, 128, 0)};
    QTextBlock block = view.document()->begin();
    for (int i = 0; i < 4; ++i, block = block.next()) {
      // A block without text has no fragment, so this must hold before the colour is read from the
      // first one.
      QVERIFY(block.begin() != block.end());
      QCOMPARE(block.begin().fragment().charFormat().foreground().color(), expected[i]);
    }
    QCOMPARE(view.document()->findBlockByNumber(2).text(), QString("!refused, badly"));
    AppendLogLines("", view);
    QCOMPARE(LogLineCount(view), 4);

    QStringList thousand;
    // 996 lines on top of the four already there bring the view to exactly 1000.
    for (int i = 0; i < 996; ++i) thousand << QString("line%1").arg(i);
    AppendLogLines(thousand.join(',').toStdString(), view);
    QCOMPARE(LogLineCount(view), 1000);
    // The limit is tested before the new line is added and only a count above 1000 empties the
    // view, so it can briefly hold 1001 lines.
    AppendLogLines("next", view);  // exactly 1000: kept
    QCOMPARE(LogLineCount(view), 1001);
    AppendLogLines("last", view);  // more than 1000: emptied first
    QCOMPARE(LogLineCount(view), 1);
    QCOMPARE(view.document()->firstBlock().text(), QString("last"));
  }
};

// Supplies main with an application object, which the widgets need. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(DialogsTest)
#include "tst_Dialogs.moc"
