// One server of a listener on the page's Status tab: the running or
// stopped image, "Start", "Stop" and "Restart", and the restart with its
// check two seconds later. The check waits on a timer, not in a loop, so
// the window keeps working meanwhile; the busy cursor (which also holds
// the main window's tick back) shows that a check is pending.
#pragma once

#include <QGroupBox>
#include <string_view>

class QLabel;
class QPushButton;

namespace ky {

class TListenerFrame;

// The commands and the answer field of one server of a listener kind.
struct ListenerServer {
  std::string_view Caption;
  std::string_view RestartCommand;
  std::string_view ActiveCommand;
  std::string_view StopCommand;
};

class TServerControl : public QGroupBox {
  Q_OBJECT

 public:
  static constexpr int kStartCheckDelayMs = 2000;

  TServerControl(TListenerFrame& frame, const ListenerServer& server, QWidget* parent);
  ~TServerControl() override;

  QLabel* GreenImage = nullptr;
  QLabel* RedImage = nullptr;
  QPushButton* RestartWebServerBitBtn = nullptr;
  QPushButton* StartWebServerBitBtn = nullptr;
  QPushButton* StopWebServerBitBtn = nullptr;

  void ShowRunning();
  void ShowStopped();
  void ShowLook(bool running) { running ? ShowRunning() : ShowStopped(); }
  void DisableServerButtons();
  // Restarts (starts a stopped server), then checks it after the delay.
  void StartOrRestart();
  void StopListener();
  bool CheckPending() const { return checkPending_; }

 signals:
  // The check after a restart ended: the server runs or not.
  void StartChecked(bool running);

 private:
  void ConfirmStarted();
  void EndCheck();

  TListenerFrame& frame_;
  const ListenerServer& server_;
  bool checkPending_ = false;
};

}  // namespace ky
