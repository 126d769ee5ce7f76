// Editor of the engine's outgoing HTTP(S) proxy: the caller passes its five
// values by reference and sends them to the engine afterwards.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace ky {

class TProxySettingsForm : public QDialog {
  Q_OBJECT

 public:
  TProxySettingsForm(QWidget* owner, bool& enabled, std::string& address, std::string& port, std::string& userName,
                     std::string& password);

  QCheckBox* UseProxyCheckBox = nullptr;
  QLineEdit* IPLabeledEdit = nullptr;
  QLineEdit* PortLabeledEdit = nullptr;
  QLineEdit* UsernameLabeledEdit = nullptr;
  QLineEdit* PasswordLabeledEdit = nullptr;
  QPushButton* SaveAndRestartBitBtn = nullptr;
  QPushButton* CancelBitBtn = nullptr;

  // The caller's flag follows the box at once, also when later cancelled.
  void UseProxyCheckBoxClick();
  void SaveAndRestartBitBtnClick();

 private:
  bool& enabled_;
  std::string& address_;
  std::string& port_;
  std::string& userName_;
  std::string& password_;
};

}  // namespace ky
