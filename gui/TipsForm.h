// One usage tip at a time, picked at random, with the choice whether the
// dialog opens by itself after login.
#pragma once

#include <QDialog>
#include <array>
#include <random>
#include <string_view>

class QCheckBox;
class QTextEdit;
class QPushButton;

namespace ky {

class TTipsForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTipCount = 17;
  static const std::array<std::string_view, kTipCount>& Tips();

  explicit TTipsForm(QWidget* owner);
  ~TTipsForm() override;

  QTextEdit* Memo = nullptr;
  QPushButton* NextBitBtn = nullptr;
  QPushButton* CloseBitBtn = nullptr;
  QCheckBox* CheckBoxTips = nullptr;

  void FormShow();
  void NextBitBtnClick();
  int LastShown() const { return lastShown_; }
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int lastShown_ = -1;
  std::mt19937 random_;
  bool registered_ = false;
};

}  // namespace ky
