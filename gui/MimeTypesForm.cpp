/*
 * Edits a blank-separated list of MIME types as lines of a text memo. The constructor keeps a
 * reference to the caller's string; the first show splits it into the memo, and Apply writes the
 * joined lines back before the dialog is accepted. Loading and saving files work on the memo
 * alone, so Cancel leaves the caller's string as it was.
 */
#include "gui/GuiHelpers.h"
#include "gui/MimeTypesForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/TextRoutines.h"
#include "gui/Desktop.h"
#include "gui/MemoFiles.h"

namespace ky {

namespace {

FileDialogOptions MimeFileOptions(const char* title) { return TextFileOptions(title, "ExportedKyRPMIMETypes.txt"); }

}  // namespace

// The string behind mimeTypes has to outlive the dialog, since Apply writes to it through the
// stored reference.
TImportExportMIMETypesForm::TImportExportMIMETypesForm(QWidget* owner, std::string& mimeTypes)
    : QDialog(owner), mimeTypes_(mimeTypes) {
  setObjectName("ImportExportMIMETypesForm");
  SetWindowTitleWhole(*this, "Edit Assigned MIME Types");
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowModality(Qt::ApplicationModal);

  auto* label1 = new QLabel("This screen enables you to enter MIME Types in a bulk way,", this);
  auto* label2 = new QLabel("Make sure you enter one MIME type per line. Type names are case-insensitive.", this);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setMinimumSize(420, 260);
  LoadFromFileBitBtn = new QPushButton("Load from File", this);
  LoadFromFileBitBtn->setObjectName("LoadFromFileBitBtn");
  LoadFromFileBitBtn->setToolTip("Load domain list from a local file");
  SaveToFileBitBtn = new QPushButton("Save to File", this);
  SaveToFileBitBtn->setObjectName("SaveToFileBitBtn");
  SaveToFileBitBtn->setToolTip("Save domain list to a local file");
  ApplySaveMIMETypessBitBtn = new QPushButton("Apply", this);
  ApplySaveMIMETypessBitBtn->setObjectName("ApplySaveMIMETypessBitBtn");
  ApplySaveMIMETypessBitBtn->setToolTip("Apply the MIME list");
  CancelBitBtn = new QPushButton("Cancel", this);
  CancelBitBtn->setObjectName("CancelBitBtn");

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(LoadFromFileBitBtn);
  buttons->addWidget(SaveToFileBitBtn);
  buttons->addStretch();
  buttons->addWidget(ApplySaveMIMETypessBitBtn);
  buttons->addWidget(CancelBitBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label1);
  layout->addWidget(label2);
  layout->addWidget(Memo);
  layout->addLayout(buttons);

  connect(LoadFromFileBitBtn, &QPushButton::clicked, this, [this] { LoadFromFileBitBtnClick(); });
  connect(SaveToFileBitBtn, &QPushButton::clicked, this, [this] { SaveToFileBitBtnClick(); });
  connect(ApplySaveMIMETypessBitBtn, &QPushButton::clicked, this, [this] { ApplySaveMIMETypessBitBtnClick(); });
  connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TImportExportMIMETypesForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can get more than one show event; filling the memo again would append the list a
  // second time and mix it with the user's edits.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TImportExportMIMETypesForm::FormShow() {
  // Cut at single blanks; an empty token (a leading blank, two blanks in a
  // row, the end) ends the list.
  std::string rest = mimeTypes_;
  for (;;) {
    // FetchToken shortens rest with each call. "text/html image/png " gives two lines, and the
    // empty remainder then ends the loop.
    const std::string token = FetchToken(rest, " ", true);
    if (token.empty()) break;
    Memo->appendPlainText(QString::fromStdString(token));
  }
}

// The ky:: prefix is needed, as the bare name would find this member first.
QStringList TImportExportMIMETypesForm::MemoLines() const { return ky::MemoLines(*Memo); }

void TImportExportMIMETypesForm::ApplySaveMIMETypessBitBtnClick() {
  std::string text;
  // Each type gets a blank behind it, the last one too: two lines become "text/html image/png ", a
  // form that FormShow can split again.
  for (const QString& line : MemoLines()) text += line.toStdString() + " ";
  mimeTypes_ = text;
  accept();
}

void TImportExportMIMETypesForm::LoadFromFileBitBtnClick() {
  LoadMemoFromFile(this, *Memo, MimeFileOptions("Enter file name to import the users"));
}

void TImportExportMIMETypesForm::SaveToFileBitBtnClick() {
  // Lines end in LF, and the file gets the default readers, as a list of MIME types holds no
  // passwords.
  SaveMemoToFile(this, *Memo, MimeFileOptions("Enter file name to export the users"), "\n");
}

}  // namespace ky
