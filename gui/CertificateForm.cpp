/*
 * Collects the details of an SSL certificate or a signing request and has the engine create the
 * files on its own computer. The mode and listener name given to the constructor stay fixed for
 * the dialog's life and decide which create button shows and which command is sent. Either create
 * button leads to one handler, which checks the file names, sends the request through
 * TheAdminClient and accepts the dialog only when the engine reports success. A refusal leaves the
 * dialog open with its values, while a failed command closes it. The dialog is registered as the
 * current one from the end of its constructor until its destructor.
 */
#include "gui/CertificateForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <optional>
#include <utility>

#include "common/SelfSignedCertificate.h"
#include "common/ZtTypes.h"
#include "gui/AdminClient.h"
#include "gui/CertificatePins.h"
#include "gui/FolderSelectionForm.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/MainForm.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// One edit in a group captioned as the field, with its hint.
QLineEdit* GroupedEdit(QWidget* parent, QGridLayout& grid, int row, int column, const char* title, const char* name,
                       const char* hint, const char* note = nullptr) {
  // The group is a child of `parent` and owns the edit, so the returned pointer is only borrowed.
  // The note, when given, stands to the right of the edit.
  auto* group = new QGroupBox(title, parent);
  auto* edit = new QLineEdit(group);
  edit->setObjectName(name);
  edit->setToolTip(hint);
  auto* layout = new QHBoxLayout(group);
  layout->addWidget(edit, 1);
  if (note != nullptr) layout->addWidget(new QLabel(note, group));
  grid.addWidget(group, row, column);
  return edit;
}

QPushButton* BrowseButton(QWidget* parent, const char* name, const char* hint) {
  auto* button = new QPushButton("...", parent);
  button->setObjectName(name);
  button->setToolTip(hint);
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
  // the one that has the focus. Turning it off keeps Enter for the create button.
  button->setAutoDefault(false);
  // Measured from the button's own font, so the dots still fit when fonts are large.
  button->setFixedWidth(button->fontMetrics().horizontalAdvance("...") + 24);
  return button;
}

}  // namespace

// Builds the whole dialog for one of its two modes. An empty listenerName is meaningful: outside
// request mode it makes CreateBitBtnClick ask for the certificate of the administration connection
// instead of a listener's.
TCertificateForm::TCertificateForm(QWidget* owner, bool requestMode, const std::string& listenerName)
    : QDialog(owner), requestMode_(requestMode), listenerName_(listenerName) {
  setObjectName("CertificateForm");
  SetWindowTitleWhole(*this, requestMode ? "Create Certificate Request (CSR)" : "Self-sign an SSL Certificate");
  // Changing window flags hides a window that is already visible, so this belongs here, before the
  // dialog is shown.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  SetDialogModality(*this);

  auto* layout = new QVBoxLayout(this);
  for (const char* line : {"This form is required to creates a SSL certificate and private key",
                           "file needed for KyRP to accept SSL/TLS connections.",
                           "A real certificate would need to be signed by an authority (CA)."})
    layout->addWidget(new QLabel(line, this));

  // The engine makes no key shorter than kMinimumCertificateKeyBits.
  auto* keyGroup = new QGroupBox("Key Size", this);
  auto* keyLayout = new QHBoxLayout(keyGroup);
  // Each pair holds the address of a member pointer, so the loop can fill in the three members.
  // The bit count is kept as a property, which CreateBitBtnClick reads back instead of parsing the
  // caption. Sharing keyGroup as parent makes the buttons exclude one another.
  for (auto [button, bits] : {std::pair{&RadioButton2048, kMinimumCertificateKeyBits}, std::pair{&RadioButton3072, 3072},
                              std::pair{&RadioButton4096, 4096}}) {
    *button = new QRadioButton(QString::number(bits) + " bit", keyGroup);
    (*button)->setObjectName("RadioButton" + QString::number(bits));
    (*button)->setProperty("bits", bits);
    keyLayout->addWidget(*button);
  }
  // One button is checked from the start and a click can only move the mark, so the handler always
  // finds a key size.
  RadioButton2048->setChecked(true);
  layout->addWidget(keyGroup);

  auto* grid = new QGridLayout;
  CountryCodeEdit = GroupedEdit(this, *grid, 0, 0, "Country Code", "CountryCodeEdit",
                                "For example enter US for the USA", "(2-digit)");
  StateEdit = GroupedEdit(this, *grid, 0, 1, "Full State or Province", "StateEdit", "Enter full state name here");
  CityEdit = GroupedEdit(this, *grid, 1, 0, "City (Locality)", "CityEdit", "Enter full city name here");
  EmailEdit = GroupedEdit(this, *grid, 1, 1, "Contact Email", "EmailEdit",
                          "Enter the email of the contact person responsible for the SSL site here");
  OrganizationEdit = GroupedEdit(this, *grid, 2, 0, "Organization", "OrganizationEdit",
                                 "Enter the owner organization name here");
  OrganizationUnitEdit = GroupedEdit(this, *grid, 2, 1, "Organization Unit", "OrganizationUnitEdit",
                                     "Enter the owner unit of organization here");
  // Two to a line, so that the dialog fits a small screen with large fonts.
  CommonNameEdit = GroupedEdit(this, *grid, 3, 0, "Common Name (server address)", "CommonNameEdit",
                               "Enter the full domain name of the site, for example www.example.com or "
                               "secure.example.org");
  AssignCertToServerCheckBox = new QCheckBox("Assign this certificate to server", this);
  AssignCertToServerCheckBox->setObjectName("AssignCertToServerCheckBox");
  AssignCertToServerCheckBox->setToolTip("Check if you want the server to auto use this created certificate");
  grid->addWidget(AssignCertToServerCheckBox, 3, 1);
  layout->addLayout(grid);

  // Builds a file box in row 4 of the grid. The edit is passed as a reference to the member
  // pointer, which is set here; the button already exists and is moved into the group, which then
  // owns it.
  auto fileGroup = [this, grid](const char* title, QLineEdit*& edit, const char* name, const char* hint,
                                QPushButton* button, int column) {
    auto* group = new QGroupBox(title, this);
    edit = new QLineEdit(group);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    button->setParent(group);
    auto* row = new QHBoxLayout(group);
    row->addWidget(edit, 1);
    row->addWidget(button);
    grid->addWidget(group, 4, column);
  };
  BrowseCertFileBitBtn = BrowseButton(this, "BrowseCertFileBitBtn", "Browse the remote file system for cert file (*.pem)");
  fileGroup("Certificate/Request File", CertFileEdit, "CertFileEdit",
            "The X509 certificate file name in file system of the engine computer", BrowseCertFileBitBtn, 0);
  BrowsePrivateKeyFileBitBtn =
      BrowseButton(this, "BrowsePrivateKeyFileBitBtn", "Browse the remote file system for private key file (*.pem)");
  fileGroup("Private Key File", PrivateKeyFileEdit, "PrivateKeyFileEdit",
            "The private key file name in file system of the engine computer", BrowsePrivateKeyFileBitBtn, 1);
  connect(BrowseCertFileBitBtn, &QPushButton::clicked, this, [this] { BrowseCertFileBitBtnClick(); });
  connect(BrowsePrivateKeyFileBitBtn, &QPushButton::clicked, this, [this] { BrowsePrivateKeyFileBitBtnClick(); });

  CreateBitBtn = new QPushButton("Create self-signed certificate", this);
  CreateBitBtn->setObjectName("CreateBitBtn");
  CreateBitBtn->setToolTip("Create the SSL certificate");
  CreateCSRBitBtn = new QPushButton("Create certificate signing request (CSR)", this);
  CreateCSRBitBtn->setObjectName("CreateCSRBitBtn");
  CreateCSRBitBtn->setToolTip("Create the SSL certificate signing request");
  CancelBitBtn = new QPushButton("Cancel", this);
  CancelBitBtn->setObjectName("CancelBitBtn");
  CancelBitBtn->setAutoDefault(false);
  connect(CreateBitBtn, &QPushButton::clicked, this, [this] { CreateBitBtnClick(); });
  // Both buttons run the same handler, which goes by requestMode_ and not by the button pressed.
  connect(CreateCSRBitBtn, &QPushButton::clicked, this, [this] { CreateBitBtnClick(); });
  connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(CreateBitBtn);
  buttons->addWidget(CreateCSRBitBtn);
  buttons->addWidget(CancelBitBtn);
  layout->addLayout(buttons);

  // The create button of the mode is the default: Enter creates.
  AssignCertToServerCheckBox->setVisible(!requestMode);
  CreateBitBtn->setVisible(!requestMode);
  CreateCSRBitBtn->setVisible(requestMode);
  (requestMode ? CreateCSRBitBtn : CreateBitBtn)->setDefault(true);

  // Registered last, once the widgets are built, so whoever looks up the current dialog gets a
  // complete one.
  RegisterCurrentDialog(this);
  registered_ = true;
}

TCertificateForm::~TCertificateForm() {
  // Undoes the constructor's registration, so the record of current dialogs is not left with a
  // pointer to a destroyed one.
  if (registered_) UnregisterCurrentDialog(this);
}

// Runs the creation from check to close. Only an answer whose result is "true" reaches accept();
// the earlier exits leave the dialog open, except a failed command, which goes to
// EngineConnectionLost.
void TCertificateForm::CreateBitBtnClick() {
  if (TheAdminClient == nullptr) return;
  // Named as their groups are captioned.
  QStringList missing;
  // Only the two file names are required on this side. The other fields are sent as they stand,
  // even empty, and the engine's answer decides.
  if (CertFileEdit->text().trimmed().isEmpty()) missing << "Certificate/Request File";
  if (PrivateKeyFileEdit->text().trimmed().isEmpty()) missing << "Private Key File";
  if (!missing.isEmpty()) {
    // The names are joined into one sentence: with both missing it reads "Please fill in the
    // Certificate/Request File and the Private Key File."
    ShowErrorBox("Please fill in the " + missing.join(" and the ").toStdString() + ".", 0);
    return;
  }
  std::string keySize;
  for (const QRadioButton* button : {RadioButton2048, RadioButton3072, RadioButton4096})
    if (button->isChecked()) keySize = std::to_string(button->property("bits").toInt());
  // Request mode wins over the listener name. Outside it, a name such as "web" selects
  // CREATE_CERTIFICATE and an empty name CREATE_ADMIN_CERTIFICATE.
  const std::string_view command = requestMode_               ? zt::CREATE_CSR
                                   : !listenerName_.empty() ? zt::CREATE_CERTIFICATE
                                                            : zt::CREATE_ADMIN_CERTIFICATE;
  ZtData request(command, true);
  request.SetValue(zt::serverName, listenerName_);
  request.SetValue(zt::keySize, keySize);
  request.SetValue(zt::countryCode, CountryCodeEdit->text().toStdString());
  request.SetValue(zt::state, StateEdit->text().toStdString());
  request.SetValue(zt::city, CityEdit->text().toStdString());
  request.SetValue(zt::contactEmail, EmailEdit->text().toStdString());
  request.SetValue(zt::organization, OrganizationEdit->text().toStdString());
  request.SetValue(zt::organizationUnit, OrganizationUnitEdit->text().toStdString());
  request.SetValue(zt::commonName, CommonNameEdit->text().toStdString());
  // In request mode the check box is hidden and was never checked, so this sends "false".
  request.SetValue(zt::assignCertToServer, AssignCertToServerCheckBox->isChecked() ? "true" : "false");
  request.SetValue(zt::certFile, CertFileEdit->text().toStdString());
  request.SetValue(zt::privateKey, PrivateKeyFileEdit->text().toStdString());
  ZtData answer;
  // False means that the command itself failed, unlike a refusal, which arrives as a normal answer
  // and is handled below.
  if (!TheAdminClient->SendCommand(request, answer)) {
    EngineConnectionLost();
    return;
  }
  if (!SameText(answer.GetValue(zt::result), "true")) {
    // The values stay for corrections.
    ShowErrorBox(answer.GetValue(zt::errorMessage), 0);
    return;
  }
  // The engine will show the certificate assigned here: the next change of
  // its certificate is asked about rather than refused.
  if (command == zt::CREATE_ADMIN_CERTIFICATE && AssignCertToServerCheckBox->isChecked() &&
      TheAdminClient->LoginData() != nullptr)
    ExpectCertificateChange(TheAdminClient->LoginData()->Host, TheAdminClient->LoginData()->HttpsPort);
  // The box comes before accept(), so the dialog is still open behind the message and closes after
  // it.
  ShowInfoBox(requestMode_ ? "Certificate Signing Request successfully created!" : "Certificate successfully created!");
  accept();
}

void TCertificateForm::BrowseCertFileBitBtnClick() {
  if (TheAdminClient == nullptr) return;
  // Browses the engine's file system through the client, since the path must be valid there and
  // not on this computer. When nothing is chosen, the typed path stays.
  if (const std::optional<QString> file = TFolderSelectionForm::Browse(this, *TheAdminClient, "/", true, true))
    CertFileEdit->setText(*file);
}

void TCertificateForm::BrowsePrivateKeyFileBitBtnClick() {
  if (TheAdminClient == nullptr) return;
  if (const std::optional<QString> file = TFolderSelectionForm::Browse(this, *TheAdminClient, "/", true, true))
    PrivateKeyFileEdit->setText(*file);
}

// Reached when SendCommand fails; CreateBitBtnClick returns right after it and does not touch the
// dialog again.
void TCertificateForm::EngineConnectionLost() { CloseWithMainWindow(*this); }

}  // namespace ky
