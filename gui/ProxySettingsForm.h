// Editor of the engine's outgoing HTTP(S) proxy: the caller passes its five
// values by reference, and "Save && Apply" writes them back and runs the
// caller's save. A value the engine would refuse is named before that, and
// a save the engine refuses keeps the dialog open with what was typed.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace ky {

class TProxySettingsForm : public QDialog {
  Q_OBJECT

 public:
  // `save` sends the values written back: true closes the dialog, false
  // leaves it open. Without one the dialog closes at once.
  TProxySettingsForm(QWidget* owner, bool& enabled, std::string& address, std::string& port, std::string& userName,
                     std::string& password, std::function<bool()> save = {});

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
  std::function<bool()> save_;
};

}  // namespace ky
