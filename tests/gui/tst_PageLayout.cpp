// Every page of the main window, against the real engine, at the window's
// first size (760x580) and at 1280x800, with the left panel on: no caption,
// button text, group title, tab caption, tree node or Monitor axis label is
// cut off, and the tree is at least 160 pixels wide. Every dialog at the
// size it opens with, and the message boxes: their texts whole and their
// titles with room in a window manager's frame. With KY_GUI_SCREENSHOTS
// set, each page is saved there.
#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDir>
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
// title in bold and some 120 pixels of icon and buttons.
QString TitleCut(const QWidget& window) {
  QFont bold = window.font();
  bold.setBold(true);
  const int needs = QFontMetrics(bold).horizontalAdvance(window.windowTitle()) + 120;
  return needs > window.width() ? QString("title \"%1\" (needs %2, has %3)")
                                      .arg(window.windowTitle())
                                      .arg(needs)
                                      .arg(window.width())
                                : QString();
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
    TMorwickGUIMainForm* main = session.main;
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
    QVERIFY(QTest::qWaitForWindowExposed(main));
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

  // Each dialog as it opens, filled by the real engine where it reads one.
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
    std::string text = "text/html text/css ", result;
    bool flag = true, tls = false, relative = false, permanent = false;
    std::string address = "10.0.0.1", port = "3128", user = "u", password = "p", host = "h", path = "/";
    uint32_t capacity = 50, connections = 256;
    HTTPClientConnectionOptions options;
    QString chosen;
    const std::vector<std::function<QDialog*()>> dialogs = {
        [&] { return new TNameForm(nullptr, result, "", false, "Enter Reverse Proxy Server Name", "&Ok", true, false,
                                   false, false, false, false, false, false, false); },
        [&] { return new TNameForm(nullptr, result, "", true, "Enter password for alice", "&Ok", false, false, false,
                                   false, false, false, false, false, false); },
        [&] { return new TProxySettingsForm(nullptr, flag, address, port, user, password); },
        [&] { return new TImportExportMIMETypesForm(nullptr, text); },
        [&] { return new TTipsForm(nullptr); },
        [&] { return new TLogFieldsForm(nullptr); },
        [&] { return new TCertificateForm(nullptr, false, "Site1"); },
        [&] { return new TCertificateForm(nullptr, true, "Site1"); },
        [&] { return new TServerIPEditForm(nullptr, options, connections, capacity, path, port, host); },
        [&] { return new TServerRedirectURLForm(nullptr, permanent, relative, tls, capacity, path, port, host); },
        [&] { return new TServerIPAddForm(nullptr, "Site1"); },
        [&] { return new TAssignUsersForm(nullptr, "Site1", "*://Default"); },
        [&] { return new TAssignCProxyUsersForm(nullptr, "Proxy1"); },
        [&] { return new TImportExportUsersForm(nullptr, "Site1", "*://Default"); },
        [&] { return new TFolderSelectionForm(nullptr, client, "/", true, true, chosen); },
        [&] { return new TFolderSelectionForm(nullptr, client, "/", false, false, chosen); },
    };
    QStringList faults;
    for (const auto& make : dialogs) {
      std::unique_ptr<QDialog> dialog(make());
      dialog->show();
      QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
      QTest::qWait(20);
      const QString name = dialog->metaObject()->className();
      for (const QString& cut : ClippedTexts(*dialog)) faults << name + ": " + cut;
      if (const QString cut = TitleCut(*dialog); !cut.isEmpty()) faults << name + ": " + cut;
      dialog->close();
    }
    {
      TLoginForm window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      const QStringList cuts = ClippedTexts(window) << TitleCut(window);
      for (const QString& cut : cuts)
        if (!cut.isEmpty()) faults << "TLoginForm: " + cut;
    }
    TheAdminClient = nullptr;
    for (const QString& fault : faults) qWarning("%s", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QString::number(faults.size()) + " texts cut off, listed above"));
    QVERIFY2(desktop.Boxes.empty(), desktop.Boxes.empty() ? "" : desktop.Boxes[0].Text.c_str());
  }

  // The boxes with the program's captions and a short text: the box is as
  // wide as its title needs.
  void messageBoxTitlesWhole_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("yesNo");
    QTest::newRow("error") << QString::fromStdString(ProgramTitle() + " Error") << false;
    QTest::newRow("help") << QString::fromStdString(ProgramTitle() + " Help") << false;
    QTest::newRow("question") << "Really remove the proxy server?" << true;
  }
  void messageBoxTitlesWhole() {
    QFETCH(QString, caption);
    QFETCH(bool, yesNo);
    QMessageBox box;
    BuildMessageBox(box, yesNo ? BoxIcon::Question : BoxIcon::Warning, caption.toStdString(), "Done.", yesNo);
    box.setWindowModality(Qt::NonModal);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(TitleCut(box), QString());
    QCOMPARE(ClippedTexts(box), QStringList());
  }
};

QTEST_MAIN(PageLayoutTest)
#include "tst_PageLayout.moc"
