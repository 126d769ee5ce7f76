// The login window: the first window of every run. It shows the connection
// settings last used, connects, opens the main window and ends the program
// when the main window closes; it is never shown a second time.
#pragma once

#include <QWidget>

#include "gui/AdminClient.h"

class QCheckBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace ky {

class TLoginForm : public QWidget {
  Q_OBJECT

 public:
  explicit TLoginForm(QWidget* owner = nullptr);
  ~TLoginForm() override;

  QLineEdit* IPLabeledEdit = nullptr;
  QLineEdit* PortLabeledEdit = nullptr;
  QLineEdit* SecurePortLabeledEdit = nullptr;
  QLineEdit* PasswordLabeledEdit = nullptr;
  QCheckBox* RememberPasswordCheckBox = nullptr;
  QCheckBox* SecureConnectionCheckBox = nullptr;
  QPushButton* ConnectBitBtn = nullptr;
  QPushButton* CancelBitBtn = nullptr;

  TLoginData LoginData;

  void LoadSettings();
  void SaveSettings();

  void FormCreate();
  void ConnectBitBtnClick();
  void CancelBitBtnClick();
  void FormCloseQuery(bool& canClose);
  // Enter in any of the edits connects; true when the key was handled
  // here. The port fields' keys and pastes are judged by their validator
  // (SetPortKeyFilter), as every port field's are.
  bool IPLabeledEditKeyPress(QKeyEvent* event);

 signals:
  // The login window has closed: the program ends.
  void Finished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CopyEarlierSettingsFile();
  void MainFormClosed();
};

// The login window of the run.
extern TLoginForm* LoginForm;

}  // namespace ky
