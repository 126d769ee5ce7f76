// The report list of a site's servers (routed or redirected): one row per
// server, its columns as texts, sorted by a clicked column. The rows are the
// data; the tab builds the lines it sends from them.
#pragma once

#include <QTreeWidget>
#include <functional>
#include <vector>

namespace ky {

// How a column orders its texts.
enum class ColumnOrder {
  Address,  // lower-cased, ordinal
  Number,   // decimal value, 0 when no number
  Text,     // without regard to case
};

struct ServerColumn {
  const char* Caption;
  ColumnOrder Order;
};

class TServerListView : public QTreeWidget {
  Q_OBJECT

 public:
  TServerListView(QWidget* parent, std::vector<ServerColumn> columns);

  // 0 unsorted, else the column's number (1 = first); positive sorts
  // descending, negative ascending.
  int SortKey = 0;

  // The header's click: the key becomes the column, the direction flips.
  void ColumnClick(int column);
  // Stable sort by the key: rows of equal values keep their order.
  void SortRows();
  // -1 a before b, 1 b before a, 0 alike (a strict weak order).
  int CompareRows(const QTreeWidgetItem& a, const QTreeWidgetItem& b) const;

  QTreeWidgetItem* AddRow(const QStringList& texts);
  QStringList Row(const QTreeWidgetItem& item) const;
  void SetRow(QTreeWidgetItem& item, const QStringList& texts);
  // Selects the first row, if any, and takes the focus.
  void SelectFirst();
  QTreeWidgetItem* SelectedRow() const;

  // True when a row other than `except` equals `texts` in each of
  // `columns`, without regard to case.
  bool HasSameRow(const QStringList& texts, std::initializer_list<int> columns,
                  const QTreeWidgetItem* except = nullptr) const;

  // Enter (as a double click) and Backspace.
  std::function<void()> OnEnter;
  std::function<void()> OnBackspace;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<ServerColumn> columns_;
};

// "Untested", "Unreachable" or the milliseconds.
QString PingText(uint32_t ping);

}  // namespace ky
