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
// Who may read a saved file: the user's default, or the user alone for
// lists that hold passwords.
enum class FileReaders { Default, OwnerOnly };

// Writes the memo's lines, each ended by `lineEnd`, to the file the user
// names. An owner-only file is a new file made mode 0600 and put in the
// name's place, as the engine writes its secrets: no other account can
// open it at any moment, whatever the file it replaces allowed.
bool SaveMemoToFile(QWidget* parent, const QPlainTextEdit& memo, const FileDialogOptions& options,
                    const QString& lineEnd, FileReaders readers = FileReaders::Default);

}  // namespace ky
