#include "gui/DynamicDNSPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "common/StringList.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/MainForm.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

const char* const kPendingQuestion =
    "You did not enter settings for the domain specified. If you continue the domain will be deleted.";

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

}  // namespace

TDynamicDNSPage::TDynamicDNSPage(TMorwickGUIMainForm& main) : main_(main) {
  setObjectName("TabSheetDynamicDNS");

  DynamicDNSDomainsListView = new QListWidget(this);
  DynamicDNSDomainsListView->setObjectName("DynamicDNSDomainsListView");
  DynamicDNSDomainsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DynamicDNSDomainsListView->setSelectionMode(QAbstractItemView::SingleSelection);
  connect(DynamicDNSDomainsListView, &QListWidget::currentItemChanged, this,
          [this](QListWidgetItem* current, QListWidgetItem* previous) { SelectionMoved(current, previous); });
  AddDynDNSDomainButton = new QPushButton("Add", this);
  AddDynDNSDomainButton->setObjectName("AddDynDNSDomainButton");
  AddDynDNSDomainButton->setToolTip("Add a domain registered in a dynamic DNS service provider");
  connect(AddDynDNSDomainButton, &QPushButton::clicked, this, [this] { AddDynDNSDomainButtonClick(); });
  RemoveDynDNSDomainButton = new QPushButton("Remove", this);
  RemoveDynDNSDomainButton->setObjectName("RemoveDynDNSDomainButton");
  RemoveDynDNSDomainButton->setToolTip("Remove the selected domain from being updated");
  connect(RemoveDynDNSDomainButton, &QPushButton::clicked, this, [this] { RemoveDynDNSDomainButtonClick(); });
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(AddDynDNSDomainButton);
  listButtons->addWidget(RemoveDynDNSDomainButton);
  auto* listColumn = new QVBoxLayout;
  listColumn->addWidget(DynamicDNSDomainsListView, 1);
  listColumn->addLayout(listButtons);

  auto* domainGroup = new QGroupBox("Selected Domain", this);
  domainGroup->setObjectName("SelectedDomainGroupBox");
  CurrentDynDNSDomainLabel = new QLabel(domainGroup);
  CurrentDynDNSDomainLabel->setObjectName("CurrentDynDNSDomainLabel");
  QFont bold = CurrentDynDNSDomainLabel->font();
  bold.setBold(true);
  CurrentDynDNSDomainLabel->setFont(bold);
  DynamicDNSTypeLabel = new QLabel("Provider:", domainGroup);
  DynamicDNSTypeComboBox = new QComboBox(domainGroup);
  DynamicDNSTypeComboBox->setObjectName("DynamicDNSTypeComboBox");
  DynamicDNSTypeComboBox->addItems({"DynDNS (dyndns.org)", "No-IP (no-ip.com)"});
  UserNameLabel = new QLabel("Username:", domainGroup);
  UserName = new QLineEdit(domainGroup);
  UserName->setObjectName("UserName");
  PasswordLabel = new QLabel("Password:", domainGroup);
  Password = new QLineEdit(domainGroup);
  Password->setObjectName("Password");
  MaskWithStars(*Password);
  AutoDetectWANIPCheckbox = new QCheckBox("Auto-detect WAN IP", domainGroup);
  AutoDetectWANIPCheckbox->setObjectName("AutoDetectWANIPCheckbox");
  AutoDetectWANIPCheckbox->setToolTip("Check this if you wish to serve outside your LAN from within a private network");
  AutoDetectWANIPCheckbox->setChecked(true);
  connect(AutoDetectWANIPCheckbox, &QCheckBox::clicked, this, [this] { AutoDetectWANIPCheckboxClick(); });
  ManualDynDNSIPLabel = new QLabel("Manual IP:", domainGroup);
  ManualDynDNSIPEdit = new QLineEdit(domainGroup);
  ManualDynDNSIPEdit->setObjectName("ManualDynDNSIPEdit");
  SetKeyFilter(*ManualDynDNSIPEdit, IsAddressKey);
  UserNameLabel->setBuddy(UserName);
  PasswordLabel->setBuddy(Password);
  DynamicDNSTypeLabel->setBuddy(DynamicDNSTypeComboBox);
  ManualDynDNSIPLabel->setBuddy(ManualDynDNSIPEdit);
  SaveDNSBtn = new QPushButton("Apply && Save", domainGroup);
  SaveDNSBtn->setObjectName("SaveDNSBtn");
  SaveDNSBtn->setToolTip("Apply & Save your dynamic DNS settings");
  connect(SaveDNSBtn, &QPushButton::clicked, this, [this] { SaveDNSBtnClick(); });
  // Enter in an account field saves, as the page's default button would.
  for (QLineEdit* edit : {UserName, Password, ManualDynDNSIPEdit})
    connect(edit, &QLineEdit::returnPressed, this, [this] {
      if (SaveDNSBtn->isEnabled()) SaveDNSBtnClick();
    });
  auto* form = new QFormLayout;
  form->addRow(CurrentDynDNSDomainLabel);
  form->addRow(DynamicDNSTypeLabel, DynamicDNSTypeComboBox);
  form->addRow(UserNameLabel, UserName);
  form->addRow(PasswordLabel, Password);
  form->addRow(AutoDetectWANIPCheckbox);
  form->addRow(ManualDynDNSIPLabel, ManualDynDNSIPEdit);
  auto* saveRow = new QHBoxLayout;
  saveRow->addStretch();
  saveRow->addWidget(SaveDNSBtn);
  auto* domainLayout = new QVBoxLayout(domainGroup);
  domainLayout->addLayout(form);
  domainLayout->addLayout(saveRow);
  domainLayout->addStretch();

  auto* statusGroup = new QGroupBox("Status:", this);
  statusGroup->setObjectName("StatusGroupBox");
  DynDNSStatus = new QTextEdit(statusGroup);
  DynDNSStatus->setObjectName("DynDNSStatus");
  DynDNSStatus->setReadOnly(true);
  DynDNSStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* statusLayout = new QVBoxLayout(statusGroup);
  statusLayout->addWidget(DynDNSStatus);

  NoteMemo = new QPlainTextEdit(this);
  NoteMemo->setObjectName("NoteMemo");
  NoteMemo->setReadOnly(true);
  NoteMemo->setPlainText(
      "You need an account at DynDNS (www.dyndns.org) or No-IP (www.no-ip.com) to use this feature.\n"
      "Both offer free and paid services for your own host names.\n"
      "The engine checks its address every 5 minutes and updates your domains when it has changed.");
  NoteMemo->setFixedHeight(NoteMemo->fontMetrics().lineSpacing() * 3 + 14);
  NoteMemo->setFrameShape(QFrame::NoFrame);

  auto* top = new QHBoxLayout;
  top->addLayout(listColumn, 2);
  top->addWidget(domainGroup, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 3);
  layout->addWidget(statusGroup, 2);
  layout->addWidget(NoteMemo);

  EnableManualAddress(false);
}

bool TDynamicDNSPage::Send(const ZtData& request, ZtData& answer) {
  return TheAdminClient != nullptr && TheAdminClient->SendCommand(request, answer);
}

void TDynamicDNSPage::EnableSettings(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{UserNameLabel, UserName, PasswordLabel, Password,
                                                          DynamicDNSTypeLabel, DynamicDNSTypeComboBox,
                                                          AutoDetectWANIPCheckbox, SaveDNSBtn})
    control->setEnabled(enabled);
}

void TDynamicDNSPage::EnableManualAddress(bool enabled) {
  ManualDynDNSIPLabel->setEnabled(enabled);
  ManualDynDNSIPEdit->setEnabled(enabled);
}

void TDynamicDNSPage::RemoveFirstItem(const std::string& caption) {
  const QList<QListWidgetItem*> found = DynamicDNSDomainsListView->findItems(Q(caption), Qt::MatchExactly);
  if (found.isEmpty()) return;
  // Removing an item moves no selection here: the next domain is chosen by
  // the user.
  const QSignalBlocker blocker(DynamicDNSDomainsListView);
  if (DynamicDNSDomainsListView->currentItem() == found.front()) DynamicDNSDomainsListView->setCurrentItem(nullptr);
  delete found.front();
}

void TDynamicDNSPage::TabSheetDynamicDNSShow() {
  ZtData answer;
  if (!Send(ZtData(zt::GET_DYNAMIC_DNS_DOMAINS, true), answer)) return;
  std::vector<std::string> names = FromCommaText(answer.GetValue(zt::dynamicDNSDomainList));
  std::stable_sort(names.begin(), names.end(), LessIgnoringCase);
  main_.DynamicDNSPageGuard = true;
  {
    const QSignalBlocker blocker(DynamicDNSDomainsListView);
    DynamicDNSDomainsListView->clear();
    for (const std::string& name : names) DynamicDNSDomainsListView->addItem(Q(name));
  }
  main_.DynamicDNSPageGuard = false;
  if (names.empty()) {
    EnableSettings(false);
    EnableManualAddress(false);
    return;
  }
  // The last domain becomes the selected one and its settings are read.
  DynamicDNSDomainsListView->setCurrentRow(DynamicDNSDomainsListView->count() - 1);
}

void TDynamicDNSPage::SelectionMoved(QListWidgetItem* current, QListWidgetItem* previous) {
  if (current == nullptr) return;
  if (!DynamicDNSDomainsListViewChanging(current)) {
    const QSignalBlocker blocker(DynamicDNSDomainsListView);
    DynamicDNSDomainsListView->setCurrentItem(previous);
    return;
  }
  DynamicDNSDomainsListViewChange(current);
}

bool TDynamicDNSPage::DiscardPendingDomain(bool changeOnFailure) {
  if (!NewDomainPending) return true;
  if (AskYesNo(nullptr, kPendingQuestion, "Do you want to continue?") != kIdYes) return false;
  ZtData request(zt::DELETE_DYN_DNS_DOMAIN, true);
  request.SetValue(zt::dynamicDNSDomainName, PendingDomain);
  ZtData answer;
  const bool deleted = Send(request, answer);
  if (!deleted && changeOnFailure) return true;
  RemoveFirstItem(PendingDomain);
  NewDomainPending = false;
  return true;
}

bool TDynamicDNSPage::DynamicDNSDomainsListViewChanging(QListWidgetItem* item) {
  if (!NewDomainPending || main_.DynamicDNSPageGuard || item->text().toStdString() == PendingDomain) return true;
  return DiscardPendingDomain(true);
}

void TDynamicDNSPage::DynamicDNSDomainsListViewChange(QListWidgetItem* item) {
  const std::string caption = item->text().toStdString();
  if (caption == main_.SelectedDynamicDNSDomain || main_.DynamicDNSPageGuard) return;
  main_.DynamicDNSPageGuard = true;
  main_.SelectedDynamicDNSDomain = caption;
  CurrentDynDNSDomainLabel->setText(Q(ShortenText(caption, 26, false)));
  if (!NewDomainPending) {
    ZtData request(zt::GET_DYNAMIC_DNS_PARAMETERS, true);
    request.SetValue(zt::dynamicDNSDomainName, caption);
    ZtData answer;
    if (Send(request, answer)) {
      EnableSettings(true);
      UserName->setText(Q(answer.GetValue(zt::userName)));
      Password->setText(Q(answer.GetValue(zt::password)));
      const std::optional<int32_t> type = TryStrToInt(answer.GetValue(zt::dynamicDNSType));
      DynamicDNSTypeComboBox->setCurrentIndex(type ? *type : 0);
      const bool autoDetect = answer.GetValue(zt::autoDetectWANIP) == "true";
      AutoDetectWANIPCheckbox->setChecked(autoDetect);
      EnableManualAddress(!autoDetect);
      if (!autoDetect) ManualDynDNSIPEdit->setText(Q(answer.GetValue(zt::manualDYNDNSEnabled)));
      DynDNSStatus->clear();
      AppendLogLines(answer.GetValue(zt::dynDNSStatus), *DynDNSStatus);
    }
  }
  main_.DynamicDNSPageGuard = false;
}

void TDynamicDNSPage::AddDynDNSDomainButtonClick() {
  if (!DiscardPendingDomain(false)) return;
  const std::string name = PromptForText(this, "Enter Dynamic DNS Domain Name", false, true, true, true, true, false, false,
                                         false, false, false, "");
  if (name.empty()) return;
  for (int i = 0; i < DynamicDNSDomainsListView->count(); ++i) {
    if (SameText(DynamicDNSDomainsListView->item(i)->text().toStdString(), name)) {
      ShowInfoBox("The domain " + name + " already exists. Please either delete or modify it.");
      return;
    }
  }
  ZtData request(zt::ADD_DYN_DNS_DOMAIN, true);
  request.SetValue(zt::dynamicDNSDomainName, name);
  ZtData answer;
  if (!Send(request, answer) || !ConfirmSaved(answer, "new domain " + name)) return;
  PendingDomain = name;
  NewDomainPending = true;
  DynamicDNSDomainsListView->addItem(Q(name));
  DynamicDNSDomainsListView->setCurrentRow(DynamicDNSDomainsListView->count() - 1);
  UserName->clear();
  Password->clear();
  DynamicDNSTypeComboBox->setCurrentIndex(-1);
  ManualDynDNSIPEdit->clear();
  DynDNSStatus->clear();
  EnableSettings(true);
  EnableManualAddress(false);
  UserName->setFocus();
}

void TDynamicDNSPage::RemoveDynDNSDomainButtonClick() {
  if (DynamicDNSDomainsListView->selectedItems().isEmpty()) {
    ShowInfoBox("Please select a domain from the list view first.");
    return;
  }
  const std::string selected = main_.SelectedDynamicDNSDomain;
  if (AskYesNo(nullptr, "Do you really want to delete the domain " + selected + " ?", "Really delete the domain?") !=
      kIdYes)
    return;
  ZtData request(zt::DELETE_DYN_DNS_DOMAIN, true);
  request.SetValue(zt::dynamicDNSDomainName, selected);
  ZtData answer;
  if (!Send(request, answer) || !ConfirmSaved(answer, "removal of the domain " + selected)) return;
  RemoveFirstItem(selected);
  // The domain waiting for its settings is gone with it.
  if (NewDomainPending && PendingDomain == selected) NewDomainPending = false;
  if (DynamicDNSDomainsListView->count() > 0) return;
  main_.SelectedDynamicDNSDomain.clear();
  CurrentDynDNSDomainLabel->clear();
  main_.DynamicDNSPageGuard = false;
  UserName->clear();
  Password->clear();
  DynamicDNSTypeComboBox->setCurrentIndex(-1);
  ManualDynDNSIPEdit->clear();
  EnableSettings(false);
  EnableManualAddress(false);
}

void TDynamicDNSPage::AutoDetectWANIPCheckboxClick() { EnableManualAddress(!AutoDetectWANIPCheckbox->isChecked()); }

void TDynamicDNSPage::SaveDNSBtnClick() {
  const std::string userName = UserName->text().toStdString();
  if (userName.empty()) {
    ShowInfoBox("Username cannot be empty");
    return;
  }
  if (Password->text().isEmpty()) {
    ShowInfoBox("Password cannot be empty");
    return;
  }
  if (DynamicDNSTypeComboBox->currentText().isEmpty()) {
    ShowInfoBox("Dynamic DNS type cannot be empty");
    return;
  }
  if (DynamicDNSTypeComboBox->currentIndex() == kNoIPProvider && std::count(userName.begin(), userName.end(), '@') != 1) {
    ShowInfoBox("Username should be an e-mail address");
    return;
  }
  ZtData request(zt::SET_DYNAMIC_DNS_PARAMETERS, true);
  request.SetValue(zt::dynamicDNSDomainName, main_.SelectedDynamicDNSDomain);
  request.SetValue(zt::userName, userName);
  request.SetValue(zt::password, Password->text().toStdString());
  request.SetValue(zt::dynamicDNSType, std::to_string(DynamicDNSTypeComboBox->currentIndex()));
  request.SetValue(zt::autoDetectWANIP, AutoDetectWANIPCheckbox->isChecked() ? "true" : "false");
  request.SetValue(zt::manualDYNDNSEnabled, ManualDynDNSIPEdit->text().toStdString());
  ZtData answer;
  if (!Send(request, answer)) return;
  if (!ConfirmSaved(answer, "settings of the domain " + main_.SelectedDynamicDNSDomain)) return;
  AppendLogLines(answer.GetValue(zt::dynDNSStatus), *DynDNSStatus);
  NewDomainPending = false;
}

void TDynamicDNSPage::RefreshDynDNSStatus() {
  if (main_.SelectedDynamicDNSDomain.empty()) return;
  ZtData request(zt::GET_DYNAMIC_DNS_STATUS, true);
  request.SetValue(zt::dynamicDNSDomainName, main_.SelectedDynamicDNSDomain);
  request.SetValue(zt::lastReadTime, "");
  ZtData answer;
  if (Send(request, answer)) AppendLogLines(answer.GetValue(zt::dynDNSStatus), *DynDNSStatus);
}

}  // namespace ky
