// The certificate dialog: subject data and file names for a new RSA key
// with a self-signed certificate (for a site, or for the administration
// server when no listener is named) or a certificate signing request (for
// a site). The engine makes the files on its own computer; the dialog
// sends what was typed and judges none of it.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ky {

class TCertificateForm : public QDialog {
  Q_OBJECT

 public:
  TCertificateForm(QWidget* owner, bool requestMode, const std::string& listenerName);

  QRadioButton* RadioButton1024 = nullptr;
  QRadioButton* RadioButton2048 = nullptr;
  QRadioButton* RadioButton4096 = nullptr;
  QLineEdit* CountryCodeEdit = nullptr;
  QLineEdit* StateEdit = nullptr;
  QLineEdit* CityEdit = nullptr;
  QLineEdit* EmailEdit = nullptr;
  QLineEdit* OrganizationEdit = nullptr;
  QLineEdit* OrganizationUnitEdit = nullptr;
  QLineEdit* CommonNameEdit = nullptr;
  QCheckBox* AssignCertToServerCheckBox = nullptr;
  QLineEdit* CertFileEdit = nullptr;
  QPushButton* BrowseCertFileBitBtn = nullptr;
  QLineEdit* PrivateKeyFileEdit = nullptr;
  QPushButton* BrowsePrivateKeyFileBitBtn = nullptr;
  QPushButton* CreateBitBtn = nullptr;
  QPushButton* CreateCSRBitBtn = nullptr;
  QPushButton* CancelBitBtn = nullptr;

  // Both create buttons: the request of the mode, an engine refusal shown
  // with the dialog kept open, success shown and the dialog closed.
  void CreateBitBtnClick();

 private:
  const bool requestMode_;
  const std::string listenerName_;
};

}  // namespace ky
