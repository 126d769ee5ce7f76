// What the site's three server dialogs share: a title bar without close
// box, modal to the whole program and centred on its owner when shown, and
// OK (the default button) and Cancel at the bottom right. OK runs the
// dialog's own check; Cancel and Escape close with 7 ("No") and write
// nothing back.
#pragma once

#include <QDialog>

class QHBoxLayout;
class QPushButton;

namespace ky {

class TServerFormBase : public QDialog {
  Q_OBJECT

 public:
  QPushButton* OkBitBtn = nullptr;
  QPushButton* CancelBitBtn = nullptr;

  // Checks the entries and closes with kIdOk, or leaves the dialog open.
  virtual void OkBitBtnClick() = 0;
  void reject() override;

 protected:
  TServerFormBase(QWidget* owner, const char* name, const QString& title);
  // Makes and wires OK and Cancel (at the point of the tab order where it
  // is called) and returns their row, the buttons right-aligned.
  QHBoxLayout* MakeOkCancelRow();
  // The control that has the focus when the dialog shows.
  QWidget* FirstFocus = nullptr;
  void showEvent(QShowEvent* event) override;
};

}  // namespace ky
