// The main window while the program is connected to an engine: the tree on
// the left, the pages on the right, the menus, the 3-second timer and the
// notification-area icon. Closing it hides it to the tray; only "Close
// Connection" (or a lost connection) really closes it, which ends the run.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <QRect>
#include <QTimer>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ZtTypes.h"
#include "gui/GuiHelpers.h"

class QAction;
class QCheckBox;
class QDialog;
class QTableWidget;
class QLabel;
class QLineEdit;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace ky {

class TDynamicDNSPage;
class TListenerFrame;
struct ListenerKind;

// The version check's transport: one asynchronous GET at a time.
struct TVersionClient {
  bool TimedOut = false;
  bool TooLarge = false;
  QByteArray Answer;
  QElapsedTimer StartTick;  // invalid while no request is in flight
  QNetworkAccessManager* Http = nullptr;
  QPointer<QNetworkReply> Reply;
  QUrl Url;
};

// Where the version file is read unless [MainWindow] VersionFileURL says
// otherwise.
inline constexpr std::string_view kDefaultVersionFileUrl = "https://brantlow.example/kyproxy/KyPVersion.txt";

class TMorwickGUIMainForm : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kTimerIntervalMs = 3000;
  // The left panel's width when shown, and its least.
  static constexpr int kTreeWidth = 160;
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
  QWidget* TabSheetDynamicDNS = nullptr;  // the DynamicDNSPage
  TDynamicDNSPage* DynamicDNSPage = nullptr;
  QTabWidget* AdminSettingsPageControl = nullptr;
  QWidget* TabSheetSuperAdminSettings = nullptr;
  QWidget* TabSheetCurrentUser = nullptr;
  QLineEdit* AdminServerIPLabeledEdit = nullptr;
  QLineEdit* AdminServerPortLabeledEdit = nullptr;
  QLineEdit* AdminServerSecurePortLabeledEdit = nullptr;
  QPushButton* AdminServerSubmitBitBtn = nullptr;
  QPushButton* ButtonAddNewHTTPServer = nullptr;
  QPushButton* ButtonAddContentProxyListenerBitBtn = nullptr;
  QLineEdit* CertFileLabeledEdit = nullptr;
  QPushButton* CertFileBrowseBitBtn = nullptr;
  QLineEdit* PrivateKeyLabeledEdit = nullptr;
  QPushButton* PrivateKeyBrowseBitBtn = nullptr;
  QLineEdit* PassPhraseLabeledEdit = nullptr;
  QLineEdit* AcceptedHostsLabeledEdit = nullptr;
  QPushButton* ApplyAndSaveEncryptionBitBtn = nullptr;
  QPushButton* GenerateCertificateBitBtn = nullptr;
  QLineEdit* CurrentUserSettingsLabeledEdit = nullptr;
  QLineEdit* CurrentUserSettingsLabeledEdit2 = nullptr;
  QPushButton* ApplyCurrentUserSettingsBitBtn = nullptr;
  // Cache page.
  QLineEdit* CacheCapacityEdit = nullptr;
  QLineEdit* CacheMaxObjectSizeEdit = nullptr;
  QLineEdit* DiskCacheCapacityEdit = nullptr;
  QLineEdit* DiskCacheMaxObjectSizeEdit = nullptr;
  QLineEdit* DiskCacheFolderLabeledEdit = nullptr;
  QPushButton* BrowseDiskCacheFolderBitBtn = nullptr;
  QCheckBox* VerifyFrequencyCheckBox = nullptr;
  QTableWidget* ValueListEditorVerifyFrequency = nullptr;
  QPushButton* SetCacheSizeBitBtn = nullptr;
  QTreeWidget* ListViewCache = nullptr;
  QPushButton* ClearCacheBitBtn = nullptr;
  QPushButton* RefreshBitBtn = nullptr;
  QCheckBox* AutoRefreshCheckBox = nullptr;
  QLabel* CacheHitRatePanel = nullptr;
  QLabel* CacheSizePanel = nullptr;
  // |key| names the column (1 URL, 2 Size, 3 Hits, 4 Type); negative sorts
  // ascending.
  int CacheSortKey = -1;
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
  std::unique_ptr<TVersionClient> WebClient;
  // A version request older than this is aborted by the tick.
  int VersionCheckTimeoutMs = 15000;
  static constexpr qsizetype kMaxVersionFileSize = 8192;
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

  // Listener pages: the pages from the fourth on, each holding one frame.
  void AddReverseProxyTab(const std::string& name);
  void AddContentProxyTab(const std::string& name);
  // The frame of page `index`, or nullptr for a fixed page.
  TListenerFrame* ListenerFrameAt(int index) const;
  int ListenerPageCount() const;
  void ButtonAddNewHTTPServerClick();
  void ButtonAddContentProxyListenerBitBtnClick();
  // The removal messages: the last page of that kind and name goes.
  void RemoveListenerTab(bool contentProxy, const std::string& name);
  // Closes the window unless a command is in flight; always throws
  // EngineConnectionLost.
  [[noreturn]] void RaiseEngineConnectionLost();

  // Cache page.
  void LoadCacheOptions();
  void RefreshBitBtnClick();
  void ClearCacheBitBtnClick();
  void SetCacheSizeBitBtnClick();
  void ListViewCacheColumnClick(int column);
  void VerifyFrequencyCheckBoxClick();
  void PanelCacheResize();
  void BrowseDiskCacheFolderBitBtnClick();

  // Version check.
  std::string VersionFileURL() const;
  void StartVersionCheck();
  void CheckforNewerVersionNowMenuClick();
  void VersionCheckDone(bool failed);
  void ParseVersionFile(const QByteArray& body);
  bool VersionCheckInFlight() const { return WebClient != nullptr && WebClient->StartTick.isValid(); }

  // Manager page.
  void AdminServerSubmitBitBtnClick();
  void TabSheetCurrentUserShow();
  void TabSheetSuperAdminSettingsShow();
  void ApplyAndSaveEncryptionBitBtnClick();
  // The engine's files, chosen on the engine's computer.
  void CertFileBrowseBitBtnClick();
  // The certificate dialog for the administration server; the settings are
  // read again when it closes.
  void GenerateCertificateBitBtnClick();
  void PrivateKeyBrowseBitBtnClick();
  void ApplyCurrentUserSettingsBitBtnClick();
  void SetWANIPDDNSHTTPProxySettings1Click();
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
  // Makes page `index` the one in front without running the change
  // handler, then runs it once.
  void ShowPage(int index, QObject* sender);

 signals:
  // The window has really closed (not hidden to the tray).
  void Closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildMenus();
  void BuildPages();
  void BuildManagerPage();
  void BuildCachePage();
  void SortCacheList();
  void AddListenerTab(const std::string& name, const ListenerKind& kind);
  void AddListenerByName(const ListenerKind& kind);
  void DeleteListenerPages();
  // Takes a listener page out of the window; deleted at once, or as soon as
  // no code of it can be on the stack (DeleteRetiredPages).
  void DisposeListenerPage(int index);
  void DeleteRetiredPages(bool now);
  // The refresh round of a tick: every listener's status, the tray image,
  // the page in front.
  void RefreshRound();
  void AskIPRetry();
  void ReinitialiseKeepingPlace(QObject* sender);
  void BuildTray();
  void HideToTray();
  void RememberNormalPlacementSoon();

  QRect normalPlacement_;
  std::vector<QPointer<QWidget>> retiredPages_;
  QTimer retireTimer_;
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
// A dialog's engine went away: the dialog closes (from the event loop) and
// so does the main window, unless a command is still under way.
void CloseWithMainWindow(QDialog& dialog);
// Modal to the main window when there is one, else to the program: the
// tray menu stays usable while the dialog is open.
void SetDialogModality(QWidget& dialog);

// The cache list's order for a sort key (see CacheSortKey) of two rows
// (URL, size, hits, type): -1 a first, 1 b first, 0 alike.
int CompareCacheRows(const QStringList& a, const QStringList& b, int sortKey);

// Posted by a listener page once the engine removed its listener; the
// name travels by value.
void PostRemoveListenerTab(bool contentProxy, const std::string& name);

}  // namespace ky
