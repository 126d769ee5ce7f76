// The Compression tab of both listener kinds: which response types the
// listener compresses with GZip and how strongly (a grid of rules, MIME
// types separated by blanks with a level 0 to 9), and the size range of
// compressed documents. "Save && Restart" restarts the listener only after
// the engine took the settings.
#pragma once

#include "gui/ListenerTab.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace ky {

class TCompressionTab : public TListenerTabPage {
  Q_OBJECT

 public:
  TCompressionTab(TListenerFrame& frame, QWidget* sheet);

  QPlainTextEdit* MemoGZip = nullptr;
  QTableWidget* ValueListEditorCompression = nullptr;
  QPushButton* EditCompressionMIMETypesBitBtn = nullptr;
  QLineEdit* MinFileSizeCompressedEdit = nullptr;
  QLineEdit* MaxFileSizeCompressedEdit = nullptr;
  QPushButton* ApplySaveCompressionBitBtn = nullptr;

  void TabShow() override;
  void ApplySaveCompressionBitBtnClick();
  void EditCompressionMIMETypesBitBtnClick();
  // Appends a rule row (also the down arrow on the last row).
  void AddRow(const QString& types, const QString& level);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The explanation's height: its lines in the font it has now.
  void FitMemoToText();
};

}  // namespace ky
