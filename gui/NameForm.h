// The one-line text prompt behind PromptForText: a caption, one edit with an
// optional key filter, OK and Cancel.
#pragma once

#include <QDialog>
#include <string>

class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace ky {

class TNameForm : public QDialog {
  Q_OBJECT

 public:
  // `result` receives the edit's text when the dialog is closed by OK or
  // Enter, else the empty text.
  TNameForm(QWidget* owner, std::string& result, const std::string& initialText, bool passwordMode,
            const std::string& caption, const std::string& okCaption, bool restrict, bool allowStar,
            bool allowMinus, bool allowDot, bool allowSlash, bool allowBlank, bool allowColon, bool allowPercent,
            bool allowTilde);
  ~TNameForm() override;

  QLineEdit* NameEdit = nullptr;
  QPushButton* OKBitBtn = nullptr;
  QPushButton* CloseBitBtn = nullptr;

  // Key filter of the edit; true when the key was handled here (dropped, or
  // Enter closing the dialog). Pasted text is never filtered.
  bool tempNameEditKeyPress(QKeyEvent* event);

  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool KeyAllowed(QChar c) const;

  std::string& result_;
  bool ok_ = false;
  bool restrict_;
  bool allowStar_, allowMinus_, allowDot_, allowSlash_, allowBlank_, allowColon_, allowPercent_, allowTilde_;
  bool registered_ = false;
};

}  // namespace ky
