/*
 * Shows a listener's log on screen and edits its access-log settings, field choice and log file
 * path. When the tab is shown, a site first fills its list of URL rules and settles the current
 * one; a content proxy goes straight to the settings. Loading the settings fills the controls,
 * asks for the file location of the format and then fetches new log lines. The current rule lives
 * in the frame, and the requests for settings, fields and text carry it, so it has to be chosen
 * before they are built. The read position belongs to that rule and starts again at zero when the
 * rule changes.
 */
#include "gui/LogTab.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <span>

#include "common/SettingGroups.h"
#include "common/StringList.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/LogFieldsForm.h"
#include "gui/RemoteFilePicker.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// Loading and saving both take their field names from this table, which keeps the two directions
// in step.
constexpr std::span<const IniSetting<AccessLogSettings>> kFields(kAccessLogFields);

template <class Member>
std::string_view Field(Member AccessLogSettings::*member) {
  return AdminFieldOf(kFields, member);
}

// The numbers the engine takes for a number of the log settings.
template <class Member>
SettingRange Range(Member AccessLogSettings::*member) {
  // The result is dereferenced without a test, so ask only for a member whose setting has a range
  // in the table.
  return *SettingRangeOf(SettingOf(kFields, member));
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// The key filter takes digits, two at most; the range itself is checked when the settings are
// saved.
QLineEdit* NewRotationEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit("0", parent);
  edit->setObjectName(name);
  SetKeyFilter(*edit, IsDigitKey, 2);
  edit->setMaximumWidth(40);
  return edit;
}

}  // namespace

TLogTab::TLogTab(TListenerFrame& frame, QWidget* sheet) : TListenerTabPage(frame, sheet) {
  setObjectName("LogTab");
  HTTPServerRichEdit = new QTextEdit(this);
  HTTPServerRichEdit->setObjectName("HTTPServerRichEdit");
  HTTPServerRichEdit->setReadOnly(true);
  HTTPServerRichEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  logFormat = new QComboBox(this);
  logFormat->setObjectName("logFormat");
  // The index in this list is the log mode sent to the engine: 0 for no logging, 1 for Pellion, 2
  // for W3C. Reordering the entries would change what is stored.
  logFormat->addItems({"No Logging", "Pellion", "W3C Extended"});
  logFormat->setCurrentIndex(2);
  logFormat->setToolTip("Select logging mode");
  EnableFileLogs = new QCheckBox("File logs", this);
  EnableFileLogs->setObjectName("EnableFileLogs");
  EnableFileLogs->setToolTip("Disables or enables the file logging");
  // Both switches stay greyed until logFormatChange finds that a logging format is chosen.
  EnableFileLogs->setEnabled(false);
  EnableScreenLogs = new QCheckBox("Screen logs", this);
  EnableScreenLogs->setObjectName("EnableScreenLogs");
  EnableScreenLogs->setToolTip("Enables or disables the screen logging (disable to prevent memory consumption)");
  EnableScreenLogs->setEnabled(false);

  LogFileGroupBox = new QGroupBox("Log File Path", this);
  LogFileGroupBox->setObjectName("LogFileGroupBox");
  LogFileEdit = new QLineEdit(LogFileGroupBox);
  LogFileEdit->setObjectName("LogFileEdit");
  LogFileEdit->setToolTip("Enter log file path");
  BrowseLogFileBitBtn = NewButton(LogFileGroupBox, "BrowseLogFileBitBtn", "...", "Browse for log file path");
  RotateEveryLabel = new QLabel("Rotate every", LogFileGroupBox);
  RotateEveryLabel->setObjectName("RotateEveryLabel");
  logFileRotationDateDay = NewRotationEdit("logFileRotationDateDay", LogFileGroupBox);
  DaysLabel = new QLabel("days", LogFileGroupBox);
  DaysLabel->setObjectName("DaysLabel");
  logFileRotationDateHour = NewRotationEdit("logFileRotationDateHour", LogFileGroupBox);
  HoursLabel = new QLabel("hours", LogFileGroupBox);
  HoursLabel->setObjectName("HoursLabel");
  auto* fileGrid = new QGridLayout(LogFileGroupBox);
  fileGrid->addWidget(LogFileEdit, 0, 0, 1, 5);
  fileGrid->addWidget(BrowseLogFileBitBtn, 0, 5);
  fileGrid->addWidget(RotateEveryLabel, 1, 0);
  fileGrid->addWidget(logFileRotationDateDay, 1, 1);
  fileGrid->addWidget(DaysLabel, 1, 2);
  fileGrid->addWidget(logFileRotationDateHour, 1, 3);
  fileGrid->addWidget(HoursLabel, 1, 4);
  fileGrid->setColumnStretch(0, 1);

  LogFieldsBitButton = NewButton(this, "LogFieldsBitButton", "Set W3C Log Fields", "Define log fields in W3C format");
  HTTPRawLogsApplySaveBitBtn = NewButton(this, "HTTPRawLogsApplySaveBitBtn", "Save && Apply",
                                         "Apply and save without the need for server restart");
  HTTPClearRawLogsBitBtn = NewButton(this, "HTTPClearRawLogsBitBtn", "Clear Screen", "Clears the screen log display");
  HTTPCopyToClipboardBitBtn =
      NewButton(this, "HTTPCopyToClipboardBitBtn", "Clipboard", "Copies the displayed logs to the clipboard");

  // Under the screen log, one above the other: the format and its two
  // switches, the file's group, the buttons two by two. Side by side they
  // would not fit a narrow window.
  auto* format = new QHBoxLayout;
  format->addWidget(logFormat);
  format->addWidget(EnableFileLogs);
  format->addWidget(EnableScreenLogs);
  format->addStretch();
  auto* buttons = new QGridLayout;
  buttons->addWidget(LogFieldsBitButton, 0, 1);
  buttons->addWidget(HTTPRawLogsApplySaveBitBtn, 0, 2);
  buttons->addWidget(HTTPClearRawLogsBitBtn, 1, 1);
  buttons->addWidget(HTTPCopyToClipboardBitBtn, 1, 2);
  buttons->setColumnStretch(0, 1);

  auto* logArea = new QVBoxLayout;
  logArea->addWidget(HTTPServerRichEdit, 1);
  logArea->addLayout(format);
  logArea->addWidget(LogFileGroupBox);
  logArea->addLayout(buttons);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // A site alone gets the rule list. TabShow tells the two kinds apart by whether this list
  // exists, and SelectRule writes to the panel, so it may run for a site only.
  if (!frame.IsContentProxy()) {
    auto* rules = new QVBoxLayout;
    CurrentDomainPanel = new QLabel("URL Rules", this);
    CurrentDomainPanel->setObjectName("CurrentDomainPanel");
    DomainsListView = new QListWidget(this);
    DomainsListView->setObjectName("DomainsListView");
    DomainsListView->setMinimumWidth(110);
    DomainsListView->setMaximumWidth(150);
    rules->addWidget(CurrentDomainPanel);
    rules->addWidget(DomainsListView, 1);
    layout->addLayout(rules);
    // Clearing the list reports a null item, and refilling it can report rows nobody clicked; both
    // are passed over here. SelectRule returns false for the rule already current, which saves a
    // second load.
    connect(DomainsListView, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
      if (item != nullptr && !listFilling_ && SelectRule(S(item->text()))) LoadLogSettings();
    });
  }
  layout->addLayout(logArea, 1);
  // The check box starts cleared and sends no signal until it changes, so the file controls are
  // greyed by this direct call.
  EnableFileLogsClick();

  // `activated` comes from a choice by the user and not from setCurrentIndex. LoadLogSettings
  // therefore calls logFormatChange itself after setting the format.
  connect(logFormat, &QComboBox::activated, this, [this](int) { logFormatChange(); });
  connect(EnableFileLogs, &QCheckBox::toggled, this, [this](bool) { EnableFileLogsClick(); });
  connect(BrowseLogFileBitBtn, &QPushButton::clicked, this, [this] { BrowseLogFileBitBtnClick(); });
  connect(LogFieldsBitButton, &QPushButton::clicked, this, [this] { LogFieldsBitButtonClick(); });
  connect(HTTPRawLogsApplySaveBitBtn, &QPushButton::clicked, this, [this] { HTTPRawLogsApplySaveBitBtnClick(); });
  connect(HTTPClearRawLogsBitBtn, &QPushButton::clicked, this, [this] { HTTPClearRawLogsBitBtnClick(); });
  connect(HTTPCopyToClipboardBitBtn, &QPushButton::clicked, this, [this] { HTTPCopyToClipboardBitBtnClick(); });
}

// Refreshes the rule list before the settings, because the settings request names the current
// rule. If the list cannot be fetched, the settings are not loaded either.
void TLogTab::TabShow() {
  if (Frame.Removing) return;
  if (DomainsListView != nullptr) {
    ZtData answer;
    // The rule list fails silently; the list keeps its items.
    if (!Frame.ExchangeQuietly(Frame.NewRequest(zt::GET_RPROXY_DOMAIN_LIST), answer)) return;
    const std::vector<std::string> rules = FromCommaText(answer.GetValue(zt::domainList));
    // Copied before the list is rebuilt, to find the same rule again among the new rows.
    const std::string remembered = Frame.CurrentLogRule;
    bool rememberedListed = false;
    // While this is set, the list's signals start no load, so refilling costs no extra requests.
    // It covers the setCurrentRow below as well; the one load comes at the end.
    listFilling_ = true;
    DomainsListView->clear();
    for (const std::string& rule : rules) {
      DomainsListView->addItem(Q(rule));
      rememberedListed = rememberedListed || rule == remembered;
    }
    // The rule chosen before stays current and selected; at first the last
    // rule (normally "*://Default") becomes current, with nothing selected.
    if (rememberedListed) {
      for (int i = 0; i < DomainsListView->count(); ++i)
        if (S(DomainsListView->item(i)->text()) == remembered) DomainsListView->setCurrentRow(i);
    }
    listFilling_ = false;
    // With no rules there is nothing to load settings for, and the controls stay as they were.
    if (rules.empty()) return;
    // The result is not needed, as the settings are loaded next whether or not the rule changed.
    if (!rememberedListed) SelectRule(rules.back());
  }
  LoadLogSettings();
}

// Makes a rule current and returns whether it differs from the one before. For the same rule the
// screen and the read position stay, so showing the tab again continues the log where it stopped.
bool TLogTab::SelectRule(const std::string& rule) {
  if (rule == Frame.CurrentLogRule) return false;
  Frame.CurrentLogRule = rule;
  CurrentDomainPanel->setText(Q("Rule: " + ShortenText(rule, 20, true)));
  // The position was reached in the other rule's log. Zero together with an empty screen makes the
  // next read start afresh for this rule.
  LogLastReadTime = 0;
  HTTPServerRichEdit->clear();
  return true;
}

// Fills the controls from the engine, then lets logFormatChange set what is enabled and
// RefreshLogText fetch the lines. It runs when the tab is shown, when another rule is picked and
// after a successful save.
void TLogTab::LoadLogSettings() {
  if (Frame.Removing) return;
  ZtData answer;
  // A failed read leaves the controls as they are.
  if (!Frame.SendPageCommand(Frame.NewRequest(Frame.Kind().Log.GetSettings, true), answer)) return;
  // Kept for a save that finds a field greyed (File logs cleared) and empty.
  ShowStoredNumber(*logFileRotationDateHour, Q(answer.GetValue(Field(&AccessLogSettings::LogFileRotationHour))));
  ShowStoredNumber(*logFileRotationDateDay, Q(answer.GetValue(Field(&AccessLogSettings::LogFileRotationDay))));
  const int32_t format = StrToIntDef(answer.GetValue(Field(&AccessLogSettings::HTTPLogMode)), 0);
  // Text that is no number counts as 0, no logging. A number outside 0 to 2, such as 7, selects
  // nothing (-1), and a save then does nothing until the user picks a format.
  logFormat->setCurrentIndex(format >= 0 && format <= 2 ? format : -1);
  LogFileEdit->setText(Q(answer.GetValue(Field(&AccessLogSettings::HTTPLogFile))));
  // A change of this box fires `toggled`, which enables or greys the file controls through
  // EnableFileLogsClick.
  EnableFileLogs->setChecked(SameText(answer.GetValue(Field(&AccessLogSettings::FileLoggingEnabled)), "true"));
  EnableScreenLogs->setChecked(SameText(answer.GetValue(Field(&AccessLogSettings::ScreenLoggingEnabled)), "true"));
  // Comes after the check boxes are set, since format 0 clears them again. The path filled in
  // above remains only if the location request made in there fails.
  logFormatChange();
  RefreshLogText();
}

// Serves both the user's choice and a load. Format 0 clears both switches, and the field dialog is
// offered for W3C alone.
void TLogTab::logFormatChange() {
  const int format = logFormat->currentIndex();
  if (format == 0) {
    EnableFileLogs->setChecked(false);
    EnableScreenLogs->setChecked(false);
  }
  LogFieldsBitButton->setEnabled(format == 2);
  ZtData request = Frame.NewRequest(Frame.Kind().Log.FileLocation, true);
  // Pellion sends "true" and W3C "false"; no logging and no selection send an empty value.
  request.SetValue(zt::logFormat, format == 1 ? "true" : format == 2 ? "false" : "");
  ZtData answer;
  // The location the engine keeps for the chosen format replaces the text.
  if (Frame.SendPageCommand(request, answer))
    LogFileEdit->setText(Q(answer.GetValue(Field(&AccessLogSettings::HTTPLogFile))));
  // Runs even when the location request failed, so the switches match the format either way.
  EnableFileLogs->setEnabled(format == 1 || format == 2);
  EnableScreenLogs->setEnabled(format == 1 || format == 2);
}

void TLogTab::EnableFileLogsClick() {
  const bool enabled = EnableFileLogs->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{LogFileEdit, LogFileGroupBox, BrowseLogFileBitBtn,
                                                          logFileRotationDateDay, logFileRotationDateHour,
                                                          RotateEveryLabel, DaysLabel, HoursLabel})
    control->setEnabled(enabled);
}

// Checks the input, sends the settings and reloads them. The checks come before the request is
// built, so a refused value sends nothing and leaves the typed text in place. Days are checked
// before hours, and the first problem ends the save.
void TLogTab::HTTPRawLogsApplySaveBitBtnClick() {
  const int format = logFormat->currentIndex();
  // Nothing is selected when the stored mode was outside the list; -1 must not go out as a mode.
  if (format < 0) return;
  // A colon passes, although the message names it: the engine's paths may hold one.
  if (format != 0 && S(LogFileEdit->text()).find_first_of("*<>\"|?") != std::string::npos) {
    ShowInfoBox("Log file names cannot contain any of the following characters:  : * < > | ?");
    return;
  }
  // The engine takes a rotation field that is no number for no rotation at
  // all, the other field's too.
  if (NameNumberEditProblem(*logFileRotationDateDay, "Rotate every (days)",
                            Range(&AccessLogSettings::LogFileRotationDay)) ||
      NameNumberEditProblem(*logFileRotationDateHour, "Rotate every (hours)",
                            Range(&AccessLogSettings::LogFileRotationHour)))
    return;
  ZtData request = Frame.NewRequest(Frame.Kind().Log.SetSettings, true);
  request.SetValue(Field(&AccessLogSettings::FileLoggingEnabled), BoolText(EnableFileLogs->isChecked()));
  request.SetValue(Field(&AccessLogSettings::ScreenLoggingEnabled), BoolText(EnableScreenLogs->isChecked()));
  request.SetValue(Field(&AccessLogSettings::HTTPLogMode), std::to_string(format));
  // Both numbers are sent even while their edits are greyed, which is why a load fills them
  // whatever the state of the File logs box.
  request.SetValue(Field(&AccessLogSettings::LogFileRotationDay), S(logFileRotationDateDay->text()));
  request.SetValue(Field(&AccessLogSettings::LogFileRotationHour), S(logFileRotationDateHour->text()));
  request.SetValue(Field(&AccessLogSettings::HTTPLogFile), S(LogFileEdit->text()));
  // What the engine kept ("03" is 3), as the other tabs show it.
  if (Frame.SendPageSave(request, "log settings")) LoadLogSettings();
}

// Reads the log in steps: it sends the position of the last read and gets back a new position with
// the lines to append. The screen is added to, not replaced.
void TLogTab::RefreshLogText() {
  if (Frame.Removing) return;
  ZtData request = Frame.NewRequest(Frame.Kind().Log.Text, true);
  request.SetValue(zt::lastReadTime, std::to_string(LogLastReadTime));
  ZtData answer;
  // Failures stay silent; the next refresh asks from the same place.
  if (!Frame.ExchangeQuietly(request, answer)) return;
  const std::string stamp = Trim(answer.GetValue(zt::lastReadTime));
  // An answer without a plain number as its position is dropped whole. Appending its lines while
  // the old position stays could show them again at the next read, and the conversion below throws
  // on text without digits.
  if (stamp.empty() || stamp.find_first_not_of("0123456789") != std::string::npos) return;
  LogLastReadTime = std::stoull(stamp);
  AppendLogLines(answer.GetValue(zt::logLines), *HTTPServerRichEdit);
}

// Empties the screen only after the engine has taken the command; after a failure the lines stay
// visible.
void TLogTab::HTTPClearRawLogsBitBtnClick() {
  ZtData answer;
  // The position stays, so lines logged before the clearing do not return.
  if (Frame.SendPageCommand(Frame.NewRequest(Frame.Kind().Log.ClearScreen, true), answer)) HTTPServerRichEdit->clear();
}

// Copying works on the selection, so the whole text is selected first. Moving the cursor to the
// start afterwards drops that selection. With an empty log nothing is selected and the clipboard
// keeps its content.
void TLogTab::HTTPCopyToClipboardBitBtnClick() {
  HTTPServerRichEdit->selectAll();
  HTTPServerRichEdit->copy();
  QTextCursor cursor = HTTPServerRichEdit->textCursor();
  cursor.movePosition(QTextCursor::Start);
  HTTPServerRichEdit->setTextCursor(cursor);
}

void TLogTab::BrowseLogFileBitBtnClick() { BrowseRemoteFileInto(window(), *LogFileEdit, true); }

// Loads the switches, runs the dialog and saves the result for the same rule. The form registers
// itself on construction, and as a local object it is unregistered on each way out, the early
// returns included.
void TLogTab::LogFieldsBitButtonClick() {
  TLogFieldsForm form(window());
  ZtData answer;
  // A failed load shows no dialog.
  if (!Frame.SendPageCommand(Frame.NewRequest(Frame.Kind().Log.GetFields, true), answer)) return;
  const std::string_view field = Field(&AccessLogSettings::LogFieldSwitches);
  form.SetFieldsString(answer.GetValue(field));
  TheDesktop().ExecDialog(form);
  // Cancel and Escape both end here, with nothing sent.
  if (!form.Applied) return;
  ZtData request = Frame.NewRequest(Frame.Kind().Log.SetFields, true);
  request.SetValue(field, form.GetFieldsString());
  // The dialog reads the engine's fields again when next opened.
  Frame.SendPageSave(request, "log fields");
}

}  // namespace ky
