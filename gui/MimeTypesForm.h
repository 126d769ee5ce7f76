// Bulk editor of a MIME-type list: the caller's text (types separated by
// single blanks) becomes one line per type and comes back the same way.
#pragma once

#include <QDialog>
#include <QStringList>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace ky {

class TImportExportMIMETypesForm : public QDialog {
  Q_OBJECT

 public:
  TImportExportMIMETypesForm(QWidget* owner, std::string& mimeTypes);

  QPlainTextEdit* Memo = nullptr;
  QPushButton* LoadFromFileBitBtn = nullptr;
  QPushButton* SaveToFileBitBtn = nullptr;
  QPushButton* ApplySaveMIMETypessBitBtn = nullptr;
  QPushButton* CancelBitBtn = nullptr;

  void FormShow();
  void ApplySaveMIMETypessBitBtnClick();
  void LoadFromFileBitBtnClick();
  void SaveToFileBitBtnClick();
  // The memo's lines as a text editor counts them (a final line break ends
  // the last line, it does not start another).
  QStringList MemoLines() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string& mimeTypes_;
  bool shown_ = false;
};

}  // namespace ky
