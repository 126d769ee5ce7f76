// The main window's 3-second tick: the listeners' status and the tray
// image, the page in front, the question when the engine has not reported
// its addresses, and the time-outs of the administration request and of the
// version check.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QNetworkReply>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/DynamicDNSPage.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/MainForm.h"

namespace ky {

void TMorwickGUIMainForm::TimerTimer(QObject* sender) {
  TickSeconds += 3;
  if (TheAdminClient != nullptr && TheAdminClient->IsBusy()) {
    TheAdminClient->AbortIfOverdue();
    return;
  }
  // A modal dialog (the name prompt and the folder browser included), a box,
  // work under way or an error series: the tick waits.
  if (QApplication::activeModalWidget() != nullptr || QApplication::overrideCursor() != nullptr || MessageBoxOpen ||
      (TheAdminClient != nullptr && TheAdminClient->ErrorShown()))
    return;
  Timer->stop();
  if (windowTitle() != QString::fromStdString(TitleText)) setWindowTitle(QString::fromStdString(TitleText));
  QApplication::setOverrideCursor(Qt::BusyCursor);
  if (MainTreeView->hasFocus()) setFocus();
  // Whatever ends the tick early puts the cursor back; the timer runs again
  // unless the window is closing.
  struct TickEnd {
    TMorwickGUIMainForm& window;
    bool restart = true;
    ~TickEnd() {
      if (restart && !window.closed_) window.Timer->start();
      QApplication::restoreOverrideCursor();
    }
  } tickEnd{*this};

  try {
    if (RefreshActiveTabsheetEvery3SecsMenu->isChecked() || sender == nullptr) RefreshRound();
    if (closed_) return;
    AskIPRetry();
    if (IPRetryRequested) {
      if (PageControlServer->currentIndex() == 0 && Initialised) return;
      ReinitialiseKeepingPlace(sender);
      if (closed_) {
        tickEnd.restart = false;
        return;
      }
    }
  } catch (const EngineConnectionLost&) {
    tickEnd.restart = false;
    return;
  }
  if (VersionCheckInFlight() && WebClient->StartTick.elapsed() > VersionCheckTimeoutMs && WebClient->Reply != nullptr) {
    WebClient->TimedOut = true;
    WebClient->Reply->abort();
  }
}

void TMorwickGUIMainForm::RefreshRound() {
  UsersPresent = false;
  const int pages = PageControlServer->count();
  for (int i = kFixedPageCount; i < pages && !closed_; ++i)
    if (TListenerFrame* frame = ListenerFrameAt(i)) frame->RefreshStatusBitBtnClick();
  if (closed_) throw EngineConnectionLost();
  if (pages <= kFixedPageCount) {
    // No listener asked the engine: ask it whether it is still there, so
    // that a stopped engine is noticed (and said) here too.
    ZtData answer;
    if (TheAdminClient != nullptr && !TheAdminClient->SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer))
      RaiseEngineConnectionLost();
  }
  if (TrayIcon != nullptr && TrayIcon->isVisible()) TrayIcon->setIcon(ImageListTray[UsersPresent ? 1 : 0]);
  const int front = PageControlServer->currentIndex();
  if (front == 1 && AutoRefreshCheckBox->isChecked()) RefreshBitBtnClick();
  if (front == 2) DynamicDNSPage->RefreshDynDNSStatus();
  if (TListenerFrame* frame = ListenerFrameAt(front)) frame->RefreshActiveTab();
}

void TMorwickGUIMainForm::AskIPRetry() {
  if (StatusPanel0->text().isEmpty() && TickSeconds % 60 == 0) {
    IPRetryRequested =
        AskYesNo(this,
                 "The server engine has not reported the IP addresses of the system. Do you wish to retry in a "
                 "minute?",
                 "Retry IP retrieval?") == kIdYes;
  } else if (IPRetryRequested && !StatusPanel0->text().isEmpty()) {
    IPRetryRequested = false;
  }
}

void TMorwickGUIMainForm::ReinitialiseKeepingPlace(QObject* sender) {
  const int page = PageControlServer->currentIndex();
  int tab = -1;
  if (TListenerFrame* frame = ListenerFrameAt(page)) tab = frame->PageControlHTTP->currentIndex();
  if (!InitializeFromEngine()) return;
  {
    const QSignalBlocker blocker(PageControlServer);
    PageControlServer->setCurrentIndex(-1);
  }
  ShowPage(page >= PageControlServer->count() ? PageControlServer->count() - 1 : page, sender);
  if (TListenerFrame* frame = ListenerFrameAt(PageControlServer->currentIndex()); frame != nullptr && tab >= 0) {
    {
      const QSignalBlocker blocker(frame->PageControlHTTP);
      frame->PageControlHTTP->setCurrentIndex(tab >= frame->PageControlHTTP->count() ? 1 : tab);
    }
    frame->PageControlHTTPChange(sender);
  }
}

}  // namespace ky
