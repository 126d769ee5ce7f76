/*
 * Shows whether one HTTP server of a listener runs, and sends its restart, state and stop commands
 * through the listener frame. A start goes from StartOrRestart() over a single-shot timer to
 * ConfirmStarted(), which asks for the state, picks the look and emits StartChecked, unless the
 * frame is being removed. checkPending_ and the application's override cursor change together, so
 * a cursor pushed here is popped once, by EndCheck() or the destructor. The frame and the
 * ListenerServer are held by reference and must stay alive while the control uses them.
 */
#include "gui/ServerControl.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "common/ZtTypes.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The transparent fill is needed because a new QPixmap has undefined content. The circle spans 3
// to 29 and its 2-pixel pen adds one pixel outside, so it covers 2 to 30 and is not clipped at the
// edge of the 32-pixel square.
QPixmap Lamp(const QColor& colour) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour.darker(160), 2));
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(3, 3, 26, 26));
  return pixmap;
}

QLabel* NewImage(const QColor& colour, const char* name, QWidget* parent) {
  auto* image = new QLabel(parent);
  image->setObjectName(name);
  image->setPixmap(Lamp(colour));
  image->setFixedSize(32, 32);
  return image;
}

QPushButton* NewButton(const char* text, const char* name, const char* hint, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setToolTip(hint);
  return button;
}

}  // namespace

TServerControl::TServerControl(TListenerFrame& frame, const ListenerServer& server, QWidget* parent)
    : QGroupBox(QString::fromUtf8(server.Caption.data(), static_cast<qsizetype>(server.Caption.size())), parent),
      frame_(frame),
      server_(server) {
  GreenImage = NewImage(QColor(0, 176, 0), "GreenImage", this);
  RedImage = NewImage(QColor(208, 0, 0), "RedImage", this);
  RestartWebServerBitBtn = NewButton("Restart", "RestartWebServerBitBtn", "Restarts the HTTP server", this);
  StartWebServerBitBtn = NewButton("Start", "StartWebServerBitBtn", "Starts the HTTP server", this);
  StopWebServerBitBtn = NewButton("Stop", "StopWebServerBitBtn", "Stops the HTTP server", this);
  auto* grid = new QGridLayout(this);
  // The two images share one place.
  grid->addWidget(GreenImage, 0, 0);
  grid->addWidget(RedImage, 0, 0);
  grid->addWidget(RestartWebServerBitBtn, 0, 2);
  grid->addWidget(StartWebServerBitBtn, 0, 3);
  grid->addWidget(StopWebServerBitBtn, 0, 4);
  // Column 1 holds no widget and takes all spare width, which keeps the lamp at the left and the
  // buttons at the right.
  grid->setColumnStretch(1, 1);
  ShowStopped();
  StopWebServerBitBtn->setEnabled(false);
  connect(RestartWebServerBitBtn, &QPushButton::clicked, this, [this] { StartOrRestart(); });
  connect(StartWebServerBitBtn, &QPushButton::clicked, this, [this] { StartOrRestart(); });
  connect(StopWebServerBitBtn, &QPushButton::clicked, this, [this] { StopListener(); });
}

// Override cursors form a stack in QApplication. Qt drops the pending timer call along with its
// context object, so EndCheck() would not run any more and the busy cursor would stay for the
// whole program.
TServerControl::~TServerControl() {
  if (checkPending_) QApplication::restoreOverrideCursor();
}

void TServerControl::ShowRunning() {
  GreenImage->setVisible(true);
  RedImage->setVisible(false);
  StartWebServerBitBtn->setEnabled(false);
  StopWebServerBitBtn->setEnabled(true);
  RestartWebServerBitBtn->setEnabled(true);
}

void TServerControl::ShowStopped() {
  GreenImage->setVisible(false);
  RedImage->setVisible(true);
  StartWebServerBitBtn->setEnabled(true);
  StopWebServerBitBtn->setEnabled(false);
  RestartWebServerBitBtn->setEnabled(true);
}

void TServerControl::DisableServerButtons() {
  RestartWebServerBitBtn->setEnabled(false);
  StartWebServerBitBtn->setEnabled(false);
  StopWebServerBitBtn->setEnabled(false);
}

void TServerControl::StartOrRestart() {
  // A second start during the check would push another cursor and set another timer, while one
  // flag can account for only one of them.
  if (frame_.Removing || checkPending_) return;
  DisableServerButtons();
  ZtData answer;
  if (!frame_.Exchange(frame_.NewRequest(server_.RestartCommand), answer)) {
    ShowStopped();
    return;
  }
  checkPending_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Passing this as the context ties the call to the control's lifetime: if the control is
  // destroyed within the 2000 ms, the lambda does not run.
  QTimer::singleShot(kStartCheckDelayMs, this, [this] { ConfirmStarted(); });
}

void TServerControl::EndCheck() {
  checkPending_ = false;
  QApplication::restoreOverrideCursor();
}

void TServerControl::ConfirmStarted() {
  // The check ends before anything can return, so the cursor is restored on every path, also when
  // the frame is being removed.
  EndCheck();
  if (frame_.Removing) return;
  ZtData answer;
  frame_.Exchange(frame_.NewRequest(server_.ActiveCommand), answer);
  const std::string running = answer.GetValue(zt::serverRunning);
  // An empty value counts as running; only a non-empty value that does not match "true" leads to
  // the stopped look and the message about the port.
  if (running.empty() || SameText(running, "true")) {
    ShowRunning();
    emit StartChecked(true);
    return;
  }
  ShowStopped();
  ShowInfoBox("Possibly the listening port is allocated by another server. Please select another port from options.");
  emit StartChecked(false);
}

void TServerControl::StopListener() {
  if (frame_.Removing) return;
  StopWebServerBitBtn->setEnabled(false);
  RestartWebServerBitBtn->setEnabled(false);
  ZtData answer;
  if (!frame_.ExchangeQuietly(frame_.NewRequest(server_.StopCommand), answer)) {
    StopWebServerBitBtn->setEnabled(true);
    RestartWebServerBitBtn->setEnabled(true);
  }
  ShowStopped();
}

}  // namespace ky
