// The main window while the program is connected to an engine: the tree on
// the left, the pages on the right, the menus, the 3-second timer and the
// notification-area icon. Closing it hides it to the tray; only "Close
// Connection" (or a lost connection) really closes it, which ends the run.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QRect>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ZtTypes.h"
#include "gui/GuiHelpers.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace ky {

class TMorwickGUIMainForm : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kTimerIntervalMs = 3000;
  static constexpr int kFixedPageCount = 3;
  // Image index that marks a listener node in the tree.
  static constexpr int kListenerNodeImage = 3;

  explicit TMorwickGUIMainForm(QWidget* owner = nullptr);
  ~TMorwickGUIMainForm() override;

  // Controls.
  QWidget* PanelLeft = nullptr;
  QTreeWidget* MainTreeView = nullptr;
  QSplitter* MainSplitter = nullptr;
  QLabel* StatusPanel0 = nullptr;  // the engine's IP status text
  QLabel* StatusPanel1 = nullptr;
  QTabWidget* PageControlServer = nullptr;
  QWidget* TabSheetServerManager = nullptr;
  QWidget* TabSheetCache = nullptr;
  QWidget* TabSheetDynamicDNS = nullptr;
  QTabWidget* AdminSettingsPageControl = nullptr;
  QWidget* TabSheetSuperAdminSettings = nullptr;
  QWidget* TabSheetCurrentUser = nullptr;
  QLineEdit* AdminServerIPLabeledEdit = nullptr;
  QLineEdit* AdminServerPortLabeledEdit = nullptr;
  QLineEdit* AdminServerSecurePortLabeledEdit = nullptr;
  QAction* AddContentProxyListenerMenu = nullptr;
  QAction* AddReverseProxyListenerMenu = nullptr;
  QAction* MinimizetoTrayMenu = nullptr;
  QAction* FileCloseMenu = nullptr;
  QAction* SetWANIPDDNSHTTPProxySettings1 = nullptr;
  QAction* ShowTreeViewEditMenu = nullptr;
  QAction* RefreshActiveTabsheetEvery3SecsMenu = nullptr;
  QAction* NewVersionCheckConnectMenu = nullptr;
  QAction* CheckforNewerVersionNowMenu = nullptr;
  QAction* RefreshGUIMenu = nullptr;
  QAction* ContentsMenu = nullptr;
  QAction* BrantlowWebSiteMenu = nullptr;
  QAction* KyPWebSiteMenu = nullptr;
  QAction* SendBugReportMenu = nullptr;
  QAction* SendFeedbackMenu = nullptr;
  QAction* TipsMenu = nullptr;
  QAction* AboutMenu = nullptr;
  QTimer* Timer = nullptr;
  QMenu* PopupMenuTray = nullptr;
  QAction* RestoreWindowTray = nullptr;
  QAction* CloseConnectionTray = nullptr;
  QIcon ImageListTray[2];
  QSystemTrayIcon* TrayIcon = nullptr;

  // Window state shared with the pages and dialogs.
  bool FirstShowPending = true;
  bool Maximised = false;
  uint64_t TickSeconds = 0;
  bool IPRetryRequested = false;
  bool CacheLoading = false;
  std::vector<std::string> ReverseProxyNames;
  std::vector<std::string> ContentProxyNames;
  bool ManualVersionCheck = false;
  QWidget* CurrentDialog = nullptr;
  bool Rebuilding = false;
  bool Syncing = false;
  std::unique_ptr<GUIOptions> PlacementOptions;
  bool ShowTipsAtStartup = true;
  bool VersionCheckOnConnect = true;
  std::string ConnectedHost;
  bool Initialised = false;
  bool UsersPresent = false;
  bool CloseRequested = false;
  bool CloseNow = false;
  bool DynamicDNSPageGuard = false;
  std::string SelectedDynamicDNSDomain;

  void LoadOptions();
  void SaveOptions();
  void RestoreWindowPlacement();
  void SaveWindowPlacement();
  // The placement kept while the window is neither maximised nor minimised.
  QRect NormalPlacement() const { return normalPlacement_; }
  void RestoreFromTray();
  void SetTrayCloseEnabled(bool enabled);
  // True while the window sits in the notification area.
  bool HiddenToTray() const { return hiddenToTray_; }

  // INITIALIZE: false (and the window closed) when it fails.
  bool InitializeFromEngine();
  void ApplyInitializeAnswer(const ZtData& answer);
  // First show: placement, then the work after the first paint.
  void ShowMainWindow();

  // Handlers.
  void FormCloseQuery(bool& canClose);
  void FormCanResize();
  void AfterFirstShow();
  void FileCloseMenuClick();
  void MinimizetoTrayMenuClick();
  void CloseConnectionTrayClick();
  void RestoreWindowTrayClick();
  void ShowTreeViewEditMenuClick();
  void RefreshActiveTabsheetEvery3SecsMenuClick();
  void RefreshGUIMenuClick();
  void NewVersionCheckConnectMenuClick();
  void ContentsMenuClick();
  void BrantlowWebSiteMenuClick();
  void KyPWebSiteMenuClick();
  void SendBugReportMenuClick();
  void SendFeedbackMenuClick();
  void TipsMenuClick();
  void AboutMenuClick();
  // `sender` is the timer for a timed tick, nullptr for "Refresh GUI ".
  void TimerTimer(QObject* sender);
  void PageControlServerChange(QObject* sender);
  void MainTreeViewChange(QTreeWidgetItem* node);

 signals:
  // The window has really closed (not hidden to the tray).
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildMenus();
  void BuildPages();
  void BuildTray();
  void HideToTray();
  void RememberNormalPlacementSoon();
  void RemoveListenerNodes();

  QRect normalPlacement_;
  bool hiddenToTray_ = false;
  bool closed_ = false;
};

// The main window while it exists, else nullptr.
extern TMorwickGUIMainForm* MorwickGUIMainForm;
// The caption the timer keeps on the main window (also the balloon title).
extern std::string TitleText;

// Dialogs that register while open: they become the main window's current
// dialog and the tray's "Close Connection" is disabled meanwhile.
void RegisterCurrentDialog(QWidget* dialog);
void UnregisterCurrentDialog(QWidget* dialog);

}  // namespace ky
