// Checks every settings page of the program must pass, for any listener
// kind: an edit's key rule typed and pasted, the order Tab walks, no label
// or button shown below its minimum size, no text cut off, and the texts
// the user reads.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QValidator>
#include <QWidget>
#include <algorithm>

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

// The edits inside `root` whose rule takes digits only.
inline QList<QLineEdit*> DigitsOnlyEdits(const QWidget& root) {
  QList<QLineEdit*> edits;
  for (QLineEdit* edit : root.findChildren<QLineEdit*>()) {
    const QValidator* validator = edit->validator();
    if (validator == nullptr) continue;
    QString digit = "1", letter = "a";
    int at = 1;
    if (validator->validate(digit, at) == QValidator::Acceptable && validator->validate(letter, at) == QValidator::Invalid)
      edits << edit;
  }
  return edits;
}

// What goes wrong in the digits-only `edit` with the editing keys and
// shortcuts (Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+Z, Home, End, the arrows,
// Backspace, Delete, Tab: each does its usual work and says nothing) and
// with pastes: `accepted` (two digits or more) replaces the selection
// whole; each of `refused` leaves the field as it was, with one box each
// or, for a field that drops quietly, none. Empty when nothing is wrong.
inline QStringList EditingKeyFaults(QLineEdit& edit, const QString& accepted, const QStringList& refused,
                                    const ScriptedDesktop& desktop) {
  QStringList faults;
  const QString name = edit.objectName() + ": ";
  if (!edit.isEnabled()) return {name + "disabled"};
  const auto expect = [&](const QString& step, const QString& seen, const QString& wanted) {
    if (seen != wanted) faults << name + step + " gives \"" + seen + "\", not \"" + wanted + "\"";
  };
  const size_t boxes = desktop.Boxes.size();
  QClipboard& clipboard = *QGuiApplication::clipboard();
  edit.setFocus();
  edit.setText(accepted);
  QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
  expect("Ctrl+A", edit.selectedText(), accepted);
  clipboard.clear();
  QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
  expect("Ctrl+C", clipboard.text(), accepted);
  QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
  expect("Ctrl+X", edit.text(), QString());
  QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
  expect("Ctrl+Z", edit.text(), accepted);
  QTest::keyClick(&edit, Qt::Key_Home);
  QTest::keyClick(&edit, Qt::Key_Delete);
  QTest::keyClick(&edit, Qt::Key_End);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  QTest::keyClick(&edit, Qt::Key_Left);
  QTest::keyClick(&edit, Qt::Key_Right);
  QTest::keyClicks(&edit, accepted.left(1));
  expect("Home Delete End Backspace Left Right and a digit", edit.text(),
         accepted.mid(1, accepted.size() - 2) + accepted.left(1));
  if (desktop.Boxes.size() != boxes) faults << name + "an editing key shows a box";
  edit.clear();
  clipboard.setText(accepted);
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  expect("Ctrl+V of " + accepted, edit.text(), accepted);
  for (const QString& paste : refused) {
    edit.selectAll();
    clipboard.setText(paste);
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    expect("Ctrl+V of " + paste, edit.text(), accepted);
  }
  const size_t said = desktop.Boxes.size() - boxes;
  if (said != 0 && said != static_cast<size_t>(refused.size()))
    faults << name + QString::number(said) + " boxes for " + QString::number(refused.size()) + " refused pastes";
  QTest::keyClick(&edit, Qt::Key_Tab);
  expect("Tab", edit.text(), accepted);
  if (desktop.Boxes.size() - boxes != said) faults << name + "Tab shows a box";
  return faults;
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

// The texts inside `root` that do not fit their widget, as shown: a
// label's, a button's or a check box's text, a group box's title, a tab's
// caption, a combo box's current item, a tree node's text, a line of text
// squeezed below its height, a free-text field too narrow to read. Each as
// "class name: text (needs N, has M)". Widgets in a scroll area's hidden
// part are whole all the same: the user scrolls to them.
inline QString MnemonicFree(QString text) {
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace('\x01', '&');
  return text;
}
inline int TextWidth(const QWidget& widget, const QString& text) {
  int width = 0;
  for (const QString& line : text.split('\n')) width = std::max(width, widget.fontMetrics().horizontalAdvance(line));
  return width;
}
inline QStringList ClippedTexts(const QWidget& root) {
  QStringList clipped;
  const auto report = [&](const QWidget& widget, const QString& text, int needs, int has) {
    const QString name = widget.objectName().isEmpty() ? QString() : " " + widget.objectName();
    clipped << QString("%1%2: \"%3\" (needs %4, has %5)")
                   .arg(widget.metaObject()->className(), name, text.left(40), QString::number(needs),
                        QString::number(has));
  };
  for (const QWidget* widget : root.findChildren<const QWidget*>()) {
    if (!widget->isVisibleTo(&root) || !widget->isVisible()) continue;
    // Squeezed below its height, a line of text shows in part or not at all.
    const bool textLine = qobject_cast<const QLabel*>(widget) != nullptr ||
                          qobject_cast<const QAbstractButton*>(widget) != nullptr ||
                          qobject_cast<const QLineEdit*>(widget) != nullptr ||
                          qobject_cast<const QComboBox*>(widget) != nullptr;
    if (textLine && widget->height() < std::min(widget->minimumSizeHint().height(), widget->sizeHint().height())) {
      const auto* label = qobject_cast<const QLabel*>(widget);
      if (label == nullptr || !label->wordWrap())
        report(*widget, widget->property("text").toString(), widget->minimumSizeHint().height(), widget->height());
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
      // A free-text field narrower than its text shows at least 30
      // characters, a path such as /var/lib/ky/authHTMLForm.htm whole
      // (fields of a few digits are narrow on purpose).
      if (edit->validator() != nullptr || edit->maximumWidth() < QWIDGETSIZE_MAX || edit->maxLength() < 30) continue;
      const int needs = std::min(TextWidth(*edit, edit->text()), edit->fontMetrics().averageCharWidth() * 30) + 8;
      if (needs > edit->width()) report(*edit, edit->text(), needs, edit->width());
      continue;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      if (label->text().isEmpty()) continue;
      if (label->wordWrap()) {
        const int needs = label->heightForWidth(label->width());
        if (needs > label->height()) report(*label, label->text(), needs, label->height());
      } else if (label->sizeHint().width() > label->width()) {
        report(*label, label->text(), label->sizeHint().width(), label->width());
      }
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      if (button->text().isEmpty() || qobject_cast<const QToolButton*>(button) != nullptr) continue;
      // Text, icon and the style's frame; not the style's least width of a
      // push button, which is no text of its own.
      int needs = TextWidth(*button, MnemonicFree(button->text()));
      if (!button->icon().isNull()) needs += button->iconSize().width() + 4;
      if (qobject_cast<const QPushButton*>(button) != nullptr) {
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        needs += margin + 2 * frame;
      } else {
        needs = button->sizeHint().width();
      }
      if (needs > button->width()) report(*button, button->text(), needs, button->width());
    } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
      const int needs = TextWidth(*group, MnemonicFree(group->title())) + 16;
      if (!group->title().isEmpty() && needs > group->width()) report(*group, group->title(), needs, group->width());
    } else if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) {
      for (int i = 0; i < tabs->count(); ++i) {
        const int needs = TextWidth(*tabs, MnemonicFree(tabs->tabText(i)));
        if (needs > tabs->tabRect(i).width()) report(*tabs, tabs->tabText(i), needs, tabs->tabRect(i).width());
      }
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
      if (combo->currentText().isEmpty()) continue;
      const int arrow = combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, combo);
      const int needs = TextWidth(*combo, combo->currentText()) + arrow + 12;
      if (needs > combo->width()) report(*combo, combo->currentText(), needs, combo->width());
    } else if (const auto* header = qobject_cast<const QHeaderView*>(widget)) {
      if (header->orientation() != Qt::Horizontal || header->model() == nullptr) continue;
      const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
      for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i)) continue;
        const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
        const int needs = TextWidth(*header, text) + margin;
        if (!text.isEmpty() && needs > header->sectionSize(i)) report(*header, text, needs, header->sectionSize(i));
      }
    } else if (const auto* tree = qobject_cast<const QTreeWidget*>(widget)) {
      if (!tree->isHeaderHidden()) {
        // A list's cells: each text within its column.
        for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it != nullptr; ++it)
          for (int column = 0; column < tree->columnCount(); ++column) {
            const int indent = column == 0 && tree->rootIsDecorated() ? tree->indentation() : 0;
            const int needs = TextWidth(*tree, (*it)->text(column)) + 6 + indent;
            if (!(*it)->text(column).isEmpty() && needs > tree->columnWidth(column))
              report(*tree, (*it)->text(column), needs, tree->columnWidth(column));
          }
        continue;
      }
      for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it != nullptr; ++it) {
        const QTreeWidgetItem* item = *it;
        const QRect rect = tree->visualItemRect(item);
        if (rect.isEmpty()) continue;  // in a closed node
        const int icon = item->icon(0).isNull() ? 0 : tree->iconSize().width() + 8;
        const int needs = rect.left() + icon + TextWidth(*tree, item->text(0)) + 8;
        const int has = tree->header()->sectionPosition(0) + tree->columnWidth(0) - tree->horizontalScrollBar()->value();
        if (needs > has) report(*tree, item->text(0), needs, has);
      }
    }
  }
  return clipped;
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

// The texts the user reads on `frame` against the page's file in
// tests/gui/texts/: tab names and group titles somewhere on the page,
// each control's caption (its own, its label's "<name>Label" or a note's
// text), hint, combo items and their hints, a control shown disabled for
// good, and the box each list editor's "Help" shows. A failure ends the calling test function's checks here; ask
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
    } else if (what == "item hint") {  // "<index>: <hint>"
      auto* combo = qobject_cast<QComboBox*>(control);
      QVERIFY2(combo != nullptr, qPrintable(name));
      const qsizetype colon = text.indexOf(": ");
      const QString hint = combo->itemData(text.left(colon).toInt(), Qt::ToolTipRole).toString();
      QVERIFY2(hint == text.mid(colon + 2), qPrintable(name + " item hint: " + hint));
    } else if (what == "state") {  // "disabled": shown, never enabled
      QVERIFY2(text == "disabled" && !control->isEnabled(), qPrintable(name + " state"));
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
