// Settings tabs as data. A tab is a table of rows, one a control: its
// object name, its kind (how it shows and how its value travels), the
// administration field that carries it, its caption and hint, its input
// rule and the check box that enables it; plus the tab's GET and SET
// commands and what follows a successful save. One binder lays the rows
// out in groups in a scroll area (the tab order is the row order), fills
// the controls from an answer, builds the request from them and runs the
// listener page's request pattern. What a table cannot say (a track bar
// that follows its edit, a rule list, charts) is written by hand beside
// the table, through the controls the binder hands out by name.
//
// The field of a row that the engine keeps in a settings table
// (common/SettingGroups.h) is that row's adminField, so page, commands and
// files name it once.
//
// GUI thread only; a binder lives as long as the tab sheet it fills.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/SettingTable.h"
#include "common/ZtTypes.h"

class QChar;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ky {

class TListenerFrame;

enum class ControlKind {
  Text,        // one-line edit; travels as its text, unchanged
  Words,       // one-line edit of blank-separated words; travels with one blank between words
  Secret,      // the same, shown as '*' for every character
  Boolean,     // check box; "true"/"false", read as true for "true" in any case
  Number,      // one-line edit under a digits rule (and a leading '-' where its setting's range goes below 0)
  ComboIndex,  // fixed list; travels as its index plus the row's offset
  CommaLines,  // memo; its lines as comma text
  CrLfLines,   // memo; its lines, each followed by CR LF
  RuleList,    // list box of rules; its items as comma text
  DefaultPath, // one-line edit; "<default>" shown for, and sent as, the empty text
  TrackBar,    // slider over the row's range; travels as its position
  Button,      // push button; no field
  Note,        // read-only text (the caption); no field
};

// Which keys and pasted texts an edit takes: every character must pass
// `Allowed` (none: any), the text hold at most `MaxLength` characters (0:
// any length) and its number be at most `MaxValue` (0: any). A validator,
// so pasted text meets the typed rule.
struct InputRule {
  bool (*Allowed)(QChar) = nullptr;
  int MaxLength = 0;
  std::string_view Refusal = {};  // said in a box when a key is dropped
  int64_t MaxValue = 0;
};

struct BinderRow {
  std::string_view Name;
  ControlKind Kind;
  std::string_view Field;    // empty: the row travels nowhere
  std::string_view Caption;  // label, check-box or button text, note text
  std::string_view Hint = {};
  InputRule Rule = {};
  std::string_view EnabledBy = {};  // check box whose state enables this row
  std::string_view Group = {};      // rows of one group title are boxed together
  std::span<const std::string_view> Items = {};  // ComboIndex entries
  int Offset = 0;                               // ComboIndex: index + Offset on the wire
  std::optional<SettingRange> Range = {};       // TrackBar
  bool ClearWhenDisabled = false;               // Boolean: unchecked when its enabler clears
  // Text, Number: the text an empty edit takes when the page is saved (the
  // setting's default), sent and shown; none: an empty edit is sent empty.
  std::string_view EmptyAs = {};
  bool Beside = false;  // on the line of the row before (a button, a unit)
  // Number, Text: for one of two fields on a line its caption labels (UL /
  // DL), the word that tells this one apart where a message names it.
  std::string_view Part = {};
  // Shown disabled, its value loaded and sent as it is: a setting the
  // engine keeps without acting on it (the hint says why).
  bool Inert = false;
  // Text: an IPv4 address in numbers or empty, as the engine takes it.
  bool NumericAddress = false;
};

// What a successful save is followed by.
enum class AfterSave {
  Nothing,
  RestartListeners,  // the page's start-or-restart of both servers
};

struct BinderPage {
  std::string_view Get;
  std::string_view Set;
  std::span<const BinderRow> Rows;
  std::string_view What;         // what the page saves, as a refusal names it
  std::string_view SaveName;     // object name of the save button
  std::string_view SaveCaption;  // "Save && Apply" / "Save && Restart"
  std::string_view SaveHint = {};
  AfterSave After = AfterSave::Nothing;
  // domainName of both requests: the page's current log rule.
  bool SendsDomainName = false;
  // The load runs also while the page is being removed.
  bool LoadsWhileRemoving = false;
  // Showing the sheet runs the load; off for settings of an object the
  // owner picks (a URL rule's limits load with the rule).
  bool LoadsOnShow = true;
  // The rows in a scroll area (a tab of its own); off for a few rows in a
  // group of a hand-written tab, which then takes the height they need.
  bool Scrolls = true;
};

// The value of a row's control as it travels, and the control set from
// such a value: one place for every kind's encoding.
std::string ControlValue(const BinderRow& row, const QWidget& control);
void SetControlValue(const BinderRow& row, QWidget& control, const std::string& value);

class TSettingsBinder : public QObject {
  Q_OBJECT

 public:
  // Lays the rows out on `sheet` (which gets the scroll area, and the save
  // button below it) and runs the load whenever the sheet is shown.
  TSettingsBinder(TListenerFrame& frame, QWidget& sheet, const BinderPage& page);

  const BinderPage& Page() const { return page_; }
  // The control of a row by its name (null for an unknown name).
  QWidget* Control(std::string_view name) const;
  template <class T>
  T* Control(std::string_view name) const {
    return qobject_cast<T*>(Control(name));
  }
  // The caption label of a row laid out with one (edits, memos, combos), or null.
  QLabel* CaptionLabel(std::string_view name) const;
  QPushButton* SaveButton() const { return save_; }

  // Controls from an answer, then the enabling check boxes applied.
  void Fill(const ZtData& answer);
  // serverName, domainName when the page sends it, and every row's field.
  void BuildRequest(ZtData& request) const;
  // Sets each row's enabled state from its check box.
  void ApplyEnabling();

  // GET into the controls; false when nothing was filled (removing, no
  // owner, or the connection was lost).
  bool Load();
  // SET from the controls (empty edits first given their EmptyAs text),
  // then the GET of what the engine kept into the controls, then the
  // after-save step; false when the save did not go through. An address or
  // number the engine would refuse, and an empty number field (the engine
  // would put its default there), are named in a box before anything is
  // sent, as the page labels the field, with the numbers the field lets one
  // type, the field brought into view. A number the engine stored goes back
  // as it was, also one longer than the field lets one type; a greyed
  // number field goes as the engine stored it, and shows it again. A save
  // the engine refuses says so. Either way the other controls keep what
  // the user typed.
  bool Save();

  // Run after Fill, before the enabling is applied (hand-written sync).
  std::function<void(const ZtData&)> AfterFill;
  // Run first by Save and Load: sets the fields that name what the
  // settings belong to (the selected rule); false when there is none, and
  // nothing is sent.
  std::function<bool(ZtData&)> OwnerFields;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build(QWidget& sheet);
  QWidget* MakeControl(const BinderRow& row, QWidget* parent);
  // The numbers a number row's field takes: its setting's, as the page's
  // SET command takes them (none for other rows).
  std::optional<SettingRange> NumberRange(const BinderRow& row) const;
  // The row's field as a message names it: as the page labels it.
  std::string FieldName(const BinderRow& row) const;
  // Why the edit's text must not go in the row's field, naming the field;
  // empty when it may (NumberEditProblem for a number row).
  std::string RowProblem(const BinderRow& row, QLineEdit& edit) const;

  TListenerFrame& frame_;
  const BinderPage& page_;
  std::map<std::string, QWidget*, std::less<>> controls_;
  std::map<std::string, QLabel*, std::less<>> labels_;
  QPushButton* save_ = nullptr;
  QWidget* sheet_ = nullptr;
};

}  // namespace ky
