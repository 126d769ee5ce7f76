/*
 * Builds the prompt and decides which text its caller gets. Key presses meant for NameEdit pass
 * eventFilter first, which hands them to the key filter. OK and Enter set ok_ and accept, Cancel
 * and Escape reject, and all of them end in done, the one place that writes result_, so the
 * caller's string must outlive the dialog. The form registers as the current dialog at the end of
 * its construction and unregisters once: in done or, if that never ran, in the destructor.
 */
#include "gui/NameForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/GuiHelpers.h"
#include "gui/MainForm.h"

namespace ky {

TNameForm::TNameForm(QWidget* owner, std::string& result, const std::string& initialText, bool passwordMode,
                     const std::string& caption, const std::string& okCaption, bool restrict, bool allowStar,
                     bool allowMinus, bool allowDot, bool allowSlash, bool allowBlank, bool allowColon,
                     bool allowPercent, bool allowTilde)
    : QDialog(owner),
      result_(result),
      restrict_(restrict),
      allowStar_(allowStar),
      allowMinus_(allowMinus),
      allowDot_(allowDot),
      allowSlash_(allowSlash),
      allowBlank_(allowBlank),
      allowColon_(allowColon),
      allowPercent_(allowPercent),
      allowTilde_(allowTilde) {
  setObjectName("NameForm");
  // No close button of its own: OK or Cancel decide.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  SetDialogModality(*this);
  SetWindowTitleWhole(*this, QString::fromStdString(caption));

  auto* group = new QGroupBox(this);
  NameEdit = new QLineEdit(group);
  NameEdit->setObjectName("NameEdit");
  // The limit is set before the text, so an initial text of more than 200 characters is cut to its
  // first 200.
  NameEdit->setMaxLength(200);
  NameEdit->setMinimumWidth(300);
  NameEdit->setText(QString::fromStdString(initialText));
  if (passwordMode) MaskWithStars(*NameEdit);
  NameEdit->installEventFilter(this);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(NameEdit);

  OKBitBtn = new QPushButton(QString::fromStdString(okCaption), this);
  OKBitBtn->setObjectName("OKBitBtn");
  OKBitBtn->setDefault(true);
  CloseBitBtn = new QPushButton("Cancel", this);
  CloseBitBtn->setObjectName("CloseBitBtn");
  connect(OKBitBtn, &QPushButton::clicked, this, [this] {
    ok_ = true;
    accept();
  });
  connect(CloseBitBtn, &QPushButton::clicked, this, [this] {
    ok_ = false;
    reject();
  });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBitBtn);
  buttons->addWidget(CloseBitBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);

  RegisterCurrentDialog(this);
  registered_ = true;
}

TNameForm::~TNameForm() {
  if (registered_) UnregisterCurrentDialog(this);
}

void TNameForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  NameEdit->setFocus();
  raise();
  activateWindow();
}

bool TNameForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == NameEdit && event->type() == QEvent::KeyPress)
    return tempNameEditKeyPress(static_cast<QKeyEvent*>(event));
  return QDialog::eventFilter(watched, event);
}

// Letters and digits are the ASCII ones, so an accented letter ends in the default case and is
// refused whatever the flags say. With all flags off "web_1" can be typed, while the '-' of
// "web-1" is dropped.
bool TNameForm::KeyAllowed(QChar c) const {
  const char16_t u = c.unicode();
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return true;
  switch (u) {
    case '\b':
    case '_':
      return true;
    case '*':
      return allowStar_;
    case '-':
      return allowMinus_;
    case '.':
      return allowDot_;
    case '/':
      return allowSlash_;
    case ' ':
      return allowBlank_;
    case ':':
      return allowColon_;
    case '%':
      return allowPercent_;
    case '~':
      return allowTilde_;
    default:
      return false;
  }
}

bool TNameForm::tempNameEditKeyPress(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    ok_ = true;
    accept();
    // Taking the key here keeps the same Enter from reaching the dialog, which would click the
    // default button as well.
    return true;
  }
  if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Paste)) return false;
  // Keys that type no character (arrows, Delete, Escape for Cancel) pass.
  if (event->text().isEmpty() || event->key() == Qt::Key_Delete || event->key() == Qt::Key_Escape ||
      event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
    return false;
  if (!restrict_) return false;
  if (event->key() == Qt::Key_Backspace) return false;
  // The text is not empty at this point, so at(0) is valid. The answer is negated because true
  // tells the event filter to drop the key.
  return !KeyAllowed(event->text().at(0));
}

void TNameForm::done(int result) {
  // Only an accepted dialog with ok_ set hands over the edit's text. OK on an empty edit gives the
  // caller the same empty text as Cancel.
  if (result != QDialog::Accepted) ok_ = false;
  result_ = ok_ ? NameEdit->text().toStdString() : std::string();
  if (registered_) {
    UnregisterCurrentDialog(this);
    registered_ = false;
  }
  QDialog::done(result);
}

}  // namespace ky
