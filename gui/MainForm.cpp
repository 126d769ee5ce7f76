/*
 * Builds and runs the administration window: a tree and a tab row for the pages, menus, a status
 * bar and a tray icon. The login window constructs it, has it initialise from the engine and calls
 * ShowMainWindow, whose first call restores the saved placement and queues the tray and tips work.
 * An ordinary close is refused and turned into hiding; CloseNow or CloseRequested must be set
 * before close() for it to go through. An accepted close stops the timer and emits Closed once,
 * and the destructor then writes the options and the placement.
 */
#include "gui/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "common/KyConstants.h"
#include "common/StringList.h"
#include <QNetworkReply>

#include "gui/AboutForm.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/DynamicDNSPage.h"
#include "gui/Links.h"
#include "gui/TipsForm.h"

namespace ky {

// Still null while the constructor runs, since the login window assigns it only afterwards. The
// functions below therefore test it before use.
TMorwickGUIMainForm* MorwickGUIMainForm = nullptr;
std::string TitleText;

// Called for a dialog that opens. The main window remembers it so that RestoreFromTray can bring
// it forward too, and the tray's Close Connection is disabled so that the window is not closed
// beneath it.
void RegisterCurrentDialog(QWidget* dialog) {
  if (MorwickGUIMainForm == nullptr) return;
  MorwickGUIMainForm->CurrentDialog = dialog;
  MorwickGUIMainForm->SetTrayCloseEnabled(false);
}

// Does nothing if another dialog has become the current one since, so a late call cannot clear
// that dialog's entry.
void UnregisterCurrentDialog(QWidget* dialog) {
  if (MorwickGUIMainForm == nullptr || MorwickGUIMainForm->CurrentDialog != dialog) return;
  MorwickGUIMainForm->CurrentDialog = nullptr;
  MorwickGUIMainForm->SetTrayCloseEnabled(true);
}

// Ends a dialog and the main window together. While a command is in flight the call has no effect,
// so the dialog stays open and usable.
void CloseWithMainWindow(QDialog& dialog) {
  if (TheAdminClient != nullptr && TheAdminClient->IsBusy()) return;
  dialog.setEnabled(false);
  CloseDialogSoon(dialog, QDialog::Rejected);
  if (MorwickGUIMainForm == nullptr) return;
  // Must be set before close(), otherwise closeEvent would refuse and hide the window to the tray.
  MorwickGUIMainForm->CloseNow = true;
  MorwickGUIMainForm->close();
}

void SetDialogModality(QWidget& dialog) {
  // A dialog modal to the whole program would also block the tray icon and
  // its menu, which only lose "Close Connection" while a dialog is open.
  if (MorwickGUIMainForm != nullptr && &dialog != MorwickGUIMainForm) {
    // Window modality blocks the dialog's parent windows, so a dialog without a parent would block
    // nothing. The flags are passed on because setParent without them would turn the dialog into
    // an embedded child widget. Reparenting also hides a widget, so this belongs before the dialog
    // is shown.
    if (dialog.parentWidget() == nullptr) dialog.setParent(MorwickGUIMainForm, dialog.windowFlags());
    dialog.setWindowModality(Qt::WindowModal);
  } else {
    dialog.setWindowModality(Qt::ApplicationModal);
  }
}

// Queued, so a listener page can ask for its own removal from one of its handlers and is not taken
// away until that handler has returned. The name is captured by value because the caller's string
// may be gone by then.
void PostRemoveListenerTab(bool contentProxy, const std::string& name) {
  if (MorwickGUIMainForm == nullptr) return;
  QMetaObject::invokeMethod(
      MorwickGUIMainForm,
      [contentProxy, name] {
        if (MorwickGUIMainForm != nullptr) MorwickGUIMainForm->RemoveListenerTab(contentProxy, name);
      },
      Qt::QueuedConnection);
}

namespace {

// The tray's two images: idle, and listeners with connected users.
QIcon MakeTrayImage(const QColor& colour) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(20, 40, 80), 2));
  painter.setBrush(colour);
  // The disc spans 3 to 29, and half of the 2 wide pen adds 1 on each side. It thus reaches from 2
  // to 30 and is not cut off by the 32 x 32 image. The three strokes below draw a K.
  painter.drawEllipse(QRectF(3, 3, 26, 26));
  painter.setPen(QPen(Qt::white, 3));
  painter.drawLine(QPointF(11, 8), QPointF(11, 24));
  painter.drawLine(QPointF(11, 16), QPointF(21, 8));
  painter.drawLine(QPointF(13, 15), QPointF(21, 24));
  return QIcon(pixmap);
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The build order is fixed: LoadOptions sets menu check marks and may hide the left panel, so
// pages and menus must exist by then. The timer starts last, so no tick meets a half-built window.
TMorwickGUIMainForm::TMorwickGUIMainForm(QWidget* owner) : QMainWindow(owner) {
  setObjectName("MorwickGUIMainForm");
  // Closing this window must not count as Qt's last window closed; the login window still has to
  // clean up and ends the program itself.
  setAttribute(Qt::WA_QuitOnClose, false);
  // Create event.
  Timer = new QTimer(this);
  Timer->setInterval(kTimerIntervalMs);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(Timer); });
  retireTimer_.setSingleShot(true);
  retireTimer_.setInterval(50);
  connect(&retireTimer_, &QTimer::timeout, this, [this] { DeleteRetiredPages(false); });
  BuildPages();
  BuildMenus();
  BuildTray();
  resize(712, 481 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
  setWindowTitle(Q(ProgramTitle()));
  TitleText = ProgramTitle();
  LoadOptions();
  // LoadOptions gets here through the panel toggle only when the panel is to be hidden, so the
  // minimum size is set once more for the other case. With the panel shown it widens the 712 set
  // above to 740.
  FormCanResize();
  // Without CloseNow the close would be refused and the window sent to the tray, which would hold
  // up the end of the session.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] {
    // The desktop session ends: close without question.
    CloseNow = true;
    close();
  });
  Timer->start();
}

// Runs from the login window once Closed has been handled, or when the login window itself is
// destroyed. The child widgets still exist in this body, which SaveOptions relies on; Qt deletes
// them afterwards.
TMorwickGUIMainForm::~TMorwickGUIMainForm() {
  Timer->stop();
  delete TrayIcon;
  TrayIcon = nullptr;
  // The menu has no parent, so nothing else deletes it. The icon that shows it goes first.
  delete PopupMenuTray;
  PopupMenuTray = nullptr;
  if (WebClient != nullptr && WebClient->Reply != nullptr) {
    // abort() emits finished at once, so the reply is disconnected first; otherwise its handlers
    // would run in a window being torn down.
    WebClient->Reply->disconnect(this);
    WebClient->Reply->abort();
  }
  Syncing = true;
  DynamicDNSPageGuard = true;
  DeleteListenerPages();
  DeleteRetiredPages(true);
  SaveOptions();
  SaveWindowPlacement();
  Syncing = false;
  // Cleared last, so code called while the pages are deleted still finds the window.
  if (MorwickGUIMainForm == this) MorwickGUIMainForm = nullptr;
}

// Creates the tree on the left, the tabs on the right and the status bar. The first three tree
// nodes and the first three tabs are added in the same order: Manager, Cache, Dynamic DNS.
void TMorwickGUIMainForm::BuildPages() {
  auto* central = new QWidget(this);
  auto* centralLayout = new QVBoxLayout(central);
  centralLayout->setContentsMargins(0, 0, 0, 0);
  MainSplitter = new QSplitter(Qt::Horizontal, central);
  MainSplitter->setObjectName("MainSplitter");
  MainSplitter->setChildrenCollapsible(false);
  centralLayout->addWidget(MainSplitter);

  PanelLeft = new QWidget(MainSplitter);
  PanelLeft->setObjectName("PanelLeft");
  auto* leftLayout = new QVBoxLayout(PanelLeft);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  MainTreeView = new QTreeWidget(PanelLeft);
  MainTreeView->setObjectName("MainTreeView");
  MainTreeView->setHeaderHidden(true);
  MainTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A node's text is never cut short: a long listener name scrolls.
  MainTreeView->setTextElideMode(Qt::ElideNone);
  MainTreeView->header()->setStretchLastSection(false);
  MainTreeView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  PanelLeft->setMinimumWidth(kTreeWidth);
  leftLayout->addWidget(MainTreeView);
  const QIcon pageIcon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
  for (const char* text : {"Manager", "Cache", "Dynamic DNS"}) {
    auto* node = new QTreeWidgetItem(MainTreeView, QStringList{text});
    node->setIcon(0, pageIcon);
  }
  // A tree without a current node takes its first one when it first gets
  // the focus, which would bring the Manager page to the front while the
  // first show puts the last page there.
  MainTreeView->setCurrentItem(MainTreeView->topLevelItem(0));
  connect(MainTreeView, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node, QTreeWidgetItem*) { MainTreeViewChange(node); });
  // The selection does not move while a command waits for its answer.
  MainTreeView->installEventFilter(this);

  PageControlServer = new QTabWidget(MainSplitter);
  PageControlServer->setObjectName("PageControlServer");
  // Qt cannot wrap tabs onto several lines; scrolling keeps a row of many
  // listener pages from widening the window and squeezing the tree.
  PageControlServer->setUsesScrollButtons(true);

  // The page builders run before addTab below, which needs finished page widgets.
  BuildManagerPage();

  BuildCachePage();
  DynamicDNSPage = new TDynamicDNSPage(*this);
  TabSheetDynamicDNS = DynamicDNSPage;
  PageControlServer->addTab(TabSheetServerManager, "Manager");
  PageControlServer->addTab(TabSheetCache, "Cache");
  PageControlServer->addTab(TabSheetDynamicDNS, "Dynamic DNS");
  // Connected after the tabs are in: the first addTab already makes a tab current and would
  // otherwise call the handler during the build.
  connect(PageControlServer, &QTabWidget::currentChanged, this, [this](int) { PageControlServerChange(this); });

  MainSplitter->addWidget(PanelLeft);
  MainSplitter->addWidget(PageControlServer);
  // Extra width goes to the pages, while the tree keeps its own when the window is resized.
  MainSplitter->setStretchFactor(0, 0);
  MainSplitter->setStretchFactor(1, 1);
  MainSplitter->setSizes({kTreeWidth, 552});
  setCentralWidget(central);

  StatusPanel0 = new QLabel(this);
  StatusPanel0->setObjectName("StatusPanel0");
  StatusPanel0->setAlignment(Qt::AlignCenter);
  StatusPanel0->setMinimumWidth(380);
  StatusPanel1 = new QLabel("Ky Proxy Server administration", this);
  StatusPanel1->setObjectName("StatusPanel1");
  StatusPanel1->setAlignment(Qt::AlignCenter);
  StatusPanel1->setMinimumWidth(200);
  // The numbers are stretch factors, so spare width is shared 38 to 40 once both minimum widths
  // are met.
  statusBar()->addWidget(StatusPanel0, 38);
  statusBar()->addWidget(StatusPanel1, 40);
}

// Qt inverts a checkable action before its handler runs, so a handler that reads isChecked() sees
// the new state.
void TMorwickGUIMainForm::BuildMenus() {
  QMenu* actions = menuBar()->addMenu("&Actions");
  AddContentProxyListenerMenu = actions->addAction("Add Content Proxy Listener", this,
                                                   [this] { ButtonAddContentProxyListenerBitBtnClick(); });
  AddReverseProxyListenerMenu =
      actions->addAction("Add Reverse Proxy Listener", this, [this] { ButtonAddNewHTTPServerClick(); });
  actions->addSeparator();
  MinimizetoTrayMenu = actions->addAction("Minimize to Tray", this, [this] { MinimizetoTrayMenuClick(); });
  FileCloseMenu = actions->addAction("Close Connection", this, [this] { FileCloseMenuClick(); });

  QMenu* options = menuBar()->addMenu("&Options");
  // A doubled ampersand shows as one; a single one would mark a shortcut letter.
  SetWANIPDDNSHTTPProxySettings1 = options->addAction("Set WAN IP && DDNS HTTP Proxy Settings", this,
                                                      [this] { SetWANIPDDNSHTTPProxySettings1Click(); });
  ShowTreeViewEditMenu = options->addAction("Show Left &Panel", this, [this] { ShowTreeViewEditMenuClick(); });
  ShowTreeViewEditMenu->setCheckable(true);
  // Matches the panel, which starts out shown. LoadOptions depends on that when it toggles the
  // panel once to hide it.
  ShowTreeViewEditMenu->setChecked(true);
  RefreshActiveTabsheetEvery3SecsMenu = options->addAction("Refresh Active Tabsheet Every 3 Secs", this,
                                                           [this] { RefreshActiveTabsheetEvery3SecsMenuClick(); });
  RefreshActiveTabsheetEvery3SecsMenu->setCheckable(true);
  options->addSeparator();
  NewVersionCheckConnectMenu =
      options->addAction("&New Version Check on Connect", this, [this] { NewVersionCheckConnectMenuClick(); });
  NewVersionCheckConnectMenu->setCheckable(true);
  CheckforNewerVersionNowMenu =
      options->addAction("Check for Newer Version Now!", this, [this] { CheckforNewerVersionNowMenuClick(); });

  // An action placed straight on the menu bar: a click refreshes at once, with no menu opening.
  RefreshGUIMenu = menuBar()->addAction("Refresh GUI ", this, [this] { RefreshGUIMenuClick(); });

  QMenu* help = menuBar()->addMenu("&Help");
  ContentsMenu = help->addAction("Help", this, [this] { ContentsMenuClick(); });
  ContentsMenu->setShortcut(QKeySequence(Qt::Key_F1));
  BrantlowWebSiteMenu = help->addAction("Visit Company Site", this, [this] { BrantlowWebSiteMenuClick(); });
  KyPWebSiteMenu = help->addAction("Visit Product Site", this, [this] { KyPWebSiteMenuClick(); });
  SendBugReportMenu = help->addAction("Send Bug Report", this, [this] { SendBugReportMenuClick(); });
  SendFeedbackMenu = help->addAction("Send Feedback", this, [this] { SendFeedbackMenuClick(); });
  TipsMenu = help->addAction("Show Tips", this, [this] { TipsMenuClick(); });
  TipsMenu->setShortcut(QKeySequence(Qt::Key_F11));
  AboutMenu = help->addAction("About", this, [this] { AboutMenuClick(); });
  AboutMenu->setShortcut(QKeySequence(Qt::Key_F12));
  QFont bold = AboutMenu->font();
  bold.setBold(true);
  AboutMenu->setFont(bold);
}

void TMorwickGUIMainForm::BuildTray() {
  ImageListTray[0] = MakeTrayImage(QColor(40, 120, 200));
  ImageListTray[1] = MakeTrayImage(QColor(230, 150, 30));
  // No parent: a dialog modal to this window must not block the tray menu.
  PopupMenuTray = new QMenu;
  PopupMenuTray->setObjectName("PopupMenuTray");
  RestoreWindowTray = PopupMenuTray->addAction("Restore Window", this, [this] { RestoreWindowTrayClick(); });
  CloseConnectionTray = PopupMenuTray->addAction("Close Connection", this, [this] { CloseConnectionTrayClick(); });
  CloseConnectionTray->setToolTip("Shuts down the GUI");
  // Created but not shown here. AfterFirstShow gives it image, text and menu, and only where a
  // tray is available.
  TrayIcon = new QSystemTrayIcon(this);
}

// Without stored values the tips, the version check and the 3 second refresh are on and the left
// panel is hidden.
void TMorwickGUIMainForm::LoadOptions() {
  bool showLeftPane = false;
  {
    // The inner block ends the access to the settings file before the menu and the panel are
    // changed.
    GuiIniFileAccess access;
    TMemIniFile& ini = access.File();
    ShowTipsAtStartup = ini.ReadInteger(kMainWindowSection, "ShowTipsAtStartup", 1) != 0;
    VersionCheckOnConnect = ini.ReadInteger(kMainWindowSection, "AutoUpgradeCheck", 1) != 0;
    showLeftPane = ini.ReadInteger(kMainWindowSection, "ShowLeftPane", 0) != 0;
    RefreshActiveTabsheetEvery3SecsMenu->setChecked(
        ini.ReadInteger(kMainWindowSection, "RefreshActiveTabsheetEvery3Secs", 1) != 0);
  }
  NewVersionCheckConnectMenu->setChecked(VersionCheckOnConnect);
  // A toggle, not a setter: it hides the panel because BuildPages left it shown. A second call
  // would bring it back.
  if (!showLeftPane) ShowTreeViewEditMenuClick();
}

void TMorwickGUIMainForm::SaveOptions() {
  try {
    GuiIniFileAccess access;
    TMemIniFile& ini = access.File();
    // isHidden() tells whether the panel itself was switched off. isVisible() would be false here
    // in any case, because the window has already closed.
    ini.WriteInteger(kMainWindowSection, "ShowTreeView", PanelLeft->isHidden() ? 0 : 1);
    ini.WriteInteger(kMainWindowSection, "ShowLeftPane", ShowTreeViewEditMenu->isChecked() ? 1 : 0);
    ini.WriteInteger(kMainWindowSection, "ShowTipsAtStartup", ShowTipsAtStartup ? 1 : 0);
    ini.WriteInteger(kMainWindowSection, "AutoUpgradeCheck", VersionCheckOnConnect ? 1 : 0);
    ini.WriteInteger(kMainWindowSection, "RefreshActiveTabsheetEvery3Secs",
                     RefreshActiveTabsheetEvery3SecsMenu->isChecked() ? 1 : 0);
    WriteGuiIniFile(ini);
  } catch (const std::exception&) {
    // Reported by WriteGuiIniFile; the window closes all the same.
  }
}

// A maximised window is stored with negative height and width. A stored height of -600 and width
// of -900 give a normal rectangle of 900 x 600 and set Maximised; ShowMainWindow then maximises
// the window, and the rectangle is what it returns to.
void TMorwickGUIMainForm::RestoreWindowPlacement() {
  PlacementOptions = std::make_unique<GUIOptions>();
  GUIOptions& options = *PlacementOptions;
  int height = options.Height;
  int width = options.Width;
  // The sign of the height decides for both values, so they must be stored with the same sign, as
  // SaveWindowPlacement does.
  if (height < 0) {
    height = -height;
    width = -width;
    Maximised = true;
  }
  normalPlacement_ = QRect(options.Left, options.Top, width, height);
  if (!options.Saved) {
    // First start: (0,0) would put the title bar off the screen under most
    // window managers.
    normalPlacement_.setSize(normalPlacement_.size().expandedTo(minimumSize()));
    if (const QScreen* target = screen()) normalPlacement_.moveCenter(target->availableGeometry().center());
  }
  setGeometry(normalPlacement_);
}

// Writes back the size the window has when not maximised, with the sign carrying the state: 900 x
// 600 while maximised becomes -900 and -600. The position keeps its sign, as negative coordinates
// are valid on a desktop with several screens.
void TMorwickGUIMainForm::SaveWindowPlacement() {
  if (PlacementOptions == nullptr) return;  // never shown: nothing learnt
  GUIOptions& options = *PlacementOptions;
  options.Top = normalPlacement_.top();
  options.Left = normalPlacement_.left();
  options.Height = normalPlacement_.height() * (Maximised ? -1 : 1);
  options.Width = normalPlacement_.width() * (Maximised ? -1 : 1);
  Rebuilding = true;
  Syncing = true;
  PlacementOptions.reset();  // writes the four keys
}

// Keeps normalPlacement_ at the last plain geometry. A maximised, minimised or hidden window fails
// the test and leaves the earlier value alone. geometry() excludes the frame, as setGeometry does
// on restoring, so the window does not creep by the frame's width from run to run.
void TMorwickGUIMainForm::RememberNormalPlacementSoon() {
  // A window manager reports a maximisation as a resize and a state change in
  // either order; look once both have arrived.
  QTimer::singleShot(0, this, [this] {
    if (isVisible() && windowState() == Qt::WindowNoState) normalPlacement_ = geometry();
  });
}

void TMorwickGUIMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  RememberNormalPlacementSoon();
}

void TMorwickGUIMainForm::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  RememberNormalPlacementSoon();
}

// Tracks Maximised for RestoreFromTray and for saving. Minimising changes nothing, so a window
// that was maximised before comes back maximised.
void TMorwickGUIMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (windowState() & Qt::WindowMaximized)
    Maximised = true;
  else if (!(windowState() & Qt::WindowMinimized))
    Maximised = false;
}

// The placement is restored on the first call only; later calls show the window where it is.
void TMorwickGUIMainForm::ShowMainWindow() {
  if (FirstShowPending) {
    FirstShowPending = false;
    RestoreWindowPlacement();
    if (Maximised)
      showMaximized();
    else
      show();
    // Run from the event loop, so ConnectBitBtnClick of the login window can return first and is
    // not held up by the tips dialog.
    QTimer::singleShot(0, this, [this] { AfterFirstShow(); });
    return;
  }
  show();
}

void TMorwickGUIMainForm::AfterFirstShow() {
  if (TheDesktop().TrayAvailable()) {
    TrayIcon->setIcon(ImageListTray[0]);
    TrayIcon->setToolTip(Q(TitleText));
    TrayIcon->setContextMenu(PopupMenuTray);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::DoubleClick) RestoreFromTray();
    });
    TrayIcon->show();
  }
  // Brings the last tab to the front: with 3 tabs that is index 2, with 5 it is index 4. Fewer
  // than two tabs give index 0.
  ShowPage(PageControlServer->count() < 2 ? 0 : PageControlServer->count() - 1, this);
  if (ShowTipsAtStartup) {
    TTipsForm tips(this);
    TheDesktop().ExecDialog(tips);
  }
}

// The minimum depends on the left panel: 740 wide with it, 656 without, 580 high in both cases. It
// has to be called after each change of the panel, and Qt enlarges a window that is smaller.
void TMorwickGUIMainForm::FormCanResize() {
  setMinimumSize(PanelLeft->isHidden() ? 656 : 740, 580);
}

// More than a question: when neither flag is set it refuses and also hides the window. Call it
// only where that is wanted.
void TMorwickGUIMainForm::FormCloseQuery(bool& canClose) {
  if (CloseNow || CloseRequested) {
    canClose = true;
    return;
  }
  canClose = false;
  HideToTray();
}

// The window is hidden only if the tray icon is really visible. Otherwise there would be nothing
// left to bring it back with.
void TMorwickGUIMainForm::HideToTray() {
  if (TheDesktop().TrayAvailable() && TrayIcon != nullptr && TrayIcon->isVisible()) {
    hide();
    hiddenToTray_ = true;
    TheDesktop().ShowTrayBalloon(*TrayIcon, Q(TitleText),
                                 "Ky Proxy Server is not closed! Just minimized to tray with connection open to the "
                                 "engine for your convenience.",
                                 4000);
  } else {
    // No notification area: the task bar keeps the window instead.
    showMinimized();
  }
}

// The title bar's close button comes here without a flag set and so sends the window to the tray.
void TMorwickGUIMainForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  // close() can be called more than once, but Closed must be emitted once, as the login window
  // deletes this window in answer. The timer stops now because that deletion comes later, and no
  // refresh should run in between.
  if (!closed_) {
    closed_ = true;
    Timer->stop();
    emit Closed();
  }
}

void TMorwickGUIMainForm::RestoreFromTray() {
  // The current node's page is brought up to date before the window appears. The tree selection
  // has not changed, so its signal would not do it.
  MainTreeViewChange(MainTreeView->currentItem());
  hiddenToTray_ = false;
  if (Maximised)
    showMaximized();
  else
    showNormal();
  raise();
  activateWindow();
  // After the window itself, so that the dialog ends up above it with the focus.
  if (CurrentDialog != nullptr) {
    if (CurrentDialog->isHidden()) CurrentDialog->show();
    CurrentDialog->raise();
    CurrentDialog->activateWindow();
  }
}

void TMorwickGUIMainForm::SetTrayCloseEnabled(bool enabled) { CloseConnectionTray->setEnabled(enabled); }

bool TMorwickGUIMainForm::eventFilter(QObject* watched, QEvent* event) {
  // A click on a node waits for the command in flight like any other
  // command; keys that walk the tree are dropped meanwhile: held down, they
  // would stack one page load per repeat.
  if (watched == MainTreeView && event->type() == QEvent::KeyPress && TheAdminClient != nullptr &&
      TheAdminClient->IsBusy())
    return true;
  return QMainWindow::eventFilter(watched, event);
}

// The deliberate way to close, shared by the menu and the tray. CloseRequested has to be set
// before close() so that closeEvent lets it through.
void TMorwickGUIMainForm::FileCloseMenuClick() {
  CloseRequested = true;
  close();
}

// Uses the refusal branch of FormCloseQuery, which does the hiding; the answer itself is of no
// interest. Once a close has been requested, this does nothing.
void TMorwickGUIMainForm::MinimizetoTrayMenuClick() {
  bool ignored = false;
  FormCloseQuery(ignored);
}

void TMorwickGUIMainForm::CloseConnectionTrayClick() { FileCloseMenuClick(); }

void TMorwickGUIMainForm::RestoreWindowTrayClick() { RestoreFromTray(); }

// The panel decides the new state and the check mark is set to match, so the method works alike
// from the menu, where Qt has already flipped the mark, and from LoadOptions, where it has not.
void TMorwickGUIMainForm::ShowTreeViewEditMenuClick() {
  const bool show = PanelLeft->isHidden();
  PanelLeft->setVisible(show);
  ShowTreeViewEditMenu->setChecked(show);
  if (show) {
    const int total = MainSplitter->width();
    // The pages get what the tree leaves over. If the splitter is no wider than the tree, the
    // difference would be zero or negative, and qMax makes it 1.
    MainSplitter->setSizes({kTreeWidth, qMax(1, total - kTreeWidth)});
  }
  FormCanResize();
}

void TMorwickGUIMainForm::RefreshActiveTabsheetEvery3SecsMenuClick() {
  // The action has already inverted its own check mark.
}

// Passes null where the timer passes itself, which lets TimerTimer tell a refresh asked for by the
// user from a regular tick.
void TMorwickGUIMainForm::RefreshGUIMenuClick() { TimerTimer(nullptr); }

void TMorwickGUIMainForm::NewVersionCheckConnectMenuClick() {
  VersionCheckOnConnect = NewVersionCheckConnectMenu->isChecked();
}

void TMorwickGUIMainForm::ContentsMenuClick() {
  if (!TheDesktop().OpenUrl(QUrl(Q(std::string(kHelpPageUrl)))))
    ShowErrorBox("Could not open the help page " + std::string(kHelpPageUrl) +
                     ". Make sure the desktop has a default web browser.",
                 0);
}

void TMorwickGUIMainForm::BrantlowWebSiteMenuClick() { OpenInBrowser(std::string(kCompanySiteUrl)); }

void TMorwickGUIMainForm::KyPWebSiteMenuClick() { OpenInBrowser(std::string(kProductSiteUrl)); }

void TMorwickGUIMainForm::SendBugReportMenuClick() { OpenInBrowser(std::string(kBugReportUrl)); }

void TMorwickGUIMainForm::SendFeedbackMenuClick() { OpenInBrowser(std::string(kFeedbackUrl)); }

// Opens the tips whatever ShowTipsAtStartup says; that setting governs the first show alone.
void TMorwickGUIMainForm::TipsMenuClick() {
  TTipsForm tips(this);
  TheDesktop().ExecDialog(tips);
}

void TMorwickGUIMainForm::AboutMenuClick() {
  // The dialog lives on the stack with this window as its parent. It is destroyed on return and
  // leaves the parent's list then, so it is not deleted twice.
  TAboutForm about(this);
  TheDesktop().ExecDialog(about);
}

}  // namespace ky
