// What the program asks of the desktop: message boxes, modal dialogs, file
// dialogs, links and the notification area. Every window goes through one
// Desktop object, so tests put a scripted one in its place.
#pragma once

#include <QString>
#include <QUrl>
#include <string>

class QDialog;
class QMessageBox;
class QSystemTrayIcon;
class QWidget;

namespace ky {

// Button identifiers of the message boxes.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

enum class BoxIcon { Warning, Information, Question };

struct FileDialogOptions {
  QString Title;
  QString InitialFolder;
  QString FileName;
  QString DefaultSuffix;   // without the dot
  QString Filter;          // Qt form: "Text files (*.txt *.TXT)"
};

class Desktop {
 public:
  virtual ~Desktop();

  // A box owned by no window, modal for the whole program, text shown as
  // plain text. Returns kIdOk for a box with one button, else kIdYes/kIdNo.
  virtual int MessageBox(BoxIcon icon, const std::string& caption, const std::string& text, bool yesNo);
  // Runs a dialog modally; the dialog's result (1 = OK).
  virtual int ExecDialog(QDialog& dialog);
  // The chosen file, or the empty text when cancelled.
  virtual QString OpenFileName(QWidget* parent, const FileDialogOptions& options);
  virtual QString SaveFileName(QWidget* parent, const FileDialogOptions& options);
  // Hands an address to the desktop's browser or mail program.
  virtual bool OpenUrl(const QUrl& url);
  // Asked before the program fetches a file of its own accord (the version
  // check); false: nothing is fetched and the file counts as unreachable.
  virtual bool MayFetch(const QUrl& url);
  virtual bool TrayAvailable();
  virtual void ShowTrayBalloon(QSystemTrayIcon& tray, const QString& title, const QString& text, int milliseconds);
};

// The box that Desktop::MessageBox shows, built but not shown.
void BuildMessageBox(QMessageBox& box, BoxIcon icon, const std::string& caption, const std::string& text, bool yesNo);

// The one Desktop of the program: the real one unless a test set another.
Desktop& TheDesktop();
// Not owned; nullptr puts the real one back.
void SetDesktop(Desktop* desktop);

}  // namespace ky
