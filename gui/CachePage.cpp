// The Cache page: the cache's limits, folder and verify frequencies, read
// each time the page comes to the front and sent by "Save && Apply"; the
// list of cached objects with its totals, sorted by a clicked column.
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

#include "common/SettingGroups.h"
#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "gui/AdminClient.h"
#include "gui/FolderSelectionForm.h"
#include "gui/GuiHelpers.h"
#include "gui/MainForm.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// Engine texts are std::string and widgets take QString; fromStdString reads the bytes as UTF-8,
// the encoding toStdString writes when the page is saved.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The tiers' sizes as the settings table holds them, in MiB, one range for
// the four. The engine keeps the memory tier in its own memory: the
// computer's RAM is what really bounds it.
constexpr SettingRange kCacheSizeRange = *SettingOf(kCacheFields, &CacheSettings::CacheSize).range;
// The four size edits share one key filter and one range check, both built on kCacheSizeRange.
// Should the settings table ever give one of these fields another maximum, the build stops here
// instead of one edit silently checking against the wrong limit.
static_assert(kCacheSizeRange.Max == SettingOf(kCacheFields, &CacheSettings::CacheMaxFileSize).range->Max &&
              kCacheSizeRange.Max == SettingOf(kCacheFields, &CacheSettings::DiskCacheSize).range->Max &&
              kCacheSizeRange.Max == SettingOf(kCacheFields, &CacheSettings::DiskCacheMaxFileSize).range->Max);
// Counts the decimal digits of the largest size at compile time, one for each division by ten that
// is still possible. A maximum of 2048 would go 2048, 204, 20, 2 and give 4, so the edits take no
// longer text than the largest value needs.
constexpr int kCacheSizeDigits = [] {
  int digits = 1;
  for (int64_t rest = kCacheSizeRange.Max; rest >= 10; rest /= 10) ++digits;
  return digits;
}();

// A whole number as typed, or `fallback` for text that is no number.
int ReadInteger(const QString& text, int fallback) {
  // toInt clears `ok` for empty text, for text such as "1.5" and for a number beyond the range of
  // int, so all of these give the fallback, while " 12 " gives 12 thanks to the trim.
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? value : fallback;
}

// Size texts as the engine writes them: "512KB", "1.50MB", "2.00GB".
int SizeUnitRank(const QString& text) { return text.contains("GB") ? 2 : text.contains("MB") ? 1 : 0; }

// Cuts the two letters of the unit and keeps the whole part of the number: "1.50MB" gives 1 and
// "512KB" gives 512. The unit is not applied, so two results compare meaningfully only when
// SizeUnitRank is the same for both.
int64_t SizeNumber(const QString& text) {
  // qMax keeps the length at zero or more for a text shorter than a unit; left() would take a
  // negative length as the whole string. A decimal comma becomes a point before stod reads the
  // number.
  const std::string number = ReplaceChar(text.left(qMax(0, text.size() - 2)).toStdString(), ',', '.');
  try {
    return static_cast<int64_t>(std::stod(number));
  } catch (const std::exception&) {
    // stod throws on empty or non-numeric text and on overflow. Such a size counts as 0, because
    // an exception must not escape from the middle of a sort.
    return 0;
  }
}

// Deletes the grid's current row on Delete, adds one on Insert.
class GridKeys : public QObject {
 public:
  // The grid is the filter's parent and deletes it, so grid_ stays valid for as long as the filter
  // can receive events.
  explicit GridKeys(QTableWidget* grid) : QObject(grid), grid_(grid) {}
  bool eventFilter(QObject*, QEvent* event) override {
    // While a cell is edited its editor has the keys, not the grid.
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Insert) {
      // The new row goes to the end and holds no items yet: a cell gets its item only once
      // something is entered, which is why the save handler checks for null items.
      grid_->insertRow(grid_->rowCount());
      grid_->setCurrentCell(grid_->rowCount() - 1, 0);
      return true;
    }
    // currentRow() is -1 when no cell is current; the key then falls through to the grid's own
    // handling. Returning true, as after a removal, ends the event here.
    if (key == Qt::Key_Delete && grid_->currentRow() >= 0) {
      grid_->removeRow(grid_->currentRow());
      return true;
    }
    return false;
  }

 private:
  QTableWidget* grid_;
};

}  // namespace

// Orders two rows of the list: negative when `a` goes first, positive when `b` does, 0 when
// neither must. The size of sortKey is the column counted from 1, its sign the direction: positive
// puts the larger value first, negative the smaller. With hits 5 in `a` and 9 in `b`, key 3
// returns 1, so the 9 leads, and key -3 returns -1, so the 5 leads.
int CompareCacheRows(const QStringList& a, const QStringList& b, int sortKey) {
  const int first = sortKey < 0 ? -1 : 1;  // "a first"
  // Also the tie-break for sizes and hits, in the same direction as the main key. Lower-casing
  // both sides makes URLs that differ only in case equal.
  auto byUrl = [&] {
    const int order = QString::localeAwareCompare(a.value(0).toLower(), b.value(0).toLower());
    return order < 0 ? first : order > 0 ? -first : 0;
  };
  // Any key without a case of its own, 0 before the first click included, sorts by URL. value()
  // returns an empty string for an index past the end, so a short row compares as empty text
  // instead of reading out of bounds.
  switch (std::abs(sortKey)) {
    case 2: {
      // The unit decides before the number: "512KB" ranks 0 and "1.50MB" ranks 1, so the first is
      // smaller although 512 is more than 1. Numbers are compared only within one unit.
      const int rankA = SizeUnitRank(a.value(1));
      const int rankB = SizeUnitRank(b.value(1));
      if (rankA != rankB) return rankA < rankB ? first : -first;
      const int64_t sizeA = SizeNumber(a.value(1));
      const int64_t sizeB = SizeNumber(b.value(1));
      if (sizeA != sizeB) return sizeA < sizeB ? first : -first;
      return byUrl();
    }
    case 3: {
      const int hitsA = ReadInteger(a.value(2), 0);
      const int hitsB = ReadInteger(b.value(2), 0);
      if (hitsA != hitsB) return hitsA < hitsB ? first : -first;
      return byUrl();
    }
    case 4: {
      // Types are compared by character code, case included. Equal types return 0 rather than
      // going on to the URL, so the stable sort leaves such rows in the order they already had.
      const int order = a.value(3).compare(b.value(3));
      return order < 0 ? first : order > 0 ? -first : 0;
    }
    default:
      return byUrl();
  }
}

// Creates the widgets and connects them but asks the engine nothing; LoadCacheOptions fills the
// values. TabSheetCache gets no parent here, while the other widgets hang below it and are deleted
// with it.
void TMorwickGUIMainForm::BuildCachePage() {
  TabSheetCache = new QWidget;
  TabSheetCache->setObjectName("TabSheetCache");
  auto* upper = new QWidget(TabSheetCache);
  // Two by two: four in a row would not fit a narrow window.
  auto* sizes = new QGridLayout;
  // Builds one captioned size box and returns its edit, which the box owns. The object name and
  // hint come from the caller; filter, width and unit label are the same for the four.
  auto sizeEdit = [&](const char* group, const char* name, const char* hint) {
    auto* box = new QGroupBox(group, upper);
    auto* row = new QHBoxLayout(box);
    auto* edit = new QLineEdit(box);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    edit->setMaximumWidth(80);
    // Restricts what can be typed. An edit may still be left empty, so SetCacheSizeBitBtnClick
    // checks each one against the range again before sending.
    SetKeyFilter(*edit, IsDigitKey, kCacheSizeDigits, {}, kCacheSizeRange.Max);
    row->addWidget(edit);
    row->addWidget(new QLabel("MB", box));
    // The number of boxes already placed is the index of the new one, so it must be read before
    // addWidget. The third box gets 2, which is row 1, column 0.
    const int at = sizes->count();
    sizes->addWidget(box, at / 2, at % 2);
    return edit;
  };
  CacheCapacityEdit = sizeEdit("RAM Capacity", "CacheCapacityEdit", "The total memory capacity size for  file caching");
  CacheMaxObjectSizeEdit = sizeEdit("RAM Max File Size", "CacheMaxObjectSizeEdit", "Single cache object maximum size");
  DiskCacheCapacityEdit =
      sizeEdit("Disk Capacity", "DiskCacheCapacityEdit", "The total memory capacity size for  file caching");
  DiskCacheMaxObjectSizeEdit =
      sizeEdit("Disk Max File Size", "DiskCacheMaxObjectSizeEdit", "Single cache object maximum size");
  DiskCacheFolderLabeledEdit = new QLineEdit(upper);
  DiskCacheFolderLabeledEdit->setObjectName("DiskCacheFolderLabeledEdit");
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(new QLabel("Disk Cache Folder: ", upper));
  folderRow->addWidget(DiskCacheFolderLabeledEdit, 1);
  BrowseDiskCacheFolderBitBtn = new QPushButton("...", upper);
  BrowseDiskCacheFolderBitBtn->setObjectName("BrowseDiskCacheFolderBitBtn");
  BrowseDiskCacheFolderBitBtn->setFixedWidth(BrowseDiskCacheFolderBitBtn->fontMetrics().horizontalAdvance("...") + 24);
  connect(BrowseDiskCacheFolderBitBtn, &QPushButton::clicked, this, [this] { BrowseDiskCacheFolderBitBtnClick(); });
  folderRow->addWidget(BrowseDiskCacheFolderBitBtn);

  VerifyFrequencyCheckBox = new QCheckBox("Override web server preferences", upper);
  VerifyFrequencyCheckBox->setObjectName("VerifyFrequencyCheckBox");
  connect(VerifyFrequencyCheckBox, &QCheckBox::clicked, this, [this] { VerifyFrequencyCheckBoxClick(); });
  ValueListEditorVerifyFrequency = new QTableWidget(0, 2, upper);
  ValueListEditorVerifyFrequency->setObjectName("ValueListEditorVerifyFrequency");
  ValueListEditorVerifyFrequency->setHorizontalHeaderLabels(
      {"File extensions (delimited by space)", "Cache Verify Freq. (in secs)"});
  ValueListEditorVerifyFrequency->horizontalHeader()->setStretchLastSection(true);
  ValueListEditorVerifyFrequency->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  ValueListEditorVerifyFrequency->verticalHeader()->hide();
  ValueListEditorVerifyFrequency->setMaximumHeight(110);
  // An event filter sees the grid's key events before the grid does, so Insert and Delete are
  // handled there first.
  ValueListEditorVerifyFrequency->installEventFilter(new GridKeys(ValueListEditorVerifyFrequency));
  SetCacheSizeBitBtn = new QPushButton("Save && Apply", upper);
  SetCacheSizeBitBtn->setObjectName("SetCacheSizeBitBtn");
  SetCacheSizeBitBtn->setToolTip("Sets the cache settings");
  connect(SetCacheSizeBitBtn, &QPushButton::clicked, this, [this] { SetCacheSizeBitBtnClick(); });
  auto* upperLayout = new QVBoxLayout(upper);
  upperLayout->setContentsMargins(0, 0, 0, 0);
  upperLayout->addLayout(sizes);
  upperLayout->addLayout(folderRow);
  upperLayout->addWidget(VerifyFrequencyCheckBox);
  upperLayout->addWidget(ValueListEditorVerifyFrequency);
  auto* saveRow = new QHBoxLayout;
  saveRow->addStretch();
  saveRow->addWidget(SetCacheSizeBitBtn);
  upperLayout->addLayout(saveRow);

  auto* lower = new QWidget(TabSheetCache);
  ListViewCache = new QTreeWidget(lower);
  ListViewCache->setObjectName("ListViewCache");
  ListViewCache->setRootIsDecorated(false);
  ListViewCache->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewCache->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewCache->setHeaderLabels({"URL", "Size", "Hits", "Type"});
  // The last column must not stretch as well, so that the URL column alone takes up the spare
  // width.
  ListViewCache->header()->setStretchLastSection(false);
  ListViewCache->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  ListViewCache->header()->resizeSection(1, 80);
  ListViewCache->header()->resizeSection(2, 80);
  ListViewCache->header()->setSectionsClickable(true);
  for (int column = 1; column < 4; ++column) ListViewCache->headerItem()->setTextAlignment(column, Qt::AlignRight);
  connect(ListViewCache->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { ListViewCacheColumnClick(column); });
  ClearCacheBitBtn = new QPushButton("Clear", lower);
  ClearCacheBitBtn->setObjectName("ClearCacheBitBtn");
  ClearCacheBitBtn->setToolTip("Clear cache contents now");
  RefreshBitBtn = new QPushButton("Refresh", lower);
  RefreshBitBtn->setObjectName("RefreshBitBtn");
  RefreshBitBtn->setToolTip("Refresh cache contents now");
  AutoRefreshCheckBox = new QCheckBox("Auto Refresh", lower);
  AutoRefreshCheckBox->setObjectName("AutoRefreshCheckBox");
  AutoRefreshCheckBox->setToolTip("Refresh automatically every 6 seconds");
  CacheHitRatePanel = new QLabel("0%", lower);
  CacheHitRatePanel->setObjectName("CacheHitRatePanel");
  CacheSizePanel = new QLabel("0KB", lower);
  CacheSizePanel->setObjectName("CacheSizePanel");
  for (QLabel* panel : {CacheHitRatePanel, CacheSizePanel}) {
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setMinimumWidth(70);
    panel->setAlignment(Qt::AlignCenter);
  }
  connect(ClearCacheBitBtn, &QPushButton::clicked, this, [this] { ClearCacheBitBtnClick(); });
  connect(RefreshBitBtn, &QPushButton::clicked, this, [this] { RefreshBitBtnClick(); });
  auto* bar = new QHBoxLayout;
  bar->addWidget(ClearCacheBitBtn);
  bar->addWidget(RefreshBitBtn);
  bar->addWidget(AutoRefreshCheckBox);
  bar->addStretch();
  bar->addWidget(new QLabel("Hit Rate:", lower));
  bar->addWidget(CacheHitRatePanel);
  bar->addWidget(new QLabel("Size:", lower));
  bar->addWidget(CacheSizePanel);
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  lowerLayout->addWidget(ListViewCache, 1);
  lowerLayout->addLayout(bar);

  auto* layout = new QVBoxLayout(TabSheetCache);
  layout->addWidget(upper);
  layout->addWidget(lower, 1);
  // The check box starts unchecked, so this call starts the table off disabled.
  VerifyFrequencyCheckBoxClick();
}

// Reads the settings into the upper half, then has RefreshBitBtnClick read the object list with a
// second command. It also runs after a successful save, so the page then shows the engine's values
// in place of the typed ones.
void TMorwickGUIMainForm::LoadCacheOptions() {
  if (TheAdminClient == nullptr) return;
  ZtData answer;
  // A failed read leaves the fields as they were.
  if (!TheAdminClient->SendCommand(ZtData(zt::GET_CACHE_OPTIONS, true), answer)) return;
  // While this is set, the Clear and Save handlers return at once, so neither acts on a
  // half-filled page.
  CacheLoading = true;
  VerifyFrequencyCheckBox->setChecked(SameText(answer.GetValue(zt::overrideServerFrequency), "true"));
  const std::vector<std::string> extensions = FromCommaText(answer.GetValue(zt::verifyFrequencyExtensions));
  const std::vector<std::string> levels = FromCommaText(answer.GetValue(zt::frequencyLevels));
  // The two lists are matched by position: level i belongs to extension i. Taking the shorter
  // length keeps both indexes in range; three extensions with two levels give two rows.
  const size_t rows = std::min(extensions.size(), levels.size());
  ValueListEditorVerifyFrequency->setRowCount(static_cast<int>(rows));
  for (size_t i = 0; i < rows; ++i) {
    // The table takes ownership of the new item and deletes the one it replaces, so loading again
    // over existing rows leaks nothing.
    ValueListEditorVerifyFrequency->setItem(static_cast<int>(i), 0, new QTableWidgetItem(Q(extensions[i])));
    ValueListEditorVerifyFrequency->setItem(static_cast<int>(i), 1, new QTableWidgetItem(Q(levels[i])));
  }
  ShowStoredNumber(*CacheCapacityEdit, Q(answer.GetValue(zt::cacheSize)));
  ShowStoredNumber(*CacheMaxObjectSizeEdit, Q(answer.GetValue(zt::cacheMaxObjectSize)));
  ShowStoredNumber(*DiskCacheCapacityEdit, Q(answer.GetValue(zt::diskCacheSize)));
  ShowStoredNumber(*DiskCacheMaxObjectSizeEdit, Q(answer.GetValue(zt::diskCacheMaxObjectSize)));
  DiskCacheFolderLabeledEdit->setText(Q(answer.GetValue(zt::diskCacheFolder)));
  // A change of the current item makes the tree emit signals; a slot run by them still finds
  // CacheLoading set, since it is cleared only afterwards.
  MainTreeView->setCurrentItem(MainTreeView->topLevelItem(1));
  CacheLoading = false;
  // setChecked emits toggled but not clicked, the signal this handler is connected to, so the
  // table's enabled state has to be brought in line by hand.
  VerifyFrequencyCheckBoxClick();
  PanelCacheResize();
  RefreshBitBtnClick();
}

// Replaces the object list and the two totals with the engine's current ones. CacheLoading is set
// before the command because SendCommand waits in a nested event loop, where the user can still
// click: Clear and Save do nothing until the list is in. If the command fails, the old rows and
// totals stay.
void TMorwickGUIMainForm::RefreshBitBtnClick() {
  if (TheAdminClient == nullptr) return;
  CacheLoading = true;
  ZtData answer;
  if (TheAdminClient->SendCommand(ZtData(zt::GET_CACHE_DATA, true), answer)) {
    // Painting is held back until the rows are added and sorted, so the list does not flicker
    // through the steps. Both calls sit in the same branch, so a failed command never leaves
    // updates switched off.
    ListViewCache->setUpdatesEnabled(false);
    ListViewCache->clear();
    // The answer is a comma text inside a comma text: the outer split gives one string per cached
    // object, the inner one its URL, size, hits and type.
    for (const std::string& row : FromCommaText(answer.GetValue(zt::cacheData))) {
      const std::vector<std::string> fields = FromCommaText(row);
      // A row with any other number of fields is left out, as the fields are indexed 0 to 3 below.
      if (fields.size() != 4) continue;
      // Constructing the item with the list as parent appends it and hands over ownership, so no
      // separate add is needed.
      auto* item = new QTreeWidgetItem(ListViewCache, {Q(fields[0]), Q(fields[1]), Q(fields[2]), Q(fields[3])});
      for (int column = 1; column < 4; ++column) item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    CacheHitRatePanel->setText(Q(answer.GetValue(zt::totalCacheHitRate)));
    CacheSizePanel->setText(Q(answer.GetValue(zt::totalCacheSize)));
    // Rows arrive in the engine's order; this puts back the order the user last chose by clicking
    // a header.
    SortCacheList();
    ListViewCache->setUpdatesEnabled(true);
  }
  CacheLoading = false;
}

void TMorwickGUIMainForm::ClearCacheBitBtnClick() {
  if (CacheLoading || TheAdminClient == nullptr) return;
  CacheLoading = true;
  ZtData answer;
  // The list is emptied only after the engine has answered, so a failed command leaves the rows on
  // screen.
  if (TheAdminClient->SendCommand(ZtData(zt::CLEAR_CACHE, true), answer)) ListViewCache->clear();
  CacheLoading = false;
}

// Checks the four sizes, gathers the frequency table and sends it all as one request. Nothing is
// sent while a size is out of order, and the first bad edit ends the attempt, so the user sees one
// problem at a time.
void TMorwickGUIMainForm::SetCacheSizeBitBtnClick() {
  if (CacheLoading || TheAdminClient == nullptr) return;
  // Named by their group titles. An empty size would not keep what the
  // engine has: it takes one for a size of its own choosing, and 0, no disk
  // tier at all, for a disk size.
  const struct {
    QLineEdit* edit;
    std::string_view field;
    std::string_view note;
  } sizes[] = {
      {CacheCapacityEdit, "RAM Capacity",
       " The engine holds this cache in its memory: keep it below the RAM of the engine's computer."},
      {CacheMaxObjectSizeEdit, "RAM Max File Size", {}},
      {DiskCacheCapacityEdit, "Disk Capacity", {}},
      {DiskCacheMaxObjectSizeEdit, "Disk Max File Size", {}},
  };
  for (const auto& [edit, field, note] : sizes) {
    const std::string problem = NumberEditProblem(*edit, field, kCacheSizeRange);
    if (problem.empty()) continue;
    ShowFieldProblem(*edit, problem + std::string(note));
    return;
  }
  std::vector<std::string> extensions;
  std::vector<std::string> levels;
  // Each row adds one entry to both lists, even when a cell is blank, so the positions stay paired
  // as LoadCacheOptions expects. A cell never filled in has no item and counts as empty text; a
  // frequency that is no whole number is sent as 0.
  for (int row = 0; row < ValueListEditorVerifyFrequency->rowCount(); ++row) {
    const QTableWidgetItem* key = ValueListEditorVerifyFrequency->item(row, 0);
    const QTableWidgetItem* value = ValueListEditorVerifyFrequency->item(row, 1);
    extensions.push_back(key != nullptr ? key->text().toStdString() : std::string());
    levels.push_back(std::to_string(ReadInteger(value != nullptr ? value->text() : QString(), 0)));
  }
  ZtData request(zt::SET_CACHE_OPTIONS, true);
  request.SetValue(zt::cacheSize, CacheCapacityEdit->text().toStdString());
  request.SetValue(zt::cacheMaxObjectSize, CacheMaxObjectSizeEdit->text().toStdString());
  request.SetValue(zt::diskCacheSize, DiskCacheCapacityEdit->text().toStdString());
  request.SetValue(zt::diskCacheMaxObjectSize, DiskCacheMaxObjectSizeEdit->text().toStdString());
  request.SetValue(zt::diskCacheFolder, DiskCacheFolderLabeledEdit->text().toStdString());
  request.SetValue(zt::overrideServerFrequency, VerifyFrequencyCheckBox->isChecked() ? "true" : "false");
  request.SetValue(zt::verifyFrequencyExtensions, ToCommaText(extensions));
  request.SetValue(zt::frequencyLevels, ToCommaText(levels));
  ZtData answer;
  // A refusal keeps what was typed; a save shows what the engine kept.
  if (TheAdminClient->SendCommand(request, answer) && ConfirmSaved(answer, "cache settings")) LoadCacheOptions();
}

// Turns a header click into a sort key, the matching caption's position plus one. Key 0 means that
// no caption matched, and the order then stays as it is.
void TMorwickGUIMainForm::ListViewCacheColumnClick(int column) {
  static const char* const kColumns[] = {"URL", "Size", "Hits", "Type"};
  const QString caption = ListViewCache->headerItem()->text(column);
  int key = 0;
  for (int i = 0; i < 4; ++i)
    if (caption == kColumns[i]) key = i + 1;
  if (key == 0) return;
  // The direction alternates with each click, whichever column is hit. Starting from 0, a click on
  // Hits gives 3, most hits first; a second click gives -3, fewest first; a click on Size after
  // that gives 2.
  CacheSortKey = CacheSortKey <= 0 ? key : -key;
  SortCacheList();
}

// Takes the items out of the tree, sorts the pointers and puts them back. A taken item belongs to
// the caller, so each must be added again or it would leak; no item is created or deleted here.
void TMorwickGUIMainForm::SortCacheList() {
  std::vector<QTreeWidgetItem*> items;
  while (ListViewCache->topLevelItemCount() > 0) items.push_back(ListViewCache->takeTopLevelItem(0));
  auto row = [](const QTreeWidgetItem* item) {
    return QStringList{item->text(0), item->text(1), item->text(2), item->text(3)};
  };
  const int key = CacheSortKey;
  // The comparison must be strict, hence "< 0": rows that compare as 0 are equivalent and keep
  // their relative order.
  std::stable_sort(items.begin(), items.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    return CompareCacheRows(row(a), row(b), key) < 0;
  });
  for (QTreeWidgetItem* item : items) ListViewCache->addTopLevelItem(item);
}

// The table can be edited only while the override is checked. Its rows are kept when it is
// disabled, and a save sends them either way, together with the state of the box.
void TMorwickGUIMainForm::VerifyFrequencyCheckBoxClick() {
  ValueListEditorVerifyFrequency->setEnabled(VerifyFrequencyCheckBox->isChecked());
}

void TMorwickGUIMainForm::PanelCacheResize() {
  // Caps the width of every column so that one cannot push the others out of view: a list 600 wide
  // allows 436, and one 200 wide would allow 36 but gets the floor of 80.
  ListViewCache->header()->setMaximumSectionSize(qMax(80, ListViewCache->width() - 164));
}

void TMorwickGUIMainForm::BrowseDiskCacheFolderBitBtnClick() {
  if (TheAdminClient == nullptr) return;
  // The folder dialog works through the client, as the path is one on the engine's computer. No
  // value means that nothing was chosen, and the edit keeps its text.
  if (const std::optional<QString> folder = TFolderSelectionForm::Browse(this, *TheAdminClient, "/", false, false))
    DiskCacheFolderLabeledEdit->setText(*folder);
}

}  // namespace ky
