/*
 * Shows the caller's proxy values in edits and writes them back in two ways. The check box writes
 * its flag to the caller on each click and enables or disables the four edits with it. The texts
 * stay in the edits until the save button has checked address and port; then all four go to the
 * caller's strings and the save callback runs. The dialog holds references to all five values, so
 * they must outlive it.
 */
#include "gui/ProxySettingsForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/GuiHelpers.h"

namespace ky {

TProxySettingsForm::TProxySettingsForm(QWidget* owner, bool& enabled, std::string& address, std::string& port,
                                       std::string& userName, std::string& password, std::function<bool()> save)
    : QDialog(owner),
      enabled_(enabled),
      address_(address),
      port_(port),
      userName_(userName),
      password_(password),
      save_(std::move(save)) {
  setObjectName("ProxySettingsForm");
  SetWindowTitleWhole(*this, "HTTP(S) Client Proxy Settings");
  setWindowModality(Qt::ApplicationModal);

  UseProxyCheckBox = new QCheckBox("Enable client HTTP(S) proxy", this);
  UseProxyCheckBox->setObjectName("UseProxyCheckBox");
  auto makeEdit = [this](const char* name, const std::string& text) {
    auto* edit = new QLineEdit(QString::fromStdString(text), this);
    edit->setObjectName(name);
    edit->setMinimumWidth(200);
    return edit;
  };
  IPLabeledEdit = makeEdit("IPLabeledEdit", address);
  PortLabeledEdit = makeEdit("PortLabeledEdit", port);
  UsernameLabeledEdit = makeEdit("UsernameLabeledEdit", userName);
  PasswordLabeledEdit = makeEdit("PasswordLabeledEdit", password);
  MaskWithStars(*PasswordLabeledEdit);
  // The engine takes no port that is not a number.
  SetPortKeyFilter(*PortLabeledEdit);

  // The doubled ampersand shows as a single one; a lone '&' would mark a shortcut key instead.
  SaveAndRestartBitBtn = new QPushButton("Save && Apply", this);
  SaveAndRestartBitBtn->setObjectName("SaveAndRestartBitBtn");
  SaveAndRestartBitBtn->setToolTip("Set proxy settings and restart server engine");
  SaveAndRestartBitBtn->setDefault(true);
  CancelBitBtn = new QPushButton("Cancel", this);
  CancelBitBtn->setObjectName("CancelBitBtn");

  auto* form = new QFormLayout;
  form->addRow(UseProxyCheckBox);
  form->addRow("Proxy IP", IPLabeledEdit);
  form->addRow("Proxy Port", PortLabeledEdit);
  form->addRow("Proxy Username", UsernameLabeledEdit);
  form->addRow("Proxy Password", PasswordLabeledEdit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(SaveAndRestartBitBtn);
  buttons->addWidget(CancelBitBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  UseProxyCheckBox->setChecked(enabled);
  connect(UseProxyCheckBox, &QCheckBox::clicked, this, [this] { UseProxyCheckBoxClick(); });
  connect(SaveAndRestartBitBtn, &QPushButton::clicked, this, [this] { SaveAndRestartBitBtnClick(); });
  // Cancel goes straight to reject, so it writes none of the four texts.
  connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);
  // Setting the box from code emits no clicked signal, so the handler is called once by hand.
  // Otherwise a proxy that is off would open with its edits enabled.
  UseProxyCheckBoxClick();
}

void TProxySettingsForm::UseProxyCheckBoxClick() {
  const bool checked = UseProxyCheckBox->isChecked();
  enabled_ = checked;
  for (QLineEdit* edit : {IPLabeledEdit, PortLabeledEdit, UsernameLabeledEdit, PasswordLabeledEdit})
    edit->setEnabled(checked);
}

void TProxySettingsForm::SaveAndRestartBitBtnClick() {
  // The proxy in use needs its address and port; one that is off may be
  // left half filled in, but what is there must be valid.
  const bool required = UseProxyCheckBox->isChecked();
  // Disabled edits keep their text, so these reads and the checks below work with the box off too.
  const std::string address = IPLabeledEdit->text().toStdString();
  const std::string port = PortLabeledEdit->text().toStdString();
  // The checks run one after the other and the first problem ends the save, so the user is shown
  // one field at a time and the caller's strings are still untouched.
  if (const std::string problem = AddressFieldProblem("Proxy IP", address, required); !problem.empty()) {
    ShowFieldProblem(*IPLabeledEdit, problem);
    return;
  }
  if (const std::string problem = PortFieldProblem("Proxy Port", port, required); !problem.empty()) {
    ShowFieldProblem(*PortLabeledEdit, problem);
    return;
  }
  address_ = address;
  port_ = port;
  userName_ = UsernameLabeledEdit->text().toStdString();
  password_ = PasswordLabeledEdit->text().toStdString();
  // The callback takes no arguments, so the strings must be written before it runs. If it returns
  // false, accept is skipped and the edits keep their texts for another try.
  if (save_ && !save_()) return;
  accept();
}

}  // namespace ky
