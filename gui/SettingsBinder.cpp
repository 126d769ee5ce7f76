/*
 * Builds a settings tab from the rows of a BinderPage and carries values between its controls and
 * the engine. Build makes a control for each row and files it by name in controls_, where filling,
 * request building and enabling look it up. ControlValue and SetControlValue hold the encoding of
 * each kind; their static casts rely on MakeControl having made the widget that belongs to the
 * row's kind. Load sends the GET and fills the controls; Save checks the edits, sends the SET and
 * loads again. The frame and the page are held by reference, so both must outlive the binder.
 */
#include "gui/SettingsBinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include "common/SettingGroups.h"
#include "common/StringList.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// Used in both directions, so that the text shown for an empty path is recognised when it is read
// back. The match is exact: any other spelling travels as a path.
constexpr std::string_view kDefaultPathText = "<default>";

// The length is passed along because a string_view need not end in a zero byte.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

// Stands in as the key rule for a row that limits the length but not the characters.
bool AnyKey(QChar) { return true; }

// A memo's lines as a list holds them: a final line break ends the last
// line and starts no new one.
std::vector<std::string> MemoLines(const QPlainTextEdit& memo) {
  std::vector<std::string> lines;
  const QString text = memo.toPlainText();
  if (text.isEmpty()) return lines;
  QStringList parts = text.split('\n');
  // Only one empty part goes: "a" followed by two line breaks splits into "a", "" and "", and the
  // result keeps "a" and one blank line.
  if (parts.last().isEmpty()) parts.removeLast();
  for (const QString& line : parts) lines.push_back(S(line));
  return lines;
}

void SetMemoLines(QPlainTextEdit& memo, const std::vector<std::string>& lines) {
  QStringList parts;
  for (const std::string& line : lines) parts << Q(line);
  memo.setPlainText(parts.join('\n'));
}

// CR LF, LF or CR end a line; a final line break starts no new line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      // Steps over the LF of a CR LF pair, which would otherwise end a second, empty line: "a" CR
      // LF "b" gives two lines, not three.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // Text after the last line break is a line too. When the text ends in a break, nothing is left
  // over here and no empty line is added.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A caption or group title as a message names a field by it: without the
// blanks around it and a final ':'.
std::string LabelText(std::string_view text) {
  std::string label = Trim(std::string(text));
  if (!label.empty() && label.back() == ':') label.pop_back();
  return label;
}

// Check boxes, buttons and notes carry their caption themselves. Build uses this to decide whether
// to make a label, and FieldName to decide whether a caption can name the field, so a new kind
// must be sorted in here for both.
bool TakesCaptionLabel(ControlKind kind) {
  switch (kind) {
    case ControlKind::Text:
    case ControlKind::Words:
    case ControlKind::Secret:
    case ControlKind::Number:
    case ControlKind::ComboIndex:
    case ControlKind::CommaLines:
    case ControlKind::CrLfLines:
    case ControlKind::RuleList:
    case ControlKind::DefaultPath:
    case ControlKind::TrackBar:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ControlValue(const BinderRow& row, const QWidget& control) {
  switch (row.Kind) {
    case ControlKind::Text:
    case ControlKind::Secret:
    case ControlKind::Number:
      return S(static_cast<const QLineEdit&>(control).text());
    case ControlKind::Words:
      // The engine ends such a list at the first empty word: two blanks in
      // a row would drop every word after them.
      return JoinWords(S(static_cast<const QLineEdit&>(control).text()));
    case ControlKind::DefaultPath: {
      const std::string text = S(static_cast<const QLineEdit&>(control).text());
      return text == kDefaultPathText ? std::string() : text;
    }
    case ControlKind::Boolean:
      return static_cast<const QCheckBox&>(control).isChecked() ? std::string(zt::kTrue) : std::string(zt::kFalse);
    case ControlKind::ComboIndex:
      // With an Offset of 1 the second entry, index 1, travels as "2". SetControlValue subtracts
      // the same offset.
      return IntToStr(static_cast<const QComboBox&>(control).currentIndex() + row.Offset);
    case ControlKind::CommaLines:
      return ToCommaText(MemoLines(static_cast<const QPlainTextEdit&>(control)));
    case ControlKind::CrLfLines: {
      std::string text;
      // The last line gets its CR LF as well; SplitLines takes that as the end of the line, so a
      // load does not add a blank one.
      for (const std::string& line : MemoLines(static_cast<const QPlainTextEdit&>(control))) text += line + "\r\n";
      return text;
    }
    case ControlKind::RuleList: {
      const auto& list = static_cast<const QListWidget&>(control);
      std::vector<std::string> items;
      for (int i = 0; i < list.count(); ++i) items.push_back(S(list.item(i)->text()));
      return ToCommaText(items);
    }
    case ControlKind::TrackBar:
      return IntToStr(static_cast<const QSlider&>(control).value());
    case ControlKind::Button:
    case ControlKind::Note:
      break;
  }
  return {};
}

void SetControlValue(const BinderRow& row, QWidget& control, const std::string& value) {
  switch (row.Kind) {
    case ControlKind::Text:
    case ControlKind::Words:
    case ControlKind::Secret:
      // Loaded text is shown as the engine sent it, whatever the key rule.
      static_cast<QLineEdit&>(control).setText(Q(value));
      break;
    case ControlKind::Number:
      // The same, and kept for a save that finds the field greyed and empty.
      ShowStoredNumber(static_cast<QLineEdit&>(control), Q(value));
      break;
    case ControlKind::DefaultPath:
      static_cast<QLineEdit&>(control).setText(Q(value.empty() ? kDefaultPathText : value));
      break;
    case ControlKind::Boolean:
      // Anything that is not "true", an empty value included, clears the box.
      static_cast<QCheckBox&>(control).setChecked(SameText(value, zt::kTrue));
      break;
    case ControlKind::ComboIndex: {
      auto& combo = static_cast<QComboBox&>(control);
      // Text that is no number selects the first entry.
      const int64_t index = StrToInt64Def(Trim(value), row.Offset) - row.Offset;
      // An index outside the list clears the selection instead of picking a wrong entry. With
      // three entries and an Offset of 1, "3" selects index 2, while "4" gives index 3 and selects
      // nothing.
      combo.setCurrentIndex(index >= 0 && index < combo.count() ? static_cast<int>(index) : -1);
      break;
    }
    case ControlKind::CommaLines:
      SetMemoLines(static_cast<QPlainTextEdit&>(control), FromCommaText(value));
      break;
    case ControlKind::CrLfLines:
      SetMemoLines(static_cast<QPlainTextEdit&>(control), SplitLines(value));
      break;
    case ControlKind::RuleList: {
      auto& list = static_cast<QListWidget&>(control);
      // Load fills the same list again after a save, and addItem appends, so without this the
      // rules would pile up.
      list.clear();
      for (const std::string& item : FromCommaText(value)) list.addItem(Q(item));
      break;
    }
    case ControlKind::TrackBar:
      // The slider keeps the position within its range.
      static_cast<QSlider&>(control).setValue(static_cast<int>(StrToInt64Def(Trim(value), 0)));
      break;
    case ControlKind::Button:
    case ControlKind::Note:
      break;
  }
}

// Being a child of the sheet, the binder is deleted along with it. The event filter goes in after
// Build because it uses save_, which Build creates.
TSettingsBinder::TSettingsBinder(TListenerFrame& frame, QWidget& sheet, const BinderPage& page)
    : QObject(&sheet), frame_(frame), page_(page), sheet_(&sheet) {
  Build(sheet);
  sheet.installEventFilter(this);
}

QWidget* TSettingsBinder::MakeControl(const BinderRow& row, QWidget* parent) {
  QWidget* control = nullptr;
  switch (row.Kind) {
    case ControlKind::Text:
    case ControlKind::Words:
    case ControlKind::Secret:
    case ControlKind::Number:
    case ControlKind::DefaultPath: {
      auto* edit = new QLineEdit(parent);
      // A number whose setting takes negative numbers (a limit, where -1 is
      // none) may be typed with its sign.
      const std::optional<SettingRange> range = NumberRange(row);
      // A filter is installed when the rule names allowed characters or a length; a MaxValue alone
      // does not bring one in.
      if (row.Rule.Allowed != nullptr || row.Rule.MaxLength > 0)
        SetKeyFilter(*edit, row.Rule.Allowed != nullptr ? row.Rule.Allowed : AnyKey,
                     row.Rule.MaxLength > 0 ? row.Rule.MaxLength : 32767, row.Rule.Refusal, row.Rule.MaxValue,
                     range && range->Min < 0);
      if (row.Kind == ControlKind::Secret) MaskWithStars(*edit);
      control = edit;
      break;
    }
    case ControlKind::Boolean:
      control = new QCheckBox(Q(row.Caption), parent);
      break;
    case ControlKind::ComboIndex: {
      auto* combo = new QComboBox(parent);
      for (std::string_view item : row.Items) combo->addItem(Q(item));
      combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
      control = combo;
      break;
    }
    case ControlKind::CommaLines:
    case ControlKind::CrLfLines: {
      auto* memo = new QPlainTextEdit(parent);
      memo->setLineWrapMode(QPlainTextEdit::NoWrap);
      // Tab moves on to the next control, as in the other rows, instead of typing a tab character
      // into the memo.
      memo->setTabChangesFocus(true);
      memo->setMinimumHeight(90);
      control = memo;
      break;
    }
    case ControlKind::RuleList:
      control = new QListWidget(parent);
      break;
    case ControlKind::TrackBar: {
      auto* slider = new QSlider(Qt::Horizontal, parent);
      // Without a Range the slider keeps Qt's own limits of 0 to 99, and larger values would be
      // cut to 99.
      if (row.Range) slider->setRange(static_cast<int>(row.Range->Min), static_cast<int>(row.Range->Max));
      slider->setTickPosition(QSlider::NoTicks);
      control = slider;
      break;
    }
    case ControlKind::Button:
      control = new QPushButton(Q(row.Caption), parent);
      break;
    case ControlKind::Note: {
      auto* note = new QLabel(Q(row.Caption), parent);
      note->setTextInteractionFlags(Qt::TextSelectableByMouse);
      note->setWordWrap(false);
      control = note;
      break;
    }
  }
  control->setObjectName(Q(row.Name));
  if (!row.Hint.empty()) control->setToolTip(Q(row.Hint));
  // This holds only for a row without EnabledBy: ApplyEnabling sets the state from the check box
  // and would enable an inert row again.
  if (row.Inert) control->setEnabled(false);
  return control;
}

void TSettingsBinder::Build(QWidget& sheet) {
  QScrollArea* area = nullptr;
  if (page_.Scrolls) {
    area = new QScrollArea(&sheet);
    area->setObjectName(sheet.objectName() + "ScrollArea");
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
  }
  // Made without a parent: further down either the scroll area or the sheet takes it over, and
  // with it the groups and controls inside.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);

  QGroupBox* group = nullptr;
  std::string_view groupTitle;
  QFormLayout* form = nullptr;
  QHBoxLayout* lastLine = nullptr;
  for (const BinderRow& row : page_.Rows) {
    // A new group starts wherever the title differs from the row before, so rows of one group must
    // stand together in the table; split up, they give two boxes of the same title. The null test
    // covers a first row without a group, whose empty title equals the starting value.
    if (form == nullptr || row.Group != groupTitle) {
      groupTitle = row.Group;
      QWidget* holder = content;
      if (!row.Group.empty()) {
        group = new QGroupBox(Q(row.Group), content);
        group->setObjectName(Q(row.Name) + "Group");
        column->addWidget(group);
        holder = group;
      } else {
        group = nullptr;
        holder = new QWidget(content);
        column->addWidget(holder);
      }
      form = new QFormLayout(holder);
      form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
      // A narrow page puts a caption above its control instead of cutting
      // either short.
      form->setRowWrapPolicy(QFormLayout::WrapLongRows);
      // A Beside row that opens a group must not land on the last line of the group before; with
      // no line to join it starts its own.
      lastLine = nullptr;
    }
    QWidget* parent = form->parentWidget();
    QWidget* control = MakeControl(row, parent);
    // emplace keeps the first entry for a name, so row names must be unique on a page: a second
    // control of the same name would be shown but never found, filled or sent.
    controls_.emplace(std::string(row.Name), control);
    // A row placed here gets no label, even when it has a caption. lastLine stays as it is, so
    // several rows in a series can join the same line.
    if (row.Beside && lastLine != nullptr) {
      lastLine->addWidget(control);
      continue;
    }
    auto* line = new QHBoxLayout;
    line->addWidget(control, 1);
    lastLine = line;
    if (TakesCaptionLabel(row.Kind) && !row.Caption.empty()) {
      auto* label = new QLabel(Q(row.Caption), parent);
      label->setObjectName(Q(row.Name) + "Label");
      label->setBuddy(control);
      labels_.emplace(std::string(row.Name), label);
      form->addRow(label, line);
    } else {
      form->addRow(line);
    }
  }
  column->addStretch();
  if (area != nullptr) {
    area->setWidget(content);
  } else {
    column->setContentsMargins(0, 0, 0, 0);
    content->setParent(&sheet);
  }

  save_ = new QPushButton(Q(page_.SaveCaption), &sheet);
  save_->setObjectName(Q(page_.SaveName));
  if (!page_.SaveHint.empty()) save_->setToolTip(Q(page_.SaveHint));
  connect(save_, &QPushButton::clicked, this, [this] { Save(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save_);
  auto* layout = new QVBoxLayout(&sheet);
  layout->addWidget(area != nullptr ? static_cast<QWidget*>(area) : content, 1);
  layout->addLayout(buttons);

  // An enabling check box acts at once on the rows it enables.
  for (const BinderRow& row : page_.Rows) {
    if (row.EnabledBy.empty()) continue;
    // When EnabledBy names no check box of the page, nothing is connected, and ApplyEnabling
    // passes over the row and leaves its state alone.
    if (auto* box = Control<QCheckBox>(row.EnabledBy)) connect(box, &QCheckBox::toggled, this, [this] { ApplyEnabling(); });
  }
  ApplyEnabling();
}

QWidget* TSettingsBinder::Control(std::string_view name) const {
  // The map's std::less<> lets a string_view be looked up without building a string first.
  const auto found = controls_.find(name);
  return found == controls_.end() ? nullptr : found->second;
}

QLabel* TSettingsBinder::CaptionLabel(std::string_view name) const {
  const auto found = labels_.find(name);
  return found == labels_.end() ? nullptr : found->second;
}

void TSettingsBinder::ApplyEnabling() {
  for (const BinderRow& row : page_.Rows) {
    if (row.EnabledBy.empty()) continue;
    const auto* box = Control<QCheckBox>(row.EnabledBy);
    QWidget* control = Control(row.Name);
    if (box == nullptr || control == nullptr) continue;
    const bool enabled = box->isChecked();
    control->setEnabled(enabled);
    if (QLabel* label = CaptionLabel(row.Name)) label->setEnabled(enabled);
    if (!enabled && row.ClearWhenDisabled) {
      // Unchecking emits toggled, so if this box enables other rows, ApplyEnabling runs again for
      // them from within this call. That ends by itself, because a box that is already clear emits
      // nothing.
      if (auto* check = qobject_cast<QCheckBox*>(control)) check->setChecked(false);
    }
  }
}

void TSettingsBinder::Fill(const ZtData& answer) {
  for (const BinderRow& row : page_.Rows) {
    if (row.Field.empty()) continue;
    if (QWidget* control = Control(row.Name)) SetControlValue(row, *control, answer.GetValue(row.Field));
  }
  // Runs before the enabling so that check boxes it changes are taken into account.
  if (AfterFill) AfterFill(answer);
  // The toggled signals are not enough: a box filled with the state it already had emits none. A
  // ClearWhenDisabled box that the answer checked under a cleared enabler is unchecked only here.
  ApplyEnabling();
}

// Greyed controls are read and sent like the others; the enabled state plays no part here.
void TSettingsBinder::BuildRequest(ZtData& request) const {
  request.SetValue(zt::serverName, frame_.ListenerName);
  if (page_.SendsDomainName) request.SetValue(zt::domainName, frame_.CurrentLogRule);
  for (const BinderRow& row : page_.Rows) {
    if (row.Field.empty()) continue;
    if (const QWidget* control = Control(row.Name)) request.SetValue(row.Field, ControlValue(row, *control));
  }
}

// Every false return comes before Fill, so the controls keep what they showed.
bool TSettingsBinder::Load() {
  if (frame_.Removing && !page_.LoadsWhileRemoving) return false;
  ZtData answer;
  ZtData request = frame_.NewRequest(page_.Get, page_.SendsDomainName);
  if (OwnerFields && !OwnerFields(request)) return false;
  if (!frame_.SendPageCommand(request, answer)) return false;
  // The failure answer of a listener the engine no longer has fills nothing.
  if (answer.TypeName() != page_.Get) return false;
  Fill(answer);
  return true;
}

std::optional<SettingRange> TSettingsBinder::NumberRange(const BinderRow& row) const {
  if (row.Kind != ControlKind::Number || row.Field.empty()) return std::nullopt;
  // The range comes from the page's SET command, not from the row's own Range, which sets up a
  // slider. Without a range, RowProblem has no number check to make.
  return CommandFieldRange(page_.Set, row.Field);
}

std::string TSettingsBinder::FieldName(const BinderRow& row) const {
  const std::span<const BinderRow> rows = page_.Rows;
  // What the page shows a field with: the caption of its line (a row beside
  // another has none of its own), else its group's title.
  const auto label = [rows](const BinderRow& of) {
    // The index comes from the row's address, so the row passed in must be an element of
    // page_.Rows itself; a copy would give a meaningless index. From there the loop walks back
    // over Beside rows to the one that leads the line.
    size_t first = static_cast<size_t>(&of - rows.data());
    while (first > 0 && rows[first].Beside && rows[first - 1].Group == rows[first].Group) --first;
    const BinderRow& lead = rows[first];
    std::string text = LabelText(TakesCaptionLabel(lead.Kind) && !lead.Caption.empty() ? lead.Caption : of.Group);
    // A line captioned "Limit:" whose second edit has the Part "DL" is named "Limit (DL)".
    if (!of.Part.empty()) text += " (" + std::string(of.Part) + ")";
    return text;
  };
  const std::string name = label(row);
  // A label that another field's repeats or holds (two "Timeout" fields, or
  // "Timeout" beside "Request Timeout") does not say which field: its
  // group's title goes first.
  const std::string group = LabelText(row.Group);
  if (group.empty() || name.find(group) != std::string::npos) return name;
  for (const BinderRow& other : rows) {
    if (&other == &row || other.Field.empty() || !TakesCaptionLabel(other.Kind)) continue;
    // In a group titled "Login", a "Timeout" row becomes "Login Timeout" when another row is
    // labelled "Request Timeout". That other row keeps its short name, since "Timeout" does not
    // contain it.
    if (label(other).find(name) != std::string::npos) return group + " " + name;
  }
  return name;
}

std::string TSettingsBinder::RowProblem(const BinderRow& row, QLineEdit& edit) const {
  // An address row is settled here and never reaches the number check. A row with neither rule
  // gets the empty text, which means no problem.
  if (row.NumericAddress) return AddressFieldProblem(FieldName(row), S(edit.text()), false);
  const std::optional<SettingRange> range = NumberRange(row);
  return range ? NumberEditProblem(edit, FieldName(row), *range) : std::string();
}

bool TSettingsBinder::Save() {
  ZtData request(page_.Set, true);
  // Asked before the edits are touched, so that without an owner the page stays as the user left
  // it.
  if (OwnerFields && !OwnerFields(request)) return false;
  for (const BinderRow& row : page_.Rows) {
    if (row.EmptyAs.empty()) continue;
    auto* edit = Control<QLineEdit>(row.Name);
    // The default goes into the edit itself, in a pass of its own before the checks, so that
    // RowProblem and BuildRequest both see the text the user sees.
    if (edit != nullptr && edit->text().isEmpty()) edit->setText(Q(row.EmptyAs));
  }
  // A value the engine would refuse or replace, or the field does not
  // take, is named here, and nothing is sent.
  for (const BinderRow& row : page_.Rows) {
    // The cast gives null for controls that are not one-line edits, so memos, lists and boxes go
    // out unchecked. The first problem found ends the save; later ones show up on the next try.
    auto* edit = row.Field.empty() ? nullptr : Control<QLineEdit>(row.Name);
    if (edit == nullptr) continue;
    const std::string problem = RowProblem(row, *edit);
    if (problem.empty()) continue;
    ShowFieldProblem(*edit, problem);
    return false;
  }
  BuildRequest(request);
  if (!frame_.SendPageSave(request, page_.What)) return false;
  // What the engine kept, which may differ from what was sent (a number in
  // another form, a list of words joined).
  Load();
  // The result of the load does not matter here: the settings are already saved, so the restart
  // follows and the save counts as done even if reading them back failed.
  if (page_.After == AfterSave::RestartListeners) frame_.RestartBothServers();
  return true;
}

bool TSettingsBinder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sheet_) {
    if (event->type() == QEvent::Show) {
      // Runs each time the sheet is shown, so a successful load replaces edits that were typed but
      // not saved. The event still goes on to the base class.
      if (page_.LoadsOnShow) Load();
    } else if (event->type() == QEvent::KeyPress) {
      // Enter presses the save button while the tab is shown.
      const int key = static_cast<QKeyEvent*>(event)->key();
      // A child that uses Enter itself, such as a memo starting a new line, keeps the key; the
      // sheet sees it when the focused control passes it up. With the button disabled the key is
      // left to normal handling.
      if ((key == Qt::Key_Return || key == Qt::Key_Enter) && save_->isEnabled()) {
        save_->click();
        return true;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ky
