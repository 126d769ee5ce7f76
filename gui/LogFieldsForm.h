// The choice of the W3C log fields a listener writes: 22 check boxes in
// the order of the log line, handed in and out as a comma text of
// "true"/"false". The dialog sends nothing; its caller does when `Applied`.
#pragma once

#include <QDialog>
#include <array>
#include <string>
#include <string_view>

#include "common/LogFieldSwitches.h"

class QListWidget;
class QPushButton;

namespace ky {

class TLogFieldsForm : public QDialog {
  Q_OBJECT

 public:
  static const std::array<std::string_view, kLogFieldCount>& FieldCaptions();

  explicit TLogFieldsForm(QWidget* owner);
  ~TLogFieldsForm() override;

  QListWidget* LogFieldsCheckBoxList = nullptr;
  QPushButton* ClearBitBtn = nullptr;
  QPushButton* AllBitBtn = nullptr;
  QPushButton* ApplySaveButton = nullptr;
  QPushButton* CancelButton = nullptr;
  // True only when closed by "Apply and Save".
  bool Applied = false;

  // Items beyond the 22nd are ignored; boxes without an item keep their state.
  void SetFieldsString(const std::string& text);
  std::string GetFieldsString() const;
  void LogFieldsCheckBoxListClick();

 private:
  void CheckAll(bool checked);
  bool registered_ = false;
};

}  // namespace ky
