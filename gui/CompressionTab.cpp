/*
 * Shows and saves a listener's GZip rules as a two-column grid with a size range in kB. TabShow
 * asks the engine for two parallel lists, types and levels, and pairs them by index into rows.
 * Saving turns the rows back into two lists of equal length, sends them, reloads the page through
 * TabShow and then restarts the servers. The listener frame supplies the get and set commands for
 * its kind, so the page holds no command names itself. Adding, removing and editing rows changes
 * just the grid until a save.
 */
#include "gui/CompressionTab.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/SettingGroups.h"
#include "common/StringList.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/MimeTypesForm.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Five digits can be typed, in kB.
QLineEdit* NewSizeEdit(const char* name, const char* hint, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setToolTip(hint);
  SetKeyFilter(*edit, IsDigitKey, 5);
  edit->setMaximumWidth(70);
  return edit;
}

// A cell that was never filled has no item and item() returns null for it, so it reads as empty
// text.
std::string CellText(const QTableWidget& grid, int row, int column) {
  const QTableWidgetItem* item = grid.item(row, column);
  return item == nullptr ? std::string() : S(item->text());
}

}  // namespace

TCompressionTab::TCompressionTab(TListenerFrame& frame, QWidget* sheet) : TListenerTabPage(frame, sheet) {
  setObjectName("CompressionTab");
  MemoGZip = new QPlainTextEdit(this);
  MemoGZip->setObjectName("MemoGZip");
  MemoGZip->setReadOnly(true);
  MemoGZip->setPlainText(
      "Compression will only work if the HTTP clients used support GZip. Most browsers support HTTP \n"
      "compression implicitly. A value of 0 means compression is up to the web servers. 9 means the \n"
      "smallest bandwidth consumption but highest CPU use. If none of the rules match, it will assume \n"
      "as 0. Hit down arrow to add new rule.");
  FitMemoToText();
  // Its height follows a larger font too.
  MemoGZip->installEventFilter(this);

  ValueListEditorCompression = new QTableWidget(0, 2, this);
  ValueListEditorCompression->setObjectName("ValueListEditorCompression");
  ValueListEditorCompression->setHorizontalHeaderLabels({"MIME Types (delimited by space)", "Compression Factor"});
  ValueListEditorCompression->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  // As wide as its caption, whatever the font.
  ValueListEditorCompression->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  ValueListEditorCompression->verticalHeader()->hide();
  ValueListEditorCompression->setSelectionBehavior(QAbstractItemView::SelectRows);
  ValueListEditorCompression->setSelectionMode(QAbstractItemView::SingleSelection);
  // The filter sees a key press before the grid does, which lets eventFilter give the down arrow
  // another meaning on the last row.
  ValueListEditorCompression->installEventFilter(this);

  EditCompressionMIMETypesBitBtn = new QPushButton("Edit", this);
  EditCompressionMIMETypesBitBtn->setObjectName("EditCompressionMIMETypesBitBtn");
  MinFileSizeCompressedEdit =
      NewSizeEdit("MinFileSizeCompressedEdit", "Minimum document size (in kBytes) for compression", this);
  MaxFileSizeCompressedEdit =
      NewSizeEdit("MaxFileSizeCompressedEdit", "Maximum document size (in kBytes) for compression", this);
  ApplySaveCompressionBitBtn = new QPushButton("Save && Restart", this);
  ApplySaveCompressionBitBtn->setObjectName("ApplySaveCompressionBitBtn");
  ApplySaveCompressionBitBtn->setToolTip("Set compression ratios per file type");

  auto* sizes = new QHBoxLayout;
  sizes->addWidget(new QLabel("Compress file sizes:", this));
  sizes->addWidget(MinFileSizeCompressedEdit);
  sizes->addWidget(new QLabel("-", this));
  sizes->addWidget(MaxFileSizeCompressedEdit);
  sizes->addWidget(new QLabel("kB", this));
  sizes->addStretch();
  sizes->addWidget(EditCompressionMIMETypesBitBtn);
  sizes->addWidget(ApplySaveCompressionBitBtn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(MemoGZip);
  layout->addWidget(ValueListEditorCompression, 1);
  layout->addLayout(sizes);

  connect(ApplySaveCompressionBitBtn, &QPushButton::clicked, this, [this] { ApplySaveCompressionBitBtnClick(); });
  connect(EditCompressionMIMETypesBitBtn, &QPushButton::clicked, this,
          [this] { EditCompressionMIMETypesBitBtnClick(); });
}

// Inserting at index rowCount() appends. The table takes ownership of both items, so they are not
// deleted here.
void TCompressionTab::AddRow(const QString& types, const QString& level) {
  const int row = ValueListEditorCompression->rowCount();
  ValueListEditorCompression->insertRow(row);
  ValueListEditorCompression->setItem(row, 0, new QTableWidgetItem(types));
  ValueListEditorCompression->setItem(row, 1, new QTableWidgetItem(level));
}

// The limit is five line spacings plus 10 pixels: with a spacing of 16 that makes 90. It is a
// maximum, so the layout may still give the memo less height.
void TCompressionTab::FitMemoToText() {
  MemoGZip->setMaximumHeight(MemoGZip->fontMetrics().lineSpacing() * 5 + 10);
}

bool TCompressionTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == MemoGZip && event->type() == QEvent::FontChange) FitMemoToText();
  if (watched == ValueListEditorCompression && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const int row = ValueListEditorCompression->currentRow();
    // Down past the last row adds a rule; Ctrl+Delete removes the current one.
    if (key->key() == Qt::Key_Down && row == ValueListEditorCompression->rowCount() - 1) {
      // An empty grid gets its first rule here too: currentRow() and rowCount() - 1 are then both
      // -1, and the new row is row + 1, which is 0.
      AddRow("", "");
      ValueListEditorCompression->setCurrentCell(row + 1, 0);
      // Returning true ends the handling, so the grid does not act on the same key press as well.
      return true;
    }
    // The row test matters when no cell is current, because currentRow() is then -1 and there is
    // nothing to remove. A plain Delete falls through to the base class.
    if (key->key() == Qt::Key_Delete && key->modifiers().testFlag(Qt::ControlModifier) && row >= 0) {
      ValueListEditorCompression->removeRow(row);
      return true;
    }
  }
  return TListenerTabPage::eventFilter(watched, event);
}

void TCompressionTab::TabShow() {
  if (Frame.Removing) return;
  ZtData answer;
  // A failed read leaves the grid as it is.
  if (!Frame.SendPageCommand(Frame.NewRequest(Frame.Kind().GetCompression, true), answer)) return;
  // AddRow only appends, so without this a reload, such as the one after a save, would list every
  // rule twice.
  ValueListEditorCompression->setRowCount(0);
  ShowStoredNumber(*MaxFileSizeCompressedEdit, Q(answer.GetValue(zt::compressionMaxSize)));
  ShowStoredNumber(*MinFileSizeCompressedEdit, Q(answer.GetValue(zt::compressionMinSize)));
  // The two lists belong together by position. Types "text/html,text/css" with levels "6" give the
  // rows text/html 6 and text/css 0; levels beyond the last type are ignored.
  const std::vector<std::string> types = FromCommaText(answer.GetValue(zt::compressionExtensions));
  const std::vector<std::string> levels = FromCommaText(answer.GetValue(zt::compressionLevels));
  // Every type gets its row, so that a save keeps it; a missing level is 0.
  for (size_t i = 0; i < types.size(); ++i) AddRow(Q(types[i]), Q(i < levels.size() ? levels[i] : "0"));
}

void TCompressionTab::ApplySaveCompressionBitBtnClick() {
  // The || stops at the first problem, so a bad lower size is named before the upper one is looked
  // at, and the user gets one message at a time. Nothing has been sent yet.
  if (NameNumberEditProblem(*MinFileSizeCompressedEdit, "Compress file sizes (from)", kCompressionSizeRange) ||
      NameNumberEditProblem(*MaxFileSizeCompressedEdit, "Compress file sizes (to)", kCompressionSizeRange))
    return;
  std::vector<std::string> types;
  std::vector<std::string> levels;
  const int rows = ValueListEditorCompression->rowCount();
  for (int row = 0; row < rows; ++row) {
    // The engine reads a row's types up to the first empty word.
    const std::string key = JoinWords(CellText(*ValueListEditorCompression, row, 0));
    // A key given twice takes the level of its first row.
    int first = 0;
    while (JoinWords(CellText(*ValueListEditorCompression, first, 0)) != key) ++first;
    // The search needs no bounds check, since this row matches its own key and ends it at the
    // latest. Given "text/css" with 3 and further down "text/css" with 7, both rows are sent, each
    // with level 3.
    types.push_back(key);
    // Text that is not a number becomes 0 instead of being left out. Both lists must grow by one
    // entry per row, or later levels would slip to the wrong types.
    levels.push_back(std::to_string(StrToIntDef(Trim(CellText(*ValueListEditorCompression, first, 1)), 0)));
  }
  ZtData request = Frame.NewRequest(Frame.Kind().SetCompression, true);
  request.SetValue(zt::compressionExtensions, ToCommaText(types));
  request.SetValue(zt::compressionLevels, ToCommaText(levels));
  request.SetValue(zt::compressionMaxSize, S(MaxFileSizeCompressedEdit->text()));
  request.SetValue(zt::compressionMinSize, S(MinFileSizeCompressedEdit->text()));
  // On failure the typed rows stay in the grid for another try, because the reload and the restart
  // below are both skipped.
  if (!Frame.SendPageSave(request, "compression settings")) return;
  // What the engine kept ("0005" is 5), as the other tabs show it.
  TabShow();
  Frame.RestartBothServers();
}

void TCompressionTab::EditCompressionMIMETypesBitBtnClick() {
  const int row = ValueListEditorCompression->currentRow();
  // Without a current row there is no cell to edit or to write back to.
  if (row < 0) return;
  std::string types = CellText(*ValueListEditorCompression, row, 0);
  TImportExportMIMETypesForm form(window(), types);
  TheDesktop().ExecDialog(form);
  // The dialog's result is not looked at: the text is put back however it was closed. setItem
  // deletes the cell's old item and takes over the new one.
  ValueListEditorCompression->setItem(row, 0, new QTableWidgetItem(Q(types)));
}

}  // namespace ky
