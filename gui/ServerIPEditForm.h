// The dialog of one routed back-end server: address, port, path, capacity,
// connection limit and the options of the engine's connection to it (TLS
// client certificate and verification, SOCKS, HTTP proxy). It works on the
// caller's variables and writes them only on OK; it sends nothing itself.
// A capacity typed above 100 is taken as the default; one left as shown
// goes back as it came, whatever its size.
#pragma once

#include <cstdint>
#include <string>

#include "common/RecordTexts.h"
#include "gui/ServerFormBase.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ky {

class TServerIPEditForm : public TServerFormBase {
  Q_OBJECT

 public:
  TServerIPEditForm(QWidget* owner, HTTPClientConnectionOptions& options, uint32_t& maxConnections,
                    uint32_t& capacity, std::string& path, std::string& port, std::string& host);

  QLineEdit* IPLabeledEdit = nullptr;
  QLineEdit* PortLabeledEdit = nullptr;
  QLineEdit* PathLabeledEdit = nullptr;
  QLineEdit* CapacityLabeledEdit = nullptr;
  QLineEdit* MaxConnectionsLabeledEdit = nullptr;
  QCheckBox* SSLEnabledCheckBox = nullptr;
  QLineEdit* CertFileEdit = nullptr;
  QPushButton* BrowseCertFileBitBtn = nullptr;
  QLineEdit* PrivateKeyFileEdit = nullptr;
  QPushButton* BrowsePrivateKeyFileBitBtn = nullptr;
  QCheckBox* VerifyPeerCheckBox = nullptr;
  QLineEdit* CAFileEdit = nullptr;
  QPushButton* BrowseCAFileBitBtn = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QCheckBox* SocksEnabledCheckBox = nullptr;
  QLineEdit* SocksIPEdit = nullptr;
  QLineEdit* SocksPortEdit = nullptr;
  QComboBox* SocksLevelComboBox = nullptr;
  QCheckBox* ProxyEnabledCheckBox = nullptr;
  QLineEdit* ProxyIPEdit = nullptr;
  QLineEdit* ProxyPortEdit = nullptr;
  QPushButton* HelpBitBtn = nullptr;

  void OkBitBtnClick() override;
  void SSLEnabledCheckBoxClick();
  void SocksEnabledCheckBoxClick();
  void ProxyEnabledCheckBoxClick();
  void HelpBitBtnClick();
  // The three "..." buttons: the remote file browser, preset with the edit.
  void BrowseInto(QLineEdit& edit);

 private:
  HTTPClientConnectionOptions& options_;
  uint32_t& maxConnections_;
  uint32_t& capacity_;
  std::string& path_;
  std::string& port_;
  std::string& host_;
  QWidget* sslGroup_ = nullptr;
  QWidget* socksGroup_ = nullptr;
  QWidget* proxyGroup_ = nullptr;
};

}  // namespace ky
