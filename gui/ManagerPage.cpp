// The Manager page: the buttons that add listeners, the administration
// server's address and ports (the connection follows a change, or falls
// back), the administration password, and the engine's outgoing proxy.
#include <QApplication>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/AdminClient.h"
#include "gui/CertificateForm.h"
#include "gui/CertificatePins.h"
#include "gui/Desktop.h"
#include "gui/FolderSelectionForm.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/LoginForm.h"
#include "gui/MainForm.h"
#include "gui/ProxySettingsForm.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// Converts from UTF-8, and toStdString on the way back writes UTF-8, so text beyond ASCII survives
// the round trip through the edits.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// One add button with its two-line note beside it.
QWidget* AddListenerRow(QWidget* parent, QPushButton* button, const char* line1, const char* line2) {
  // The button arrives without a parent; setParent makes the row its owner, so it is deleted with
  // the page. The stretch of 1 gives the note the width that is left over.
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  button->setParent(row);
  button->setMinimumWidth(200);
  auto* note = new QLabel(QString(line1) + "\n" + line2, row);
  note->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(button);
  layout->addWidget(note, 1);
  return row;
}

// A pause with the hourglass shown; the timer's tick skips meanwhile.
void WaitWithHourglass(int milliseconds) {
  // Qt keeps override cursors on a stack, so each set needs its restore. The local event loop goes
  // on delivering events during the wait: the window still paints, and slots can run before this
  // returns, so a caller must not assume that nothing else happened in between.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
  QApplication::restoreOverrideCursor();
}

// The engine's INITIALIZE answer names this address and HTTP port as its
// administration listener's.
bool ListensOn(const ZtData& initialize, const std::string& address, const std::string& port) {
  // The ports are compared as numbers, so " 8080" matches "8080". The two fallbacks differ, -1
  // against -2, so that two ports that cannot be read do not count as equal. The address is
  // compared as plain text.
  return initialize.GetValue(zt::adminServerIP) == address &&
         StrToInt64Def(Trim(initialize.GetValue(zt::adminServerPort)), -1) == StrToInt64Def(Trim(port), -2);
}

// Asks whichever server the last ChangeServer named, so that call has to come first. Both a failed
// exchange and an answer other than "true" count as no connection.
bool CheckConnection() {
  ZtData answer;
  return TheAdminClient->SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer) &&
         SameText(answer.GetValue(zt::result), "true");
}

}  // namespace

// Builds the widgets but fills none of the edits: certificate settings and passwords arrive later,
// through TabSheetSuperAdminSettingsShow and TabSheetCurrentUserShow. The click handlers are
// lambdas with this form as context object, so Qt drops the connections when the form is
// destroyed.
void TMorwickGUIMainForm::BuildManagerPage() {
  TabSheetServerManager = new QWidget;
  TabSheetServerManager->setObjectName("TabSheetServerManager");
  AdminSettingsPageControl = new QTabWidget(TabSheetServerManager);
  AdminSettingsPageControl->setObjectName("AdminSettingsPageControl");
  auto* managerLayout = new QVBoxLayout(TabSheetServerManager);
  managerLayout->addWidget(AdminSettingsPageControl);

  TabSheetSuperAdminSettings = new QWidget;
  TabSheetSuperAdminSettings->setObjectName("TabSheetSuperAdminSettings");
  ButtonAddNewHTTPServer = new QPushButton("Add Reverse Proxy listener");
  ButtonAddNewHTTPServer->setObjectName("ButtonAddNewHTTPServer");
  ButtonAddContentProxyListenerBitBtn = new QPushButton("Add Content Proxy listener");
  ButtonAddContentProxyListenerBitBtn->setObjectName("ButtonAddContentProxyListenerBitBtn");
  connect(ButtonAddNewHTTPServer, &QPushButton::clicked, this, [this] { ButtonAddNewHTTPServerClick(); });
  connect(ButtonAddContentProxyListenerBitBtn, &QPushButton::clicked, this,
          [this] { ButtonAddContentProxyListenerBitBtnClick(); });

  auto* adminGroup = new QGroupBox("Admin Server Settings", TabSheetSuperAdminSettings);
  adminGroup->setObjectName("AdminServerGroupBox");
  auto* adminForm = new QFormLayout(adminGroup);
  auto makeEdit = [adminGroup](const char* name, const char* hint) {
    auto* edit = new QLineEdit(adminGroup);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    edit->setMaximumWidth(200);
    return edit;
  };
  AdminServerIPLabeledEdit =
      makeEdit("AdminServerIPLabeledEdit", "IP of the adapter that listens for the admin (controller) server");
  AdminServerPortLabeledEdit =
      makeEdit("AdminServerPortLabeledEdit", "Port of the adapter that listens for the admin (controller) server");
  AdminServerSecurePortLabeledEdit = makeEdit("AdminServerSecurePortLabeledEdit",
                                              "Port of the adapter that listens for the admin (controller) server");
  SetKeyFilter(*AdminServerIPLabeledEdit, IsAddressKey);
  SetPortKeyFilter(*AdminServerPortLabeledEdit);
  SetPortKeyFilter(*AdminServerSecurePortLabeledEdit);
  AdminServerSubmitBitBtn = new QPushButton("Apply IP/ports", adminGroup);
  AdminServerSubmitBitBtn->setObjectName("AdminServerSubmitBitBtn");
  AdminServerSubmitBitBtn->setToolTip("Apply the admin server IP/port changes");
  connect(AdminServerSubmitBitBtn, &QPushButton::clicked, this, [this] { AdminServerSubmitBitBtnClick(); });
  adminForm->addRow("Listening IP", AdminServerIPLabeledEdit);
  adminForm->addRow("Port", AdminServerPortLabeledEdit);
  adminForm->addRow("SSL Port", AdminServerSecurePortLabeledEdit);
  adminForm->addRow(QString(), AdminServerSubmitBitBtn);

  // The HTTPS listener's certificate: paths on the engine's computer.
  auto makeWide = [adminGroup](const char* name) {
    auto* edit = new QLineEdit(adminGroup);
    edit->setObjectName(name);
    return edit;
  };
  CertFileLabeledEdit = makeWide("CertFileLabeledEdit");
  PrivateKeyLabeledEdit = makeWide("PrivateKeyLabeledEdit");
  PassPhraseLabeledEdit = makeWide("PassPhraseLabeledEdit");
  MaskWithStars(*PassPhraseLabeledEdit);
  AcceptedHostsLabeledEdit = makeWide("AcceptedHostsLabeledEdit");
  ApplyAndSaveEncryptionBitBtn = new QPushButton("Apply Certificate", adminGroup);
  ApplyAndSaveEncryptionBitBtn->setObjectName("ApplyAndSaveEncryptionBitBtn");
  ApplyAndSaveEncryptionBitBtn->setToolTip("Apply the SSL certificate settings");
  connect(ApplyAndSaveEncryptionBitBtn, &QPushButton::clicked, this, [this] { ApplyAndSaveEncryptionBitBtnClick(); });
  // Stores the new button in the member passed by reference. The connect calls for the browse
  // buttons therefore have to follow the addRow calls that run this lambda; before them the
  // members do not point to these buttons.
  auto browseRow = [adminGroup](QLineEdit* edit, QPushButton*& button, const char* name) {
    button = new QPushButton("...", adminGroup);
    button->setObjectName(name);
    button->setFixedWidth(button->fontMetrics().horizontalAdvance("...") + 24);
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(button);
    return row;
  };
  adminForm->addRow("Certificate File", browseRow(CertFileLabeledEdit, CertFileBrowseBitBtn, "CertFileBrowseBitBtn"));
  adminForm->addRow("Private Key File",
                    browseRow(PrivateKeyLabeledEdit, PrivateKeyBrowseBitBtn, "PrivateKeyBrowseBitBtn"));
  connect(CertFileBrowseBitBtn, &QPushButton::clicked, this, [this] { CertFileBrowseBitBtnClick(); });
  connect(PrivateKeyBrowseBitBtn, &QPushButton::clicked, this, [this] { PrivateKeyBrowseBitBtnClick(); });
  adminForm->addRow("Pass Phrase", PassPhraseLabeledEdit);
  adminForm->addRow("Accepted Hosts", AcceptedHostsLabeledEdit);
  auto* note = new QLabel("Note: Certificate files are in .pem format. There must be an assigned certificate to\n"
                          "have SSL working. Separate accepted hosts with semicolon. ",
                          adminGroup);
  note->setWordWrap(true);
  adminForm->addRow(note);
  GenerateCertificateBitBtn = new QPushButton("Generate Certificate", adminGroup);
  GenerateCertificateBitBtn->setObjectName("GenerateCertificateBitBtn");
  connect(GenerateCertificateBitBtn, &QPushButton::clicked, this, [this] { GenerateCertificateBitBtnClick(); });
  auto* certificateButtons = new QHBoxLayout;
  certificateButtons->addWidget(GenerateCertificateBitBtn);
  certificateButtons->addWidget(ApplyAndSaveEncryptionBitBtn);
  certificateButtons->addStretch();
  adminForm->addRow(QString(), certificateButtons);

  auto* superLayout = new QVBoxLayout(TabSheetSuperAdminSettings);
  superLayout->addWidget(AddListenerRow(TabSheetSuperAdminSettings, ButtonAddNewHTTPServer,
                                        "Add a new reverse proxy on a TCP IP/port.",
                                        "Traffic on that port will be routed/redirected."));
  superLayout->addWidget(AddListenerRow(TabSheetSuperAdminSettings, ButtonAddContentProxyListenerBitBtn,
                                        "Add a new content/forward proxy on a TCP ",
                                        "IP/port. Traffic on that port will be routed."));
  superLayout->addWidget(adminGroup);
  superLayout->addStretch();

  TabSheetCurrentUser = new QWidget;
  TabSheetCurrentUser->setObjectName("TabSheetCurrentUser");
  auto* userForm = new QFormLayout(TabSheetCurrentUser);
  CurrentUserSettingsLabeledEdit = new QLineEdit(TabSheetCurrentUser);
  CurrentUserSettingsLabeledEdit->setObjectName("CurrentUserSettingsLabeledEdit");
  CurrentUserSettingsLabeledEdit2 = new QLineEdit(TabSheetCurrentUser);
  CurrentUserSettingsLabeledEdit2->setObjectName("CurrentUserSettingsLabeledEdit2");
  MaskWithStars(*CurrentUserSettingsLabeledEdit);
  MaskWithStars(*CurrentUserSettingsLabeledEdit2);
  // The doubled ampersand shows as one; a single one would make the next character a keyboard
  // mnemonic.
  ApplyCurrentUserSettingsBitBtn = new QPushButton("Save && Apply", TabSheetCurrentUser);
  ApplyCurrentUserSettingsBitBtn->setObjectName("ApplyCurrentUserSettingsBitBtn");
  connect(ApplyCurrentUserSettingsBitBtn, &QPushButton::clicked, this,
          [this] { ApplyCurrentUserSettingsBitBtnClick(); });
  userForm->addRow("Password", CurrentUserSettingsLabeledEdit);
  userForm->addRow("Confirm Password", CurrentUserSettingsLabeledEdit2);
  userForm->addRow(QString(), ApplyCurrentUserSettingsBitBtn);

  AdminSettingsPageControl->addTab(TabSheetSuperAdminSettings, "Admin Server Settings");
  AdminSettingsPageControl->addTab(TabSheetCurrentUser, "Admin User Settings");
  // Connected after the tabs are in place: adding the first tab to an empty QTabWidget already
  // emits currentChanged, which could start a request to the engine while the page is being built.
  // Index 0 is the admin server tab because it is added first; reordering the addTab calls would
  // break the test.
  connect(AdminSettingsPageControl, &QTabWidget::currentChanged, this, [this](int index) {
    TabSheetCurrentUserShow();
    if (index == 0) TabSheetSuperAdminSettingsShow();
  });
}

// Works in three stages: check the fields, let the engine accept the change, then prove that this
// program can reach it at the new place. Up to the engine's acceptance a failure just returns.
// After it, each failed step ends in the same rollback below the lambda, which restores the old
// connection data and reads the engine's settings again.
void TMorwickGUIMainForm::AdminServerSubmitBitBtnClick() {
  if (TheAdminClient == nullptr || TheAdminClient->LoginData() == nullptr) return;
  // The engine takes a numeric address and both ports, or nothing.
  const std::pair<QLineEdit*, std::string> problems[] = {
      {AdminServerIPLabeledEdit,
       AddressFieldProblem("Listening IP", AdminServerIPLabeledEdit->text().toStdString(), true)},
      {AdminServerPortLabeledEdit, PortFieldProblem("Port", AdminServerPortLabeledEdit->text().toStdString(), true)},
      {AdminServerSecurePortLabeledEdit,
       PortFieldProblem("SSL Port", AdminServerSecurePortLabeledEdit->text().toStdString(), true)},
  };
  for (const auto& [edit, problem] : problems) {
    if (problem.empty()) continue;
    ShowFieldProblem(*edit, problem);
    return;
  }
  ZtData request(zt::CHANGE_ADMIN_SETTINGS, true);
  request.SetValue(zt::ip, AdminServerIPLabeledEdit->text().toStdString());
  request.SetValue(zt::listeningPort, AdminServerPortLabeledEdit->text().toStdString());
  request.SetValue(zt::secureServerPort, AdminServerSecurePortLabeledEdit->text().toStdString());
  ZtData answer;
  if (!TheAdminClient->SendCommand(request, answer)) return;
  if (!SameText(answer.GetValue(zt::result), "true")) {
    // Nothing moved: the fields keep what was typed.
    ShowErrorBox("Unable to change admin server settings!", 0);
    return;
  }
  // A full copy, taken before the first ChangeServer, because the rollback needs the old host,
  // ports and UseSSL after the client has been pointed elsewhere.
  const TLoginData old = *TheAdminClient->LoginData();
  // Called on the spot, so that each failed step can leave with false and reach the one rollback
  // after it. The steps go from plain to encrypted: ask at the old address, then try HTTP at the
  // new one, then HTTPS if the old connection used it. The message can thus name the port that did
  // not answer.
  const bool moved = [&] {
    TLoginData next = old;
    next.Host = AdminServerIPLabeledEdit->text().toStdString();
    next.HttpPort = AdminServerPortLabeledEdit->text().toStdString();
    next.HttpsPort = AdminServerSecurePortLabeledEdit->text().toStdString();
    // The engine restarts its listeners once it has answered.
    WaitWithHourglass(2000);
    // A listener that cannot move (its new port in use, a site's own port
    // among them) stays where it was. Asked there first, the engine says
    // where it listens, and no check goes to a port it could not take.
    ZtData where;
    // This still goes to the old server, as ChangeServer has not run yet. If the engine has moved,
    // there may be no answer here; that silence is not taken as a failure, and the checks at the
    // new address decide.
    if (TheAdminClient->AskQuietly(ZtData(zt::INITIALIZE, true), where) &&
        !ListensOn(where, next.Host, next.HttpPort)) {
      ShowErrorBox("Unable to change admin server settings!\r\nThe admin server could not listen there and still "
                   "listens on " +
                       where.GetValue(zt::adminServerIP) + ", port " + where.GetValue(zt::adminServerPort) +
                       " (SSL port " + where.GetValue(zt::adminServerSecurePort) + ").",
                   0);
      return false;
    }
    TheAdminClient->ChangeServer(next);
    next = *TheAdminClient->LoginData();  // "0.0.0.0" kept the host in use

    // HTTP is tried without SSL even when the old connection used it. For an old connection
    // without SSL this is also the final state, so the lambda can return right after the check.
    next.UseSSL = false;
    TheAdminClient->ChangeServer(next);
    if (!CheckConnection()) {
      ShowErrorBox("Unable to connect to the new HTTP port! Rolling back to the old settings...", 0);
      return false;
    }
    if (!old.UseSSL) return true;
    // The engine shows the same certificate on its new port: the trust
    // moves with it unasked.
    const std::string pin = LoadPinnedFingerprint(old.Host, old.HttpsPort);
    // The pin is carried over only when the new place has none, so an existing pin is not
    // overwritten. If just the HTTP port changed, old and new name the same pin: the second load
    // finds it, movePin is false, and neither removal below can delete the pin still in use.
    const bool movePin = !pin.empty() && LoadPinnedFingerprint(next.Host, next.HttpsPort).empty();
    // Saved before the HTTPS check so that the check can find it. A failed check takes it back,
    // and the old entry goes only after success, so the connection that is kept has its pin in
    // both outcomes.
    if (movePin) SavePinnedFingerprint(next.Host, next.HttpsPort, pin);
    next.UseSSL = true;
    TheAdminClient->ChangeServer(next);
    if (!CheckConnection()) {
      if (movePin) RemovePinnedFingerprint(next.Host, next.HttpsPort);
      ShowErrorBox(
          "Unable to connect to the new HTTPS port! Rolling back to the old settings...\r\nThis might have been "
          "caused by bad or mission certificate.",
          0);
      return false;
    }
    if (movePin) RemovePinnedFingerprint(old.Host, old.HttpsPort);
    return true;
  }();
  if (moved) return;
  // The engine keeps its old address by itself when it cannot open the new
  // one; the fields show its settings again, with the Manager page in front.
  TheAdminClient->ChangeServer(old);
  // Has to follow ChangeServer(old), or it would ask at the address that was just given up.
  if (!InitializeFromEngine()) return;
  {
    // Clears the current page without signals, so no page-change slot runs for the in-between
    // index -1. The block ends before ShowPage, which works with signals on again.
    const QSignalBlocker blocker(PageControlServer);
    PageControlServer->setCurrentIndex(-1);
  }
  ShowPage(0, this);
}

// Called when the first tab comes to the front and after the certificate dialog. A successful read
// overwrites all four edits with what the engine holds, so text typed but not applied is replaced.
void TMorwickGUIMainForm::TabSheetSuperAdminSettingsShow() {
  if (TheAdminClient == nullptr) return;
  ZtData answer;
  try {
    // A plain false is turned into the same exception as a lost connection, so one handler covers
    // both.
    if (!TheAdminClient->SendCommand(ZtData(zt::GET_ADMIN_ENCRYPTION_SETTINGS, true), answer))
      RaiseEngineConnectionLost();
  } catch (const EngineConnectionLost&) {
    return;  // a failed read leaves the edits as they were
  }
  CertFileLabeledEdit->setText(Q(answer.GetValue(zt::certFile)));
  PrivateKeyLabeledEdit->setText(Q(answer.GetValue(zt::privateKey)));
  PassPhraseLabeledEdit->setText(Q(answer.GetValue(zt::passphrase)));
  AcceptedHostsLabeledEdit->setText(Q(answer.GetValue(zt::acceptedHosts)));
}

void TMorwickGUIMainForm::ApplyAndSaveEncryptionBitBtnClick() {
  if (TheAdminClient == nullptr || TheAdminClient->LoginData() == nullptr) return;
  ZtData request(zt::SET_ADMIN_ENCRYPTION_SETTINGS, true);
  request.SetValue(zt::certFile, CertFileLabeledEdit->text().toStdString());
  request.SetValue(zt::privateKey, PrivateKeyLabeledEdit->text().toStdString());
  request.SetValue(zt::passphrase, PassPhraseLabeledEdit->text().toStdString());
  request.SetValue(zt::acceptedHosts, AcceptedHostsLabeledEdit->text().toStdString());
  ZtData answer;
  try {
    if (!TheAdminClient->SendCommand(request, answer)) RaiseEngineConnectionLost();
  } catch (const EngineConnectionLost&) {
    return;
  }
  // A refusal keeps what was typed.
  if (!ConfirmSaved(answer, "certificate settings of the admin server")) return;
  // The engine will show the certificate applied here: the next change of
  // its certificate is asked about rather than refused.
  ExpectCertificateChange(TheAdminClient->LoginData()->Host, TheAdminClient->LoginData()->HttpsPort);
}

void TMorwickGUIMainForm::CertFileBrowseBitBtnClick() {
  if (TheAdminClient == nullptr) return;
  // Cancel gives no value and leaves the edit alone. A chosen path only fills the edit; it reaches
  // the engine when the certificate is applied.
  if (const std::optional<QString> file = TFolderSelectionForm::Browse(this, *TheAdminClient, "/", false, true))
    CertFileLabeledEdit->setText(*file);
}

void TMorwickGUIMainForm::PrivateKeyBrowseBitBtnClick() {
  if (TheAdminClient == nullptr) return;
  if (const std::optional<QString> file = TFolderSelectionForm::Browse(this, *TheAdminClient, "/", false, true))
    PrivateKeyLabeledEdit->setText(*file);
}

void TMorwickGUIMainForm::GenerateCertificateBitBtnClick() {
  {
    // The braces destroy the dialog before the settings are read back. The read happens however
    // the dialog ended, as its result is not looked at.
    TCertificateForm dialog(this, false, "");
    TheDesktop().ExecDialog(dialog);
  }
  TabSheetSuperAdminSettingsShow();
}

// Both edits get the password in use, so an untouched page passes the comparison in the apply
// handler. The tab handler calls this for either tab, which also discards a half-typed password
// when the user switches.
void TMorwickGUIMainForm::TabSheetCurrentUserShow() {
  if (TheAdminClient == nullptr || TheAdminClient->LoginData() == nullptr) return;
  const QString password = Q(TheAdminClient->LoginData()->Password);
  CurrentUserSettingsLabeledEdit->setText(password);
  CurrentUserSettingsLabeledEdit2->setText(password);
}

// The request has to go out with the old password still in the login data; the client switches
// only after the engine has confirmed. Switching first would send the change under a password the
// engine does not know yet.
void TMorwickGUIMainForm::ApplyCurrentUserSettingsBitBtnClick() {
  if (CurrentUserSettingsLabeledEdit->text() != CurrentUserSettingsLabeledEdit2->text()) {
    ShowErrorBox("Passwords do not match!", 0);
    return;
  }
  if (TheAdminClient == nullptr || TheAdminClient->LoginData() == nullptr) return;
  const std::string password = CurrentUserSettingsLabeledEdit->text().toStdString();
  ZtData request(zt::CHANGE_ADMIN_PASSWORD, true);
  request.SetValue(zt::adminPassword, password);
  ZtData answer;
  if (!TheAdminClient->SendCommand(request, answer)) return;
  // A refused password is not the one the next requests carry.
  if (!ConfirmSaved(answer, "new admin password")) {
    TabSheetCurrentUserShow();
    return;
  }
  TLoginData changed = *TheAdminClient->LoginData();
  changed.Password = password;
  TheAdminClient->ChangeServer(changed);
  // Saved at exit when "Remember password" is on.
  if (LoginForm != nullptr) LoginForm->PasswordLabeledEdit->setText(Q(password));
}

// Reads the engine's proxy settings into locals, hands them to the dialog, and sends them back
// through save while the dialog is still open. The locals outlive the dialog, which is why save
// may capture them by reference: it sends what they hold at the moment it is called.
void TMorwickGUIMainForm::SetWANIPDDNSHTTPProxySettings1Click() {
  if (TheAdminClient == nullptr) return;
  try {
    ZtData answer;
    if (!TheAdminClient->SendCommand(ZtData(zt::GET_HTTP_CLIENT_PROXY_DATA, true), answer))
      RaiseEngineConnectionLost();
    bool enabled = SameText(answer.GetValue(zt::proxyEnabled), "true");
    std::string address = answer.GetValue(zt::ip);
    std::string port = answer.GetValue(zt::port);
    std::string userName = answer.GetValue(zt::username);
    std::string password = answer.GetValue(zt::password);
    // Sent from the dialog: a refusal leaves it open with what was typed.
    // Cancel sends nothing.
    bool lost = false;
    const auto save = [&] {
      ZtData request(zt::SET_HTTP_CLIENT_PROXY_DATA, true);
      request.SetValue(zt::proxyEnabled, enabled ? "true" : "false");
      request.SetValue(zt::ip, address);
      request.SetValue(zt::port, port);
      request.SetValue(zt::username, userName);
      request.SetValue(zt::password, password);
      ZtData saved;
      // True lets the dialog close. No exception is raised here, since it would have to pass
      // through the dialog's event loop, and Qt does not support that; the flag carries the news
      // out instead.
      if (!TheAdminClient->SendCommand(request, saved)) {
        // The dialog closes; the window follows.
        lost = true;
        return true;
      }
      return ConfirmSaved(saved, "HTTP(S) client proxy settings");
    };
    {
      TProxySettingsForm dialog(this, enabled, address, port, userName, password, save);
      TheDesktop().ExecDialog(dialog);
    }
    if (lost) RaiseEngineConnectionLost();
  } catch (const EngineConnectionLost&) {
    // The window is closing.
  }
}

}  // namespace ky
