/*
 * Gathers message boxes, modal dialogs, file choosers, links and tray messages behind one object
 * that can be exchanged. Callers reach it through TheDesktop(), which returns the object set with
 * SetDesktop or else a built-in one that goes straight to Qt. The box and dialog calls block until
 * the user has answered.
 */
#include "gui/Desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include "gui/GuiHelpers.h"

namespace ky {

Desktop::~Desktop() = default;

void BuildMessageBox(QMessageBox& box, BoxIcon icon, const std::string& caption, const std::string& text, bool yesNo) {
  box.setWindowTitle(QString::fromStdString(caption));
  // Engine and client texts are never interpreted as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  // An icon other than Warning or Information ends up as the question mark.
  box.setIcon(icon == BoxIcon::Warning       ? QMessageBox::Warning
              : icon == BoxIcon::Information ? QMessageBox::Information
                                             : QMessageBox::Question);
  // Modality has to be set before the box is shown, as Qt ignores a change on a visible window.
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (yesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  // A box sizes itself to its text when shown: a row as wide as its title
  // needs keeps a short text's box from cutting the title.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(TitleFrameWidth(box, box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

int Desktop::MessageBox(BoxIcon icon, const std::string& caption, const std::string& text, bool yesNo) {
  QMessageBox box;
  BuildMessageBox(box, icon, caption, text, yesNo);
  // Shown before exec() so that the box can be raised and activated first; exec() blocks until it
  // is closed.
  box.show();
  box.raise();
  box.activateWindow();
  const int pressed = box.exec();
  if (!yesNo) return kIdOk;
  // Closing the box without pressing Yes counts as No.
  return pressed == QMessageBox::Yes ? kIdYes : kIdNo;
}

int Desktop::ExecDialog(QDialog& dialog) { return dialog.exec(); }

static void ApplyOptions(QFileDialog& dialog, const FileDialogOptions& options) {
  dialog.setWindowTitle(options.Title);
  dialog.setDirectory(options.InitialFolder);
  // Comes after setDirectory, so that a bare file name refers to the initial folder.
  dialog.selectFile(options.FileName);
  dialog.setDefaultSuffix(options.DefaultSuffix);
  dialog.setNameFilter(options.Filter);
}

QString Desktop::OpenFileName(QWidget* parent, const FileDialogOptions& options) {
  QFileDialog dialog(parent);
  ApplyOptions(dialog, options);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Cancelling gives an empty string, which callers must treat as no choice.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString Desktop::SaveFileName(QWidget* parent, const FileDialogOptions& options) {
  QFileDialog dialog(parent);
  ApplyOptions(dialog, options);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);  // asks before overwriting
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

bool Desktop::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

// The built-in desktop allows every URL.
bool Desktop::MayFetch(const QUrl&) { return true; }

bool Desktop::TrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void Desktop::ShowTrayBalloon(QSystemTrayIcon& tray, const QString& title, const QString& text, int milliseconds) {
  tray.showMessage(title, text, QSystemTrayIcon::Information, milliseconds);
}

namespace {
Desktop* g_desktop = nullptr;
}

Desktop& TheDesktop() {
  static Desktop real;
  // The built-in object is made on the first call and lives until the program ends.
  return g_desktop != nullptr ? *g_desktop : real;
}

// Only the pointer is kept, so the caller still owns the object and must keep it alive while it is
// set. Null brings the built-in one back.
void SetDesktop(Desktop* desktop) { g_desktop = desktop; }

}  // namespace ky
