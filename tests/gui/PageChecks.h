// Checks every settings page of the program must pass, for any listener
// kind: an edit's key rule typed and pasted, the order Tab walks, no label
// or button shown below its minimum size, and the texts the user reads.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <QWidget>

#include "GuiTestSupport.h"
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

// Lines "name<TAB>what<TAB>text" of tests/gui/texts/`fileName`; `what` is
// tab, group, caption, hint, items or help; \n in a text is a line break.
inline QMultiMap<QString, QPair<QString, QString>> ReadTexts(const QString& fileName) {
  QMultiMap<QString, QPair<QString, QString>> texts;
  QFile file(SourceDir() + "/tests/gui/texts/" + fileName);
  if (!file.open(QIODevice::ReadOnly)) return texts;
  QTextStream in(&file);
  in.setEncoding(QStringConverter::Utf8);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList parts = line.split('\t');
    if (parts.size() != 3) continue;
    QString text = parts[2];
    text.replace("\\n", "\n");
    texts.insert(parts[0], {parts[1], text});
  }
  return texts;
}

// The texts the user reads on `frame` against the file transcribed from the
// page's description: tab names and group titles somewhere on the page,
// each control's caption (its own, its label's "<name>Label" or a note's
// text), hint and combo items, and the box each list editor's "Help"
// shows. A failure ends the calling test function's checks here; ask
// QTest::currentTestFailed().
inline void CheckPageTexts(const QString& fileName, QWidget& frame) {
  const auto texts = ReadTexts(fileName);
  QVERIFY2(texts.size() > 100, qPrintable(fileName));
  for (auto it = texts.begin(); it != texts.end(); ++it) {
    const QString& name = it.key();
    const QString& what = it.value().first;
    const QString& text = it.value().second;
    if (what == "group") {
      bool found = false;
      for (QGroupBox* group : frame.findChildren<QGroupBox*>()) found = found || group->title() == text;
      QVERIFY2(found, qPrintable("group " + text));
      continue;
    }
    if (what == "tab") {
      bool found = false;
      for (QTabWidget* tabs : frame.findChildren<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i) found = found || tabs->tabText(i) == text;
      QVERIFY2(found, qPrintable("tab " + text));
      continue;
    }
    QWidget* control = frame.findChild<QWidget*>(name);
    QVERIFY2(control != nullptr, qPrintable(name));
    if (what == "hint") {
      QVERIFY2(control->toolTip() == text, qPrintable(name + " hint: " + control->toolTip()));
    } else if (what == "caption") {
      QString shown;
      if (auto* button = qobject_cast<QAbstractButton*>(control))
        shown = button->text();
      else if (auto* label = qobject_cast<QLabel*>(control))
        shown = label->text();
      else if (auto* caption = frame.findChild<QLabel*>(name + "Label"))
        shown = caption->text();
      else if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
        shown = memo->toPlainText();
      QVERIFY2(shown == text, qPrintable(name + " caption: " + shown));
    } else if (what == "items") {
      auto* combo = qobject_cast<QComboBox*>(control);
      QVERIFY2(combo != nullptr, qPrintable(name));
      QStringList items;
      for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
      QVERIFY2(items.join(";") == text, qPrintable(name + " items: " + items.join(";")));
    } else if (what != "help") {  // help: below, through the box it shows
      QFAIL(qPrintable("unknown kind " + what));
    }
  }
  // Help texts, shown as information boxes.
  ScriptedDesktop desktop;
  for (ky::TFilterListEditor* list : frame.findChildren<ky::TFilterListEditor*>()) {
    list->HelpButton->click();
    const QString button = QString::fromUtf8(list->Spec().Help.Name.data(), list->Spec().Help.Name.size());
    QString help;
    for (const auto& [what, text] : texts.values(button))
      if (what == "help") help = text;
    QVERIFY2(!help.isEmpty(), qPrintable(button));
    QVERIFY2(!desktop.Boxes.empty(), qPrintable(button));
    QVERIFY2(QString::fromStdString(desktop.Boxes.back().Text) == help,
             qPrintable(button + " help: " + QString::fromStdString(desktop.Boxes.back().Text)));
    QVERIFY(desktop.Boxes.back().Caption.ends_with(" Help"));
  }
}

}  // namespace kytest
