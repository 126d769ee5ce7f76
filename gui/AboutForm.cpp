/*
 * Shows a frameless box of fixed size that paints a picture over its whole area and lays the
 * version labels and a Close button on top. Each show event runs FormShow, which registers the
 * dialog once and refreshes both version texts; done, or the destructor if done never ran, takes
 * the registration back. The registered_ flag keeps those two calls paired, so the box can be
 * shown again after closing.
 */
#include "gui/AboutForm.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "common/KyConstants.h"
#include "gui/AdminClient.h"
#include "gui/GuiHelpers.h"
#include "gui/Links.h"
#include "gui/MainForm.h"

namespace ky {

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner) {
  setObjectName("AboutForm");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  SetDialogModality(*this);
  setFixedSize(600, 528);
  // The size is fixed before this, so rect() is already 600 by 528 and the box is centred by its
  // final size.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  picture_.load(":/ky/About.jpg");

  const QString whiteOnBlack = "QLabel { color: white; background-color: black; padding: 2px 6px; }";
  VersionLabel = new QLabel(this);
  VersionLabel->setObjectName("VersionLabel");
  VersionLabel->setStyleSheet(whiteOnBlack);
  EngineVersionLabel = new QLabel(this);
  EngineVersionLabel->setObjectName("EngineVersionLabel");
  EngineVersionLabel->setStyleSheet(whiteOnBlack);
  CopyrightLabel = new QLabel("Copyright (C) Brantlow", this);
  CopyrightLabel->setObjectName("CopyrightLabel");
  CopyrightLabel->setStyleSheet("QLabel { color: white; text-decoration: underline; }");
  CopyrightLabel->setCursor(Qt::PointingHandCursor);
  CopyrightLabel->installEventFilter(this);
  CloseBitBtn = new QPushButton("Close", this);
  CloseBitBtn->setObjectName("CloseBitBtn");
  CloseBitBtn->setDefault(true);
  connect(CloseBitBtn, &QPushButton::clicked, this, &QDialog::reject);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(CopyrightLabel);
  bottom->addStretch();
  bottom->addWidget(CloseBitBtn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  // Takes up the spare height, which pushes the labels and the button row to the bottom of the
  // picture.
  layout->addStretch();
  layout->addWidget(VersionLabel, 0, Qt::AlignLeft);
  layout->addWidget(EngineVersionLabel, 0, Qt::AlignLeft);
  layout->addSpacing(8);
  layout->addLayout(bottom);
}

TAboutForm::~TAboutForm() {
  if (registered_) UnregisterCurrentDialog(this);
}

void TAboutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
  raise();
  activateWindow();
}

void TAboutForm::FormShow() {
  // A show event can come again without done in between, for instance after a plain hide; the flag
  // stops a second registration.
  if (!registered_) {
    RegisterCurrentDialog(this);
    registered_ = true;
  }
  VersionLabel->setText("GUI Controller version: " + QString::fromUtf8(kProductVersion.data(), kProductVersion.size()));
  // Without a client the label still appears, with nothing after the colon.
  const std::string engine = TheAdminClient != nullptr ? TheAdminClient->EngineVersion() : std::string();
  EngineVersionLabel->setText("Engine version: " + QString::fromStdString(engine));
}

void TAboutForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A picture that failed to load is null; black then keeps the white text legible.
  if (picture_.isNull())
    painter.fillRect(rect(), Qt::black);
  else
    painter.drawPixmap(rect(), picture_);
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
  // A QLabel has no clicked signal, so the release of the left button is caught here; returning
  // true keeps it from the label.
  if (watched == CopyrightLabel && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    CopyrightLabelClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TAboutForm::CopyrightLabelClick() { OpenInBrowser(std::string(kCompanySiteUrl)); }

void TAboutForm::done(int result) {
  if (registered_) {
    UnregisterCurrentDialog(this);
    registered_ = false;
  }
  QDialog::done(result);
}

}  // namespace ky
