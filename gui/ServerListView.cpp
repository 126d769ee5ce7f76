/*
 * Shows rows of texts in a flat tree and sorts them by a clicked column. A header click sets
 * SortKey and calls SortRows, which takes the rows out, orders them with CompareRows and puts them
 * back. The class keeps no other copy of the row data, so sorting, duplicate search and reading
 * all work on the item texts. Adding or changing a row does not sort; the caller runs SortRows for
 * that.
 */
#include "gui/ServerListView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>

#include "common/RecordTexts.h"
#include "platform/SysUtils.h"

namespace ky {

TServerListView::TServerListView(QWidget* parent, std::vector<ServerColumn> columns)
    : QTreeWidget(parent), columns_(std::move(columns)) {
  QStringList captions;
  for (const ServerColumn& column : columns_) captions << column.Caption;
  setHeaderLabels(captions);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::CustomContextMenu);
  header()->setSectionsClickable(true);
  // Every column as wide as its widest text; where they do not all fit the
  // list scrolls sideways rather than cutting an address short.
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  header()->setStretchLastSection(true);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { ColumnClick(column); });
}

// From unsorted, a click on the first column gives 1 (descending) and a second click -1. The sign
// flips also when another column is clicked: from 1, the second column gives -2.
void TServerListView::ColumnClick(int column) {
  const QString caption = headerItem()->text(column);
  int key = 0;
  // Numbers start at 1 so that 0 can mean no match. Of two equal captions the later one wins.
  for (size_t i = 0; i < columns_.size(); ++i)
    if (caption == columns_[i].Caption) key = static_cast<int>(i) + 1;
  if (key == 0) return;
  SortKey = SortKey > 0 ? -key : key;
  SortRows();
}

int TServerListView::CompareRows(const QTreeWidgetItem& a, const QTreeWidgetItem& b) const {
  const int column = std::abs(SortKey) - 1;
  if (column < 0 || column >= static_cast<int>(columns_.size())) return 0;
  const QString left = a.text(column);
  const QString right = b.text(column);
  int order = 0;
  switch (columns_[static_cast<size_t>(column)].Order) {
    case ColumnOrder::Address:
      // Character order, not numeric: "host10" comes before "host2".
      order = left.toLower().compare(right.toLower());
      break;
    case ColumnOrder::Number: {
      const int64_t x = StrToInt64Def(left.toStdString(), 0);
      const int64_t y = StrToInt64Def(right.toStdString(), 0);
      order = x < y ? -1 : x > y ? 1 : 0;
      break;
    }
    case ColumnOrder::Text:
      order = left.compare(right, Qt::CaseInsensitive);
      break;
  }
  order = order < 0 ? -1 : order > 0 ? 1 : 0;
  // For 3 against 5 order is -1; a positive key turns it into 1, so the row with 5 comes first.
  return SortKey > 0 ? -order : order;
}

void TServerListView::SortRows() {
  if (SortKey == 0) return;
  // Taking the rows out loses the selection, so it is noted here and set again at the end. The
  // pointer stays good because the same items go back in.
  QTreeWidgetItem* selected = SelectedRow();
  std::vector<QTreeWidgetItem*> items;
  while (topLevelItemCount() > 0) items.push_back(takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(),
                   [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return CompareRows(*a, *b) < 0; });
  for (QTreeWidgetItem* item : items) addTopLevelItem(item);
  if (selected != nullptr) setCurrentItem(selected);
}

QTreeWidgetItem* TServerListView::AddRow(const QStringList& texts) {
  auto* item = new QTreeWidgetItem(this);
  SetRow(*item, texts);
  return item;
}

QStringList TServerListView::Row(const QTreeWidgetItem& item) const {
  QStringList texts;
  for (int i = 0; i < columnCount(); ++i) texts << item.text(i);
  return texts;
}

void TServerListView::SetRow(QTreeWidgetItem& item, const QStringList& texts) {
  // A short list leaves the remaining cells as they were; surplus texts are ignored.
  for (int i = 0; i < columnCount() && i < texts.size(); ++i) item.setText(i, texts[i]);
}

bool TServerListView::HasSameRow(const QStringList& texts, std::initializer_list<int> columns,
                                 const QTreeWidgetItem* except) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = topLevelItem(i);
    if (item == except) continue;
    // value() gives an empty text past the end of the list. With no columns given, any row but the
    // excepted one counts as the same.
    const bool same = std::all_of(columns.begin(), columns.end(), [&](int column) {
      return item->text(column).compare(texts.value(column), Qt::CaseInsensitive) == 0;
    });
    if (same) return true;
  }
  return false;
}

void TServerListView::SelectFirst() {
  if (topLevelItemCount() > 0) setCurrentItem(topLevelItem(0));
  setFocus();
}

QTreeWidgetItem* TServerListView::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

void TServerListView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && OnEnter) {
    OnEnter();
    return;
  }
  if (event->key() == Qt::Key_Backspace && OnBackspace) {
    OnBackspace();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

QString PingText(uint32_t ping) {
  // kPingNotMeasured and the value just below it are marks, not times, so they are tested before
  // the number is shown.
  if (ping == kPingNotMeasured) return "Untested";
  if (ping == kPingNotMeasured - 1) return "Unreachable";
  return QString::number(ping);
}

}  // namespace ky
