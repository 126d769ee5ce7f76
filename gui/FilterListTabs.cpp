#include "gui/FilterListTabs.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/Countries.h"
#include "common/SettingGroups.h"
#include "gui/AdminClient.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

using enum ControlKind;

constexpr std::string_view kIPModes[] = {"Disable IP firewall", "Permit only IPs below", "Block only IPs below"};
constexpr std::string_view kDomainModes[] = {"Disable domain firewall", "Permit only domains below",
                                             "Block only domains below"};
constexpr std::string_view kCountryModes[] = {"Disable country firewall", "Permit only countries below",
                                              "Block only countries below"};
constexpr std::string_view kDomainFilterModes[] = {"Disable domain filter",
                                                   "Permit only domains below (numeric IPs supported)",
                                                   "Block only domains below"};
constexpr std::string_view kCountryFilterModes[] = {"Disable country filter", "Permit only countries below",
                                                    "Block only countries below"};

constexpr std::string_view kIPHelp =
    "In order to set IP rules, you need to enter the IP addresses in the dotted form (i.e. 123.123.231.xxx).\n"
    "To cover ranges, use \"x\"'s like 123.233.xxx.xxx or 123.251.12x-14x.xxx .\n"
    "Note that 141.x.x.x will cover only 141.[0-9].[0-9].[0-9] and not for example 141.12.223.34 . "
    "Similarly 231.12.12.xx will not apply to 231.12.12.123 . ";
constexpr std::string_view kDomainHelp =
    "Enter a domain such as example.com to cover that domain, *.example.com to cover all of its sub-domains, or "
    "*.example.* to cover all first-level domains that begin with the second-level name example. It will enable "
    "IP-to-country resolution and let the logs and the actions display the country of the clients logged in. "
    "Enabled by default but should be closed when the country firewall is not needed (i.e. intranet usage) to "
    "bolster socket establishment speed by as much as 60%.";
constexpr std::string_view kCountryHelp =
    "Select countries from the combo box and add to the list box to enable the firewall. It will enable "
    "IP-to-country resolution and let the logs and the actions display the country of the clients logged in. "
    "Enabled by default but should be closed when the country firewall is not needed (i.e. intranet usage) to "
    "bolster speed by as much as 60%.";

// Mode and list rows of one filter.
constexpr BinderRow ModeRow(std::string_view name, std::string_view hint, std::span<const std::string_view> items) {
  return {.Name = name, .Kind = ComboIndex, .Field = zt::filterMode, .Caption = "", .Hint = hint, .Items = items,
          .Offset = -1};
}
constexpr BinderRow ListRow(std::string_view name) {
  return {.Name = name, .Kind = RuleList, .Field = zt::filterData, .Caption = ""};
}
constexpr BinderRow ButtonRow(std::string_view name, std::string_view caption, std::string_view hint = {}) {
  return {.Name = name, .Kind = Button, .Field = "", .Caption = caption, .Hint = hint};
}
constexpr BinderRow EditRow(std::string_view name, std::string_view hint = {}, InputRule rule = {}) {
  return {.Name = name, .Kind = Text, .Field = "", .Caption = "", .Hint = hint, .Rule = rule};
}
constexpr BinderRow CountryRow(std::string_view name, std::string_view hint = {}) {
  return {.Name = name, .Kind = ComboIndex, .Field = "", .Caption = "", .Hint = hint};
}

// The three client lists of a Firewall tab, the same for both kinds but for
// their commands.
constexpr FilterListSpec IPFirewall(std::string_view get, std::string_view set) {
  return {.SheetName = "IPFilterTabSheet",
          .Caption = "IP",
          .What = "IP firewall list",
          .Get = get,
          .Set = set,
          .Mode = ModeRow("HTTPModeComboBox", "Sets the IP filtering schema", kIPModes),
          .List = ListRow("HTTPIPListBox"),
          .Entry = RuleEntry::IPRule,
          .EntryControl = EditRow("HTTPIPFilterEdit", "Enter IP rule to use in filter", {IsIPRuleKey, kIPRuleMaxLength}),
          .Add = ButtonRow("HTTPAddIPBitBtn", "Add >>", "Adds IP rule to use in filter"),
          .DeleteSelected =
              ButtonRow("HTTPDeleteSelectedIPBitBtn", "Delete Selected <<", "Deletes the selected IP filter rule"),
          .DeleteAll = ButtonRow("HTTPDeleteAllIPBitBtn", "Delete All", "Deletes all IP filter rules"),
          .Help = ButtonRow("HTTPHelpBitBtn", "Help"),
          .Save = ButtonRow("HTTPSaveAndApplyBitBtn", "Save && Apply", "Applies and saves the IP filter rules"),
          .HelpText = kIPHelp,
          .SaveFailureShown = true};
}
constexpr FilterListSpec DomainFirewall(std::string_view get, std::string_view set) {
  return {.SheetName = "DomainFilterTabSheet",
          .Caption = "Domain",
          .What = "domain firewall list",
          .Get = get,
          .Set = set,
          .Mode = ModeRow("DomainModeComboBox", "Chooses the domain filtering schema", kDomainModes),
          .List = ListRow("DomainListBox"),
          .Entry = RuleEntry::FreeText,
          .EntryControl = EditRow("DomainFilterEdit"),
          .Add = ButtonRow("AdDomainFilterButton", "Add >>", "Adds the selected domain rule to the apply list"),
          .DeleteSelected =
              ButtonRow("DeleteSelectedDomainButton", "Delete Selected <<", "Deletes selected domain rule"),
          .DeleteAll = ButtonRow("DeleteAllDomainButton", "Delete All", "Deletes all domain rules"),
          .Help = ButtonRow("HelpDomainBitBtn", "Help"),
          .Save = ButtonRow("SaveAndApplyDomainFilterButton", "Save && Apply",
                            "Applies and saves the domain rules without a need for server restart"),
          .HelpText = kDomainHelp};
}
constexpr FilterListSpec CountryFirewall(std::string_view get, std::string_view set) {
  return {.SheetName = "CountryFilterTabSheet",
          .Caption = "Country",
          .What = "country firewall list",
          .Get = get,
          .Set = set,
          .Mode = ModeRow("HTTPCountryModeComboBox", "Sets the country filtering schema", kCountryModes),
          .List = ListRow("HTTPCountryListBox"),
          .Entry = RuleEntry::Country,
          .EntryControl = CountryRow("HTTPCountryFilterComboBox", "Select the country rule here"),
          .Add = ButtonRow("HTTPAddCountryButton", "Add >>", "Adds the country filter rule to the rule list"),
          .DeleteSelected = ButtonRow("HTTPDeleteSelectedCountryButton", "Delete Selected <<",
                                      "Deletes the selected country filter rule"),
          .DeleteAll = ButtonRow("HTTPDeleteAllCountryButton", "Delete All", "Deletes all country filter rules"),
          .Help = ButtonRow("HTTPHelpCountryBitBtn", "Help"),
          .Save = ButtonRow("HTTPSaveAndApplyCountryFilterButton", "Save && Apply",
                            "Applies and saves the country filter rules"),
          .HelpText = kCountryHelp,
          .SaveFailureShown = true};
}

const FilterListSpec kSiteFirewallLists[] = {
    IPFirewall(zt::GET_RPROXY_IP_FIREWALL_MODE_DATA, zt::SET_RPROXY_IP_FIREWALL_MODE_DATA),
    DomainFirewall(zt::GET_RPROXY_DOMAIN_FIREWALL_MODE_DATA, zt::SET_RPROXY_DOMAIN_FIREWALL_MODE_DATA),
    CountryFirewall(zt::GET_RPROXY_COUNTRY_FIREWALL_MODE_DATA, zt::SET_RPROXY_COUNTRY_FIREWALL_MODE_DATA),
};
const FilterListSpec kContentProxyFirewallLists[] = {
    IPFirewall(zt::GET_CPROXY_IP_FIREWALL_MODE_DATA, zt::SET_CPROXY_IP_FIREWALL_MODE_DATA),
    DomainFirewall(zt::GET_CPROXY_DOMAIN_FIREWALL_MODE_DATA, zt::SET_CPROXY_DOMAIN_FIREWALL_MODE_DATA),
    CountryFirewall(zt::GET_CPROXY_COUNTRY_FIREWALL_MODE_DATA, zt::SET_CPROXY_COUNTRY_FIREWALL_MODE_DATA),
};
// A content proxy's target lists.
const FilterListSpec kContentProxyFilterLists[] = {
    {.SheetName = "TabSheetFilterDomain",
     .Caption = "Domain",
     .What = "target domain filter list",
     .Get = zt::GET_CPROXY_DOMAIN_FILTER_MODE_DATA,
     .Set = zt::SET_CPROXY_DOMAIN_FILTER_MODE_DATA,
     .Mode = ModeRow("FilterDomainModeComboBox", "Chooses the domain filtering schema", kDomainFilterModes),
     .List = ListRow("FilterDomainListBox"),
     .Entry = RuleEntry::FreeText,
     .EntryControl = EditRow("FilterAddDomainEdit", "Enter the target domain rule here"),
     .Add = ButtonRow("FilterAddDomainBitBtn", "Add >>", "Adds the domain rule to the rule list"),
     .DeleteSelected = ButtonRow("FilterDeleteDomainBitBtn", "Delete Selected <<", "Deletes the selected domain rule"),
     .DeleteAll = ButtonRow("FilterDeleteAllDomainBitBtn", "Delete All", "Deletes all domain rules"),
     .Help = ButtonRow("FilterDomainHelpBitBtn", "Help"),
     .Save = ButtonRow("FilterApplyDomainSettingsBitBtn", "Save && Apply",
                       "Applies and saves the domain rules without a need for server restart"),
     .HelpText = kDomainHelp},
    {.SheetName = "TabSheetFilterCountry",
     .Caption = "Country",
     .What = "target country filter list",
     .Get = zt::GET_CPROXY_COUNTRY_FILTER_MODE_DATA,
     .Set = zt::SET_CPROXY_COUNTRY_FILTER_MODE_DATA,
     .Mode = ModeRow("FilterCountryModeComboBox", "Sets the country filtering schema", kCountryFilterModes),
     .List = ListRow("FilterCountryListBox"),
     .Entry = RuleEntry::Country,
     .EntryControl = CountryRow("FilterCountryListComboBox", "Select the country rule here"),
     .Add = ButtonRow("FilterAddCountryBitBtn", "Add >>", "Adds the country filter rule to the rule list"),
     .DeleteSelected =
         ButtonRow("FilterDeleteCountryBitBtn", "Delete Selected <<", "Deletes the selected country filter rule"),
     .DeleteAll = ButtonRow("FilterDeleteAllCountryBitBtn", "Delete All", "Deletes all country filter rules"),
     .Help = ButtonRow("FilterCountryHelpBitBtn", "Help"),
     .Save = ButtonRow("ApplyFilterCountryBitBtn", "Save && Apply", "Applies and saves the country filter rules"),
     .HelpText = kCountryHelp,
     .SaveFailureShown = true},
};

constexpr FilterListTabSpec kSiteFirewallTab{"TabSheetFilterHTTP", "FilterPageControl", kSiteFirewallLists};
constexpr FilterListTabSpec kContentProxyFirewallTab{"TabSheetFirewallHTTP", "FirewallPageControl",
                                                     kContentProxyFirewallLists};
constexpr FilterListTabSpec kContentProxyFilterTab{"TabSheetFilterHTTP", "FilterPageControl",
                                                   kContentProxyFilterLists};

// The keyword filters: each edit enabled by its check box, sent also when disabled.
constexpr BinderRow kContentFilterRows[] = {
    {.Name = "URLFilterEnabledCheckBox", .Kind = Boolean,
     .Field = AdminFieldOf(kContentFilterFields, &ContentFilterSettings::URLFilterEnabled),
     .Caption = "Enable URL filter for the keywords below (delimite with semicolon)"},
    {.Name = "URLFilterKeywordsEdit", .Kind = Text,
     .Field = AdminFieldOf(kContentFilterFields, &ContentFilterSettings::URLFilterKeywords), .Caption = "",
     .Hint = "Keywords here are blocked in domain names and paths.", .EnabledBy = "URLFilterEnabledCheckBox"},
    {.Name = "ContentFilterEnabledCheckBox", .Kind = Boolean,
     .Field = AdminFieldOf(kContentFilterFields, &ContentFilterSettings::ContentFilterEnabled),
     .Caption = "Enable HTML content filter for the keywords below (delimite with semicolon)"},
    {.Name = "ContentFilterKeywordsEdit", .Kind = Text,
     .Field = AdminFieldOf(kContentFilterFields, &ContentFilterSettings::ContentFilterKeywords), .Caption = "",
     .Hint = "Keywords here are blocked when they pass in the text section of HTML content.",
     .EnabledBy = "ContentFilterEnabledCheckBox"},
};
constexpr BinderPage kContentFilterPage{.Get = zt::GET_CPROXY_CONTENT_FILTER_SETTINGS,
                                        .Set = zt::SET_CPROXY_CONTENT_FILTER_SETTINGS,
                                        .Rows = kContentFilterRows,
                                        .What = "keyword filters",
                                        .SaveName = "ApplyContentFilterBitBtn",
                                        .SaveCaption = "Save && Apply",
                                        .SaveHint = "Applies and saves the keyword filters"};

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QPushButton* MakeButton(const BinderRow& row, QWidget* parent) {
  auto* button = new QPushButton(Q(row.Caption), parent);
  button->setObjectName(Q(row.Name));
  if (!row.Hint.empty()) button->setToolTip(Q(row.Hint));
  return button;
}

bool ListHoldsText(const QListWidget& list, const QString& text) {
  for (int i = 0; i < list.count(); ++i) {
    if (SameText(list.item(i)->text().toStdString(), text.toStdString())) return true;
  }
  return false;
}

}  // namespace

bool IsIPRuleKey(QChar c) { return IsDigitKey(c) || c == '-' || c == '.' || c == 'x' || c == 'X'; }

const FilterListTabSpec& SiteFirewallTab() { return kSiteFirewallTab; }
const FilterListTabSpec& ContentProxyFirewallTab() { return kContentProxyFirewallTab; }
const FilterListTabSpec& ContentProxyFilterTab() { return kContentProxyFilterTab; }
const BinderPage& ContentFilterPage() { return kContentFilterPage; }

TFilterListEditor::TFilterListEditor(TListenerFrame& frame, const FilterListSpec& spec, QWidget* parent)
    : QWidget(parent), frame_(frame), spec_(spec) {
  setObjectName(Q(spec.SheetName));
  ModeComboBox = new QComboBox(this);
  ModeComboBox->setObjectName(Q(spec.Mode.Name));
  ModeComboBox->setToolTip(Q(spec.Mode.Hint));
  for (std::string_view item : spec.Mode.Items) ModeComboBox->addItem(Q(item));
  ModeComboBox->setCurrentIndex(0);
  // As wide as the list below it, not as the longest mode or country.
  ModeComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ModeComboBox->setMinimumContentsLength(16);
  RuleListBox = new QListWidget(this);
  RuleListBox->setObjectName(Q(spec.List.Name));

  auto* addGroup = new QGroupBox("Add Rule", this);
  auto* addLayout = new QVBoxLayout(addGroup);
  if (spec.Entry == RuleEntry::Country) {
    CountryComboBox = new QComboBox(addGroup);
    CountryComboBox->addItem(Q(kLanSubnetCountry));
    for (const CountryEntry& country : kCountries) CountryComboBox->addItem(Q(country.Name));
    CountryComboBox->setCurrentIndex(0);
    CountryComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    CountryComboBox->setMinimumContentsLength(12);
    CountryComboBox->setObjectName(Q(spec.EntryControl.Name));
    if (!spec.EntryControl.Hint.empty()) CountryComboBox->setToolTip(Q(spec.EntryControl.Hint));
    addLayout->addWidget(CountryComboBox);
  } else {
    RuleEdit = new QLineEdit(addGroup);
    RuleEdit->setObjectName(Q(spec.EntryControl.Name));
    if (!spec.EntryControl.Hint.empty()) RuleEdit->setToolTip(Q(spec.EntryControl.Hint));
    if (spec.EntryControl.Rule.Allowed != nullptr)
      SetKeyFilter(*RuleEdit, spec.EntryControl.Rule.Allowed, spec.EntryControl.Rule.MaxLength);
    addLayout->addWidget(RuleEdit);
  }
  AddButton = MakeButton(spec.Add, addGroup);
  addLayout->addWidget(AddButton);

  auto* deleteGroup = new QGroupBox("Delete Rule(s)", this);
  auto* deleteLayout = new QVBoxLayout(deleteGroup);
  DeleteSelectedButton = MakeButton(spec.DeleteSelected, deleteGroup);
  DeleteAllButton = MakeButton(spec.DeleteAll, deleteGroup);
  deleteLayout->addWidget(DeleteSelectedButton);
  deleteLayout->addWidget(DeleteAllButton);
  HelpButton = MakeButton(spec.Help, this);
  SaveButton = MakeButton(spec.Save, this);

  auto* left = new QVBoxLayout;
  left->addWidget(ModeComboBox);
  left->addWidget(RuleListBox, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(addGroup);
  right->addWidget(deleteGroup);
  right->addStretch();
  right->addWidget(HelpButton);
  right->addWidget(SaveButton);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(right);

  connect(AddButton, &QPushButton::clicked, this, [this] { AddRule(); });
  connect(DeleteSelectedButton, &QPushButton::clicked, this, [this] { DeleteSelectedRule(); });
  connect(DeleteAllButton, &QPushButton::clicked, this, [this] { DeleteAllRules(); });
  connect(HelpButton, &QPushButton::clicked, this, [this] { ShowHelp(); });
  connect(SaveButton, &QPushButton::clicked, this, [this] { Save(); });
  installEventFilter(this);
}

bool TFilterListEditor::Load() {
  if (frame_.Removing) return false;
  ZtData request(spec_.Get, true);
  ZtData answer;
  if (!frame_.SendPageCommand(request, answer)) return false;
  SetControlValue(spec_.Mode, *ModeComboBox, answer.GetValue(spec_.Mode.Field));
  SetControlValue(spec_.List, *RuleListBox, answer.GetValue(spec_.List.Field));
  return true;
}

bool TFilterListEditor::Save() {
  ZtData request(spec_.Set, true);
  request.SetValue(spec_.Mode.Field, ControlValue(spec_.Mode, *ModeComboBox));
  request.SetValue(spec_.List.Field, ControlValue(spec_.List, *RuleListBox));
  ZtData answer;
  if (!frame_.SendPageCommand(request, answer)) {
    if (spec_.SaveFailureShown) ShowErrorBox(EngineConnectionLost().what(), 0);
    return false;
  }
  return ConfirmSaved(answer, spec_.What);
}

void TFilterListEditor::AddRule() {
  switch (spec_.Entry) {
    case RuleEntry::IPRule: {
      const QString rule = RuleEdit->text();
      if (!IsValidIPRule(rule.toStdString())) {
        ShowErrorBox("Invalid IP address/rule entered.", 0);
        RuleEdit->setFocus();
        return;
      }
      RuleListBox->addItem(rule);
      break;
    }
    case RuleEntry::FreeText:
      if (!ListHoldsText(*RuleListBox, RuleEdit->text())) RuleListBox->addItem(RuleEdit->text());
      break;
    case RuleEntry::Country:
      if (CountryComboBox->currentIndex() >= 0 && !ListHoldsText(*RuleListBox, CountryComboBox->currentText()))
        RuleListBox->addItem(CountryComboBox->currentText());
      break;
  }
}

void TFilterListEditor::DeleteSelectedRule() {
  const int row = RuleListBox->currentRow();
  if (row < 0 || RuleListBox->currentItem() == nullptr || !RuleListBox->currentItem()->isSelected()) return;
  delete RuleListBox->takeItem(row);
  if (RuleListBox->count() > 0) RuleListBox->setCurrentRow(0);
  RuleListBox->setFocus();
}

void TFilterListEditor::DeleteAllRules() { RuleListBox->clear(); }

void TFilterListEditor::ShowHelp() { ShowInfoBox(std::string(spec_.HelpText)); }

bool TFilterListEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this) {
    if (event->type() == QEvent::Show) {
      Load();
    } else if (event->type() == QEvent::KeyPress) {
      // Enter presses "Save && Apply" while the inner tab is shown.
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        SaveButton->click();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

FilterListTab BuildFilterListTab(TListenerFrame& frame, const FilterListTabSpec& spec) {
  QWidget* sheet = frame.TabSheet(spec.SheetName);
  FilterListTab tab;
  tab.PageControl = new QTabWidget(sheet);
  tab.PageControl->setObjectName(Q(spec.PageControlName));
  for (const FilterListSpec& list : spec.Lists) {
    auto* editor = new TFilterListEditor(frame, list, tab.PageControl);
    tab.PageControl->addTab(editor, Q(list.Caption));
    tab.Lists.push_back(editor);
  }
  tab.PageControl->setCurrentIndex(0);
  auto* layout = new QVBoxLayout(sheet);
  layout->addWidget(tab.PageControl);
  return tab;
}

}  // namespace ky
