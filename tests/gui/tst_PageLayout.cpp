// Every page of the main window, against the real engine, at the window's
// first size (760x580) and at 1280x800, with the left panel on: no caption,
// button text, group title, tab caption, tree node or Monitor axis label is
// cut off, and the tree is at least 160 pixels wide. Every dialog at the
// size it opens with, and the message boxes: their texts whole and their
// titles with room in a window manager's frame. With KY_GUI_SCREENSHOTS
// set, each page and dialog is saved there.
#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QLayout>
#include <QMessageBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QValueAxis>
#include <functional>
#include <memory>

#include "GuiTestSupport.h"
#include "PageChecks.h"
#include "SessionSupport.h"
#include "common/RecordTexts.h"
#include "common/StringList.h"
#include "gui/AboutForm.h"
#include "gui/CertificateForm.h"
#include "gui/FolderSelectionForm.h"
#include "gui/ListenerFrame.h"
#include "gui/LogFieldsForm.h"
#include "gui/LoginForm.h"
#include "gui/MainForm.h"
#include "gui/MimeTypesForm.h"
#include "gui/NameForm.h"
#include "gui/PageTour.h"
#include "gui/ProxySettingsForm.h"
#include "gui/ServerIPAddForm.h"
#include "gui/ServerIPEditForm.h"
#include "gui/ServerRedirectURLForm.h"
#include "gui/TipsForm.h"
#include "gui/UserListForms.h"

using namespace ky;
using namespace kytest;

namespace {

// A Monitor chart's vertical axis labels that do not fit beside the plot:
// the widest label of the axis's range, as the axis prints it.
QStringList ClippedAxisLabels(const QWidget& root) {
  QStringList clipped;
  for (const QChartView* view : root.findChildren<const QChartView*>()) {
    if (!view->isVisible()) continue;
    const QChart* chart = view->chart();
    for (QAbstractAxis* axis : chart->axes(Qt::Vertical)) {
      const auto* values = qobject_cast<QValueAxis*>(axis);
      if (values == nullptr || !values->labelsVisible()) continue;
      const QFontMetrics metrics(values->labelsFont());
      const QString widest = QString::asprintf(values->labelFormat().toLatin1().constData(),
                                               static_cast<int>(values->max()));
      const int room = static_cast<int>(chart->plotArea().left());
      if (metrics.horizontalAdvance(widest) + 4 > room || chart->plotArea().height() < 2 * metrics.height())
        clipped << view->objectName() + ": axis label \"" + widest + "\" in " + QString::number(room) + "x" +
                       QString::number(static_cast<int>(chart->plotArea().height()));
      // The labels as the axis prints them at its ticks: each says another
      // number ("%d" of 0.25 and of 0 both read "0").
      QStringList labels;
      if (values->tickType() == QValueAxis::TicksDynamic) {
        for (double at = values->tickAnchor(); at <= values->max() + 1e-9; at += values->tickInterval())
          if (at >= values->min() - 1e-9) labels << QString::asprintf(values->labelFormat().toLatin1().constData(), static_cast<int>(at));
      } else {
        const int count = values->tickCount();
        for (int i = 0; i < count; ++i) {
          const double at = values->min() + (values->max() - values->min()) * i / std::max(count - 1, 1);
          labels << QString::asprintf(values->labelFormat().toLatin1().constData(), static_cast<int>(at));
        }
      }
      if (labels.removeDuplicates() > 0)
        clipped << view->objectName() + ": axis labels repeat: " + labels.join(" ");
    }
  }
  return clipped;
}

// A title a window manager's frame shows whole: the window as wide as the
// title in the bold face of up to 11 points that window managers commonly
// draw titles in, and some 120 pixels of icon and buttons.
QString TitleCut(const QWidget& window) {
  QFont bold = window.font();
  bold.setBold(true);
  if (bold.pointSizeF() < 11) bold.setPointSizeF(11);
  const int needs = QFontMetrics(bold).horizontalAdvance(window.windowTitle()) + 120;
  return needs > window.width() ? QString("title \"%1\" (needs %2, has %3)")
                                      .arg(window.windowTitle())
                                      .arg(needs)
                                      .arg(window.width())
                                : QString();
}

// What is cut in `window` as it is on screen, each fault named after it.
QStringList CutsOf(const QWidget& window, const QString& name) {
  QStringList cuts;
  const QStringList found = ClippedTexts(window) << TitleCut(window);
  for (const QString& cut : found)
    if (!cut.isEmpty()) cuts << name + ": " + cut;
  // Below the least size its layout needs, a window hides or squeezes
  // what it holds.
  if (window.layout() != nullptr) {
    const QSize least = window.layout()->totalMinimumSize();
    if (window.width() < least.width() || window.height() < least.height())
      cuts << QString("%1: %2x%3, below its layout's %4x%5")
                  .arg(name)
                  .arg(window.width())
                  .arg(window.height())
                  .arg(least.width())
                  .arg(least.height());
  }
  return cuts;
}

}  // namespace

class PageLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { FreeGuiIniFiles(); }

  void everyPageWhole_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("first size 760x580") << QSize(760, 580);
    QTest::newRow("1280x800") << QSize(1280, 800);
  }
  void everyPageWhole() {
    QFETCH(QSize, size);
    EngineServer engine("right", {"Web_Shop", "Intranet_Portal_With_Long_Name"}, {"Office"});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    config.Write(kQuietMainWindow + "ShowLeftPane=1\r\n");
    ScriptedDesktop desktop;
    Connected session(engine.HttpPort, engine.HttpsPort);
    QPointer<TMorwickGUIMainForm> main = session.main;
    QVERIFY(main != nullptr);
    main->Timer->setInterval(3600 * 1000);
    // A rule with HTML-form logins shows its form's path field; the lists
    // show a few servers.
    using Fields = std::vector<std::pair<std::string_view, std::string>>;
    const std::string servers =
        ToCommaText(std::vector<std::string>{ServerLineText({"10.0.0.5", "80", "/", "50", "", "256", "", ""}, false),
                                             ServerLineText({"backend.example.org", "8443", "/app", "100", "", "256", "",
                                                             ""},
                                                            true)});
    for (const auto& [command, fields] : std::vector<std::pair<std::string_view, Fields>>{
             {zt::ADD_URL_DATA, {{zt::URL, "*://shop.example.org/private/"}}},
             {zt::SET_AUTH_MODE, {{zt::URL, "*://shop.example.org/private/"}, {zt::authMode, "5"}}},
             {zt::SET_SERVERS_DATA, {{zt::serversData, servers}}},
             {zt::SET_REDIRECT_SERVERS_DATA,
              {{zt::redirectServersData, RedirectServerLineText({"mirror.example.org", "80", "/", "50", "", false, true, false})}}}}) {
      ZtData request(command, true);
      request.SetValue(zt::serverName, "Web_Shop");
      for (const auto& [field, value] : fields) request.SetValue(field, value);
      ZtData answer;
      QVERIFY(TheAdminClient->SendCommand(request, answer));
    }
    main->move(0, 0);
    main->resize(size);
    main->show();
    KY_TRY_VERIFY_ON(main, Exposed(*main), 5000);
    QCOMPARE(main->size(), size);
    QVERIFY(main->PanelLeft->isVisible());

    const QString folder = qEnvironmentVariable("KY_GUI_SCREENSHOTS");
    const QString suffix = size.width() == 760 ? QString() : "-" + QString::number(size.width());
    QStringList faults;
    VisitEveryPage(*main, [&](const QString& page) {
      if (main->PanelLeft->width() < 160) faults << page + ": tree " + QString::number(main->PanelLeft->width()) + " wide";
      for (const QString& text : ClippedTexts(*main) + ClippedAxisLabels(*main)) faults << page + ": " + text;
      if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        main->grab().save(QDir(folder).filePath("page-" + page + suffix + ".png"));
      }
      return true;
    });
    // QtTest cuts a long message: each fault on a line of its own.
    for (const QString& fault : faults) qWarning("%s", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QString::number(faults.size()) + " texts cut off, listed above"));
    QVERIFY2(desktop.Boxes.empty(), desktop.Boxes.empty() ? "" : desktop.Boxes[0].Text.c_str());
  }

  // Each dialog the program opens, as it opens it: owned by the main
  // window or by the dialog it is opened from, run through the desktop,
  // filled by the real engine where it reads one, at the size it opens
  // with. Run on the offscreen platform and under X (gui_dialog_layout),
  // where the window system has its say in a window's first size.
  void everyDialogWhole() {
    EngineServer engine("right", {"Site1"}, {"Proxy1"});
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    TempConfig config;
    ScriptedDesktop desktop;
    TLoginData login;
    login.Host = "127.0.0.1";
    login.HttpPort = engine.HttpPort.toStdString();
    login.Password = "right";
    AdminClient client;
    client.SetLoginData(&login);
    TheAdminClient = &client;
    TMorwickGUIMainForm main;
    MorwickGUIMainForm = &main;
    main.Timer->stop();
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QStringList faults, seen;
    // Each dialog run through the desktop is checked once it is on screen,
    // then closed; the users dialogs open their bulk dialog from its button.
    desktop.OnDialog = [&](QDialog& dialog) {
      [&] { QVERIFY(QTest::qWaitForWindowExposed(&dialog)); }();
      QTest::qWait(50);
      const QString name = dialog.metaObject()->className();
      seen << name;
      faults << CutsOf(dialog, name + " \"" + dialog.windowTitle() + "\"");
      if (const QString folder = qEnvironmentVariable("KY_GUI_SCREENSHOTS"); !folder.isEmpty()) {
        QDir().mkpath(folder);
        const QString file = QString("dialog-%1-%2.png").arg(seen.size(), 2, 10, QChar('0')).arg(name.section("::", -1));
        dialog.grab().save(QDir(folder).filePath(file));
      }
      if (auto* users = qobject_cast<TAssignUsersFormBase*>(&dialog)) users->ImportExportUsersBitBtn->click();
      return int(QDialog::Rejected);
    };
    std::string text = "text/html text/css ", result;
    bool flag = true, tls = false, relative = false, permanent = false;
    std::string address = "10.0.0.1", port = "3128", user = "u", password = "p", host = "h", path = "/";
    uint32_t capacity = 50, connections = 256;
    HTTPClientConnectionOptions options;
    QString chosen;
    const std::vector<std::function<QDialog*()>> dialogs = {
        [&] { return new TNameForm(&main, result, "", false, "Enter Reverse Proxy Server Name", "&Ok", true, false,
                                   false, false, false, false, false, false, false); },
        [&] { return new TNameForm(&main, result, "", false, "Enter Content Proxy Server Name", "&Ok", true, false,
                                   false, false, false, false, false, false, false); },
        [&] { return new TNameForm(&main, result, "", false, "Enter Dynamic DNS Domain Name", "&Ok", true, false,
                                   false, false, false, false, false, false, false); },
        [&] { return new TNameForm(&main, result, "", false, "Enter the final URL rule (w/o port)", "&Ok", true,
                                   false, false, false, false, false, false, false, false); },
        [&] { return new TNameForm(&main, result, "", true, "Enter password for alice_with_a_long_name", "&Ok",
                                   false, false, false, false, false, false, false, false, false); },
        [&] { return new TProxySettingsForm(&main, flag, address, port, user, password); },
        [&] { return new TImportExportMIMETypesForm(&main, text); },
        [&] { return new TTipsForm(&main); },
        [&] { return new TAboutForm(&main); },
        [&] { return new TLogFieldsForm(&main); },
        [&] { return new TCertificateForm(&main, false, "Site1"); },
        [&] { return new TCertificateForm(&main, true, "Site1"); },
        [&] { return new TServerIPEditForm(&main, options, connections, capacity, path, port, host); },
        [&] { return new TServerRedirectURLForm(&main, permanent, relative, tls, capacity, path, port, host); },
        [&] { return new TServerIPAddForm(&main, "Site1"); },
        [&] { return new TAssignUsersForm(&main, "Site1", "*://Default"); },
        [&] { return new TAssignCProxyUsersForm(&main, "Proxy1"); },
        [&] { return new TFolderSelectionForm(&main, client, "/", true, true, chosen); },
        [&] { return new TFolderSelectionForm(&main, client, "/", false, true, chosen); },
        [&] { return new TFolderSelectionForm(&main, client, "/", false, false, chosen); },
    };
    for (const auto& make : dialogs) {
      std::unique_ptr<QDialog> dialog(make());
      TheDesktop().ExecDialog(*dialog);
    }
    MorwickGUIMainForm = nullptr;
    TheAdminClient = nullptr;
    {
      TLoginForm window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      faults << CutsOf(window, "TLoginForm");
    }
    for (const char* bulk : {"ky::TImportExportUsersForm", "ky::TImportExportCProxyUsersForm"})
      QVERIFY2(seen.contains(bulk), qPrintable(seen.join(' ')));
    for (const QString& fault : faults) qWarning("%s", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QString::number(faults.size()) + " texts cut off, listed above"));
    QVERIFY2(desktop.Boxes.empty(), desktop.Boxes.empty() ? "" : desktop.Boxes[0].Text.c_str());
  }

  // The boxes with every caption the program gives them, each with a short
  // text and with the longest text it shows: the title and the text whole.
  void messageBoxesWhole_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("yesNo");
    const QString program = QString::fromStdString(ProgramTitle());
    const QString unreachable =
        "Error in response from server: The remote admin server at http://localhost:30033 is unreachable! Make sure "
        "you have TCP/IP network access and there is no firewall blocking the connection to the server listening "
        "IP/port.\r\n\r\nUnless you configured the admin SSL server with a valid certificate and private key, SSL "
        "port cannot be used for access.";
    const QString trust =
        "The admin server at localhost:30034 presented a certificate that this program has not seen before.\n\n"
        "SHA-256 fingerprint:\n3F:0A:9C:11:42:7E:D5:60:8B:21:CC:07:95:E4:AA:12:5D:33:F0:6E:19:B8:47:C2:0D:91:7A:E6:"
        "58:2B:C4:01\n\nDo you trust this certificate and connect?";
    const QString nonRoot =
        "Target Server Path WARNING:\r\n\r\nYou have assigned a non-root path to be added to target server path. "
        "This may confuse many of the web servers as they don't expect a relative relationship between a link and an "
        "object this way. To compensate this problem, you may want to enable Content Translation from options.\n\r\n"
        "\rDo you wish to proceed?. (You can always revert to the old settings later.)";
    const QString path = "/var/lib/ky/a/folder/with/a/rather/long/path/that/has/no/blank/in/it/KyAdmin-site.crt";
    const struct {
      QString caption;
      QString text;
      bool yesNo;
    } rows[] = {
        {program + " Error", "Done.", false},
        {program + " Error", unreachable, false},
        {program + " Error", "The engine refused to save the new user \"carl\".\r\n\r\n" + path +
                                 " exists and is not a certificate file (PEM); it is left as it is", false},
        {program + " Help", "Done.", false},
        {"Error", "The path is not valid for this admin user or the path does not exist at all.", false},
        {"Trust certificate?", trust, true},
        {"Really remove the proxy server?", "Do you really want to remove the proxy listener \"Intranet_Portal_With_"
                                            "Long_Name\" ?", true},
        {"Really delete the domain?", "Do you really want to delete the domain a.example.org ?", true},
        {"Do you want to continue?", "Done?", true},
        {"Engine version 3.0.10 available, upgrade?", "Done?", true},
        {"GUI version 3.0.10 available, upgrade?", "Done?", true},
        {"Retry IP retrieval?", "The server engine has not reported the IP addresses of the system. Do you wish to "
                                "retry in a minute?", true},
        {"Proceed with non-root target path?", nonRoot, true},
    };
    for (const auto& row : rows)
      QTest::addRow("%s: %s", qPrintable(row.caption), qPrintable(row.text.left(20))) << row.caption << row.text
                                                                                    << row.yesNo;
  }
  void messageBoxesWhole() {
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(bool, yesNo);
    QMessageBox box;
    BuildMessageBox(box, yesNo ? BoxIcon::Question : BoxIcon::Warning, caption.toStdString(), text.toStdString(), yesNo);
    box.setWindowModality(Qt::NonModal);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QStringList cuts = CutsOf(box, "box");
    QVERIFY2(cuts.isEmpty(), qPrintable(cuts.join(QChar(10))));
  }
};

QTEST_MAIN(PageLayoutTest)
#include "tst_PageLayout.moc"
