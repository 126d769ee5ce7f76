// The administration program's settings file "KyGUI.ini" and the small
// helpers that every window shares: the main-window placement record, the
// message boxes with their fixed captions, the one-line text prompt, the
// coloured log view, text shortening, browser launch and filter-rule checks.
// None of them talks to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/SettingTable.h"
#include "platform/IniFile.h"

class QChar;
class QString;
class QDialog;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace ky {

inline constexpr std::string_view kGuiIniFileName = "KyGUI.ini";
inline constexpr std::string_view kMainWindowSection = "MainWindow";
inline constexpr std::string_view kLoginInfoSection = "Login Info";

// "Brantlow Ky Proxy Server GUI 3.0": caption prefix of the boxes and the
// main window's title.
std::string ProgramTitle();

// Set while one of the boxes below is on screen; the main window's timer
// does nothing meanwhile.
extern bool MessageBoxOpen;

// Folder of "KyGUI.ini", with a trailing "/". Set once at start from
// --config-dir; by default $XDG_CONFIG_HOME/ky/ (~/.config/ky/).
void SetGuiConfigFolder(const std::string& folder);
const std::string& GuiConfigFolder();
std::string DefaultGuiConfigFolder();

// The cached "KyGUI.ini" object, whatever the arguments. Returns with the
// settings lock held; every caller calls ReleaseIniFile on every path.
TMemIniFile& GetGuiIniFile(std::string_view name = {}, std::string_view part = {});
void ReleaseIniFile(TMemIniFile& file);
// Writes the file to disk (mode 0600, the folder made 0700 when missing). A
// failure is reported on stderr and otherwise ignored.
void WriteGuiIniFile(TMemIniFile& file);
// Drops the cached objects (at the administration client's end).
void FreeGuiIniFiles();

// GetGuiIniFile and ReleaseIniFile as one scope.
class GuiIniFileAccess {
 public:
  GuiIniFileAccess() : file_(GetGuiIniFile()) {}
  ~GuiIniFileAccess() { ReleaseIniFile(file_); }
  GuiIniFileAccess(const GuiIniFileAccess&) = delete;
  GuiIniFileAccess& operator=(const GuiIniFileAccess&) = delete;
  TMemIniFile& File() { return file_; }

 private:
  TMemIniFile& file_;
};

// Placement of the main window in [MainWindow]: read when built, written
// when destroyed. A negative Height and Width mean "maximised" by the main
// window's convention; the record stores whatever it is given.
struct GUIOptions {
  int32_t Top = 0;
  int32_t Left = 0;
  int32_t Height = 478;
  int32_t Width = 760;
  bool FirstRun = true;
  // Top and Left were found in the file (false at the first start).
  bool Saved = false;

  GUIOptions();
  ~GUIOptions();
  GUIOptions(const GUIOptions&) = delete;
  GUIOptions& operator=(const GUIOptions&) = delete;
  void Load();
  void Save();
};

// The blank-separated words of `text`, one blank between them, none around.
std::string JoinWords(std::string_view text);

// Unchanged when at most `limit` characters; otherwise exactly `limit`
// characters: the start and "..." (keepStart) or "..." and the end.
std::string ShortenText(std::string_view text, size_t limit, bool keepStart);

// The one-line prompt (TNameForm), owned by `owner` (the main window when
// null): the text typed when closed by OK or Enter, else the empty text.
// With `restrict` only letters, digits, '_', backspace and the allowed
// characters can be typed.
std::string PromptForText(QWidget* owner, const std::string& caption, bool passwordMode, bool restrict, bool allowStar,
                          bool allowMinus, bool allowDot, bool allowSlash, bool allowBlank, bool allowColon,
                          bool allowPercent, bool allowTilde, const std::string& initialText);

// Warning box. Mode 0: captioned ProgramTitle + " Error" and MessageBoxOpen
// set while shown; mode 1: captioned "Error", MessageBoxOpen untouched.
void ShowErrorBox(const std::string& text, int mode);
// Information and success messages, captioned ProgramTitle + " Help".
void ShowInfoBox(const std::string& text);
// Yes/No question; kIdYes or kIdNo.
int AskYesNo(QWidget* owner, const std::string& text, const std::string& caption);
// http, https and mailto addresses only; a failure shows
// "Could not spawn the web browser, sorry!".
bool OpenInBrowser(const std::string& address);

// Appends the items of a comma text as lines coloured by their first
// character ('>' '<' blue, '!' red, else green); a view of more than 1000
// lines is emptied first.
void AppendLogLines(std::string_view text, QTextEdit& edit);
// Number of lines the view holds, as the log view counts them.
int LogLineCount(const QTextEdit& edit);

// A dotted IPv4 filter rule whose parts may hold 'x' wildcards and ranges.
bool IsValidIPRule(std::string_view text);

// The engine's paths are Linux paths: both helpers take '/' (and '\', which
// a path in the settings may hold) as the separator.
std::string ExtractFileNamePart(std::string_view path);
void RemoveTrailingBackslash(std::string& text);

// The key filters of the edits, as validators, so that they also hold for
// pasted and dropped text: the edit takes no text holding a character that
// `allowed` refuses, longer than `maxLength` or, with a `maxValue` above 0,
// a number above it. Editing keys and shortcuts (selection, clipboard,
// undo, cursor moves) work as in any edit; a paste is judged whole, taken
// or dropped. With a `refusal`, a key or paste it drops is answered by that
// text in a box. With `leadingMinus`, the text may also start with a '-'
// (a number field whose range holds negative numbers), which `maxLength`
// does not count.
void SetKeyFilter(QLineEdit& edit, bool (*allowed)(QChar), int maxLength = 32767, std::string_view refusal = {},
                  int64_t maxValue = 0, bool leadingMinus = false);
bool IsDigitKey(QChar c);
bool IsAddressKey(QChar c);  // digits and '.'
// Why a port field drops a key.
inline constexpr std::string_view kPortKeysText = "A port is a number from 1 to 65535: only digits can be typed here.";
// Port fields: a number up to 65535, and the reason when a key or paste is
// dropped.
void SetPortKeyFilter(QLineEdit& edit);

// The NTLM entry of the authentication lists and its hint: the logins are
// checked against the engine's own accounts file, not the desktop's.
inline constexpr char kNtlmAuthenticationText[] = "NTLM authentication (engine accounts)";
inline constexpr char kNtlmAuthenticationHint[] =
    "Checks the accounts in the \"accounts\" file of the engine's data folder; \"KyEngine --set-account USER\" "
    "adds or changes one.";

// The engine's own checks of an address or a number it is sent, made before
// sending, so that the user learns which field is wrong: the sentence that
// names `field` and says what it takes, or the empty text when `text`
// passes. An empty text passes unless `required`.
std::string AddressFieldProblem(std::string_view field, std::string_view text, bool required);
std::string NumberFieldProblem(std::string_view field, std::string_view text, int64_t min, int64_t max,
                               bool required);
std::string PortFieldProblem(std::string_view field, std::string_view text, bool required);
// Makes `widget` seen where it sits: the tab pages that hold it current,
// the scroll areas that hold it scrolled to it.
void BringIntoView(QWidget& widget);
// Says `problem` in the error box, the edit brought into view, and puts the
// cursor into `edit`, its text selected; the edit keeps what was typed.
void ShowFieldProblem(QLineEdit& edit, const std::string& problem);

// A number field of a settings page: `text` as the engine sent it, shown,
// and kept with the edit as the number the engine stored. The edit keeps
// and sends the text whole, also where its key filter would not let one
// type it (a number longer than the field, stored by a script or a file).
void ShowStoredNumber(QLineEdit& edit, const QString& text);
// Whether `edit` holds what ShowStoredNumber put there, not typed into
// since: a number the user left alone, which goes back as the engine
// stored it, whatever rule the field holds typed numbers to.
bool HoldsStoredNumber(const QLineEdit& edit);
// Whether `text` is decimal digits (after a '-' for a negative number), as
// the engine reads a number, within min..max; an empty text is none.
bool IsNumberWithin(std::string_view text, int64_t min, int64_t max);
// Before a save: why the number `edit` holds must not be sent, naming
// `field` as the page labels it; empty when it may. The check is the
// engine's: `taken` is the range of the setting, and a number in it goes,
// however many digits the field lets one type, so a stored number the user
// left alone goes back as it was. The message names the numbers of `taken`
// that the field's key filter lets one type. An empty field is named,
// since the engine would put its default there unseen. One that cannot be
// typed into (greyed by a check box) goes as the engine stored it: given
// back that number, whatever was typed before it was greyed, and never
// named.
std::string NumberEditProblem(QLineEdit& edit, std::string_view field, SettingRange taken);
// The same, said with ShowFieldProblem; true when there was one.
bool NameNumberEditProblem(QLineEdit& edit, std::string_view field, SettingRange taken);

// A push button with its object name and, when given, its hint.
QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, const char* hint = nullptr);

// Sets a window's title and keeps the window at least as wide as the title
// needs in a window manager's frame (its bold face and the frame's icon and
// buttons), so that the frame does not cut it short.
void SetWindowTitleWhole(QWidget& window, const QString& title);
int TitleFrameWidth(const QWidget& window, const QString& title);

// Centres a window that has its size over its visible parent, else over
// its screen.
void CentreOnOwner(QWidget& window);

// Ends a dialog with `result` from the event loop: for a dialog whose
// engine went away while it was being shown or was handling a click.
void CloseDialogSoon(QDialog& dialog, int result);

// Password edits show '*' for each character typed.
void MaskWithStars(QLineEdit& edit);

// Empty application title, so that each window keeps its own task-bar
// entry; the program's icon on every window.
void InitApplicationTitle();

}  // namespace ky
