/*
 * Shows the admin connection settings, copies them into LoginData for TheAdminClient, then gives
 * the screen to the main window. The constructor builds the widgets and fills them from the
 * settings file; Connect saves them, creates MorwickGUIMainForm and has it initialise from the
 * engine. After that the hidden login window waits for Closed, deletes the main window, puts
 * LoginData back into the edits and closes itself, which emits Finished. A failed connection takes
 * the same way out. The destructor saves the edits once more, so they must hold the final values
 * by then.
 */
#include "gui/LoginForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "common/RecordTexts.h"
#include "gui/GuiHelpers.h"
#include "gui/MainForm.h"

namespace ky {

// The constructor does not set this pointer; the code that creates the window does. The destructor
// clears it if it still points at the window being destroyed.
TLoginForm* LoginForm = nullptr;

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// The order matters: an earlier settings file has to be copied before FormCreate, whose
// LoadSettings reads it, and FormCreate comes last because it fills and measures the finished
// widgets. TheAdminClient is created here and deleted in the destructor, so it outlives a main
// window opened in between.
TLoginForm::TLoginForm(QWidget* owner) : QWidget(owner) {
  LoginData = TLoginData();
  CopyEarlierSettingsFile();
  TheAdminClient = new AdminClient;

  setObjectName("LoginForm");
  setWindowTitle("Ky Proxy Server GUI");
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

  auto* group = new QGroupBox("Admin Connection Settings", this);
  auto makeEdit = [group](const char* name) {
    auto* edit = new QLineEdit(group);
    edit->setObjectName(name);
    return edit;
  };
  IPLabeledEdit = makeEdit("IPLabeledEdit");
  PortLabeledEdit = makeEdit("PortLabeledEdit");
  SecurePortLabeledEdit = makeEdit("SecurePortLabeledEdit");
  PasswordLabeledEdit = makeEdit("PasswordLabeledEdit");
  MaskWithStars(*PasswordLabeledEdit);
  RememberPasswordCheckBox = new QCheckBox("Remember password", group);
  RememberPasswordCheckBox->setObjectName("RememberPasswordCheckBox");
  RememberPasswordCheckBox->setToolTip(
      "Keep the password, scrambled, in KyGUI.ini in the program's settings folder? (Note: the scrambling is not "
      "encryption: whoever can read that file can read the password. The program keeps the file readable by your "
      "account only.)");
  SecureConnectionCheckBox = new QCheckBox("Connect with SSL", group);
  SecureConnectionCheckBox->setObjectName("SecureConnectionCheckBox");
  SecureConnectionCheckBox->setToolTip("Use the SSL port with encryption or connect to connect with cleartext");

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignLeft);
  form->addRow("IP Address", IPLabeledEdit);
  form->addRow("Port", PortLabeledEdit);
  form->addRow("SSL Port", SecurePortLabeledEdit);
  form->addRow("Password", PasswordLabeledEdit);
  auto* checks = new QHBoxLayout;
  checks->addWidget(RememberPasswordCheckBox);
  checks->addWidget(SecureConnectionCheckBox);
  checks->addStretch();
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addLayout(form);
  groupLayout->addLayout(checks);
  for (const char* text : {"Hint: Default password is blank space", "Make sure you change it after the first login.",
                           "(In first use, click 'Connect')"}) {
    auto* label = new QLabel(text, group);
    groupLayout->addWidget(label);
  }

  ConnectBitBtn = new QPushButton("Co&nnect", this);
  ConnectBitBtn->setObjectName("ConnectBitBtn");
  ConnectBitBtn->setToolTip("Connect to the specified KyRP admin server");
  ConnectBitBtn->setDefault(true);
  CancelBitBtn = new QPushButton("&Close", this);
  CancelBitBtn->setObjectName("CancelBitBtn");
  CancelBitBtn->setToolTip("Quit KyRP Admin Remote Controller (does not stop the server engine)");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ConnectBitBtn);
  buttons->addWidget(CancelBitBtn);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  // The layout keeps the window at its size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  setMinimumSize(313, 223);

  SetPortKeyFilter(*PortLabeledEdit);
  SetPortKeyFilter(*SecurePortLabeledEdit);
  // This is a plain QWidget, not a QDialog, so Qt does not pass Enter in an edit on to the default
  // button. The event filter does it instead.
  for (QLineEdit* edit : {IPLabeledEdit, PortLabeledEdit, SecurePortLabeledEdit, PasswordLabeledEdit})
    edit->installEventFilter(this);
  connect(ConnectBitBtn, &QPushButton::clicked, this, [this] { ConnectBitBtnClick(); });
  connect(CancelBitBtn, &QPushButton::clicked, this, [this] { CancelBitBtnClick(); });

  FormCreate();
}

// The settings are saved first, while the edits still exist. The main window goes before
// TheAdminClient because its code uses that client.
TLoginForm::~TLoginForm() {
  SaveSettings();
  if (MorwickGUIMainForm != nullptr) delete MorwickGUIMainForm;
  delete TheAdminClient;
  TheAdminClient = nullptr;
  if (LoginForm == this) LoginForm = nullptr;
}

void TLoginForm::CopyEarlierSettingsFile() {
  // Settings in the sibling folder "Brantlow Ky Reverse Proxy GUI" are taken
  // over once, never over a file of our own.
  namespace fs = std::filesystem;
  std::error_code error;
  // The file names are appended without a separator, so the folder text has to end in one.
  const std::string folder = GuiConfigFolder();
  const fs::path target = folder + std::string(kGuiIniFileName);
  const fs::path source = folder + "../Brantlow Ky Reverse Proxy GUI/" + std::string(kGuiIniFileName);
  if (fs::exists(target, error) || !fs::is_regular_file(source, error)) return;
  // The copy may hold a scrambled password, so its rights are cut down to owner read and write.
  // With copy_options::none the copy fails, instead of overwriting, if the target has appeared
  // since the check above.
  if (fs::copy_file(source, target, fs::copy_options::none, error))
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
}

void TLoginForm::FormCreate() {
  InitApplicationTitle();
  LoadSettings();
  setEnabled(true);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The size has to be settled before centring, since rect() is used for it. On a 1920 x 1040
    // area at (0,0) the centre is (959,519); a 313 x 223 window has its own at (156,111), so it
    // moves to (803,408).
    adjustSize();
    move(screen->availableGeometry().center() - rect().center());
  }
  IPLabeledEdit->setFocus();
}

// Each key has a default, so a first run without a file shows localhost with ports 30033 and
// 30034, an empty password, the password remembered and SSL off.
void TLoginForm::LoadSettings() {
  GuiIniFileAccess access;
  TMemIniFile& ini = access.File();
  IPLabeledEdit->setText(Q(ini.ReadString(kLoginInfoSection, "IP", "localhost")));
  PortLabeledEdit->setText(Q(ini.ReadString(kLoginInfoSection, "Port", "30033")));
  SecurePortLabeledEdit->setText(Q(ini.ReadString(kLoginInfoSection, "Secure Port", "30034")));
  // Saving and loading call the same ScrambleText, so it must undo itself: applied to its own
  // result it has to give the password back.
  PasswordLabeledEdit->setText(Q(ScrambleText(ini.ReadString(kLoginInfoSection, "Password", ""))));
  RememberPasswordCheckBox->setChecked(ini.ReadInteger(kLoginInfoSection, "Remember Password", 1) != 0);
  SecureConnectionCheckBox->setChecked(ini.ReadInteger(kLoginInfoSection, "Secure Connection", 0) != 0);
}

// Runs on Connect, on Close and from the destructor, so an exception must not leave it; one thrown
// in a destructor would end the program.
void TLoginForm::SaveSettings() {
  try {
    GuiIniFileAccess access;
    TMemIniFile& ini = access.File();
    auto writeText = [&ini](std::string_view key, const std::string& value) {
      try {
        ini.WriteString(kLoginInfoSection, key, value);
      } catch (const std::invalid_argument&) {
        // A line break cannot be kept in the file: store nothing rather than
        // a value that reads back differently.
        ini.WriteString(kLoginInfoSection, key, "");
      }
    };
    writeText("IP", IPLabeledEdit->text().toStdString());
    writeText("Port", PortLabeledEdit->text().toStdString());
    writeText("Secure Port", SecurePortLabeledEdit->text().toStdString());
    ini.WriteInteger(kLoginInfoSection, "Remember Password", RememberPasswordCheckBox->isChecked() ? 1 : 0);
    ini.WriteInteger(kLoginInfoSection, "Secure Connection", SecureConnectionCheckBox->isChecked() ? 1 : 0);
    // Without the check mark an empty text is written rather than the key skipped, which wipes a
    // password stored by an earlier run.
    writeText("Password", RememberPasswordCheckBox->isChecked()
                              ? ScrambleText(PasswordLabeledEdit->text().toStdString())
                              : std::string());
    WriteGuiIniFile(ini);
  } catch (const std::exception&) {
    // The settings file could not be read; it is left as it is.
  }
}

// Reached from the button and from Enter in an edit. The settings are saved before the attempt, so
// they are kept even if the engine does not answer.
void TLoginForm::ConnectBitBtnClick() {
  // Until the engine answers (up to the time-out) the window stays on
  // screen, disabled, under the busy cursor: something is seen to happen.
  setEnabled(false);
  LoginData.Host = IPLabeledEdit->text().toStdString();
  LoginData.HttpPort = PortLabeledEdit->text().toStdString();
  LoginData.HttpsPort = SecurePortLabeledEdit->text().toStdString();
  LoginData.UseSSL = SecureConnectionCheckBox->isChecked();
  LoginData.Password = PasswordLabeledEdit->text().toStdString();
  LoginData.UserName.clear();
  SaveSettings();
  TheAdminClient->SetLoginData(&LoginData);
  MessageBoxOpen = false;

  bool initialised = false;
  // If the constructor throws, the global pointer stays null; if InitializeFromEngine throws or
  // returns false, it points at a window that was not shown. Both cases end in MainFormClosed,
  // where deleting a null pointer does no harm.
  try {
    MorwickGUIMainForm = new TMorwickGUIMainForm;
    initialised = MorwickGUIMainForm->InitializeFromEngine();
  } catch (...) {
    initialised = false;
  }
  if (initialised && MorwickGUIMainForm != nullptr) {
    // The rest runs once the main window has closed; queued, so that the
    // window is not destroyed inside its own close handling.
    connect(MorwickGUIMainForm, &TMorwickGUIMainForm::Closed, this, [this] { MainFormClosed(); },
            Qt::QueuedConnection);
    // The login window is hidden, not closed: closing would emit Finished and end the program
    // while the main window is in use.
    hide();
    MorwickGUIMainForm->ShowMainWindow();
    return;
  }
  // The connection failed. MainFormClosed is called directly here, as no Closed signal will come
  // from a window that was not shown.
  hide();
  MainFormClosed();
}

// Ends the run after the main window has closed or the connection has failed. While a nested wait
// is active it tries again every 50 ms; the timer is tied to this object and lapses if the object
// is destroyed.
void TLoginForm::MainFormClosed() {
  // A command may still wait for its answer in a nested event loop whose
  // caller belongs to the main window: destroy the window only once that
  // loop has unwound.
  if (InsideNestedWait()) {
    QTimer::singleShot(50, this, [this] { MainFormClosed(); });
    return;
  }
  delete MorwickGUIMainForm;
  MorwickGUIMainForm = nullptr;
  // The destructor saves what the edits show. Values changed in LoginData while the main window
  // was open would be lost unless they are put back here first.
  IPLabeledEdit->setText(Q(LoginData.Host));
  PortLabeledEdit->setText(Q(LoginData.HttpPort));
  SecurePortLabeledEdit->setText(Q(LoginData.HttpsPort));
  PasswordLabeledEdit->setText(Q(LoginData.Password));
  close();
}

void TLoginForm::CancelBitBtnClick() {
  SaveSettings();
  close();
}

void TLoginForm::FormCloseQuery(bool& canClose) { canClose = true; }

// Closing from the title bar comes here without CancelBitBtnClick; the destructor's SaveSettings
// covers that case.
void TLoginForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  emit Finished();
}

// A handled key returns true and so does not reach the edit; other keys go on to it as usual.
bool TLoginForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == IPLabeledEdit || watched == PasswordLabeledEdit || watched == PortLabeledEdit ||
       watched == SecurePortLabeledEdit))
    return IPLabeledEditKeyPress(static_cast<QKeyEvent*>(event));
  return QWidget::eventFilter(watched, event);
}

// Key_Return is the main Enter key and Key_Enter the one on the number pad, so both are tested.
bool TLoginForm::IPLabeledEditKeyPress(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    ConnectBitBtnClick();
    return true;
  }
  return false;
}

}  // namespace ky
