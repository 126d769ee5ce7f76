// The bulk editors' memos (MIME types, users): their lines as a text editor
// counts them, and their load from and save to a local text file, which
// never reaches the engine.
#pragma once

#include <QString>
#include <QStringList>

#include "gui/Desktop.h"

class QPlainTextEdit;
class QWidget;

namespace ky {

// A ".txt" file dialog that opens in the home folder.
FileDialogOptions TextFileOptions(const QString& title, const QString& fileName);

// CR LF and LF both end a line; a final line break ends the last line, it
// does not start another.
QStringList SplitTextLines(const QString& text);
QStringList MemoLines(const QPlainTextEdit& memo);

// Replaces the memo's lines by those of the file the user opens; false when
// none was chosen or it could not be read.
bool LoadMemoFromFile(QWidget* parent, QPlainTextEdit& memo, const FileDialogOptions& options);
// Writes the memo's lines, each ended by `lineEnd`, to the file the user
// names.
bool SaveMemoToFile(QWidget* parent, const QPlainTextEdit& memo, const FileDialogOptions& options,
                    const QString& lineEnd);

}  // namespace ky
