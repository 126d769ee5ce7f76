// The About box: our picture with the program's and the engine's versions.
#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;
class QPushButton;

namespace ky {

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutForm(QWidget* owner);
  ~TAboutForm() override;

  QLabel* VersionLabel = nullptr;
  QLabel* EngineVersionLabel = nullptr;
  QLabel* CopyrightLabel = nullptr;
  QPushButton* CloseBitBtn = nullptr;

  void FormShow();
  void CopyrightLabelClick();
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPixmap picture_;
  bool registered_ = false;
};

}  // namespace ky
