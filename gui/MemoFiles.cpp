/*
 * Moves lines between a plain-text edit and a text file the user picks in a dialog. Loading and
 * saving share SplitTextLines, so both count lines alike. A cancelled dialog and a failed open
 * both come back as false, and a failed load leaves the memo untouched.
 */
#include "gui/MemoFiles.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>

#include "platform/AtomicFile.h"

namespace ky {

FileDialogOptions TextFileOptions(const QString& title, const QString& fileName) {
  FileDialogOptions options;
  options.Title = title;
  options.InitialFolder = QDir::homePath();
  options.FileName = fileName;
  options.DefaultSuffix = "txt";
  options.Filter = "Text files (*.txt *.TXT)";
  return options;
}

QStringList SplitTextLines(const QString& text) {
  QString normalised = text;
  normalised.replace("\r\n", "\n");
  QStringList lines = normalised.split('\n');
  // Only one empty piece is dropped: "a\n\n" splits into "a" and two empty ones and keeps a blank
  // second line. Empty text yields no lines at all.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QStringList MemoLines(const QPlainTextEdit& memo) { return SplitTextLines(memo.toPlainText()); }

bool LoadMemoFromFile(QWidget* parent, QPlainTextEdit& memo, const FileDialogOptions& options) {
  const QString name = TheDesktop().OpenFileName(parent, options);
  if (name.isEmpty()) return false;
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return false;
  memo.setPlainText(SplitTextLines(QString::fromUtf8(file.readAll())).join('\n'));
  return true;
}

bool SaveMemoToFile(QWidget* parent, const QPlainTextEdit& memo, const FileDialogOptions& options,
                    const QString& lineEnd, FileReaders readers) {
  const QString name = TheDesktop().SaveFileName(parent, options);
  if (name.isEmpty()) return false;
  QByteArray data;
  for (const QString& line : MemoLines(memo)) data += (line + lineEnd).toUtf8();
  if (readers == FileReaders::OwnerOnly) {
    try {
      WriteFileAtomically(QFile::encodeName(name).toStdString(), std::string_view(data.constData(), data.size()));
      return true;
    } catch (const EIniFileError&) {
      return false;
    }
  }
  QFile file(name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // A short write counts as a failure, although the old content is already gone by then.
  return file.write(data) == data.size();
}

}  // namespace ky
