// The URL Rules and Web Servers tabs against the real KyEngine with two
// Python echo back ends: what the tabs set is what requests through the
// site meet (routing, Preserve Path, redirects), and it survives a restart.
// With KY_SITE_SHOTS set, the tabs filled from the engine and the three
// dialogs are also written there as PNG files.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <memory>

#include "GuiTestSupport.h"
#include "gui/AdminClient.h"
#include "gui/ListenerFrame.h"
#include "gui/ServerIPAddForm.h"
#include "gui/ServerIPEditForm.h"
#include "gui/ServerListView.h"
#include "gui/ServerRedirectURLForm.h"
#include "gui/UrlRulesTab.h"
#include "gui/WebServersTab.h"
#include "platform/IniFile.h"

using namespace ky;
using namespace kytest;

namespace {

// peers/echo_backend.py of the scenarios: answers with its name and the
// request line it got.
class EchoBackend {
 public:
  // Blocks until the child prints "ready" or about 15 seconds pass. On a timeout ready_ stays
  // false and the object still exists, so callers check Ready() before they use Port.
  explicit EchoBackend(const QString& name) {
    // The port is picked here and handed to the script as an argument, so Port is known before the
    // process runs.
    Port = FreePorts().value(0);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("python3", {SourceDir() + "/tests/e2e/peers/echo_backend.py", Port, name});
    QElapsedTimer waited;
    waited.start();
    QByteArray out;
    // The output is gathered over the rounds, so a "ready" split between two reads is still found.
    while (waited.elapsed() < 15000 && !out.contains("ready")) {
      process_.waitForReadyRead(200);
      out += process_.readAllStandardOutput();
    }
    ready_ = out.contains("ready");
  }
  // Waits after the kill, so the process has ended before its QProcess is destroyed.
  ~EchoBackend() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  bool Ready() const { return ready_; }
  QString Port;

 private:
  QProcess process_;
  bool ready_ = false;
};

// Curl gives up after 10 seconds, before the 15 second wait here ends, and a proxy set in the
// environment is bypassed. A request that fails yields empty output, which Echo turns into an
// empty object, so the comparisons on it fail.
QByteArray Curl(const QStringList& arguments) {
  QProcess curl;
  curl.start("curl", QStringList{"-s", "-m", "10", "--noproxy", "*"} + arguments);
  curl.waitForFinished(15000);
  return curl.readAllStandardOutput();
}

// The echo's JSON for a GET through the site.
QJsonObject Echo(const QString& url) { return QJsonDocument::fromJson(Curl({url})).object(); }

QString Shots() { return qEnvironmentVariable("KY_SITE_SHOTS"); }

// Does nothing without a target directory. The five short waits run the event loop, so pending
// layout and paint events are handled before the widget is grabbed.
void Shot(QWidget& widget, const QString& name) {
  if (Shots().isEmpty()) return;
  QDir().mkpath(Shots());
  for (int i = 0; i < 5; ++i) QTest::qWait(20);
  widget.grab().save(QDir(Shots()).filePath(name + ".png"));
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and they share one engine and one frame.
// The later slots rely on what routingSetFromTheTabs left behind: pingShownAfterStart reads its
// first server row, and screenshots selects its cam1 rule.
class SiteListsEngineTest : public QObject {
  Q_OBJECT

  std::unique_ptr<EchoBackend> one_, two_;
  std::unique_ptr<EngineServer> engine_;
  std::unique_ptr<TempConfig> config_;
  std::unique_ptr<ScriptedDesktop> desktop_;
  // Given to the client by address, so it is declared ahead of client_ and destroyed after it.
  TLoginData login_;
  std::unique_ptr<AdminClient> client_;
  std::unique_ptr<TReverseProxyFrame> frame_;
  QString sitePort_;

  QString Site(const QString& path) const { return "http://127.0.0.1:" + sitePort_ + path; }
  TUrlRulesTab& Rules() { return *frame_->UrlRulesTab; }
  TWebServersTab& Servers() { return *frame_->WebServersTab; }
  // QTabWidget signals no change when the current index is set again. Going through page 0 first
  // makes showing the same tab a real page change.
  void ShowTab(int index) {
    if (frame_->PageControlHTTP->currentIndex() == index) frame_->PageControlHTTP->setCurrentIndex(0);
    frame_->PageControlHTTP->setCurrentIndex(index);
  }
  QStringList RuleTexts() {
    QStringList texts;
    for (int i = 0; i < Rules().URLsListBox->count(); ++i) texts << Rules().URLsListBox->item(i)->text();
    return texts;
  }
  // The match is exact, so the text needs its scheme part: "*://a.example", not "a.example".
  void SelectRule(const QString& rule) {
    const QList<QListWidgetItem*> found = Rules().URLsListBox->findItems(rule, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    Rules().URLsListBox->setCurrentItem(found.front());
  }
  // The handler is set before the click, since it answers the dialog that the click opens. Text
  // typed without a scheme is listed with "*://" in front, and the new rule is left selected, so
  // Assign can follow directly.
  void AddRule(const QString& text) {
    desktop_->OnDialog = [text](QDialog& dialog) {
      auto* edit = dialog.findChild<QLineEdit*>("NameEdit");
      edit->setText(text);
      QTest::keyClick(edit, Qt::Key_Return);
      return int(QDialog::Accepted);
    };
    Rules().AddURLBitBtnClick();
  }
  // Assigns the server of `key` to the selected rule through the pick dialog.
  void Assign(const QString& key) {
    // The key has to equal an entry of the combo box; findText gives -1 for an unknown one, which
    // leaves no entry chosen.
    desktop_->OnDialog = FillAndEnter([key](QDialog& dialog) {
      auto& form = static_cast<TServerIPAddForm&>(dialog);
      form.ServerAssignmentComboBox->setCurrentIndex(form.ServerAssignmentComboBox->findText(key));
    });
    Rules().AddAssignedIPsBitBtn->click();
  }
  // Only prepares the answer; the caller then clicks the Add or Edit button. The next dialog must
  // be a TServerIPEditForm, as the cast is unchecked.
  void EnterServer(const QString& host, const QString& port, const QString& capacity) {
    // Captures by value, because the handler runs after this function has returned.
    desktop_->OnDialog = FillAndEnter([=](QDialog& dialog) {
      auto& form = static_cast<TServerIPEditForm&>(dialog);
      form.IPLabeledEdit->setText(host);
      form.PortLabeledEdit->setText(port);
      form.CapacityLabeledEdit->setText(capacity);
    });
  }
  // Like EnterServer, but for the dialog behind the Add and Edit buttons of the redirected
  // servers.
  void EnterRedirect(const QString& url, bool relative, bool permanent) {
    desktop_->OnDialog = FillAndEnter([=](QDialog& dialog) {
      auto& form = static_cast<TServerRedirectURLForm&>(dialog);
      form.URLLabeledEdit->setText(url);
      (relative ? form.RelativeRedirectionRadioButton : form.AbsoluteRedirectionRadioButton)->setChecked(true);
      (permanent ? form.RadioButton301 : form.RadioButton302)->setChecked(true);
    });
  }
  QString RoutedKey(const EchoBackend& backend) const { return "http://127.0.0.1:" + backend.Port + "/"; }

 private slots:
  void initTestCase() {
    one_ = std::make_unique<EchoBackend>("one");
    two_ = std::make_unique<EchoBackend>("two");
    QVERIFY(one_->Ready() && two_->Ready());
    engine_ = std::make_unique<EngineServer>("right", QStringList{"Site"}, QStringList{});
    QVERIFY(engine_->Ready());
    // The site's file is written while the engine is stopped, so the next Start() brings the site
    // up on the chosen ports.
    engine_->Stop();
    const QStringList ports = FreePorts();
    sitePort_ = ports.value(0);
    QFile site(QDir(engine_->DataDir()).filePath("Ky - Site - 1.ini"));
    QVERIFY(site.open(QIODevice::WriteOnly));
    site.write("[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=" + sitePort_.toLatin1() +
               "\r\nSecureWebServerPort=" + ports.value(1).toLatin1() +
               "\r\nRunWebServerNextTime=1\r\nRunSecureWebServerNextTime=0\r\n");
    site.close();
    QVERIFY(engine_->Start());
    config_ = std::make_unique<TempConfig>();
    desktop_ = std::make_unique<ScriptedDesktop>();
    login_ = {"127.0.0.1", engine_->HttpPort.toStdString(), engine_->HttpsPort.toStdString(), false, "", "right"};
    client_ = std::make_unique<AdminClient>();
    client_->SetLoginData(&login_);
    // Set before the frame is built and cleared only once the frame is gone.
    TheAdminClient = client_.get();
    frame_ = std::make_unique<TReverseProxyFrame>(nullptr, "Site");
    frame_->resize(1280, 800);
    frame_->show();
  }

  // Takes things down in reverse order of use: the frame, the global pointer, the client it
  // pointed to, and the engine last.
  void cleanupTestCase() {
    frame_.reset();
    TheAdminClient = nullptr;
    client_.reset();
    engine_.reset();
  }

  // Servers and rules set from the tabs route the site's requests, and keep
  // their order after a restart.
  void routingSetFromTheTabs() {
    ShowTab(1);
    EnterServer("127.0.0.1", one_->Port, "50");
    Servers().AddRoutedServerBitBtn->click();
    EnterServer("127.0.0.1", two_->Port, "50");
    Servers().AddRoutedServerBitBtn->click();
    QCOMPARE(Servers().ServersListView->topLevelItemCount(), 2);

    ShowTab(2);
    QCOMPARE(RuleTexts(), QStringList{"*://Default"});
    AddRule("127.0.0.1/cam1/view");
    Assign(RoutedKey(*two_));
    SelectRule("*://Default");
    Assign(RoutedKey(*one_));
    AddRule("a.example");
    AddRule("b.example");
    SelectRule("*://a.example");
    Rules().SpeedButtonUp->click();
    // New rules go in at the top, so the adds leave b.example, a.example, cam1, Default. One click
    // on Up then swaps a.example with b.example.
    const QStringList order{"*://a.example", "*://b.example", "*://127.0.0.1/cam1/view", "*://Default"};
    QCOMPARE(RuleTexts(), order);

    // The matched part of the path is replaced by the server's own path, so /cam1/view/ reaches
    // the back end as "/".
    QJsonObject echo = Echo(Site("/cam1/view/"));
    QCOMPARE(echo.value("backend").toString(), QString("two"));
    QCOMPARE(echo.value("request_line").toString(), QString("GET / HTTP/1.1"));
    // No other rule fits this host and path, so the request falls to the default rule and its
    // server.
    QCOMPARE(Echo(Site("/elsewhere")).value("backend").toString(), QString("one"));

    // Preserve Path on and off.
    SelectRule("*://127.0.0.1/cam1/view");
    // The box starts unchecked: this click turns it on and the back end sees the full path, the
    // second click turns it off again.
    Rules().PreservePathCheckBox->click();
    QCOMPARE(Echo(Site("/cam1/view/")).value("request_line").toString(), QString("GET /cam1/view/ HTTP/1.1"));
    Rules().PreservePathCheckBox->click();
    QCOMPARE(Echo(Site("/cam1/view/")).value("request_line").toString(), QString("GET / HTTP/1.1"));

    // Editing the assigned server keeps the rule's way to it.
    ShowTab(1);
    // Finds the row by its port in column 1, so the test does not depend on the order of the list.
    for (int i = 0; i < Servers().ServersListView->topLevelItemCount(); ++i)
      if (Servers().ServersListView->topLevelItem(i)->text(1) == two_->Port)
        Servers().ServersListView->setCurrentItem(Servers().ServersListView->topLevelItem(i));
    // Only the capacity changes, from 50 to 60. Host and port stay, so RoutedKey still names this
    // server after the restart.
    EnterServer("127.0.0.1", two_->Port, "60");
    Servers().EditRoutedServerBitBtn->click();
    QCOMPARE(Echo(Site("/cam1/view/")).value("backend").toString(), QString("two"));

    // After a restart: the same order, in the tab and in the site's file.
    QVERIFY(engine_->Start());
    // Reads the file itself, so the saved order is checked apart from what the tab shows. A
    // missing Domain entry reads as empty and fails the comparison.
    TMemIniFile ini(QDir(engine_->DataDir()).filePath("Ky - Site - 1.ini").toStdString());
    QStringList saved;
    for (int i = 0; i < 4; ++i)
      saved << QString::fromStdString(ini.ReadString("HTTPServerData-Site", "Domain" + std::to_string(i), ""));
    QCOMPARE(saved, order);
    ShowTab(2);
    QCOMPARE(RuleTexts(), order);
    SelectRule("*://127.0.0.1/cam1/view");
    QCOMPARE(Rules().AssignedServersListBox->item(0)->text(), RoutedKey(*two_));
    QCOMPARE(Echo(Site("/cam1/view/")).value("backend").toString(), QString("two"));
  }

  // Each relative/permanent combination answers 301 or 302 with its Location.
  void redirectsSetFromTheTabs() {
    ShowTab(1);
    const QString target = "http://127.0.0.1:" + one_->Port + "/target";
    EnterRedirect(target, false, false);
    Servers().AddRedirectedServerBitBtn->click();
    ShowTab(2);
    AddRule("127.0.0.1/go");
    // A redirect is listed under its target URL with "rd" in front.
    Assign("rdhttp://127.0.0.1:" + one_->Port + "/target");
    // One redirect entry is edited in place for all four combinations, so the rule assigned above
    // stays in use throughout.
    for (bool relative : {false, true}) {
      for (bool permanent : {false, true}) {
        ShowTab(1);
        Servers().RedirectedServersListView->setCurrentItem(Servers().RedirectedServersListView->topLevelItem(0));
        EnterRedirect(target, relative, permanent);
        Servers().EditRedirectedServerBitBtn->click();
        // Curl is not told to follow redirects, so it reports the site's own answer. For /go/page
        // a relative redirect appends what follows the rule's path, giving target + "/page", while
        // an absolute one gives the bare target.
        const QString answer = QString::fromLatin1(
            Curl({"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", Site("/go/page")}));
        QCOMPARE(answer, QString("%1 %2").arg(permanent ? "301" : "302", relative ? target + "/page" : target));
      }
    }
  }

  // The engine pings its back ends when the listener starts.
  void pingShownAfterStart() {
    ShowTab(1);
    QElapsedTimer waited;
    waited.start();
    QString ping;
    // Refreshes until the first row shows something other than "Untested", for at most about 20
    // seconds.
    do {
      Servers().RefreshRoutedServersBitBtn->click();
      ping = Servers().ServersListView->topLevelItem(0)->text(5);
      if (ping != "Untested") break;
      QTest::qWait(300);
    } while (waited.elapsed() < 20000);
    // Both an error text and a leftover "Untested" fail the conversion, and the failure message
    // prints the text that was found.
    bool number = false;
    ping.toUInt(&number);
    QVERIFY2(number, qPrintable(ping));
  }

  void screenshots() {
    if (Shots().isEmpty()) QSKIP("KY_SITE_SHOTS is not set");
    // Each round scales from this saved font, so the 1.5 pass does not build on the one before.
    const QFont original = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
      QFont font = original;
      font.setPointSizeF(original.pointSizeF() * scale);
      QApplication::setFont(font);
      const QString suffix = scale == 1.0 ? "" : "-150";
      frame_->resize(1280, 800);
      ShowTab(1);
      Shot(*frame_, "web-servers" + suffix);
      ShowTab(2);
      SelectRule("*://127.0.0.1/cam1/view");
      Rules().AuthMethodComboBox->setCurrentIndex(5);
      Shot(*frame_, "url-rules" + suffix);
      Rules().AuthMethodComboBox->setCurrentIndex(0);

      // The dialogs are built directly and opened with show(), which does not block, so
      // ScriptedDesktop has no part here. Their values are locals declared ahead of each form and
      // so outlive it.
      HTTPClientConnectionOptions options;
      options.UseSsl = true;
      options.CAFile = "TrustedCABundle.pem";
      options.PassPhrase = "secret";
      uint32_t maxConnections = 256, capacity = 50;
      std::string host = "127.0.0.1", port = two_->Port.toStdString(), path = "/";
      TServerIPEditForm edit(nullptr, options, maxConnections, capacity, path, port, host);
      edit.show();
      Shot(edit, "server-dialog" + suffix);
      bool permanent = true, relative = true, tls = false;
      std::string redirectPath = "/target";
      TServerRedirectURLForm redirect(nullptr, permanent, relative, tls, capacity, redirectPath, port, host);
      redirect.show();
      Shot(redirect, "redirect-dialog" + suffix);
      TServerIPAddForm pick(nullptr, "Site");
      pick.show();
      pick.ServerAssignmentComboBox->setCurrentIndex(0);
      Shot(pick, "pick-dialog" + suffix);
    }
    // Puts the application font back, since it is shared by the whole process.
    QApplication::setFont(original);
  }
};

QTEST_MAIN(SiteListsEngineTest)
#include "tst_SiteListsEngine.moc"
