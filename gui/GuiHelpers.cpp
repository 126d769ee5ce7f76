/*
 * Holds the state and small routines that the program's windows share. One settings folder and one
 * cache of ini objects sit behind a recursive lock; getting the file leaves that lock held until a
 * separate release, and GuiIniFileAccess pairs the two by scope. Boxes and prompts are shown
 * through TheDesktop(). Number fields pass two gates: a validator judges the text while it is
 * typed or pasted, and NumberEditProblem judges it again before a save, asking the same validator
 * which numbers can be typed so that its message fits the field.
 */
#include "gui/GuiHelpers.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QValidator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "common/AddressRoutines.h"
#include "common/KyConstants.h"
#include "common/SettingGroups.h"
#include "common/StringList.h"
#include "gui/Desktop.h"
#include "gui/NameForm.h"
#include "platform/NumericAddress.h"
#include "platform/SysUtils.h"

namespace ky {

std::string ProgramTitle() { return "Brantlow Ky Proxy Server GUI " + std::string(kProductShortVersion); }

bool MessageBoxOpen = false;

namespace {

// Empty until a folder is set, which GuiConfigFolder takes as the sign to fill in the default.
std::string& ConfigFolder() {
  static std::string folder;
  return folder;
}

// Recursive like the critical section it stands for: a holder may call a
// helper that takes the file again.
std::recursive_mutex& GuiIniFileLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Held by pointer, so that a reference given out by GetGuiIniFile stays valid when the vector
// grows.
std::vector<std::unique_ptr<TMemIniFile>>& GuiIniFileCache() {
  static std::vector<std::unique_ptr<TMemIniFile>> cache;
  return cache;
}

// Sets MessageBoxOpen for the time a box is shown, also when it throws.
class MessageBoxFlag {
 public:
  // With `active` false the flag is neither set nor cleared, which is how mode 1 of ShowErrorBox
  // leaves it as it was.
  explicit MessageBoxFlag(bool active) : active_(active) {
    if (active_) MessageBoxOpen = true;
  }
  ~MessageBoxFlag() {
    if (active_) MessageBoxOpen = false;
  }
  MessageBoxFlag(const MessageBoxFlag&) = delete;
  MessageBoxFlag& operator=(const MessageBoxFlag&) = delete;

 private:
  bool active_;
};

}  // namespace

// The "/" is added because GetGuiIniFile appends the file name directly: "/tmp/a" is kept as
// "/tmp/a/". An empty folder becomes the current one.
void SetGuiConfigFolder(const std::string& folder) {
  std::string value = folder;
  if (value.empty()) value = "./";
  if (value.back() != '/') value += '/';
  ConfigFolder() = value;
}

const std::string& GuiConfigFolder() {
  if (ConfigFolder().empty()) SetGuiConfigFolder(DefaultGuiConfigFolder());
  return ConfigFolder();
}

std::string DefaultGuiConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over and HOME decides; with neither usable, the current
  // folder serves.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/ky/";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/ky/";
  return "./";
}

// Keeps one object for each full file name, so that its users see each other's changes before they
// are written. When building the object throws, the lock is given back here, since the caller then
// has nothing to pass to ReleaseIniFile.
TMemIniFile& GetGuiIniFile(std::string_view, std::string_view) {
  GuiIniFileLock().lock();
  try {
    const std::string fullName = GuiConfigFolder() + std::string(kGuiIniFileName);
    for (auto& file : GuiIniFileCache())
      if (SameText(file->FileName(), fullName)) return *file;
    GuiIniFileCache().push_back(std::make_unique<TMemIniFile>(fullName));
    return *GuiIniFileCache().back();
  } catch (...) {
    GuiIniFileLock().unlock();
    throw;
  }
}

// Must run on the thread that called GetGuiIniFile, once for each call: a recursive mutex counts
// the locks of its owner and stays held until the last is undone.
void ReleaseIniFile(TMemIniFile&) { GuiIniFileLock().unlock(); }

// Takes the lock itself, so it can be called inside a GuiIniFileAccess scope, as GUIOptions::Save
// does, or outside one.
void WriteGuiIniFile(TMemIniFile& file) {
  std::lock_guard<std::recursive_mutex> guard(GuiIniFileLock());
  try {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(file.FileName()).parent_path();
    std::error_code error;
    if (!folder.empty() && !fs::exists(folder, error)) {
      // Only the folder made here is narrowed: it holds a password.
      fs::create_directories(folder, error);
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    }
    file.UpdateFile();
  } catch (const std::exception& e) {
    std::cerr << "KyGUI: cannot write " << file.FileName() << ": " << e.what() << '\n';
  }
}

// References obtained earlier from GetGuiIniFile dangle after this. The lock keeps other threads
// out, but not a holder on the same thread, so no access scope may be open around the call.
void FreeGuiIniFiles() {
  std::lock_guard<std::recursive_mutex> guard(GuiIniFileLock());
  GuiIniFileCache().clear();
}

GUIOptions::GUIOptions() { Load(); }

GUIOptions::~GUIOptions() { Save(); }

void GUIOptions::Load() {
  GuiIniFileAccess access;
  TMemIniFile& ini = access.File();
  Top = ini.ReadInteger(kMainWindowSection, "Top", 0);
  Left = ini.ReadInteger(kMainWindowSection, "Left", 0);
  Height = ini.ReadInteger(kMainWindowSection, "Height", 478);
  Width = ini.ReadInteger(kMainWindowSection, "Width", 760);
  FirstRun = ini.ReadInteger(kMainWindowSection, "FirstRun", 1) != 0;
  // Tells a missing position from a stored 0, which the default of ReadInteger cannot. Save writes
  // both keys, so a record saved once is found at the next start.
  Saved = ini.ValueExists(kMainWindowSection, "Top") && ini.ValueExists(kMainWindowSection, "Left");
}

// Called from the destructor, so a standard exception ends as a line on stderr instead of leaving
// it.
void GUIOptions::Save() {
  try {
    GuiIniFileAccess access;
    TMemIniFile& ini = access.File();
    ini.WriteInteger(kMainWindowSection, "Top", Top);
    ini.WriteInteger(kMainWindowSection, "Left", Left);
    ini.WriteInteger(kMainWindowSection, "Height", Height);
    ini.WriteInteger(kMainWindowSection, "Width", Width);
    ini.WriteInteger(kMainWindowSection, "FirstRun", FirstRun ? 1 : 0);
    WriteGuiIniFile(ini);
  } catch (const std::exception& e) {
    std::cerr << "KyGUI: cannot save the window placement: " << e.what() << '\n';
  }
}

std::string JoinWords(std::string_view text) {
  std::string joined;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it: find_first_of then gives npos, and min turns that into
    // the end of the text.
    const size_t end = std::min(text.find_first_of(" \t", start), text.size());
    if (!joined.empty()) joined += ' ';
    joined.append(text.substr(start, end - start));
    at = end;
  }
  return joined;
}

// The three dots count towards `limit`: "abcdefgh" with limit 5 gives "ab..." or "...gh". A limit
// below 3 has no room for them and gives that many dots.
std::string ShortenText(std::string_view text, size_t limit, bool keepStart) {
  if (text.size() <= limit) return std::string(text);
  if (limit < 3) return std::string(limit, '.');
  if (keepStart) return std::string(text.substr(0, limit - 3)) + "...";
  return "..." + std::string(text.substr(text.size() - (limit - 3)));
}

std::string PromptForText(QWidget* owner, const std::string& caption, bool passwordMode, bool restrict, bool allowStar,
                          bool allowMinus, bool allowDot, bool allowSlash, bool allowBlank, bool allowColon,
                          bool allowPercent, bool allowTilde, const std::string& initialText) {
  // The form gets `result` by reference, so the text outlives it; the inner block destroys the
  // form before the text is returned.
  std::string result;
  {
    TNameForm form(owner, result, initialText, passwordMode, caption, "&Ok", restrict, allowStar, allowMinus,
                   allowDot, allowSlash, allowBlank, allowColon, allowPercent, allowTilde);
    TheDesktop().ExecDialog(form);
  }
  return result;
}

void ShowErrorBox(const std::string& text, int mode) {
  MessageBoxFlag flag(mode == 0);
  TheDesktop().MessageBox(BoxIcon::Warning, mode == 0 ? ProgramTitle() + " Error" : std::string("Error"), text,
                          false);
}

void ShowInfoBox(const std::string& text) {
  MessageBoxFlag flag(true);
  TheDesktop().MessageBox(BoxIcon::Information, ProgramTitle() + " Help", text, false);
}

int AskYesNo(QWidget*, const std::string& text, const std::string& caption) {
  MessageBoxFlag flag(true);
  return TheDesktop().MessageBox(BoxIcon::Question, caption, text, true);
}

bool OpenInBrowser(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const bool allowed = url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto");
  if (!allowed || !TheDesktop().OpenUrl(url)) {
    ShowErrorBox("Could not spawn the web browser, sorry!", 0);
    return false;
  }
  return true;
}

// A document has at least one block, and text ending in a line break leaves an empty last one,
// which is not counted: two appended lines make three blocks and count as 2, an empty view counts
// as 0.
int LogLineCount(const QTextEdit& edit) {
  const QTextDocument* document = edit.document();
  int count = document->blockCount();
  if (document->lastBlock().text().isEmpty()) --count;
  return count;
}

void AppendLogLines(std::string_view text, QTextEdit& edit) {
  if (text.empty()) return;
  // Counted once, before the new items go in, so one call may carry the view past 1000 lines; the
  // next call with text then empties it whole.
  if (LogLineCount(edit) > 1000) edit.clear();
  TStringList items;
  items.SetCommaText(text);
  QTextCursor cursor(edit.document());
  for (int i = 0; i < items.Count(); ++i) {
    const std::string& item = items[i];
    QTextCharFormat format;
    if (!item.empty()) {
      const char first = item[0];
      format.setForeground(first == '>' || first == '<' ? QColor(0, 0, 255)
                           : first == '!'               ? QColor(255, 0, 0)
                                                        : QColor(0, 128, 0));
    }
    // Text goes in at the end whatever the user has selected, since this cursor is separate from
    // the view's own until it is set below.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(item), format);
    cursor.insertText("\n", QTextCharFormat());
    edit.setTextCursor(cursor);
    edit.ensureCursorVisible();
  }
  cursor.movePosition(QTextCursor::End);
  cursor.clearSelection();
  edit.setTextCursor(cursor);
}

bool IsValidIPRule(std::string_view text) {
  size_t dots = 0;
  for (char c : text)
    if (c == '.') ++dots;
  // Exactly three dots are needed before any part is looked at: "1.2.3" and "1.2.3.4.5" fail here,
  // an empty part fails in the loop.
  if (dots != 3) return false;
  std::string rest(text);
  for (int part = 0; part < 4; ++part) {
    std::string token = FetchDotToken(rest);
    if (token.empty()) return false;
    // A wildcard is judged as the digit 0, on a copy of the part: "1xx" is checked as "100".
    for (char& c : token)
      if (c == 'x' || c == 'X') c = '0';
    // Ranges are compared padded ("1-20" as "001-020").
    PadOctetSpec(token);
    if (IsBadOctet(token)) return false;
  }
  return true;
}

// One trailing separator is dropped first, so that a folder gives its own name: "/var/log/"
// becomes "/var/log" and yields "log". A text without separators comes back whole, and "/" gives
// the empty text.
std::string ExtractFileNamePart(std::string_view path) {
  std::string text(path);
  RemoveTrailingBackslash(text);
  const size_t at = text.find_last_of("/\\");
  return at == std::string::npos ? text : text.substr(at + 1);
}

void RemoveTrailingBackslash(std::string& text) {
  if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
}

void CloseDialogSoon(QDialog& dialog, int result) {
  // The call is queued, so the running handler goes on to its end first. Should the dialog be
  // destroyed before the event loop gets there, the guard is null and nothing is done.
  QPointer<QDialog> guard(&dialog);
  QMetaObject::invokeMethod(
      &dialog, [guard, result] {
        if (guard != nullptr) guard->done(result);
      },
      Qt::QueuedConnection);
}

void MaskWithStars(QLineEdit& edit) {
  edit.setEchoMode(QLineEdit::Password);
  // 42 is the character code of '*'; without the style sheet the desktop style picks the masking
  // character.
  edit.setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
}

namespace {

// Answers Invalid or Acceptable, with no state between, so the edit drops a bad change at once. An
// empty text is Acceptable, or the field could not be cleared; whether it may be sent is decided
// before a save.
class KeyFilterValidator : public QValidator {
 public:
  KeyFilterValidator(QObject* parent, bool (*allowed)(QChar), int maxLength, int64_t maxValue, bool leadingMinus)
      : QValidator(parent), allowed_(allowed), maxLength_(maxLength), maxValue_(maxValue),
        leadingMinus_(leadingMinus) {}
  State validate(QString& text, int&) const override {
    QStringView rest(text);
    // The sign is cut off for the length and character checks alone; the value below is read from
    // the whole text. A lone '-' passes, so that a negative number can be begun.
    if (leadingMinus_ && rest.startsWith(u'-')) rest = rest.sliced(1);
    if (rest.size() > maxLength_) return Invalid;
    for (const QChar c : rest)
      if (!allowed_(c)) return Invalid;
    if (maxValue_ > 0 && !text.isEmpty() && text.toLongLong() > maxValue_) return Invalid;
    return Acceptable;
  }
  // The numbers of `taken` that can be typed: at most maxLength digits,
  // after a '-' where one is taken, and at most maxValue.
  SettingRange Typed(SettingRange taken) const {
    int64_t most = std::numeric_limits<int64_t>::max();
    // Makes the largest number of maxLength digits: 3 gives 1000 - 1 = 999. digits10 is 18, so at
    // most 17 digits are multiplied out and nothing overflows; longer fields keep the largest
    // int64.
    if (maxLength_ < std::numeric_limits<int64_t>::digits10) {
      most = 1;
      for (int digit = 0; digit < maxLength_; ++digit) most *= 10;
      --most;
    }
    if (maxValue_ > 0) most = std::min(most, maxValue_);
    // For 0..5000 in a three-digit field this gives 0..999. Without a leading minus the lower end
    // cannot fall below 0.
    return {std::max(taken.Min, leadingMinus_ ? -most : 0), std::min(taken.Max, most)};
  }

 private:
  bool (*allowed_)(QChar);
  int maxLength_;
  int64_t maxValue_;
  bool leadingMinus_;
};

}  // namespace

// The edit owns the validator and is the context of the connection, so both end with it. Call this
// once for an edit: a second call with a refusal would connect a second box for the same dropped
// key.
void SetKeyFilter(QLineEdit& edit, bool (*allowed)(QChar), int maxLength, std::string_view refusal,
                  int64_t maxValue, bool leadingMinus) {
  edit.setValidator(new KeyFilterValidator(&edit, allowed, maxLength, maxValue, leadingMinus));
  if (refusal.empty()) return;
  QObject::connect(&edit, &QLineEdit::inputRejected, &edit, [text = std::string(refusal)] { ShowErrorBox(text, 0); });
}

// Takes ASCII digits alone; QChar::isDigit would also accept the digits of other scripts.
bool IsDigitKey(QChar c) { return c >= '0' && c <= '9'; }

bool IsAddressKey(QChar c) { return IsDigitKey(c) || c == '.'; }

// The parent owns the button.
QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, const char* hint) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  if (hint != nullptr) button->setToolTip(hint);
  return button;
}

// Five digits are enough for 65535, and the maximum drops 65536 to 99999. A 0 can still be typed;
// PortFieldProblem refuses it.
void SetPortKeyFilter(QLineEdit& edit) { SetKeyFilter(edit, IsDigitKey, 5, kPortKeysText, kPortRange.Max); }

namespace {

// Gives, for example, Port: "70000" is not a number from 1 to 65535. Nothing was saved. An empty
// text gives "enter" and the range instead. The last sentence binds the callers: fields must be
// checked before anything is stored.
std::string FieldProblem(std::string_view field, std::string_view text, std::string_view takes) {
  const std::string what = text.empty() ? "enter " + std::string(takes)
                                        : "\"" + std::string(text) + "\" is not " + std::string(takes);
  return std::string(field) + ": " + what + ". Nothing was saved.";
}

std::string NumberFromTo(int64_t min, int64_t max) {
  return "a number from " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

// The characters are checked before the conversion, so "+5", " 5", "0x5" and a lone "-" fail
// whatever forms the conversion itself accepts.
bool IsNumberWithin(std::string_view text, int64_t min, int64_t max) {
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const std::optional<int64_t> value = TryStrToInt64(text);
  return value && *value >= min && *value <= max;
}

std::string AddressFieldProblem(std::string_view field, std::string_view text, bool required) {
  // An empty text is settled by `required` alone; the address check sees just texts that hold
  // something.
  if (text.empty() ? !required : IsNumericAddress(text, AddressFamilies::kIPv4)) return {};
  return FieldProblem(field, text, "an IPv4 address in numbers, such as 192.168.1.10");
}

std::string NumberFieldProblem(std::string_view field, std::string_view text, int64_t min, int64_t max,
                               bool required) {
  // IsNumberWithin refuses an empty text, so a required field left empty falls through to the
  // "enter" sentence.
  if ((text.empty() && !required) || IsNumberWithin(text, min, max)) return {};
  return FieldProblem(field, text, NumberFromTo(min, max));
}

std::string PortFieldProblem(std::string_view field, std::string_view text, bool required) {
  return NumberFieldProblem(field, text, kPortRange.Min, kPortRange.Max, required);
}

void BringIntoView(QWidget& widget) {
  // Tabs first: a scroll area on a tab that was not shown has no layout yet.
  std::vector<QScrollArea*> areas;
  for (QWidget* child = &widget; QWidget* parent = child->parentWidget(); child = parent) {
    // A page's parent is the stack inside the tab widget, so the tab widget is looked for one
    // level further up; indexOf confirms that `child` is one of its pages.
    if (auto* tabs = qobject_cast<QTabWidget*>(parent->parentWidget());
        tabs != nullptr && qobject_cast<QStackedWidget*>(parent) != nullptr && tabs->indexOf(child) >= 0)
      tabs->setCurrentWidget(child);
    // Scrolled content sits inside the area's viewport; the test leaves out an area's other
    // children, such as its scroll bars.
    if (auto* area = qobject_cast<QScrollArea*>(parent); area != nullptr && child == area->viewport())
      areas.push_back(area);
  }
  // Innermost first, so that an outer area scrolls to where the inner one put it.
  for (QScrollArea* area : areas) {
    QWidget* content = area->widget();
    if (content == nullptr) continue;
    // A page made current a moment ago may still wait for its layout, and the position taken next
    // would be an old one.
    if (content->layout() != nullptr) content->layout()->activate();
    // The whole widget with a margin: ensureWidgetVisible settles for an
    // edit's cursor, and leaves an edit cut at the border as it is.
    const QRect place(widget.mapTo(content, QPoint(0, 0)), widget.size());
    // Measured from the widget's centre: an edit 24 high gets 12 + 20 = 32, so its edge and 20
    // pixels more are seen. Half the viewport's height is the cap, since a larger margin could not
    // be met above and below at once.
    const int margin = std::min(place.height() / 2 + 20, area->viewport()->height() / 2);
    area->ensureVisible(place.left(), place.center().y(), 20, margin);
  }
}

// The focus is set after the box has closed, because a modal box takes it while shown.
void ShowFieldProblem(QLineEdit& edit, const std::string& problem) {
  BringIntoView(edit);
  ShowErrorBox(problem, 0);
  edit.setFocus();
  edit.selectAll();
}

namespace {

// The dynamic property that keeps what the engine stored with the edit.
constexpr char kStoredNumberProperty[] = "kyStoredNumber";

}  // namespace

// setText bypasses the validator and clears the edit's modified mark; HoldsStoredNumber relies on
// that mark to notice later typing.
void ShowStoredNumber(QLineEdit& edit, const QString& text) {
  edit.setText(text);
  edit.setProperty(kStoredNumberProperty, text);
}

bool HoldsStoredNumber(const QLineEdit& edit) {
  const QVariant stored = edit.property(kStoredNumberProperty);
  // The mark catches a number retyped with the same digits, the comparison a text put there by a
  // plain setText.
  return stored.isValid() && !edit.isModified() && edit.text() == stored.toString();
}

std::string NumberEditProblem(QLineEdit& edit, std::string_view field, SettingRange taken) {
  if (!edit.isEnabled()) {
    // What was typed before the field was greyed does not go.
    const QVariant stored = edit.property(kStoredNumberProperty);
    if (stored.isValid()) edit.setText(stored.toString());
    return {};
  }
  const std::string text = edit.text().toStdString();
  if (IsNumberWithin(text, taken.Min, taken.Max)) return {};
  // A plain C++ cast, as the validator class has no Q_OBJECT. The range it gives shapes the
  // message alone: with 0..100000 taken and a three-digit field, a stored 5000 passes above, while
  // an empty field is asked for a number from 0 to 999.
  const auto* filter = dynamic_cast<const KeyFilterValidator*>(edit.validator());
  const SettingRange typed = filter != nullptr ? filter->Typed(taken) : taken;
  return FieldProblem(field, text, NumberFromTo(typed.Min, typed.Max));
}

bool NameNumberEditProblem(QLineEdit& edit, std::string_view field, SettingRange taken) {
  const std::string problem = NumberEditProblem(edit, field, taken);
  if (problem.empty()) return false;
  ShowFieldProblem(edit, problem);
  return true;
}

int TitleFrameWidth(const QWidget& window, const QString& title) {
  // The icon before the title, three buttons after it, the frame's padding.
  constexpr int kFrameParts = 140;
  // Window managers draw titles in a face of their own, commonly bold and up
  // to 11 points, whatever the program's face.
  constexpr qreal kTitlePoints = 11;
  QFont font = window.font();
  font.setBold(true);
  // A 9-point face is measured at 11 points, a 12-point one as it is. A font sized in pixels
  // reports -1 and keeps its size.
  if (font.pointSizeF() > 0 && font.pointSizeF() < kTitlePoints) font.setPointSizeF(kTitlePoints);
  return QFontMetrics(font).horizontalAdvance(title) + kFrameParts;
}

namespace {

// Keeps a window as wide as its title needs, and as its layout's minimum
// when that is more: a minimum width set on a window stands in for the one
// its layout would set, which would let the window be narrower than what it
// holds. Runs whenever the layout is to be done again.
class TitleWidthKeeper : public QObject {
 public:
  // The window is the parent, so the keeper lives as long as the window it refers to.
  explicit TitleWidthKeeper(QWidget& window) : QObject(&window), window_(window) { window.installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show ||
                                event->type() == QEvent::WindowTitleChange)) {
      const int layout = window_.layout() != nullptr ? window_.layout()->totalMinimumSize().width() : 0;
      window_.setMinimumWidth(std::max(layout, TitleFrameWidth(window_, window_.windowTitle())));
    }
    // The event goes on to the window, whose own layout still has to handle it.
    return false;
  }

 private:
  QWidget& window_;
};

}  // namespace

void SetWindowTitleWhole(QWidget& window, const QString& title) {
  window.setWindowTitle(title);
  if (window.findChild<TitleWidthKeeper*>(QString(), Qt::FindDirectChildrenOnly) == nullptr)
    new TitleWidthKeeper(window);
  // The keeper acts on later events; this gives the width at once, and max keeps a larger minimum
  // set before.
  window.setMinimumWidth(std::max(window.minimumWidth(), TitleFrameWidth(window, title)));
}

void CentreOnOwner(QWidget& window) {
  // Sizes the window to its contents first, since the centring below depends on the size.
  window.adjustSize();
  // The top-level window around the parent counts, not the parent itself; when it is hidden or
  // there is none, the screen is used.
  QWidget* owner = window.parentWidget() != nullptr ? window.parentWidget()->window() : nullptr;
  QRect area;
  if (owner != nullptr && owner->isVisible())
    area = owner->frameGeometry();
  else if (const QScreen* screen = window.screen())
    area = screen->availableGeometry();
  if (!area.isValid()) return;
  // move() places the frame's corner, so the frame is what gets centred, not the area inside it.
  QRect frame = window.frameGeometry();
  frame.moveCenter(area.center());
  window.move(frame.topLeft());
}

void InitApplicationTitle() {
  QApplication::setApplicationDisplayName(QString());
  // The default of every top-level window, boxes and dialogs included; the
  // desktop file names the same picture.
  QApplication::setWindowIcon(QIcon(":/ky/KyGUI.png"));
  QGuiApplication::setDesktopFileName("KyGUI");
}

}  // namespace ky
