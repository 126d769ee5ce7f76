// Client and target filter lists: a mode (off, permit only the listed
// entries, block only the listed entries) and a list of rules, edited in the
// list and sent whole by "Save && Apply". TFilterListEditor is one such
// editor, described by a FilterListSpec; a tab of lists holds one editor per
// list on inner tabs, each loading its list when shown. A site's Firewall
// tab holds three (IP, domain, country); a content proxy's Firewall tab the
// same three with its own commands, and its Filter tab two (target domain
// and country) beside the keyword filters (Content).
#pragma once

#include <QWidget>
#include <span>
#include <string_view>
#include <vector>

#include "gui/SettingsBinder.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace ky {

class TListenerFrame;

// How a new rule is entered and taken.
enum class RuleEntry {
  IPRule,    // an edit under the IP-rule keys; refused unless a valid rule; repeats allowed
  FreeText,  // an edit; taken unless listed already (any case)
  Country,   // the country list; taken unless listed already (any case)
};

struct FilterListSpec {
  std::string_view SheetName;  // inner tab sheet
  std::string_view Caption;    // inner tab caption
  std::string_view What;       // the list, as a refused save names it
  std::string_view Get;
  std::string_view Set;
  BinderRow Mode;  // ComboIndex, offset -1, field filterMode
  BinderRow List;  // RuleList, field filterData
  RuleEntry Entry;
  BinderRow EntryControl;  // the edit or the country combo box
  BinderRow Add;
  BinderRow DeleteSelected;
  BinderRow DeleteAll;
  BinderRow Help;
  BinderRow Save;
  std::string_view HelpText;
  // A failed save shows the lost-connection text in an error box.
  bool SaveFailureShown = false;
};

class TFilterListEditor : public QWidget {
  Q_OBJECT

 public:
  TFilterListEditor(TListenerFrame& frame, const FilterListSpec& spec, QWidget* parent);

  const FilterListSpec& Spec() const { return spec_; }

  QComboBox* ModeComboBox = nullptr;
  QListWidget* RuleListBox = nullptr;
  QLineEdit* RuleEdit = nullptr;          // IPRule and FreeText entries
  QComboBox* CountryComboBox = nullptr;   // Country entry
  QPushButton* AddButton = nullptr;
  QPushButton* DeleteSelectedButton = nullptr;
  QPushButton* DeleteAllButton = nullptr;
  QPushButton* HelpButton = nullptr;
  QPushButton* SaveButton = nullptr;

  bool Load();
  // False when the save did not go through; a refused one says so, and the
  // mode and list stay as the user made them.
  bool Save();
  void AddRule();
  void DeleteSelectedRule();
  void DeleteAllRules();
  void ShowHelp();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TListenerFrame& frame_;
  const FilterListSpec& spec_;
};

// One outer tab of filter lists.
struct FilterListTabSpec {
  std::string_view SheetName;        // the outer tab sheet
  std::string_view PageControlName;  // the inner page control
  std::span<const FilterListSpec> Lists;
};

// A tab of filter lists: its inner page control and one editor per list,
// in inner-tab order; the first inner tab is in front.
struct FilterListTab {
  QTabWidget* PageControl = nullptr;
  std::vector<TFilterListEditor*> Lists;
};
FilterListTab BuildFilterListTab(TListenerFrame& frame, const FilterListTabSpec& spec);

// A site's Firewall tab.
const FilterListTabSpec& SiteFirewallTab();
// A content proxy's Firewall and Filter tabs (the Filter tab's Content
// inner tab is ContentFilterPage's table, added after the lists).
const FilterListTabSpec& ContentProxyFirewallTab();
const FilterListTabSpec& ContentProxyFilterTab();
const BinderPage& ContentFilterPage();
inline constexpr std::string_view kContentFilterSheetName = "TabSheetFilterContent";

// The IP rule edit's keys: digits, '-', '.', 'x' and 'X'.
bool IsIPRuleKey(QChar c);
// Long enough for a range rule such as "192.168.100-199.xxx" and more.
inline constexpr int kIPRuleMaxLength = 31;

}  // namespace ky
