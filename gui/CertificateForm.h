// Has the engine make a new RSA key with a self-signed certificate or a
// certificate signing request on its own computer: the subject data, the
// key size and the two file names (chosen with the remote folder browser).
// Three callers: the administration server's TLS settings (certificate, no
// listener), a site's TLS tab (certificate for that listener) and the same
// tab's request button (request mode).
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
  // An empty listener name means the administration server.
  TCertificateForm(QWidget* owner, bool requestMode, const std::string& listenerName);
  ~TCertificateForm() override;

  // The key sizes the engine makes: 2048 bits (chosen at first), 3072, 4096.
  QRadioButton* RadioButton2048 = nullptr;
  QRadioButton* RadioButton3072 = nullptr;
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

  // An empty file field is named in a box and nothing is sent: the engine
  // needs both files.
  void CreateBitBtnClick();
  void BrowseCertFileBitBtnClick();
  void BrowsePrivateKeyFileBitBtnClick();

 private:
  void EngineConnectionLost();

  const bool requestMode_;
  const std::string listenerName_;
  bool registered_ = false;
};

}  // namespace ky
