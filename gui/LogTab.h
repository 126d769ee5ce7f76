// The Log tab of both listener kinds: the listener's screen log, kept up to
// date while the tab is in front, and how it logs requests (format, file
// and screen logging, the file and its rotation, the W3C fields). A site
// logs per URL rule: its tab carries the rule list, and the rule chosen
// there is the one the Options, Compression and Error Pages tabs send.
#pragma once

#include <cstdint>
#include <string>

#include "gui/ListenerTab.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;

namespace ky {

class TLogTab : public TListenerTabPage {
  Q_OBJECT

 public:
  TLogTab(TListenerFrame& frame, QWidget* sheet);

  // Sites only.
  QLabel* CurrentDomainPanel = nullptr;
  QListWidget* DomainsListView = nullptr;

  QTextEdit* HTTPServerRichEdit = nullptr;
  QComboBox* logFormat = nullptr;
  QCheckBox* EnableFileLogs = nullptr;
  QCheckBox* EnableScreenLogs = nullptr;
  QGroupBox* LogFileGroupBox = nullptr;
  QLineEdit* LogFileEdit = nullptr;
  QPushButton* BrowseLogFileBitBtn = nullptr;
  QLabel* RotateEveryLabel = nullptr;
  QLineEdit* logFileRotationDateDay = nullptr;
  QLabel* DaysLabel = nullptr;
  QLineEdit* logFileRotationDateHour = nullptr;
  QLabel* HoursLabel = nullptr;
  QPushButton* LogFieldsBitButton = nullptr;
  QPushButton* HTTPRawLogsApplySaveBitBtn = nullptr;
  QPushButton* HTTPClearRawLogsBitBtn = nullptr;
  QPushButton* HTTPCopyToClipboardBitBtn = nullptr;
  // Position in the engine's screen log up to which lines are shown.
  uint64_t LogLastReadTime = 0;

  void TabShow() override;
  void TimedRefresh() override { RefreshLogText(); }
  void LoadLogSettings();
  void logFormatChange();
  void EnableFileLogsClick();
  void HTTPRawLogsApplySaveBitBtnClick();
  void RefreshLogText();
  void HTTPClearRawLogsBitBtnClick();
  void HTTPCopyToClipboardBitBtnClick();
  void BrowseLogFileBitBtnClick();
  void LogFieldsBitButtonClick();
  // A site's rule becomes the current one: its screen log starts afresh.
  // False when it already was.
  bool SelectRule(const std::string& rule);

 private:
  bool listFilling_ = false;
};

}  // namespace ky
