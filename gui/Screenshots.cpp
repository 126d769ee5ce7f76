// Renders every window and dialog to PNG files so that a person can check
// the layout without an engine: the main window is filled from a made-up
// INITIALIZE answer, and no dialog waits for input.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

#include "common/KyConstants.h"
#include "gui/AboutForm.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiApp.h"
#include "gui/LoginForm.h"
#include "gui/MainForm.h"
#include "gui/MimeTypesForm.h"
#include "gui/NameForm.h"
#include "gui/ProxySettingsForm.h"
#include "gui/TipsForm.h"

namespace ky {

namespace {

// Answers every question at once, so nothing blocks while rendering.
class SilentDesktop : public Desktop {
 public:
  int MessageBox(BoxIcon, const std::string&, const std::string&, bool yesNo) override {
    return yesNo ? kIdNo : kIdOk;
  }
  int ExecDialog(QDialog&) override { return QDialog::Rejected; }
  QString OpenFileName(QWidget*, const FileDialogOptions&) override { return {}; }
  QString SaveFileName(QWidget*, const FileDialogOptions&) override { return {}; }
  bool OpenUrl(const QUrl&) override { return true; }
  bool TrayAvailable() override { return false; }
  void ShowTrayBalloon(QSystemTrayIcon&, const QString&, const QString&, int) override {}
};

void Settle() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
}

class Renderer {
 public:
  explicit Renderer(const QString& folder) : folder_(folder) {}

  void Save(QWidget& widget, const char* name) {
    if (!widget.isVisible()) widget.show();
    Settle();
    if (widget.grab().save(QDir(folder_).filePath(QString(name) + ".png"))) ++written_;
  }

  void SaveMenu(QMenu& menu, const char* name) {
    menu.popup(QPoint(100, 100));
    Settle();
    if (menu.grab().save(QDir(folder_).filePath(QString(name) + ".png"))) ++written_;
    menu.hide();
  }

  void SaveBox(BoxIcon icon, const std::string& caption, const std::string& text, bool yesNo, const char* name) {
    QMessageBox box;
    BuildMessageBox(box, icon, caption, text, yesNo);
    box.setWindowModality(Qt::NonModal);
    Save(box, name);
    box.hide();
  }

  int Written() const { return written_; }

 private:
  QString folder_;
  int written_ = 0;
};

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

}  // namespace

int RenderScreenshots(const QString& folder) {
  SilentDesktop desktop;
  SetDesktop(&desktop);
  Renderer renderer(folder);
  {
    TLoginForm login;
    LoginForm = &login;
    renderer.Save(login, "login");
    login.hide();

    login.LoginData.Host = "localhost";
    login.LoginData.HttpPort = "30033";
    login.LoginData.HttpsPort = "30034";
    login.LoginData.UseSSL = true;
    TheAdminClient->SetLoginData(&login.LoginData);

    auto* main = new TMorwickGUIMainForm;
    MorwickGUIMainForm = main;
    main->ApplyInitializeAnswer(SampleInitializeAnswer());
    main->ShowMainWindow();
    main->ShowTreeViewEditMenuClick();  // the tree is hidden by default
    main->resize(900, 620);
    main->RefreshGUIMenuClick();        // the caption follows the title text
    Settle();
    main->MainTreeView->setCurrentItem(main->MainTreeView->topLevelItem(0));
    renderer.Save(*main, "main");
    main->ShowTreeViewEditMenuClick();
    renderer.Save(*main, "main-without-tree");
    main->ShowTreeViewEditMenuClick();

    const QList<QAction*> menus = main->menuBar()->actions();
    const char* menuNames[] = {"menu-actions", "menu-options", "menu-refresh", "menu-help"};
    for (int i = 0; i < menus.size() && i < 4; ++i)
      if (QMenu* menu = menus[i]->menu()) renderer.SaveMenu(*menu, menuNames[i]);
    renderer.SaveMenu(*main->PopupMenuTray, "menu-tray");

    std::string name;
    {
      TNameForm prompt(main, name, "", false, "Enter Reverse Proxy Server Name", "&Ok", true, false, false, false,
                       false, false, false, false, false);
      renderer.Save(prompt, "name-prompt");
    }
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

    main->CloseNow = true;
    main->close();
    delete main;
    MorwickGUIMainForm = nullptr;
  }
  LoginForm = nullptr;
  SetDesktop(nullptr);
  return renderer.Written();
}

}  // namespace ky
