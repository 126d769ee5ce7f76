// Checks every settings page of the program must pass, for any listener
// kind: an edit's key rule typed and pasted, the order Tab walks, and no
// label or button shown below its minimum size.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include "gui/FilterListTabs.h"
#include "gui/SettingsBinder.h"

namespace kytest {

// What `input` leaves in the emptied `edit`, typed key by key and pasted.
struct TypedAndPasted {
  QString Typed;
  QString Pasted;
};
inline TypedAndPasted TypeAndPaste(QLineEdit& edit, const QString& input) {
  TypedAndPasted left;
  edit.clear();
  QTest::keyClicks(&edit, input);
  left.Typed = edit.text();
  edit.clear();
  QGuiApplication::clipboard()->setText(input);
  edit.paste();
  left.Pasted = edit.text();
  return left;
}

// The object names of the controls Tab reaches from `first` on, once
// round, that lie inside `scope` and would be shown with it. Scroll areas,
// which only hold the controls, are left out.
inline QStringList FocusChain(QWidget* first, const QWidget* scope) {
  QStringList walked;
  QWidget* at = first;
  do {
    if ((at->focusPolicy() & Qt::TabFocus) && scope->isAncestorOf(at) && at->isVisibleTo(scope) &&
        !at->objectName().isEmpty() && qobject_cast<QScrollArea*>(at) == nullptr)
      walked << at->objectName();
    at = at->nextInFocusChain();
  } while (at != first && walked.size() < 200);
  return walked;
}

// The order a table's Tab walks: its rows but the notes, then its save
// button.
inline QStringList TableFocusOrder(const ky::BinderPage& page) {
  const auto text = [](std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  };
  QStringList names;
  for (const ky::BinderRow& row : page.Rows)
    if (row.Kind != ky::ControlKind::Note) names << text(row.Name);
  names << text(page.SaveName);
  return names;
}

// The order a filter-list editor's Tab walks: mode, list, new rule, then
// the buttons top to bottom.
inline QStringList ListEditorFocusOrder(const ky::FilterListSpec& spec) {
  QStringList names;
  for (const ky::BinderRow* row : {&spec.Mode, &spec.List, &spec.EntryControl, &spec.Add, &spec.DeleteSelected,
                                   &spec.DeleteAll, &spec.Help, &spec.Save})
    names << QString::fromUtf8(row->Name.data(), static_cast<qsizetype>(row->Name.size()));
  return names;
}

// The labels and buttons shown inside `sheet` that are smaller than their
// minimum size hint: clipped text.
inline QStringList SqueezedControls(const QWidget& sheet) {
  QStringList squeezed;
  for (QWidget* widget : sheet.findChildren<QWidget*>()) {
    if (!widget->isVisible() || (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget))) continue;
    const QSize minimum = widget->minimumSizeHint();
    if (widget->width() < minimum.width() || widget->height() < minimum.height())
      squeezed << widget->objectName() + "(" + widget->metaObject()->className() + ")";
  }
  return squeezed;
}

}  // namespace kytest
