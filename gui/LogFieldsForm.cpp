/*
 * Shows the W3C log fields as a modal list of check boxes and turns their states into a comma text
 * and back. Position is the only link between a box and a switch: item n of the text belongs to
 * row n of the list. A caller constructs the form, hands in the stored text, runs the dialog, and
 * reads the text back if `Applied` is set. The constructor also registers the form as the current
 * dialog, and the destructor takes it off again.
 */
#include "gui/GuiHelpers.h"
#include "gui/LogFieldsForm.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "common/StringList.h"
#include "gui/MainForm.h"
#include "platform/SysUtils.h"

namespace ky {

// The order here is the order of the switches in the comma text, so moving a caption would attach
// its box to another field's switch.
const std::array<std::string_view, kLogFieldCount>& TLogFieldsForm::FieldCaptions() {
  static const std::array<std::string_view, kLogFieldCount> captions = {
      "Date (date)",
      "Time (time)",
      "Client IP Address (c-ip)",
      "Client Port (c-port)",
      "User Name (cs-username)",
      "Service Name (s-sitename)",
      "Server  Name (s-computername)",
      "Server IP Address (s-ip)",
      "Server Port (s-port)",
      "Transfer Method (cs-method)",
      "URI Stem (cs-uri-stem)",
      "URI Query (cs-uri-query)",
      "Protocol Status (sc-status)",
      "Win32 Status (sc-win32-status)",
      "Bytes Sent (sc-bytes)",
      "Bytes Recieved (cs-bytes)",
      "Time Taken (time-taken)",
      "Protocol Version (cs-version)",
      "Host (cs-host)",
      "User Agent (cs (User-Agent))",
      "Cookie (cs (Cookie))",
      "Referer (cs (Referer))",
  };
  return captions;
}

TLogFieldsForm::TLogFieldsForm(QWidget* owner) : QDialog(owner) {
  setObjectName("LogFieldsForm");
  SetWindowTitleWhole(*this, "Log Fields");
  SetDialogModality(*this);
  LogFieldsCheckBoxList = new QListWidget(this);
  LogFieldsCheckBoxList->setObjectName("LogFieldsCheckBoxList");
  for (const std::string_view caption : FieldCaptions()) {
    auto* item = new QListWidgetItem(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                                     LogFieldsCheckBoxList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // A list item has no check box until it holds a check state, so this sets the starting state
    // and also makes the box appear.
    item->setCheckState(Qt::Unchecked);
  }
  LogFieldsCheckBoxList->setMinimumSize(260, 330);
  connect(LogFieldsCheckBoxList, &QListWidget::itemClicked, this, [this] { LogFieldsCheckBoxListClick(); });

  ClearBitBtn = new QPushButton("Clear", this);
  ClearBitBtn->setObjectName("ClearBitBtn");
  AllBitBtn = new QPushButton("All", this);
  AllBitBtn->setObjectName("AllBitBtn");
  ApplySaveButton = new QPushButton("Apply and Save", this);
  ApplySaveButton->setObjectName("ApplySaveButton");
  ApplySaveButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("CancelButton");
  connect(ClearBitBtn, &QPushButton::clicked, this, [this] { CheckAll(false); });
  connect(AllBitBtn, &QPushButton::clicked, this, [this] { CheckAll(true); });
  connect(ApplySaveButton, &QPushButton::clicked, this, [this] {
    // Set before accept() ends the dialog, since the caller tests it once the dialog returns.
    // Escape reaches neither button's handler and leaves the initial false.
    Applied = true;
    accept();
  });
  connect(CancelButton, &QPushButton::clicked, this, [this] {
    Applied = false;
    reject();
  });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ClearBitBtn);
  buttons->addWidget(AllBitBtn);
  buttons->addStretch();
  buttons->addWidget(ApplySaveButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LogFieldsCheckBoxList);
  layout->addLayout(buttons);

  RegisterCurrentDialog(this);
  registered_ = true;
}

TLogFieldsForm::~TLogFieldsForm() {
  if (registered_) UnregisterCurrentDialog(this);
}

// "true,false" checks the first box, clears the second and leaves the other 20 alone. Text other
// than "true", in whatever case, clears its box.
void TLogFieldsForm::SetFieldsString(const std::string& text) {
  const std::vector<std::string> items = FromCommaText(text);
  for (size_t i = 0; i < items.size() && i < kLogFieldCount; ++i)
    LogFieldsCheckBoxList->item(static_cast<int>(i))
        ->setCheckState(SameText(items[i], "true") ? Qt::Checked : Qt::Unchecked);
}

// Writes one item per box, so the text has 22 items however short the text handed in was.
std::string TLogFieldsForm::GetFieldsString() const {
  std::vector<std::string> items;
  for (int i = 0; i < LogFieldsCheckBoxList->count(); ++i)
    items.push_back(LogFieldsCheckBoxList->item(i)->checkState() == Qt::Checked ? "true" : "false");
  return ToCommaText(items);
}

void TLogFieldsForm::CheckAll(bool checked) {
  for (int i = 0; i < LogFieldsCheckBoxList->count(); ++i)
    LogFieldsCheckBoxList->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  LogFieldsCheckBoxList->setFocus();
}

void TLogFieldsForm::LogFieldsCheckBoxListClick() {
  // Repeated clicks walk down the list.
  const int next = (LogFieldsCheckBoxList->currentRow() + 1) % LogFieldsCheckBoxList->count();
  LogFieldsCheckBoxList->setCurrentRow(next);
}

}  // namespace ky
