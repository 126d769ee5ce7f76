/*
 * Builds the page that edits a site's URL rules and carries the edits to the engine one command at
 * a time. Loading runs from TabSheetURLsHTTPShow, which reads the rule list and selects the first
 * rule, to URLsListBoxClick, which fetches what belongs to the selected rule. The list boxes are
 * the working data: a save reads them back and sends the whole list, not the change. Code that
 * moves rows or fills controls does so under a BusyScope, which mutes the handlers, and then calls
 * URLsListBoxClick itself where the pane must be loaded. A refused order, assignment or single
 * setting is followed by a fresh read from the engine.
 */
#include "gui/UrlRulesTab.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/KyConstants.h"
#include "common/SettingGroups.h"
#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/RemoteFilePicker.h"
#include "gui/ServerIPAddForm.h"
#include "gui/SettingsBinder.h"
#include "gui/SiteCommand.h"
#include "gui/UserListForms.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The rule that has to stay last: loading puts it there, MoveSelectedRule refuses to let another
// rule pass it, and Edit and Remove turn it down.
const char* const kDefaultRule = "*://Default";
const char* const kNoSelection = "Please select an URL from the list view first.";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Sets the flag for a scope, also when a request throws.
class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  // Clears the flag instead of restoring its earlier value, so two scopes on one flag must not
  // nest: the inner one would end the outer one's protection. A page being removed stays busy even
  // so, because Busy() also tests removing_.
  ~BusyScope() { flag_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& flag_;
};

// The parent widget owns the button, which is why the tab keeps plain pointers and deletes none of
// them.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const char* hint = nullptr) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  if (hint != nullptr) button->setToolTip(hint);
  return button;
}

using enum ControlKind;

// Digits only; five can be typed (a sixth would pass the engine's field).
constexpr InputRule kLimitDigits{IsDigitKey, 5};

// An edit of one of the rule's limits: field and empty value from the
// limits table.
template <class Member>
constexpr BinderRow LimitEdit(std::string_view name, Member LimitSettings::*limit, std::string_view caption,
                              bool beside = false, std::string_view part = {}) {
  // The limit needs a fallback in kLimitFields, since it is dereferenced below without a test. The
  // rows are constexpr, so a missing one stops the build instead of failing at run time.
  const IniSetting<LimitSettings>& setting = SettingOf(kLimitFields, limit);
  return {.Name = name, .Kind = Number, .Field = setting.adminField, .Caption = caption, .Rule = kLimitDigits,
          .EmptyAs = *setting.fallback, .Beside = beside, .Part = part};
}

// The constructor looks up the edits, the separator, the check box and the help button by these
// names, so a renamed row must be renamed there too. Rows with an empty Field have no entry in the
// limits table behind them.
constexpr BinderRow kLimitRows[] = {
    LimitEdit("BandwidthLimitLabeledEdit", &LimitSettings::Bandwidth, "Total Bandwidth"),
    {.Name = "BandwidthUnitLabel", .Kind = Note, .Field = "", .Caption = "kBps", .Beside = true},
    LimitEdit("ULBWLimitLabeledEdit", &LimitSettings::ULBWLimit, "UL/DL Bandwidth/Connection", false, "UL"),
    {.Name = "ULDLSeparatorLabel", .Kind = Note, .Field = "", .Caption = "/", .Beside = true},
    LimitEdit("DLBWLimitEdit", &LimitSettings::DLBWLimit, "", true, "DL"),
    {.Name = "ConnectionBandwidthUnitLabel", .Kind = Note, .Field = "", .Caption = "kBps", .Beside = true},
    LimitEdit("ConnectionsPerIPLimitLabeledEdit", &LimitSettings::ConnectionsPerIP, "Connections/IP"),
    {.Name = "NoLimitLabel", .Kind = Note, .Field = "", .Caption = "No limit: 0", .Beside = true},
    // Sent on its own (SET_PRESERVE_PATH) when clicked.
    {.Name = "PreservePathCheckBox", .Kind = Boolean, .Field = "", .Caption = "Preserve Path"},
    {.Name = "PreservePathHelpBitBtn", .Kind = Button, .Field = "", .Caption = "?", .Beside = true},
};

// Loaded by the rule selection, not when shown.
constexpr BinderPage kLimitsPage{
    .Get = zt::GET_BANDWIDTH_LIMIT,
    .Set = zt::SET_BANDWIDTH_LIMIT,
    .Rows = kLimitRows,
    .What = "URL rule limits",
    .SaveName = "SetBandwidthBitBtn",
    .SaveCaption = "Set URL Rule Limits",
    .SaveHint = "Applies the bandwidth limit for the URL rule",
    .LoadsOnShow = false,
    .Scrolls = false,
};

// The rule prompt: letters, digits and the characters of a URL rule.
std::string PromptForRule(QWidget* owner, const std::string& caption, const std::string& initial) {
  return PromptForText(owner, caption, false, true, true, true, true, true, false, true, true, true, initial);
}

// True for text that names no URL: an empty prompt or a prefix with nothing after it, so "*://" is
// bare and "*://a" is not. The comparison is exact; AddURLBitBtnClick runs it on what
// NormalizeUrlScheme returned.
bool IsBareScheme(const std::string& text) {
  return text.empty() || text == "*://" || text == "http://" || text == "ssl://";
}

}  // namespace

// Keeps a reference to the frame, which must outlive the tab, and puts the tab into a new layout
// on the sheet, which must therefore come without a layout of its own. The signals are connected
// last, so that nothing done while building runs a handler.
TUrlRulesTab::TUrlRulesTab(QWidget* sheet, TListenerFrame& frame) : QWidget(sheet), frame_(frame) {
  setObjectName("UrlRulesTab");

  // ---- rules ----
  auto* rules = new QGroupBox("URL Rules", this);
  URLsListBox = new QListWidget(rules);
  URLsListBox->setObjectName("URLsListBox");
  // Sends the list's key presses through eventFilter, which gives Backspace and the character keys
  // their meaning on this page.
  URLsListBox->installEventFilter(this);
  AddURLBitBtn = MakeButton(rules, "AddURLBitBtn", "Add");
  EditURLBitBtn = MakeButton(rules, "EditURLBitBtn", "Edit");
  RemoveURLBitBtn = MakeButton(rules, "RemoveURLBitBtn", "Remove");
  SpeedButtonUp = MakeButton(rules, "SpeedButtonUp", QString::fromUtf8("\u25B2"), "Increase priority of the selected URL");
  DownSpeedButton =
      MakeButton(rules, "DownSpeedButton", QString::fromUtf8("\u25BC"), "Decrease priority of the selected URL");
  HelpBitBtn = MakeButton(rules, "HelpBitBtn", "?");
  // Two rows of buttons and notes that wrap: the list keeps half the page
  // also where the window is at its narrowest.
  auto* ruleButtons = new QGridLayout;
  ruleButtons->addWidget(AddURLBitBtn, 0, 0);
  ruleButtons->addWidget(EditURLBitBtn, 0, 1);
  ruleButtons->addWidget(RemoveURLBitBtn, 0, 2);
  auto* order = new QHBoxLayout;
  for (QPushButton* button : {SpeedButtonUp, DownSpeedButton, HelpBitBtn}) order->addWidget(button);
  order->addStretch();
  ruleButtons->addLayout(order, 1, 0, 1, 3);
  auto* rulesLayout = new QVBoxLayout(rules);
  for (const char* note : {"use http:// , ssl:// or *:// as prefix", "domain/path (w/o port/file name; w/ *)"}) {
    auto* label = new QLabel(note, rules);
    label->setWordWrap(true);
    rulesLayout->addWidget(label);
  }
  rulesLayout->addWidget(URLsListBox);
  rulesLayout->addLayout(ruleButtons);

  // ---- assigned servers ----
  auto* assigned = new QGroupBox("Assigned Web Servers", this);
  AssignedServersListBox = new QListWidget(assigned);
  AssignedServersListBox->setObjectName("AssignedServersListBox");
  AddAssignedIPsBitBtn = MakeButton(assigned, "AddAssignedIPsBitBtn", "Assign", "Assign a server to the specified URL");
  RemoveAssignedIPsBitBtn =
      MakeButton(assigned, "RemoveAssignedIPsBitBtn", "Remove", "Removes the selected assignment");
  auto* assignedButtons = new QHBoxLayout;
  assignedButtons->addWidget(AddAssignedIPsBitBtn);
  assignedButtons->addWidget(RemoveAssignedIPsBitBtn);
  assignedButtons->addStretch();
  auto* assignedLayout = new QVBoxLayout(assigned);
  assignedLayout->addWidget(AssignedServersListBox);
  assignedLayout->addLayout(assignedButtons);

  // ---- authentication ----
  auto* authentication = new QWidget(this);
  AuthMethodComboBox = new QComboBox(authentication);
  AuthMethodComboBox->setObjectName("AuthMethodComboBox");
  // An entry's index is the authMode number exchanged with the engine, and
  // AuthMethodComboBoxChange and the tooltips below test or use the same numbers. Inserting or
  // reordering entries would change what existing rules mean.
  AuthMethodComboBox->addItems({"No authentication", "Basic authentication", "Digest authentication",
                                "Basic or digest authentication", kNtlmAuthenticationText,
                                "HTML-form authentication", "HTML-form authentication (host accounts)"});
  AuthMethodComboBox->setItemData(4, kNtlmAuthenticationHint, Qt::ToolTipRole);
  AuthMethodComboBox->setItemData(
      6, "Checks the form's user name and password against the accounts of the engine's computer, through PAM.",
      Qt::ToolTipRole);
  // As wide as the column, not as its longest entry.
  AuthMethodComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  AuthMethodComboBox->setMinimumContentsLength(12);
  AuthSettingsGroupBox = new QGroupBox("Authentication Settings", authentication);
  AuthSettingsGroupBox->setObjectName("AuthSettingsGroupBox");
  AuthUsersBitBtn = MakeButton(AuthSettingsGroupBox, "AuthUsersBitBtn", "Edit Local User Database",
                               "Assign usernames with passwords for Basic/Digest authentication engine");
  AuthSettingsPanel = new QWidget(AuthSettingsGroupBox);
  AuthSettingsPanel->setObjectName("AuthSettingsPanel");
  AuthHTMLFormLabeledEdit = new QLineEdit(AuthSettingsPanel);
  AuthHTMLFormLabeledEdit->setObjectName("AuthHTMLFormLabeledEdit");
  AuthHTMLFormBrowseBitBtn = MakeButton(AuthSettingsPanel, "AuthHTMLFormBrowseBitBtn", "...",
                                        "Browse the engine computer file system for HTML form");
  ApplyAuthHTMLFormBitBtn = MakeButton(AuthSettingsPanel, "ApplyAuthHTMLFormBitBtn", "Apply",
                                       "Applies the authentication HTML Form Path for the URL rule");
  // The path has the panel's whole width; its buttons go below it.
  auto* panel = new QGridLayout(AuthSettingsPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->addWidget(new QLabel("HTML Form Path", AuthSettingsPanel), 0, 0, 1, 3);
  panel->addWidget(AuthHTMLFormLabeledEdit, 1, 0, 1, 3);
  panel->addWidget(AuthHTMLFormBrowseBitBtn, 2, 1);
  panel->addWidget(ApplyAuthHTMLFormBitBtn, 2, 2);
  panel->setColumnStretch(0, 1);
  auto* groupLayout = new QVBoxLayout(AuthSettingsGroupBox);
  groupLayout->addWidget(AuthUsersBitBtn, 0, Qt::AlignLeft);
  groupLayout->addWidget(AuthSettingsPanel);
  // Matches entry 0, which addItems has made current. The combo box is not connected yet, so no
  // handler would hide the group.
  AuthSettingsGroupBox->hide();
  auto* authLayout = new QVBoxLayout(authentication);
  authLayout->setContentsMargins(0, 0, 0, 0);
  authLayout->addWidget(new QLabel("Authentication Method", authentication));
  authLayout->addWidget(AuthMethodComboBox);
  authLayout->addWidget(AuthSettingsGroupBox);
  authLayout->addStretch();

  // ---- limits and Preserve Path ----
  auto* limits = new QGroupBox("URL Rule Limits", this);
  limits->setObjectName("URLRuleLimitsGroupBox");
  // Creates the limit controls from kLimitsPage; the lookups below, and FitNarrowControls further
  // down, depend on it having run.
  Limits = new TSettingsBinder(frame, *limits, kLimitsPage);
  BandwidthLimitLabeledEdit = Limits->Control<QLineEdit>("BandwidthLimitLabeledEdit");
  ULBWLimitLabeledEdit = Limits->Control<QLineEdit>("ULBWLimitLabeledEdit");
  DLBWLimitEdit = Limits->Control<QLineEdit>("DLBWLimitEdit");
  ConnectionsPerIPLimitLabeledEdit = Limits->Control<QLineEdit>("ConnectionsPerIPLimitLabeledEdit");
  SetBandwidthBitBtn = Limits->SaveButton();
  PreservePathCheckBox = Limits->Control<QCheckBox>("PreservePathCheckBox");
  PreservePathCheckBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  PreservePathHelpBitBtn = Limits->Control<QPushButton>("PreservePathHelpBitBtn");
  // The download edit right after the "/".
  Limits->Control("ULDLSeparatorLabel")->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  // Ties the binder's request to the selected rule by adding its URL. While the pane is busy or no
  // rule is selected it returns false and leaves the request as it was.
  Limits->OwnerFields = [this](ZtData& request) {
    const std::string rule = SelectedRule();
    if (Busy() || rule.empty()) return false;
    request.SetValue(zt::URL, rule);
    return true;
  };

  // The selected rule's limits under the rules, its servers and logins
  // beside them: each column fits the height of the window's first size.
  auto* left = new QVBoxLayout;
  left->addWidget(rules, 1);
  left->addWidget(limits);
  auto* right = new QVBoxLayout;
  right->addWidget(assigned, 1);
  right->addWidget(authentication);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(left, 1);
  layout->addLayout(right, 1);
  auto* sheetLayout = new QVBoxLayout(sheet);
  sheetLayout->addWidget(this);

  // Needs the arrow and help buttons and the four limit edits, so it can run only after both
  // groups are built.
  FitNarrowControls();
  UpdateRuleButtons();

  // Emitted for rows changed by code as well as by the user, hence the Busy() test at the start of
  // URLsListBoxClick. The button update is outside that test and follows every row change.
  connect(URLsListBox, &QListWidget::currentRowChanged, this, [this] {
    UpdateRuleButtons();
    URLsListBoxClick();
  });
  connect(AddURLBitBtn, &QPushButton::clicked, this, [this] { AddURLBitBtnClick(); });
  connect(EditURLBitBtn, &QPushButton::clicked, this, [this] { EditURLBitBtnClick(); });
  connect(RemoveURLBitBtn, &QPushButton::clicked, this, [this] { RemoveURLBitBtnClick(); });
  connect(SpeedButtonUp, &QPushButton::clicked, this, [this] { SpeedButtonUpClick(); });
  connect(DownSpeedButton, &QPushButton::clicked, this, [this] { DownSpeedButtonClick(); });
  connect(HelpBitBtn, &QPushButton::clicked, this, [this] { HelpBitBtnClick(); });
  connect(AddAssignedIPsBitBtn, &QPushButton::clicked, this, [this] { AddAssignedIPsBitBtnClick(); });
  connect(RemoveAssignedIPsBitBtn, &QPushButton::clicked, this, [this] { RemoveAssignedIPsBitBtnClick(); });
  connect(AuthMethodComboBox, &QComboBox::currentIndexChanged, this, [this] { AuthMethodComboBoxChange(); });
  connect(AuthUsersBitBtn, &QPushButton::clicked, this, [this] { AuthUsersBitBtnClick(); });
  connect(AuthHTMLFormBrowseBitBtn, &QPushButton::clicked, this, [this] { AuthHTMLFormBrowseBitBtnClick(); });
  connect(ApplyAuthHTMLFormBitBtn, &QPushButton::clicked, this, [this] { ApplyAuthHTMLFormBitBtnClick(); });
  // Unlike toggled, clicked is not emitted by setChecked, so filling the pane does not send the
  // value back.
  connect(PreservePathCheckBox, &QCheckBox::clicked, this, [this] { PreservePathCheckBoxClick(); });
  connect(PreservePathHelpBitBtn, &QPushButton::clicked, this, [this] { PreservePathHelpBitBtnClick(); });
}

TUrlRulesTab::~TUrlRulesTab() {
  // The lists and the combo box go after this part of the page: their last
  // change events must find no handler.
  for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
}

std::string TUrlRulesTab::SelectedRule() const {
  const QListWidgetItem* item = URLsListBox->currentItem();
  // A current item can be unselected, and then it does not count. An empty string means "no rule"
  // to the callers, which stop there.
  return item == nullptr || !item->isSelected() ? std::string() : item->text().toStdString();
}

void TUrlRulesTab::SelectRuleQuietly(int row) {
  // The earlier value is put back, not false, so this also works inside a busy stretch.
  const bool busy = RulePaneBusy;
  RulePaneBusy = true;
  URLsListBox->setCurrentRow(row);
  RulePaneBusy = busy;
  // Setting a row that is already current emits no signal: an empty list stays at -1, for example.
  // The button state is therefore set here in any case.
  UpdateRuleButtons();
}

void TUrlRulesTab::UpdateRuleButtons() {
  // An assignment made with no rule selected would never be sent.
  AddAssignedIPsBitBtn->setEnabled(URLsListBox->currentRow() >= 0);
}

bool TUrlRulesTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched != URLsListBox || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto& key = static_cast<const QKeyEvent&>(*event);
  if (key.key() == Qt::Key_Backspace) {
    RemoveURLBitBtnClick();
    return true;
  }
  // Any other character key acts as a click on the selected rule. A typed
  // character first selects the rule it starts, as in any list; a rule
  // reached so is loaded by the selection itself, and not twice.
  const QString text = key.text();
  // Enter is singled out because its text is a control character; the test also keeps text.front()
  // below from being reached with an empty text.
  const bool enter = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
  if (!enter && (text.isEmpty() || key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab))
    return QWidget::eventFilter(watched, event);
  const bool typed = !enter && text.front().isPrint();
  const int before = URLsListBox->currentRow();
  // If the search moves to another row, currentRowChanged has already loaded that rule. If the row
  // is the same, no signal came and the next line loads it.
  if (typed) URLsListBox->keyboardSearch(text);
  if (URLsListBox->currentRow() == before) URLsListBoxClick();
  // Enter and the control keys (copy) keep their own meaning as well.
  return typed;
}

// ---- rules ----

void TUrlRulesTab::TabSheetURLsHTTPShow() {
  // Reads the whole list anew, also as the way back after a refused change. It tests only
  // removing_, since a page that is going away must send no more requests.
  if (removing_) return;
  try {
    const ZtData answer = SendSiteCommand(frame_, zt::GET_URL_LIST);
    std::vector<std::string> rules = FromCommaText(answer.GetValue(zt::URLList));
    // The default rule catches what no other matches: shown last whatever
    // the engine's order (its place is swapped with the last rule's).
    for (size_t i = 0; i + 1 < rules.size(); ++i) {
      // The loop stops before the last place, where the default rule needs no move, and writing
      // the bound as i + 1 keeps an empty list from wrapping around. "A, *://Default, B" becomes
      // "A, B, *://Default".
      if (rules[i] == kDefaultRule) {
        std::swap(rules[i], rules.back());
        break;
      }
    }
    // The answer is already here, so a lost connection leaves the old list standing. Clearing the
    // list changes the current row, and without the flag that would run the selection halfway
    // through.
    BusyScope busy(RulePaneBusy);
    URLsListBox->clear();
    for (const std::string& rule : rules) URLsListBox->addItem(Q(rule));
  } catch (const EngineConnectionLost&) {
    return;
  }
  // The row is set quietly and the rule loaded by the explicit call after it, so the pane is read
  // once, whether or not the row number changed.
  SelectRuleQuietly(URLsListBox->count() > 0 ? 0 : -1);
  URLsListBoxClick();
}

void TUrlRulesTab::URLsListBoxClick() {
  if (Busy()) return;
  const std::string rule = SelectedRule();
  if (rule.empty()) {
    // With no rule, entry 0 makes AuthMethodComboBoxChange hide the authentication settings.
    // Nothing is sent, because that handler finds no selected rule either.
    AuthMethodComboBox->setCurrentIndex(0);
    return;
  }
  {
    // Covers all the requests and fills below. Without it, setting the combo box would send the
    // authentication mode just read back to the engine as a change.
    BusyScope busy(RulePaneBusy);
    try {
      const ZtData data = SendSiteCommand(frame_, zt::GET_URL_DATA, {{zt::URL, rule}});
      AssignedServersListBox->clear();
      for (const std::string& key : FromCommaText(data.GetValue(zt::serversAssignmentData)))
        InsertAssignedServer(Q(key));
      AuthMethodComboBox->setCurrentIndex(StrToIntDef(data.GetValue(zt::authMode), 0));
      // setCurrentIndex signals only a real change of index; this call fits the visible settings
      // to the mode in either case. It sends nothing while the flag is set.
      AuthMethodComboBoxChange();
      AuthHTMLFormLabeledEdit->setText(Q(data.GetValue(zt::authHTMLForm)));

      Limits->Fill(SendSiteCommand(frame_, kLimitsPage.Get, {{zt::URL, rule}}));

      const ZtData preserve = SendSiteCommand(frame_, zt::GET_PRESERVE_PATH, {{zt::URL, rule}});
      // Any answer other than "true" leaves the box unchecked.
      PreservePathCheckBox->setChecked(SameText(preserve.GetValue(zt::preservePath), "true"));
    } catch (const EngineConnectionLost&) {
    }
  }
  if (AssignedServersListBox->count() > 0) AssignedServersListBox->setCurrentRow(0);
  URLsListBox->setFocus();
}

bool TUrlRulesTab::SaveURLRuleOrder() {
  std::vector<std::string> rules;
  // Position is priority, so the complete list goes out from top to bottom. A lost connection is
  // not caught here: callers handle EngineConnectionLost.
  for (int i = 0; i < URLsListBox->count(); ++i) rules.push_back(URLsListBox->item(i)->text().toStdString());
  const ZtData answer = SendSiteCommand(frame_, zt::SET_URL_LIST, {{zt::URLList, ToCommaText(rules)}});
  return ConfirmSaved(answer, "order of the URL rules");
}

void TUrlRulesTab::AddURLBitBtnClick() {
  if (Busy()) return;
  std::string text = PromptForRule(this, "Enter URL rule w/o port", "");
  // Tested on the text as typed, before NormalizeUrlScheme works on it.
  if (StartsWithText(text, "https://")) {
    ShowInfoBox("Use \"ssl://\" instead of \"https://\".");
    return;
  }
  text = NormalizeUrlScheme(text);
  if (IsBareScheme(text)) return;
  for (int i = 0; i < URLsListBox->count(); ++i) {
    // Compared without regard to case, so "*://Host/a" counts as a duplicate of "*://host/a".
    if (SameText(URLsListBox->item(i)->text().toStdString(), text)) {
      ShowInfoBox("The URL " + text + " already exists. Please either delete or modify it.");
      return;
    }
  }
  try {
    // The engine is asked first and the list changed only once it agrees, so a refusal here leaves
    // nothing to undo.
    const ZtData answer = SendSiteCommand(frame_, zt::ADD_URL_DATA, {{zt::URL, text}});
    if (!ConfirmSaved(answer, "new URL rule " + text)) return;
    bool ordered = true;
    {
      BusyScope busy(RulePaneBusy);
      // ADD_URL_DATA carries no position. The rule is put on top, which gives it the highest
      // priority and keeps the default rule last, and SaveURLRuleOrder then tells the engine so.
      URLsListBox->insertItem(0, Q(text));
      ordered = SaveURLRuleOrder();
      AssignedServersListBox->clear();
      URLsListBox->setCurrentRow(0);
    }
    // Handled after the scope has ended, because the reload opens a BusyScope of its own and then
    // needs the flag clear to load the selected rule.
    if (!ordered) {
      // The list shows the engine's order.
      TabSheetURLsHTTPShow();
      return;
    }
  } catch (const EngineConnectionLost&) {
    return;
  }
  UpdateRuleButtons();
  // The row change above was muted, so the new rule's data has to be asked for here.
  URLsListBoxClick();
}

void TUrlRulesTab::EditURLBitBtnClick() {
  if (Busy()) return;
  // Taken before the prompt opens, because the engine finds the rule to change by its old text.
  const std::string old = SelectedRule();
  if (old.empty()) {
    ShowInfoBox(kNoSelection);
    return;
  }
  if (SameText(old, kDefaultRule)) {
    ShowInfoBox("The default URL cannot be edited. It must be present with lowest priority to catch all unmatched "
                "cases.");
    return;
  }
  std::string text = PromptForRule(this, "Enter the final URL rule (w/o port)", old);
  if (StartsWithText(text, "https://")) {
    ShowInfoBox("Use \"ssl://\" instead of \"https://\".");
    return;
  }
  text = NormalizeUrlScheme(text);
  // Empty text and a bare "*://" name no rule, and unchanged text needs no request. The last
  // comparison is exact, so a change of case alone goes on to the engine.
  if (text.empty() || text == "*://" || text == old) return;
  // Two rules of one URL would share one section of the site's file.
  const int selected = URLsListBox->currentRow();
  for (int i = 0; i < URLsListBox->count(); ++i) {
    // The selected row is left out, or changing only the case of a rule would be refused as a
    // duplicate of itself.
    if (i != selected && SameText(URLsListBox->item(i)->text().toStdString(), text)) {
      ShowInfoBox("The URL " + text + " already exists. Please either delete or modify it.");
      return;
    }
  }
  try {
    const ZtData answer = SendSiteCommand(frame_, zt::EDIT_URL_DATA, {{zt::URL, old}, {zt::URLTo, text}});
    if (!ConfirmSaved(answer, "URL rule " + text)) {
      // Show what the engine has, not a change it did not make.
      TabSheetURLsHTTPShow();
      return;
    }
  } catch (const EngineConnectionLost&) {
    return;
  }
  {
    BusyScope busy(RulePaneBusy);
    for (int i = 0; i < URLsListBox->count(); ++i) {
      if (URLsListBox->item(i)->text().toStdString() == old) {
        URLsListBox->item(i)->setText(Q(text));
        break;
      }
    }
    // Muted, and without any signal if row 0 is already current; the explicit URLsListBoxClick
    // below loads the pane in both cases.
    URLsListBox->setCurrentRow(0);
  }
  UpdateRuleButtons();
  URLsListBoxClick();
}

void TUrlRulesTab::RemoveURLBitBtnClick() {
  if (Busy()) return;
  const std::string rule = SelectedRule();
  if (rule.empty()) {
    ShowInfoBox(kNoSelection);
    return;
  }
  if (SameText(rule, kDefaultRule)) {
    ShowInfoBox("The default URL cannot be deleted. It must be present with lowest priority to catch all unmatched "
                "cases.");
    return;
  }
  try {
    const ZtData answer = SendSiteCommand(frame_, zt::REMOVE_URL_DATA, {{zt::URL, rule}});
    if (!ConfirmSaved(answer, "removal of the URL rule " + rule)) {
      TabSheetURLsHTTPShow();
      // The frame's status is refreshed after a refusal as well as after a successful removal.
      frame_.RefreshStatusBitBtnClick();
      return;
    }
  } catch (const EngineConnectionLost&) {
    return;
  }
  bool empty = false;
  {
    BusyScope busy(RulePaneBusy);
    for (int i = 0; i < URLsListBox->count(); ++i) {
      if (URLsListBox->item(i)->text().toStdString() == rule) {
        // takeItem hands the item to the caller, so it must be deleted here.
        delete URLsListBox->takeItem(i);
        break;
      }
    }
    // After the last rule has gone there is none to load, so the assigned servers are cleared by
    // hand. Otherwise the first rule is selected here and loaded once the scope has ended.
    empty = URLsListBox->count() == 0;
    if (empty)
      AssignedServersListBox->clear();
    else
      URLsListBox->setCurrentRow(0);
  }
  UpdateRuleButtons();
  if (!empty) URLsListBoxClick();
  frame_.RefreshStatusBitBtnClick();
}

void TUrlRulesTab::FitNarrowControls() {
  for (QPushButton* button : {SpeedButtonUp, DownSpeedButton, HelpBitBtn, PreservePathHelpBitBtn}) {
    // Lifts the cap set for the previous font before the new one is worked out.
    button->setMaximumWidth(QWIDGETSIZE_MAX);
    // The width of "MM" plus 16 is a lower bound for the cap. With an M of 10 pixels that is 36: a
    // button whose hint is 30 may be 36 wide, one whose hint is 50 keeps 50.
    button->setMaximumWidth(
        std::max(button->minimumSizeHint().width(), button->fontMetrics().horizontalAdvance("MM") + 16));
  }
  for (QLineEdit* edit : {BandwidthLimitLabeledEdit, ULBWLimitLabeledEdit, DLBWLimitEdit,
                          ConnectionsPerIPLimitLabeledEdit})
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance("0000000") + 12);
}

void TUrlRulesTab::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The null test covers a font change that arrives before the constructor has made the button.
  if (event->type() == QEvent::FontChange && SpeedButtonUp != nullptr) FitNarrowControls();
}

void TUrlRulesTab::SpeedButtonUpClick() { MoveSelectedRule(-1); }

void TUrlRulesTab::DownSpeedButtonClick() { MoveSelectedRule(1); }

void TUrlRulesTab::MoveSelectedRule(int step) {
  if (Busy()) return;
  bool ordered = true;
  {
    BusyScope busy(RulePaneBusy);
    const int row = URLsListBox->currentRow();
    const int target = row + step;
    // No selection gives row -1, and the first rule cannot go up nor the last one down. All of
    // these end here without a request.
    if (row < 0 || target < 0 || target >= URLsListBox->count()) return;
    // Up tests the rule itself, down the rule it would pass.
    if (URLsListBox->item(std::max(row, target))->text() == kDefaultRule) {
      ShowErrorBox("Default rule must have the lowest priority in order to be able to catch the requests that no "
                   "other rule matches!",
                   0);
      return;
    }
    // The item is taken out before it is inserted, so target counts in the shortened list. In A,
    // B, C, moving C up leaves A, B and inserts at 1, giving A, C, B; moving A down leaves B, C
    // and gives B, A, C.
    URLsListBox->insertItem(target, URLsListBox->takeItem(row));
    // Taking the item out moved the current row elsewhere. The same rule is selected again, so its
    // pane still fits and is not reloaded.
    URLsListBox->setCurrentRow(target);
    try {
      ordered = SaveURLRuleOrder();
    } catch (const EngineConnectionLost&) {
    }
  }
  // Only a refusal brings the engine's order back. After a lost connection ordered is still true,
  // and no further request is tried.
  if (!ordered) TabSheetURLsHTTPShow();
}

void TUrlRulesTab::HelpBitBtnClick() {
  ShowInfoBox(
      "URL rules are tried from the top down; the first rule that matches a request picks its web servers. The rule "
      "and the server's path together rewrite the request path: with a rule ending in \"/cam1/view\" and a server "
      "path \"/view\", a request for \"/cam1/view/x\" reaches the server as \"/view/x\" (\"cam1\" is dropped). The "
      "default rule \"*://Default\" stays last and catches everything else. See the section \"URL Rules\" of the "
      "user guide.");
}

// ---- assigned servers ----

void TUrlRulesTab::InsertAssignedServer(const QString& key) {
  // Finds the first entry that sorts after the key, ignoring case: "B" goes to place 1 in "a",
  // "C". Loading inserts through here too, so the order does not depend on the engine's answer.
  int at = 0;
  while (at < AssignedServersListBox->count() &&
         AssignedServersListBox->item(at)->text().compare(key, Qt::CaseInsensitive) <= 0)
    ++at;
  AssignedServersListBox->insertItem(at, key);
}

void TUrlRulesTab::SaveServerAssignment() {
  const std::string rule = SelectedRule();
  // The command names the rule it belongs to, so without a selection there is nothing to send.
  if (rule.empty()) return;
  std::vector<std::string> keys;
  for (int i = 0; i < AssignedServersListBox->count(); ++i)
    keys.push_back(AssignedServersListBox->item(i)->text().toStdString());
  const ZtData answer =
      SendSiteCommand(frame_, zt::SET_URL_DATA, {{zt::URL, rule}, {zt::serversAssignmentData, ToCommaText(keys)}});
  // Reading the rule again drops the refused change from the list. This must run outside a
  // BusyScope, where URLsListBoxClick would return at once.
  if (!ConfirmSaved(answer, "web servers assigned to " + rule)) URLsListBoxClick();
}

void TUrlRulesTab::AddAssignedIPsBitBtnClick() {
  std::string chosen;
  {
    // The form lives only in this block, so the choice is copied out and the dialog is gone before
    // anything is sent.
    TServerIPAddForm form(this, frame_.ListenerName);
    if (TheDesktop().ExecDialog(form) != kIdOk) return;
    chosen = form.SelectedServer;
  }
  if (chosen.empty()) return;
  const QString key = Q(chosen);
  // A server that is already assigned, in whatever case, is passed over without a request.
  for (int i = 0; i < AssignedServersListBox->count(); ++i)
    if (AssignedServersListBox->item(i)->text().compare(key, Qt::CaseInsensitive) == 0) return;
  // The insertion has to come first, because SaveServerAssignment builds its request from the list
  // box.
  InsertAssignedServer(key);
  try {
    SaveServerAssignment();
  } catch (const EngineConnectionLost&) {
  }
}

void TUrlRulesTab::RemoveAssignedIPsBitBtnClick() {
  QListWidgetItem* item = AssignedServersListBox->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  // Deleting a QListWidgetItem also removes it from its list, so the save below sends just the
  // remaining servers.
  delete item;
  try {
    SaveServerAssignment();
  } catch (const EngineConnectionLost&) {
  }
}

// ---- authentication ----

void TUrlRulesTab::AuthMethodComboBoxChange() {
  const int mode = AuthMethodComboBox->currentIndex();
  if (mode >= 0 && mode <= 6) {
    // Modes 0 and 4 have no settings here. Modes 1 to 3 show the user database button only, 5
    // shows it together with the form path, and 6 shows the path only.
    const bool group = mode != 0 && mode != 4;
    AuthSettingsGroupBox->setVisible(group);
    if (group) {
      AuthUsersBitBtn->setVisible(mode != 6);
      AuthSettingsPanel->setVisible(mode >= 5);
    }
  }
  const std::string rule = SelectedRule();
  // Tested after the visibility is set, so a mode filled in by URLsListBoxClick changes what is
  // shown but is not sent back.
  if (Busy() || rule.empty()) return;
  SaveRuleSetting(rule, zt::SET_AUTH_MODE, {zt::authMode, std::to_string(mode)}, "authentication method of " + rule);
}

void TUrlRulesTab::AuthUsersBitBtnClick() {
  const std::string rule = SelectedRule();
  if (Busy() || rule.empty()) return;
  TAssignUsersForm users(this, frame_.ListenerName, rule);
  TheDesktop().ExecDialog(users);
}

// Works on the edit field only; the path goes to the engine with ApplyAuthHTMLFormBitBtnClick.
void TUrlRulesTab::AuthHTMLFormBrowseBitBtnClick() { BrowseRemoteFileInto(this, *AuthHTMLFormLabeledEdit, false); }

void TUrlRulesTab::ApplyAuthHTMLFormBitBtnClick() {
  const std::string rule = SelectedRule();
  if (Busy() || rule.empty()) return;
  SaveRuleSetting(rule, zt::AUTH_HTML_FORM, {zt::authHTMLForm, AuthHTMLFormLabeledEdit->text().toStdString()},
                  "HTML form path of " + rule);
}

// ---- Preserve Path ----

void TUrlRulesTab::PreservePathCheckBoxClick() {
  const std::string rule = SelectedRule();
  if (Busy() || rule.empty()) return;
  // The box has already switched when clicked arrives, so isChecked() is the new state.
  SaveRuleSetting(rule, zt::SET_PRESERVE_PATH, {zt::preservePath, PreservePathCheckBox->isChecked() ? "true" : "false"},
                  "Preserve Path setting of " + rule);
}

void TUrlRulesTab::SaveRuleSetting(const std::string& rule, std::string_view command,
                                   std::pair<std::string_view, std::string> field, const std::string& what) {
  // Starts as true so that a lost connection, which skips the assignment below, does not lead to
  // another read.
  bool taken = true;
  {
    BusyScope busy(RulePaneBusy);
    try {
      taken = ConfirmSaved(SendSiteCommand(frame_, command, {{zt::URL, rule}, std::move(field)}), what);
    } catch (const EngineConnectionLost&) {
    }
  }
  // The rule's pane shows what the engine kept.
  if (!taken) URLsListBoxClick();
}

void TUrlRulesTab::PreservePathHelpBitBtnClick() {
  ShowInfoBox(
      "Without Preserve Path, the web servers of a rule with a path receive the request path with the rule's path "
      "removed: for a rule whose path is \"/cam1/view\", a request \"GET /cam1/view/\" reaches the web server as "
      "\"GET /\". With Preserve Path the web server sees \"GET /cam1/view/\".");
}

}  // namespace ky
