#include "gui/CertificateForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/ZtTypes.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/MainForm.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

std::string S(const QLineEdit* edit) { return edit->text().toUtf8().toStdString(); }

}  // namespace

TCertificateForm::TCertificateForm(QWidget* owner, bool requestMode, const std::string& listenerName)
    : QDialog(owner, Qt::Tool), requestMode_(requestMode), listenerName_(listenerName) {
  setObjectName("CertificateForm");
  setWindowTitle(requestMode ? "Create Certificate Request (CSR)" : "Self-sign an SSL Certificate");
  setWindowModality(Qt::ApplicationModal);

  auto* layout = new QVBoxLayout(this);
  for (const char* text : {"This form is required to creates a SSL certificate and private key",
                           "file needed for KyRP to accept SSL/TLS connections.",
                           "A real certificate would need to be signed by an authority (CA)."})
    layout->addWidget(new QLabel(text, this));

  auto* keySize = new QGroupBox("Key Size", this);
  auto* keySizeLayout = new QHBoxLayout(keySize);
  RadioButton1024 = new QRadioButton("1024 bit", keySize);
  RadioButton1024->setObjectName("RadioButton1024");
  RadioButton2048 = new QRadioButton("2048 bit", keySize);
  RadioButton2048->setObjectName("RadioButton2048");
  RadioButton4096 = new QRadioButton("4096 bit", keySize);
  RadioButton4096->setObjectName("RadioButton4096");
  RadioButton1024->setChecked(true);
  for (QRadioButton* radio : {RadioButton1024, RadioButton2048, RadioButton4096}) keySizeLayout->addWidget(radio);
  layout->addWidget(keySize);

  auto* grid = new QGridLayout;
  int cell = 0;
  // One group per field, two to a line.
  auto addField = [&](const char* title, const char* name, const char* hint, const char* note = nullptr) {
    auto* group = new QGroupBox(title, this);
    auto* line = new QHBoxLayout(group);
    auto* edit = new QLineEdit(group);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    line->addWidget(edit, 1);
    if (note != nullptr) line->addWidget(new QLabel(note, group));
    grid->addWidget(group, cell / 2, cell % 2);
    ++cell;
    return edit;
  };
  CountryCodeEdit = addField("Country Code", "CountryCodeEdit", "For example enter US for the USA", "(2-digit)");
  StateEdit = addField("Full State or Province", "StateEdit", "Enter full state name here");
  CityEdit = addField("City (Locality)", "CityEdit", "Enter full city name here");
  EmailEdit = addField("Contact Email", "EmailEdit",
                       "Enter the email of the contact person responsible for the SSL site here");
  OrganizationEdit = addField("Organization", "OrganizationEdit", "Enter the owner organization name here");
  OrganizationUnitEdit =
      addField("Organization Unit", "OrganizationUnitEdit", "Enter the owner unit of organization here");
  CommonNameEdit = addField("Common Name (server address)", "CommonNameEdit",
                            "Enter the full domain name of the site, for example www.example.com or "
                            "secure.example.com");
  layout->addLayout(grid);

  AssignCertToServerCheckBox = new QCheckBox("Assign this certificate to server", this);
  AssignCertToServerCheckBox->setObjectName("AssignCertToServerCheckBox");
  AssignCertToServerCheckBox->setToolTip("Check if you want the server to auto use this created certificate");
  layout->addWidget(AssignCertToServerCheckBox);

  auto addFile = [&](const char* title, const char* name, const char* hint, const char* browseName,
                     const char* browseHint, QPushButton*& browse) {
    auto* group = new QGroupBox(title, this);
    auto* line = new QHBoxLayout(group);
    auto* edit = new QLineEdit(group);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    browse = new QPushButton("...", group);
    browse->setObjectName(browseName);
    browse->setToolTip(browseHint);
    line->addWidget(edit, 1);
    line->addWidget(browse);
    layout->addWidget(group);
    return edit;
  };
  CertFileEdit = addFile("Certificate/Request File", "CertFileEdit",
                         "The X509 certificate file name in file system of the engine computer",
                         "BrowseCertFileBitBtn", "Browse the remote file system for cert file (*.pem)",
                         BrowseCertFileBitBtn);
  PrivateKeyFileEdit = addFile("Private Key File", "PrivateKeyFileEdit",
                               "The private key file name in file system of the engine computer",
                               "BrowsePrivateKeyFileBitBtn", "Browse the remote file system for private key file (*.pem)",
                               BrowsePrivateKeyFileBitBtn);
  // The remote folder browser is not yet part of the program.
  BrowseCertFileBitBtn->setEnabled(false);
  BrowsePrivateKeyFileBitBtn->setEnabled(false);

  CreateBitBtn = new QPushButton("Create self-signed certificate", this);
  CreateBitBtn->setObjectName("CreateBitBtn");
  CreateBitBtn->setToolTip("Create the SSL certificate");
  CreateCSRBitBtn = new QPushButton("Create certificate signing request (CSR)", this);
  CreateCSRBitBtn->setObjectName("CreateCSRBitBtn");
  CreateCSRBitBtn->setToolTip("Create the SSL certificate signing request");
  CancelBitBtn = new QPushButton("Cancel", this);
  CancelBitBtn->setObjectName("CancelBitBtn");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(CreateBitBtn);
  buttons->addWidget(CreateCSRBitBtn);
  buttons->addWidget(CancelBitBtn);
  layout->addLayout(buttons);

  if (requestMode) {
    AssignCertToServerCheckBox->setVisible(false);
    CreateBitBtn->setVisible(false);
    CreateCSRBitBtn->setDefault(true);
  } else {
    CreateCSRBitBtn->setVisible(false);
    CreateBitBtn->setDefault(true);
  }
  connect(CreateBitBtn, &QPushButton::clicked, this, [this] { CreateBitBtnClick(); });
  connect(CreateCSRBitBtn, &QPushButton::clicked, this, [this] { CreateBitBtnClick(); });
  connect(CancelBitBtn, &QPushButton::clicked, this, [this] { done(kIdNo); });
}

void TCertificateForm::CreateBitBtnClick() {
  const char* keySize = RadioButton4096->isChecked() ? "4096" : RadioButton2048->isChecked() ? "2048" : "1024";
  const std::string_view command =
      requestMode_ ? zt::CREATE_CSR : listenerName_.empty() ? zt::CREATE_ADMIN_CERTIFICATE : zt::CREATE_CERTIFICATE;
  ZtData request(command, true);
  if (!listenerName_.empty() || requestMode_) request.SetValue(zt::serverName, listenerName_);
  request.SetValue(zt::keySize, keySize);
  request.SetValue(zt::countryCode, S(CountryCodeEdit));
  request.SetValue(zt::state, S(StateEdit));
  request.SetValue(zt::city, S(CityEdit));
  request.SetValue(zt::contactEmail, S(EmailEdit));
  request.SetValue(zt::organization, S(OrganizationEdit));
  request.SetValue(zt::organizationUnit, S(OrganizationUnitEdit));
  request.SetValue(zt::commonName, S(CommonNameEdit));
  request.SetValue(zt::certFile, S(CertFileEdit));
  request.SetValue(zt::privateKey, S(PrivateKeyFileEdit));
  if (!requestMode_)
    request.SetValue(zt::assignCertToServer, AssignCertToServerCheckBox->isChecked() ? zt::kTrue : zt::kFalse);
  ZtData answer;
  if (TheAdminClient == nullptr || !TheAdminClient->SendCommand(request, answer)) {
    // The connection is gone: the main window closes unless a command is
    // still in flight, and the error is shown here, not thrown on.
    if (TheAdminClient == nullptr || !TheAdminClient->IsBusy()) {
      if (MorwickGUIMainForm != nullptr) {
        MorwickGUIMainForm->CloseNow = true;
        MorwickGUIMainForm->close();
      }
      done(kIdNo);
    }
    ShowErrorBox(EngineConnectionLost().what(), 0);
    return;
  }
  if (!SameText(answer.GetValue(zt::result), zt::kTrue)) {
    ShowErrorBox(answer.GetValue(zt::errorMessage), 0);
    return;
  }
  ShowInfoBox(requestMode_ ? "Certificate Signing Request successfully created!" : "Certificate successfully created!");
  done(kIdOk);
}

}  // namespace ky
