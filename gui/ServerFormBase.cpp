/*
 * Gives the server dialogs their window setup, their button row and their closing codes. A derived
 * constructor builds its controls, sets FirstFocus and calls MakeOkCancelRow(); showEvent() then
 * uses FirstFocus.
 */
#include "gui/ServerFormBase.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"

namespace ky {

TServerFormBase::TServerFormBase(QWidget* owner, const char* name, const QString& title) : QDialog(owner) {
  setObjectName(name);
  SetWindowTitleWhole(*this, title);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowModality(Qt::ApplicationModal);
}

QHBoxLayout* TServerFormBase::MakeOkCancelRow() {
  OkBitBtn = new QPushButton("OK", this);
  OkBitBtn->setObjectName("OkBitBtn");
  OkBitBtn->setDefault(true);
  CancelBitBtn = new QPushButton("Cancel", this);
  CancelBitBtn->setObjectName("CancelBitBtn");
  connect(OkBitBtn, &QPushButton::clicked, this, [this] { OkBitBtnClick(); });
  connect(CancelBitBtn, &QPushButton::clicked, this, [this] { reject(); });
  // The row has no parent yet: the caller must add it to the dialog's layout, which then owns it.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OkBitBtn);
  buttons->addWidget(CancelBitBtn);
  return buttons;
}

void TServerFormBase::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreOnOwner(*this);
  if (FirstFocus != nullptr) FirstFocus->setFocus();
}

// QDialog also sends Escape here. As kIdNo is neither Accepted nor Rejected, only finished() is
// emitted, not rejected().
void TServerFormBase::reject() { done(kIdNo); }

}  // namespace ky
