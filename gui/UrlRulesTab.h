// The "URL Rules" tab of a site's page: the rules in priority order (first
// = highest, "*://Default" always last) and, for the selected rule, its
// assigned servers, authentication, limits and Preserve Path. There is no
// Save button: every change is sent at once, and the list is the data.
//
// The rule-pane busy flag is set while the tab fills the pane or reorders
// the list itself, so that the change events of its own controls send
// nothing; it is set for good once the page is being removed.
#pragma once

#include <QWidget>
#include <string>
#include <string_view>
#include <utility>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ky {

class TListenerFrame;
class TSettingsBinder;

class TUrlRulesTab : public QWidget {
  Q_OBJECT

 public:
  TUrlRulesTab(QWidget* sheet, TListenerFrame& frame);
  ~TUrlRulesTab() override;

  // Rules.
  QListWidget* URLsListBox = nullptr;
  QPushButton* AddURLBitBtn = nullptr;
  QPushButton* EditURLBitBtn = nullptr;
  QPushButton* RemoveURLBitBtn = nullptr;
  QPushButton* SpeedButtonUp = nullptr;
  QPushButton* DownSpeedButton = nullptr;
  QPushButton* HelpBitBtn = nullptr;
  // Assigned servers (sorted without regard to case).
  QListWidget* AssignedServersListBox = nullptr;
  QPushButton* AddAssignedIPsBitBtn = nullptr;
  QPushButton* RemoveAssignedIPsBitBtn = nullptr;
  // Authentication.
  QComboBox* AuthMethodComboBox = nullptr;
  QGroupBox* AuthSettingsGroupBox = nullptr;
  QPushButton* AuthUsersBitBtn = nullptr;
  QWidget* AuthSettingsPanel = nullptr;
  QLineEdit* AuthHTMLFormLabeledEdit = nullptr;
  QPushButton* AuthHTMLFormBrowseBitBtn = nullptr;
  QPushButton* ApplyAuthHTMLFormBitBtn = nullptr;
  // Limits and Preserve Path: a table of rows (the limits of
  // common/SettingGroups.h), filled by the rule selection.
  TSettingsBinder* Limits = nullptr;
  QLineEdit* BandwidthLimitLabeledEdit = nullptr;
  QLineEdit* ULBWLimitLabeledEdit = nullptr;
  QLineEdit* DLBWLimitEdit = nullptr;
  QLineEdit* ConnectionsPerIPLimitLabeledEdit = nullptr;
  QPushButton* SetBandwidthBitBtn = nullptr;
  QCheckBox* PreservePathCheckBox = nullptr;
  QPushButton* PreservePathHelpBitBtn = nullptr;

  bool RulePaneBusy = false;

  void TabSheetURLsHTTPShow();
  void URLsListBoxClick();
  void AddURLBitBtnClick();
  void EditURLBitBtnClick();
  void RemoveURLBitBtnClick();
  void SpeedButtonUpClick();
  void DownSpeedButtonClick();
  void HelpBitBtnClick();
  // SET_URL_LIST with the list's order; true when the engine took it (a
  // refusal is said in a box).
  bool SaveURLRuleOrder();

  void AddAssignedIPsBitBtnClick();
  void RemoveAssignedIPsBitBtnClick();
  // SET_URL_DATA with the assigned servers of the selected rule; a refusal
  // is said and the rule's pane read again.
  void SaveServerAssignment();

  void AuthMethodComboBoxChange();
  // The user dialog of the selected rule (TAssignUsersForm), which does its
  // own exchanges.
  void AuthUsersBitBtnClick();
  void AuthHTMLFormBrowseBitBtnClick();
  void ApplyAuthHTMLFormBitBtnClick();

  void PreservePathCheckBoxClick();
  void PreservePathHelpBitBtnClick();

  // The page is going away: the flag stays set.
  void PrepareForRemoval() { RulePaneBusy = removing_ = true; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The arrow and help buttons as narrow as their text allows and the limit
  // edits as wide as their digits, again whenever the font changes.
  void FitNarrowControls();

  std::string SelectedRule() const;
  bool Busy() const { return RulePaneBusy || removing_; }
  // Selects `row` without running the selection.
  void SelectRuleQuietly(int row);
  void InsertAssignedServer(const QString& key);
  void UpdateRuleButtons();
  // Swaps the selected rule with its neighbour above (-1) or below (1).
  void MoveSelectedRule(int step);
  // One setting of `rule`, sent on its own; a refusal is said and the
  // rule's pane read again.
  void SaveRuleSetting(const std::string& rule, std::string_view command,
                       std::pair<std::string_view, std::string> field, const std::string& what);

  TListenerFrame& frame_;
  bool removing_ = false;
};

}  // namespace ky
