// Renders every window and dialog, and every page of the main window at its
// first size, to PNG files so that a person can check the layout without an
// engine: a sample administration server in this process answers every
// command with made-up values, and no dialog waits for input.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QThread>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTreeWidget>
#include <map>
#include <memory>

#include "common/AdminXml.h"
#include "common/KyConstants.h"
#include "common/RecordTexts.h"
#include "common/StringList.h"
#include "gui/AboutForm.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiApp.h"
#include "gui/LoginForm.h"
#include "gui/MainForm.h"
#include "gui/MimeTypesForm.h"
#include "gui/NameForm.h"
#include "gui/PageTour.h"
#include "gui/ProxySettingsForm.h"
#include "gui/TipsForm.h"

namespace ky {

namespace {

// Answers every question at once, so nothing blocks while rendering.
class SilentDesktop : public Desktop {
 public:
  // A yes/no question is answered No and a plain message Ok, so code that asks for consent takes
  // its declining path.
  int MessageBox(BoxIcon, const std::string&, const std::string&, bool yesNo) override {
    return yesNo ? kIdNo : kIdOk;
  }
  // The dialog is never shown or run; its caller sees the same result as after a cancel.
  int ExecDialog(QDialog&) override { return QDialog::Rejected; }
  // An empty name stands for a file dialog that was cancelled.
  QString OpenFileName(QWidget*, const FileDialogOptions&) override { return {}; }
  QString SaveFileName(QWidget*, const FileDialogOptions&) override { return {}; }
  bool OpenUrl(const QUrl&) override { return true; }
  // Rendering reaches nothing beyond its sample engine: the version check
  // that a connection starts finds the file unreachable.
  bool MayFetch(const QUrl&) override { return false; }
  bool TrayAvailable() override { return false; }
  void ShowTrayBalloon(QSystemTrayIcon&, const QString&, const QString&, int) override {}
};

// Ten rounds of events with 10 ms between them, at least 100 ms in all. The pauses give timers and
// socket traffic time to arrive, and the event rounds also serve SampleEngine, which lives in this
// same thread.
void Settle() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
}

// Grabs widgets into PNG files in one folder. Only files that were really written are counted, so
// a picture that could not be saved shows up solely as a lower count.
class Renderer {
 public:
  explicit Renderer(const QString& folder) : folder_(folder) {}

  // Shows a hidden widget and lets it settle before the grab, since layout and painting need event
  // rounds. The widget stays visible afterwards; hiding or destroying it is the caller's part.
  void Save(QWidget& widget, const char* name) {
    if (!widget.isVisible()) widget.show();
    Settle();
    if (widget.grab().save(QDir(folder_).filePath(QString(name) + ".png"))) ++written_;
  }

  void SaveMenu(QMenu& menu, const char* name) {
    // popup returns at once, whereas exec would wait here for a choice that nobody makes.
    menu.popup(QPoint(100, 100));
    Settle();
    if (menu.grab().save(QDir(folder_).filePath(QString(name) + ".png"))) ++written_;
    menu.hide();
  }

  void SaveBox(BoxIcon icon, const std::string& caption, const std::string& text, bool yesNo, const char* name) {
    QMessageBox box;
    BuildMessageBox(box, icon, caption, text, yesNo);
    // Modality takes effect when a window is shown, so it is set before Save shows the box. The
    // box is only shown, never executed, so no answer is needed.
    box.setWindowModality(Qt::NonModal);
    Save(box, name);
    box.hide();
  }

  int Written() const { return written_; }

 private:
  QString folder_;
  int written_ = 0;
};

// Three reverse proxies and one content proxy, which give the main window its listener pages. The
// same answer is applied directly at the start and sent by SampleEngine for each INITIALIZE
// command, so both describe the same listeners.
ZtData SampleInitializeAnswer() {
  ZtData answer(zt::INITIALIZE, false);
  answer.SetValue(zt::rproxyServerNameList, "WebFarm,Intranet,\"A listener with a rather long name\"");
  answer.SetValue(zt::cproxyServerNameList, "Office");
  answer.SetValue(zt::engineVersion, kProductVersion);
  answer.SetValue(zt::adminServerIP, "0.0.0.0");
  answer.SetValue(zt::adminServerPort, "30033");
  answer.SetValue(zt::adminServerSecurePort, "30034");
  answer.SetValue(zt::IPStatusString, "LAN IP: 192.168.1.20  WAN IP: 203.0.113.7");
  return answer;
}

// Made-up values of the answers' fields; a field not named is empty.
const std::map<std::string_view, std::string>& SampleValues() {
  // Built on the first call and shared by all later ones. The keys are views and own no text. The
  // statistics are lists of "<clients>*<bytes>" samples: the five of httpStats peak at 6 clients
  // and 122880 bytes, which is 120 times 1024. A cache entry is encoded twice, first its four
  // columns into one record, then that record as one item of the list.
  static const std::map<std::string_view, std::string> values = {
      {zt::result, "true"},
      {zt::serverRunning, "true"},
      {zt::secureServerRunning, "false"},
      {zt::clientCount, "3"},
      {zt::uploadBytes, "1048576"},
      {zt::downloadBytes, "73400320"},
      {zt::serverStartTime, "02:15:07"},
      {zt::ip, "0.0.0.0"},
      {zt::listeningPort, "80"},
      {zt::secureServerPort, "443"},
      {zt::connectionLimit, "512"},
      {zt::filterMode, "1"},
      {zt::filterData, "10.0.0.x,192.168.1-5.xxx"},
      {zt::URLList, "*://www.example.org/shop/,*://Default"},
      {zt::domainList, "*://www.example.org/shop/,*://Default"},
      {zt::authMode, "5"},
      {zt::authHTMLForm, "/var/lib/ky/authHTMLForm.htm"},
      {zt::authUsernameList, "alice,bob"},
      {zt::serversAssignmentData, "http://10.0.0.5:80/"},
      {zt::serversData,
       ToCommaText(std::vector<std::string>{
           ServerLineText({"10.0.0.5", "80", "/", "50", "12", "256", "3", "0"}, false),
           ServerLineText({"10.0.0.6", "8443", "/app", "100", "4097", "256", "0", "1"}, true)})},
      {zt::redirectServersData, RedirectServerLineText({"mirror.example.org", "80", "/", "50", "20", false, true, false})},
      {zt::logFormat, "2"},
      {zt::logLines, ToCommaText(std::vector<std::string>{">GET /shop/ 200", "<200 OK 5120", "!refused 10.0.0.99"})},
      {zt::lastReadTime, "42"},
      {zt::httpStats, "2*20480,3*40960,5*102400,4*61440,6*122880"},
      {zt::sslStats, "1*4096,1*8192"},
      {zt::compressionExtensions,
       ToCommaText(std::vector<std::string>{"text/html text/plain", "text/css application/javascript"})},
      {zt::compressionLevels, "6,9"},
      {zt::compressionMaxSize, "2048"},
      {zt::compressionMinSize, "1"},
      {zt::cacheData, ToCommaText(std::vector<std::string>{ToCommaText(
                          std::vector<std::string>{"http://www.example.org/shop/index.html", "12KB", "31", "text/html"})})},
      {zt::totalCacheHitRate, "41%"},
      {zt::totalCacheSize, "12KB"},
      {zt::cacheSize, "256"},
      {zt::cacheMaxObjectSize, "32"},
      {zt::diskCacheSize, "4096"},
      {zt::diskCacheMaxObjectSize, "4096"},
      {zt::diskCacheFolder, "/var/lib/ky/cache"},
      {zt::certFile, "KyAdmin.crt"},
      {zt::privateKey, "KyAdmin.key"},
      {zt::antiHotlinkExtensions, "gif jpg png mp3 "},
      {zt::pathList, "/etc,/srv,/var"},
      {zt::fileList, "/README"},
  };
  return values;
}

// An administration server in this process: each POSTed command is
// answered with its answer type, its fields from SampleValues.
class SampleEngine : public QObject {
 public:
  SampleEngine() {
    // No port is given, so the system picks a free one and the pictures can be made beside a
    // running engine. Port() has a usable number only after this call.
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, so the loop takes them until none is
      // left. The sockets belong to server_ and go with it.
      while (QTcpSocket* socket = server_.nextPendingConnection())
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { Answer(*socket); });
    });
  }
  QString Port() const { return QString::number(server_.serverPort()); }

 private:
  static void Answer(QTcpSocket& socket) {
    // TCP may deliver a request in pieces, so bytes left over from earlier reads are kept in a
    // property of the socket and put in front of the new ones.
    QByteArray pending = socket.property("pending").toByteArray() + socket.readAll();
    // Stores the unused bytes back on the socket when Answer returns, whichever return is taken.
    struct Keep {
      QTcpSocket& socket;
      QByteArray& pending;
      ~Keep() { socket.setProperty("pending", pending); }
    } keep{socket, pending};
    for (;;) {
      const qsizetype end = pending.indexOf("\r\n\r\n");
      if (end < 0) return;
      qsizetype length = 0;
      // Splitting at the line feed leaves a carriage return on each line, which trimmed removes.
      // The 15 skipped characters are "content-length:" itself; a request without that header
      // counts as having no body.
      for (const QByteArray& line : pending.left(end).split('\n'))
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
      // With the headers ending at 120 and a length of 50, the request is whole at 174 bytes: 120,
      // the 4 of the blank line, and 50. Until then nothing is removed and the next readyRead
      // tries again.
      if (pending.size() < end + 4 + length) return;
      const QByteArray body = pending.mid(end + 4, length);
      // Only this request is removed, so a second one already in the buffer is answered by the
      // next round of the loop.
      pending.remove(0, end + 4 + length);
      AdminRequest request;
      std::string error;
      // The condition runs before either branch, so request and error are filled in by the time
      // one of them is read.
      ZtData answer = ReadAdminRequest(std::string_view(body.constData(), static_cast<size_t>(body.size())), request,
                                       error)
                          ? ZtData(request.Message.TypeName(), false)
                          : MakeErrorAnswer(error);
      if (request.Message.TypeName() == zt::INITIALIZE) answer = SampleInitializeAnswer();
      // Set after the INITIALIZE replacement, which would otherwise discard them. Each answer gets
      // the whole table, whatever the command asked for, so its result field is "true".
      for (const auto& [field, value] : SampleValues()) answer.SetValue(field, value);
      const std::string text = WriteAdminAnswer(answer);
      // The connection stays open, so the client finds the end of the answer by its length,
      // counted in bytes.
      socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                   QByteArray::number(static_cast<qsizetype>(text.size())) + "\r\n\r\n");
      socket.write(text.data(), static_cast<qint64>(text.size()));
    }
  }
  QTcpServer server_;
};

}  // namespace

// Installs the silent desktop, then pictures the login form, the main window with its menus, the
// dialogs and message boxes, and last each page. Returns the number of files written.
int RenderScreenshots(const QString& folder) {
  SilentDesktop desktop;
  SetDesktop(&desktop);
  Renderer renderer(folder);
  {
    TLoginForm login;
    // The global pointer refers to a local object, so the form is hidden after its picture but
    // stays alive until the block ends.
    LoginForm = &login;
    renderer.Save(login, "login");
    login.hide();

    // Declared after the login form and before the main window is made, so it can answer for as
    // long as that window exists.
    SampleEngine engine;
    login.LoginData.Host = "127.0.0.1";
    login.LoginData.HttpPort = engine.Port().toStdString();
    login.LoginData.HttpsPort = "30034";
    // SampleEngine speaks plain HTTP only.
    login.LoginData.UseSSL = false;
    TheAdminClient->SetLoginData(&login.LoginData);

    auto* main = new TMorwickGUIMainForm;
    MorwickGUIMainForm = main;
    main->ApplyInitializeAnswer(SampleInitializeAnswer());
    main->ShowMainWindow();
    main->ShowTreeViewEditMenuClick();  // the tree is hidden by default
    main->resize(900, 620);
    main->RefreshGUIMenuClick();        // the caption follows the title text
    Settle();
    // Selects the first entry, so that the picture shows the tree with a current item.
    main->MainTreeView->setCurrentItem(main->MainTreeView->topLevelItem(0));
    renderer.Save(*main, "main");
    // The call switches the tree off for one picture; the second call below brings it back for all
    // that follow.
    main->ShowTreeViewEditMenuClick();
    renderer.Save(*main, "main-without-tree");
    main->ShowTreeViewEditMenuClick();

    const QList<QAction*> menus = main->menuBar()->actions();
    const char* menuNames[] = {"menu-actions", "menu-options", "menu-refresh", "menu-help"};
    // Names go to menus by position, so the order of the array must match the menu bar. An entry
    // without a menu is skipped but still uses up its name, and menus past the fourth get no
    // picture.
    for (int i = 0; i < menus.size() && i < 4; ++i)
      if (QMenu* menu = menus[i]->menu()) renderer.SaveMenu(*menu, menuNames[i]);
    // The tray menu is opened directly, so it is pictured although the desktop reports no tray.
    renderer.SaveMenu(*main->PopupMenuTray, "menu-tray");

    std::string name;
    {
      // The filter is on with all eight extra characters refused. The prompt is shown but never
      // closed through done, so name stays empty and the destructor unregisters the form. Each
      // dialog has a block of its own and is gone before the next one appears.
      TNameForm prompt(main, name, "", false, "Enter Reverse Proxy Server Name", "&Ok", true, false, false, false,
                       false, false, false, false, false);
      renderer.Save(prompt, "name-prompt");
    }
    // With the flag on, the form opens with its four edits enabled.
    bool enabled = true;
    std::string address = "10.0.0.1", port = "3128", user = "proxyuser", password = "secret";
    {
      TProxySettingsForm proxy(main, enabled, address, port, user, password);
      renderer.Save(proxy, "proxy-settings");
    }
    std::string types = "text/html text/css application/javascript image/svg+xml ";
    {
      TImportExportMIMETypesForm mime(main, types);
      renderer.Save(mime, "mime-types");
    }
    TheAdminClient->SetEngineVersion(std::string(kProductVersion));
    {
      TAboutForm about(main);
      renderer.Save(about, "about");
    }
    {
      TTipsForm tips(main);
      renderer.Save(tips, "tips");
    }
    renderer.SaveBox(BoxIcon::Warning, ProgramTitle() + " Error",
                     "Error in response from server: The remote admin server at http://localhost:30033 is "
                     "unreachable! Make sure you have TCP/IP network access and there is no firewall blocking the "
                     "connection to the server listening IP/port.\r\n\r\nUnless you configured the admin SSL server "
                     "with a valid certificate and private key, SSL port cannot be used for access.",
                     false, "box-error");
    renderer.SaveBox(BoxIcon::Question, "Trust certificate?",
                     "The admin server at localhost:30034 presented a certificate that this program has not seen "
                     "before.\n\nSHA-256 fingerprint:\n"
                     "3F:0A:9C:11:42:7E:D5:60:8B:21:CC:07:95:E4:AA:12:5D:33:F0:6E:19:B8:47:C2:0D:91:7A:E6:58:2B:"
                     "C4:01\n\nDo you trust this certificate and connect?",
                     true, "box-trust-certificate");
    renderer.SaveBox(BoxIcon::Information, ProgramTitle() + " Help", "Settings saved.", false, "box-info");

    // Every page at the window's first size, the tree shown.
    main->RefreshActiveTabsheetEvery3SecsMenu->setChecked(false);
    main->resize(760, 580);
    Settle();
    VisitEveryPage(*main, [&](const QString& page) {
      // The page name becomes part of the file name, as in "page-site-2-url-rules.png". Returning
      // true keeps the tour going to its last page.
      renderer.Save(*main, qPrintable("page-" + page));
      return true;
    });

    main->CloseNow = true;
    main->close();
    // Deleted by hand inside the block, while the sample engine and the login form still exist.
    delete main;
    MorwickGUIMainForm = nullptr;
  }
  // The form was destroyed with the block above, so the global pointer must not keep its address.
  LoginForm = nullptr;
  // The desktop is a local object too and has to be withdrawn before this function returns.
  SetDesktop(nullptr);
  return renderer.Written();
}

}  // namespace ky
