/*
 * Builds and runs the page of one proxy listener: its tab widget, its Status tab and its branch in
 * the main window's tree. A ListenerKind table supplies captions, sheet names and engine commands,
 * so one base class serves both proxy kinds and two small subclasses add the tabs that differ.
 * User actions become ZtData requests sent through TheAdminClient, and the answers set lights,
 * buttons and labels. A start is confirmed later by a timer that carries an optional callback
 * along. The tab lists share one index, and the Removing and Removed flags quiet the page once it
 * is going away.
 */
#include "gui/ListenerFrame.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <charconv>

#include "common/TimeRoutines.h"
#include "common/ZtTypes.h"
#include "gui/AdminClient.h"
#include "gui/CompressionTab.h"
#include "gui/ContentProxyTabs.h"
#include "gui/Desktop.h"
#include "gui/ErrorPagesTab.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerTab.h"
#include "gui/LogTab.h"
#include "gui/MainForm.h"
#include "gui/MonitorTab.h"
#include "gui/SettingsBinder.h"
#include "gui/FilterListTabs.h"
#include "gui/SiteSettingsTabs.h"
#include "gui/UrlRulesTab.h"
#include "gui/WebServersTab.h"
#include "platform/SysUtils.h"

namespace ky {

// The table is built on the first call and lives until the program ends, which lets a frame keep
// using it through kind_. The order of the tab entries is the order on screen, and the first entry
// must stay the Status tab because the frame builds its status controls on the first sheet.
const ListenerKind& ReverseProxyKind() {
  static const ListenerKind kind{
      false,
      "RProxy: ",
      "RProxyTabSheet",
      zt::GET_RPROXY_STATUS,
      zt::RPROXY_SERVER_ACTIVE,
      zt::RESTART_RPROXY_SERVER,
      zt::STOP_RPROXY_SERVER,
      zt::DELETE_RPROXY_SERVER,
      "HTTP",
      true,
      "Remove Reverse Proxy Server",
      "Removes the reverse proxy listener",
      {{"Status", "TabSheetStatusHTTP", "Status"},
       {"Web Servers", "TabSheetServersHTTP", "Servers"},
       {"URL Rules", "TabSheetURLsHTTP", "URL Rules"},
       {"Options", "TabSheetOptionsHTTP", "Options"},
       {"Firewall", "TabSheetFilterHTTP", "Firewall"},
       {"Log", "TabSheetLogHTTP", "Log"},
       {"SSL/TLS Encryption", "TabSheetEncryptionHTTP", "Encryption"},
       {"Compression", "TabSheetCompressionHTTP", "Compression"},
       {"URL Rewrite", "TabSheetURLRewrite", "URL Rewrite"},
       {"Header Rewrite", "TabSheetHeaderRewrite", "Header Rewrite"},
       {"Anti Hot-Link", "TabSheetAntiHotLink", "Anti Hot-Link"},
       {"Error Pages", "TabSheetErrorPagesHTTP", "Error Pages"},
       {"Monitor", "TabSheetStatsHTTP", "Monitor"}},
      zt::GET_RPROXY_STATS,
      {zt::GET_RPROXY_LOG_SETTINGS, zt::SET_RPROXY_LOG_SETTINGS, zt::GET_RPROXY_LOG_FILE_LOC,
       zt::GET_RPROXY_LOG_TEXT, zt::CLEAR_RPROXY_SCREEN_LOGS, zt::GET_RPROXY_LOG_FIELDS, zt::SET_RPROXY_LOG_FIELDS},
      zt::GET_RPROXY_COMPRESSION_TYPES,
      zt::SET_RPROXY_COMPRESSION_TYPES,
      zt::GET_RPROXY_ERROR_PAGES,
      zt::SET_RPROXY_ERROR_PAGES};
  return kind;
}

// Sheet names shared with the reverse proxy table select the same shared tab pages.
// TContentProxyFrame reaches Authentication and Options by their positions 1 and 2, so moving an
// entry ahead of them means changing that constructor too. The false before the button texts means
// there is no HTTPS group on the Status tab.
const ListenerKind& ContentProxyKind() {
  static const ListenerKind kind{
      true,
      "CProxy: ",
      "CProxyTabSheet",
      zt::GET_CPROXY_STATUS,
      zt::CPROXY_SERVER_ACTIVE,
      zt::RESTART_CPROXY_SERVER,
      zt::STOP_CPROXY_SERVER,
      zt::DELETE_CPROXY_SERVER,
      "HTTP/HTTPS",
      false,
      "Remove Content Proxy Server",
      "Removes the content proxy listener",
      {{"Status", "TabSheetStatusHTTP", "Status"},
       {"Authentication", "TabSheetAuthHTTP", "Authentication"},
       {"Options", "TabSheetOptionsHTTP", "Options"},
       {"Filter", "TabSheetFilterHTTP", "Filter"},
       {"Firewall", "TabSheetFirewallHTTP", "Firewall"},
       {"Log", "TabSheetLogHTTP", "Log"},
       {"Compression", "TabSheetCompressionHTTP", "Compression"},
       {"Error Pages", "TabSheetErrorPagesHTTP", "Error Pages"},
       {"Monitor", "TabSheetStatsHTTP", "Monitor"}},
      zt::GET_CPROXY_STATS,
      {zt::GET_CPROXY_LOG_SETTINGS, zt::SET_CPROXY_LOG_SETTINGS, zt::GET_CPROXY_LOG_FILE_LOC,
       zt::GET_CPROXY_LOG_TEXT, zt::CLEAR_CPROXY_SCREEN_LOGS, zt::GET_CPROXY_LOG_FIELDS, zt::SET_CPROXY_LOG_FIELDS},
      zt::GET_CPROXY_COMPRESSION_TYPES,
      zt::SET_CPROXY_COMPRESSION_TYPES,
      zt::GET_CPROXY_ERROR_PAGES,
      zt::SET_CPROXY_ERROR_PAGES};
  return kind;
}

// The page installs a layout on the sheet and puts itself in it, so the sheet must not have a
// layout of its own yet.
TListenerTabPage::TListenerTabPage(TListenerFrame& frame, QWidget* sheet) : QWidget(sheet), Frame(frame) {
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(this);
}

namespace {

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A decimal count as the engine sends it; a fraction is cut off. False for
// text that is no number.
bool ReadByteCount(const std::string& text, int64_t& value) {
  // "1536.7" is cut to "1536" and gives 1536. Without a dot, find returns npos and substr keeps
  // the whole text. ".5" leaves nothing before the dot and is refused.
  const std::string trimmed = Trim(text);
  const size_t dot = trimmed.find('.');
  const std::string whole = trimmed.substr(0, dot);
  if (whole.empty()) return false;
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  // Both tests are needed: from_chars reports an overflow through the error code, but for "12x" it
  // succeeds with 12 and stops early, which only the end pointer shows.
  return error == std::errc() && end == whole.data() + whole.size();
}

// The 32x32 running (green) and stopped (red) lights of the Status tab.
QPixmap StatusLight(const QColor& colour) {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour.darker(160), 2));
  painter.setBrush(colour);
  // The 26 pixel circle starts at 3, which leaves a 3 pixel margin, so the 2 pixel rim is not cut
  // off at the edge of the picture.
  painter.drawEllipse(3, 3, 26, 26);
  return picture;
}

constexpr std::string_view kPortTakenText =
    "Possibly the listening port is allocated by another server. Please select another port from options.";
constexpr std::string_view kSecurePortTakenText =
    "Possibly the secure listening port is allocated by another server or the certificate file is corrupt. You may "
    "try to select another port from Options and/or replace the cert/private key files.";

}  // namespace

// RefreshStatusBitBtnClick compares the result with "No user" to learn whether anybody is
// connected, so that wording must change in both places together.
std::string ConnectedUsersText(const std::string& clientCount) {
  int count = 0;
  const std::string trimmed = Trim(clientCount);
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), count);
  // Text such as "3x" has already put 3 into count when the parse stops, so the count is set back
  // to 0 and the text reads "No user".
  if (error != std::errc() || end != trimmed.data() + trimmed.size()) count = 0;
  if (count == 0) return "No user";
  if (count == 1) return "1 user";
  return std::to_string(count) + " users";
}

// The sheets must exist before the Status tab and the shared pages are built on them. The change
// signal is connected last, so adding the tabs and selecting the first one does not call
// PageControlHTTPChange on a half-built frame.
TListenerFrame::TListenerFrame(QWidget* ownerSheet, const std::string& listenerName, const ListenerKind& kind)
    : QWidget(ownerSheet), ListenerName(listenerName), kind_(kind) {
  setObjectName(kind.IsContentProxy ? "ContentProxyFrame" : "ReverseProxyFrame");
  PageControlHTTP = new QTabWidget(this);
  PageControlHTTP->setObjectName("PageControlHTTP");
  PageControlHTTP->setUsesScrollButtons(true);
  // A click on another tab while a command waits is refused.
  PageControlHTTP->tabBar()->installEventFilter(this);
  for (const ListenerTab& tab : kind.Tabs) {
    auto* sheet = new QWidget;
    sheet->setObjectName(Q(tab.SheetName));
    PageControlHTTP->addTab(sheet, Q(tab.Caption));
    TabSheets.push_back(sheet);
  }
  BuildStatusTab(TabSheets.front());
  // The tabs both kinds share; each kind's own tabs are added by its frame.
  TabPages.assign(TabSheets.size(), nullptr);
  // TabPages runs parallel to TabSheets. An entry stays null where no shared page matches the
  // sheet name, and code that walks the list by tab index has to test for that.
  for (size_t i = 0; i < kind.Tabs.size(); ++i) {
    const std::string_view sheet = kind.Tabs[i].SheetName;
    if (sheet == "TabSheetLogHTTP") {
      TabPages[i] = new TLogTab(*this, TabSheets[i]);
    } else if (sheet == "TabSheetCompressionHTTP") {
      TabPages[i] = new TCompressionTab(*this, TabSheets[i]);
    } else if (sheet == "TabSheetErrorPagesHTTP") {
      TabPages[i] = new TErrorPagesTab(*this, TabSheets[i]);
    } else if (sheet == "TabSheetStatsHTTP") {
      TabPages[i] = new TMonitorTab(*this, TabSheets[i]);
    }
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageControlHTTP);

  TMorwickGUIMainForm* main = MorwickGUIMainForm;
  if (main != nullptr) {
    ListenerNode = new QTreeWidgetItem(main->MainTreeView, QStringList{Q(kind.CaptionPrefix) + Q(ListenerName)});
    ListenerNode->setData(0, Qt::UserRole, kFrameNodeImage);
    // Before the main form is initialised the listener gets its own node but no tab nodes here.
    // TabNodes is then empty, which SyncTreeToTab allows for by checking the index against its
    // size.
    if (main->Initialised) {
      for (const ListenerTab& tab : kind.Tabs) {
        auto* node = new QTreeWidgetItem(ListenerNode, QStringList{Q(tab.NodeText)});
        node->setData(0, Qt::UserRole, kFrameNodeImage);
        TabNodes.push_back(node);
      }
    }
  }
  PageControlHTTP->setCurrentIndex(0);
  connect(PageControlHTTP, &QTabWidget::currentChanged, this, [this](int) { PageControlHTTPChange(this); });
}

TListenerFrame::~TListenerFrame() {
  PrepareForRemoval();
  // Pending start checks run on timers bound to this frame and die with it, so their CheckStarted
  // can no longer take the wait cursor back. One restore is enough, because ConfirmStarted sets
  // the cursor just once for overlapping checks.
  if (startChecks_ > 0) QApplication::restoreOverrideCursor();
  DetachFromTree();
}

void TListenerFrame::DetachFromTree() {
  if (ListenerNode == nullptr) return;
  // The tree's selection handler must not act on a node going away.
  TMorwickGUIMainForm* main = MorwickGUIMainForm;
  // The earlier value is kept and put back at the end, so a caller that is itself rebuilding the
  // tree does not find its flag cleared.
  const bool rebuilding = main != nullptr && main->Rebuilding;
  if (main != nullptr) main->Rebuilding = true;
  // Deleting a tree item also deletes its children, which leaves the pointers in TabNodes
  // dangling; the list is therefore cleared right after.
  delete ListenerNode;
  ListenerNode = nullptr;
  TabNodes.clear();
  if (main != nullptr) main->Rebuilding = rebuilding;
}

// The group starts with the stopped look, red light on and Stop disabled, until a status answer
// changes it. The suffix goes into the middle of the button names: "RestartWebServerBitBtn" for
// HTTP, "RestartSecureWebServerBitBtn" for HTTPS.
ServerControls TListenerFrame::BuildServerGroup(QWidget* parent, bool secure, const QString& title) {
  ServerControls server;
  server.Secure = secure;
  const QString suffix = secure ? "Secure" : "";
  const QString kind = secure ? "HTTPS" : "HTTP";
  server.Group = new QGroupBox(title, parent);
  server.Group->setObjectName(secure ? "SecureServerGroupBox" : "ServerGroupBox");
  server.GreenImage = new QLabel(server.Group);
  server.GreenImage->setObjectName("GreenImage" + suffix);
  server.GreenImage->setPixmap(StatusLight(QColor(40, 170, 60)));
  server.GreenImage->setVisible(false);
  server.RedImage = new QLabel(server.Group);
  server.RedImage->setObjectName("RedImage" + suffix);
  server.RedImage->setPixmap(StatusLight(QColor(210, 40, 40)));
  server.ElapsedLabel = new QLabel("Elapsed:", server.Group);
  server.ElapsedLabel->setObjectName(secure ? "SSLElapsedLabel" : "HTTPElapsedLabel");
  server.RestartButton = new QPushButton("Restart", server.Group);
  server.RestartButton->setObjectName("Restart" + suffix + "WebServerBitBtn");
  server.RestartButton->setToolTip("Restarts the " + kind + " server");
  server.StartButton = new QPushButton("Start", server.Group);
  server.StartButton->setObjectName("Start" + suffix + "WebServerBitBtn");
  server.StartButton->setToolTip("Starts the " + kind + " server");
  server.StopButton = new QPushButton("Stop", server.Group);
  server.StopButton->setObjectName("Stop" + suffix + "WebServerBitBtn");
  server.StopButton->setToolTip("Stops the " + kind + " server");
  server.StopButton->setEnabled(false);
  auto* layout = new QHBoxLayout(server.Group);
  layout->addWidget(server.GreenImage);
  layout->addWidget(server.RedImage);
  layout->addWidget(server.ElapsedLabel, 1);
  layout->addWidget(server.RestartButton);
  layout->addWidget(server.StartButton);
  layout->addWidget(server.StopButton);
  return server;
}

void TListenerFrame::BuildStatusTab(QWidget* sheet) {
  auto* group = new QGroupBox(sheet);
  auto* grid = new QGridLayout(group);
  ClientCountLabel = new QLabel("No user", group);
  ClientCountLabel->setObjectName("ClientCountLabel");
  TransferredHTTPKBDisplayLabel = new QLabel("none", group);
  TransferredHTTPKBDisplayLabel->setObjectName("TransferredHTTPKBDisplayLabel");
  grid->addWidget(new QLabel("Connected users:", group), 0, 0);
  grid->addWidget(ClientCountLabel, 0, 1);
  grid->addWidget(new QLabel("Transferred data:", group), 1, 0);
  grid->addWidget(TransferredHTTPKBDisplayLabel, 1, 1);
  grid->setColumnStretch(1, 1);
  Http = BuildServerGroup(group, false, Q(kind_.HttpGroupTitle));
  HTTPElapsedLabel = Http.ElapsedLabel;
  grid->addWidget(Http.Group, 2, 0, 1, 2);
  // For a kind without a secure server the Https controls are never built. The methods that take a
  // ServerControls test its Group for null, so callers can pass Https for either kind.
  if (kind_.HasSecureServer) {
    Https = BuildServerGroup(group, true, "HTTPS (SSL)");
    SSLElapsedLabel = Https.ElapsedLabel;
    grid->addWidget(Https.Group, 3, 0, 1, 2);
  }
  // The click handlers keep a pointer to the Http or Https member, not a copy, so they act on the
  // controls held by this frame. The connections use the frame as context and end with it.
  for (ServerControls* server : {&Http, &Https}) {
    if (server->Group == nullptr) continue;
    // "Start" and "Restart" both start a stopped server and restart a running one.
    for (QPushButton* button : {server->RestartButton, server->StartButton})
      connect(button, &QPushButton::clicked, this, [this, server] { StartOrRestart(*server, true); });
    connect(server->StopButton, &QPushButton::clicked, this, [this, server] { StopListener(*server); });
  }

  DeleteServerButton = new QPushButton(Q(kind_.RemoveButtonText), sheet);
  DeleteServerButton->setObjectName("DeleteServerButton");
  DeleteServerButton->setToolTip(Q(kind_.RemoveButtonHint));
  RefreshStatusBitBtn = new QPushButton("Refresh", sheet);
  RefreshStatusBitBtn->setObjectName("RefreshStatusBitBtn");
  connect(DeleteServerButton, &QPushButton::clicked, this, [this] { DeleteServerButtonClick(); });
  connect(RefreshStatusBitBtn, &QPushButton::clicked, this, [this] { RefreshStatusBitBtnClick(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(DeleteServerButton);
  buttons->addStretch();
  buttons->addWidget(RefreshStatusBitBtn);
  auto* layout = new QVBoxLayout(sheet);
  layout->addWidget(group);
  layout->addLayout(buttons);
  layout->addStretch();
  // The Status tab has no entry in TabPages, so ShowActiveTab does nothing for it. Its refresh on
  // being shown comes from eventFilter, which sees the sheet's Show event.
  sheet->installEventFilter(this);
}

// Finds the sheet by its position in the kind's tab table. The result is null for a tab this kind
// does not have, for example "TabSheetAuthHTTP" on a reverse proxy.
QWidget* TListenerFrame::TabSheet(std::string_view sheetName) const {
  for (size_t i = 0; i < kind_.Tabs.size() && i < TabSheets.size(); ++i) {
    if (kind_.Tabs[i].SheetName == sheetName) return TabSheets[i];
  }
  return nullptr;
}

TSettingsBinder* TListenerFrame::BinderOf(std::string_view sheetName) const {
  const QWidget* sheet = TabSheet(sheetName);
  for (TSettingsBinder* binder : Binders) {
    if (binder->parent() == sheet) return binder;
  }
  return nullptr;
}

// A rule is named only for reverse proxies; with a content proxy forRule has no effect, so shared
// tabs can pass it for both kinds.
ZtData TListenerFrame::NewRequest(std::string_view command, bool forRule) const {
  ZtData request(command, true);
  request.SetValue(zt::serverName, ListenerName);
  if (forRule && !kind_.IsContentProxy) request.SetValue(zt::domainName, CurrentLogRule);
  return request;
}

// Adds the listener name itself, so callers may pass a request that holds just the command. A
// failed exchange goes through RaiseEngineConnectionLost, which may close the main window; its
// exception is caught here and callers simply stop on false. After removal nothing is sent.
bool TListenerFrame::SendPageCommand(ZtData request, ZtData& answer) {
  if (Removed) return false;
  request.SetValue(zt::serverName, ListenerName);
  try {
    if (TheAdminClient == nullptr || !TheAdminClient->SendCommand(request, answer)) RaiseEngineConnectionLost();
  } catch (const EngineConnectionLost&) {
    return false;
  }
  return true;
}

// ConfirmSaved is asked only when an answer came in, so a lost connection is not reported a second
// time as a failed save.
bool TListenerFrame::SendPageSave(ZtData request, std::string_view what) {
  ZtData answer;
  return SendPageCommand(std::move(request), answer) && ConfirmSaved(answer, what);
}

// Unlike SendPageCommand, a failure here just returns false: no exception is raised and the main
// window is not asked to close.
bool TListenerFrame::ExchangeQuietly(ZtData request, ZtData& answer) {
  if (Removed || TheAdminClient == nullptr) return false;
  request.SetValue(zt::serverName, ListenerName);
  return TheAdminClient->SendCommand(request, answer);
}

void TListenerFrame::ShowRunning(ServerControls& server) { ShowLook(server, true); }

void TListenerFrame::ShowStopped(ServerControls& server) { ShowLook(server, false); }

void TListenerFrame::ShowLook(ServerControls& server, bool running) {
  if (server.Group == nullptr) return;
  server.GreenImage->setVisible(running);
  server.RedImage->setVisible(!running);
  server.StartButton->setEnabled(!running);
  server.StopButton->setEnabled(running);
  // Restart stays available in both states because it also starts a stopped server. This also
  // undoes DisableServerButtons once the state is known.
  server.RestartButton->setEnabled(true);
}

void TListenerFrame::DisableServerButtons(ServerControls& server) {
  if (server.Group == nullptr) return;
  server.StartButton->setEnabled(false);
  server.StopButton->setEnabled(false);
  server.RestartButton->setEnabled(false);
}

namespace {

// "serverType" of the start and stop commands.
std::string_view ServerType(const ServerControls& server) { return server.Secure ? "secure" : "unsecure"; }

}  // namespace

// Asks the engine for the current state first, then sends the restart command, which serves for a
// plain start too. The callback runs at once if there is no such server, or if it already runs and
// restartWhenRunning is false; otherwise it runs after the delayed check. When a command fails it
// is dropped, so it must not hold work that has to happen in any case.
void TListenerFrame::StartOrRestart(ServerControls& server, bool restartWhenRunning, std::function<void()> then) {
  if (server.Group == nullptr) {
    if (then) then();
    return;
  }
  ZtData active(kind_.ActiveCommand, true);
  ZtData answer;
  if (!SendPageCommand(active, answer)) return;
  const std::string_view runningField = server.Secure ? zt::secureServerRunning : zt::serverRunning;
  if (SameText(answer.GetValue(runningField), zt::kTrue) && !restartWhenRunning) {
    if (then) then();
    return;
  }
  // The buttons stay off until CheckStarted has the outcome, so a second click cannot send another
  // restart in between.
  DisableServerButtons(server);
  ZtData restart(kind_.RestartCommand, true);
  // The server type is sent just for kinds that have two servers to tell apart.
  if (kind_.HasSecureServer) restart.SetValue(zt::serverType, ServerType(server));
  ZtData restarted;
  if (!SendPageCommand(restart, restarted)) return;
  // The answer to the restart command is not looked at; whether the server came up is decided by
  // asking for its state again after a delay.
  ConfirmStarted(server, std::move(then));
}

void TListenerFrame::ConfirmStarted(ServerControls& server, std::function<void()> then) {
  // The counter lets checks overlap with a single wait cursor. With two of them it goes 0 to 1,
  // which sets the cursor, then 1 to 2; the way back to 1 leaves the cursor alone and 0 restores
  // it.
  if (startChecks_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  // The check runs on the frame's own timer: gone with the page.
  QTimer::singleShot(StartCheckDelayMs, this, [this, &server, then = std::move(then)]() mutable {
    CheckStarted(server, std::move(then));
  });
}

// Each ConfirmStarted must end in exactly one decrement of startChecks_ here. The retry path
// returns before the decrement because the same check is still open, while a page being removed
// skips the wait and the command and goes straight to the decrement.
void TListenerFrame::CheckStarted(ServerControls& server, std::function<void()> then) {
  // Another command's answer is awaited: ask once it is in.
  if (TheAdminClient != nullptr && TheAdminClient->IsBusy() && !Removing) {
    QTimer::singleShot(50, this, [this, &server, then = std::move(then)]() mutable {
      CheckStarted(server, std::move(then));
    });
    return;
  }
  ZtData active(kind_.ActiveCommand, true);
  ZtData answer;
  const bool answered = !Removing && SendPageCommand(active, answer);
  if (answered) {
    const std::string running = answer.GetValue(server.Secure ? zt::secureServerRunning : zt::serverRunning);
    // An answer without the field counts as running; only a value that is present and not true
    // leads to the stopped look and the port message.
    if (running.empty() || SameText(running, zt::kTrue)) {
      ShowRunning(server);
    } else {
      ShowStopped(server);
      ShowInfoBox(std::string(server.Secure ? kSecurePortTakenText : kPortTakenText));
    }
    // The callback runs whether or not the server came up, and before the counter drops. If it
    // starts another check, as RestartBothServers does, the counter goes 1 to 2 and back to 1, and
    // the wait cursor stays without a break.
    if (then) then();
  }
  if (--startChecks_ == 0) QApplication::restoreOverrideCursor();
}

// The two restarts run one after the other: HTTPS is handled in the callback of the HTTP restart.
// For a content proxy the certificate query is skipped, and StartOrRestart calls the final
// callback at once because Https has no Group.
void TListenerFrame::RestartBothServers(std::function<void()> then) {
  StartOrRestart(Http, true, [this, then = std::move(then)]() mutable {
    // A site without a certificate runs no HTTPS listener: there is nothing
    // to restart, and nothing to report about its port.
    if (Https.Group != nullptr) {
      ZtData tls;
      if (!SendPageCommand(NewRequest(zt::GET_ENCRYPTION_SETTINGS), tls)) return;
      // One missing entry, certificate or private key, is enough to leave HTTPS alone. The
      // caller's callback still runs, since the HTTP part is done.
      if (Trim(tls.GetValue(zt::certFile)).empty() || Trim(tls.GetValue(zt::privateKey)).empty()) {
        if (then) then();
        return;
      }
    }
    StartOrRestart(Https, true, std::move(then));
  });
}

void TListenerFrame::StopListener(ServerControls& server) {
  // Both buttons are locked while the answer is awaited, so neither a second stop nor a restart
  // can be clicked in the meantime.
  server.StopButton->setEnabled(false);
  server.RestartButton->setEnabled(false);
  if (TheAdminClient != nullptr) {
    ZtData request = NewRequest(kind_.StopCommand);
    if (kind_.HasSecureServer) request.SetValue(zt::serverType, ServerType(server));
    ZtData answer;
    // No lost-connection handling for a stop.
    if (!ExchangeQuietly(request, answer)) {
      server.StopButton->setEnabled(true);
      server.RestartButton->setEnabled(true);
    }
  }
  ShowStopped(server);
}

// Removing is set first, so refreshes and tab handlers that test it return early from here on. The
// destructor calls this as well, so it must stay harmless when run twice.
void TListenerFrame::PrepareForRemoval() {
  Removing = true;
  for (auto* rules : findChildren<TUrlRulesTab*>()) rules->PrepareForRemoval();
  // With the signals of the page control blocked, the index change below cannot call
  // PageControlHTTPChange or TabShown on a page that is going away.
  const QSignalBlocker blocker(PageControlHTTP);
  PageControlHTTP->setCurrentIndex(-1);
}

bool TListenerFrame::eventFilter(QObject* watched, QEvent* event) {
  // The filter is installed on the tab bar before the first sheet exists, hence the test for an
  // empty list. The event is not consumed, so the sheet still handles its own Show.
  if (!TabSheets.empty() && watched == TabSheets.front() && event->type() == QEvent::Show) RefreshStatusBitBtnClick();
  // A click on a tab waits for the command in flight; keys and the wheel,
  // which repeat, are dropped meanwhile.
  if (watched == PageControlHTTP->tabBar() && TheAdminClient != nullptr && TheAdminClient->IsBusy() &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::Wheel))
    return true;
  return QWidget::eventFilter(watched, event);
}

void TListenerFrame::PageControlHTTPChange(QObject*) {
  SyncTreeToTab();
  ShowActiveTab();
}

void TListenerFrame::SyncTreeToTab() {
  TMorwickGUIMainForm* main = MorwickGUIMainForm;
  // Syncing marks the tree and the tabs as being matched up. Selecting a tree item below could
  // otherwise lead back here, and while the tree is being rebuilt its nodes must not be selected.
  if (ListenerNode == nullptr || main == nullptr || main->Syncing || main->Rebuilding) return;
  main->Syncing = true;
  const int index = PageControlHTTP->currentIndex();
  if (index >= 0 && index < static_cast<int>(TabNodes.size())) {
    main->MainTreeView->setCurrentItem(TabNodes[static_cast<size_t>(index)]);
    // The tree opens the listener whose tab it selects, also while hidden.
    ListenerNode->setExpanded(true);
  }
  main->Syncing = false;
}

// Called after a tab change, it lets the page load what it shows. RefreshActiveTab picks the page
// the same way but calls TimedRefresh instead.
void TListenerFrame::ShowActiveTab() {
  if (Removing) return;
  const int index = PageControlHTTP->currentIndex();
  if (index >= 0 && index < static_cast<int>(TabPages.size()) && TabPages[static_cast<size_t>(index)] != nullptr)
    TabPages[static_cast<size_t>(index)]->TabShow();
}

void TListenerFrame::RefreshActiveTab() {
  if (Removing) return;
  const int index = PageControlHTTP->currentIndex();
  if (index >= 0 && index < static_cast<int>(TabPages.size()) && TabPages[static_cast<size_t>(index)] != nullptr)
    TabPages[static_cast<size_t>(index)]->TimedRefresh();
}

// This never returns normally, so code after a call can count on the exchange having worked. The
// main window is closed only when no command is in flight; CloseNow is set before close() so that
// the close handling can already see it.
void TListenerFrame::RaiseEngineConnectionLost() {
  TMorwickGUIMainForm* main = MorwickGUIMainForm;
  if (main != nullptr && (TheAdminClient == nullptr || !TheAdminClient->IsBusy())) {
    main->CloseNow = true;
    main->close();
  }
  throw EngineConnectionLost();
}

void TListenerFrame::RefreshStatusBitBtnClick() {
  if (Removing || TheAdminClient == nullptr) return;
  ZtData request(kind_.StatusCommand, true);
  ZtData answer;
  if (!SendPageCommand(request, answer)) return;
  if (SameText(answer.GetValue(zt::serverRunning), zt::kTrue)) {
    ShowRunning(Http);
  } else {
    ShowStopped(Http);
  }
  // For a content proxy this changes nothing, because ShowLook returns when the group was never
  // built.
  if (SameText(answer.GetValue(zt::secureServerRunning), zt::kTrue)) {
    ShowRunning(Https);
  } else {
    ShowStopped(Https);
  }
  const std::string clientCount = answer.GetValue(zt::clientCount);
  ClientCountLabel->setText(Q(ConnectedUsersText(clientCount)));
  // The flag is only raised here and never cleared, so one listener without users does not wipe
  // out what another one reported.
  if (ConnectedUsersText(clientCount) != "No user" && MorwickGUIMainForm != nullptr)
    MorwickGUIMainForm->UsersPresent = true;
  int64_t upload = 0;
  int64_t download = 0;
  // Counts that are no number leave the transfer and elapsed texts as they were.
  if (!ReadByteCount(answer.GetValue(zt::uploadBytes), upload) ||
      !ReadByteCount(answer.GetValue(zt::downloadBytes), download))
    return;
  TransferredHTTPKBDisplayLabel->setText(
      Q(FormatByteSize(upload, false) + " UL, " + FormatByteSize(download, false) + " DL"));
  HTTPElapsedLabel->setText(Q("Elapsed: " + answer.GetValue(zt::serverStartTime)));
  // The label exists just for kinds with a secure server.
  if (SSLElapsedLabel != nullptr) SSLElapsedLabel->setText(Q("Elapsed: " + answer.GetValue(zt::secureServerStartTime)));
}

void TListenerFrame::DeleteServerButtonClick() {
  if (Removing) return;
  // The dialog is answered before anything is sent, and any reply other than yes leaves the
  // listener untouched.
  if (AskYesNo(MorwickGUIMainForm, "Do you really want to remove the proxy listener \"" + ListenerName + "\" ?",
               "Really remove the proxy server?") != kIdYes)
    return;
  ZtData request(kind_.DeleteCommand, true);
  ZtData answer;
  // The page goes only when the engine confirmed the removal; from then on
  // it sends nothing, also before the main window takes it away.
  if (!SendPageCommand(request, answer) || !SameText(answer.GetValue(zt::result), zt::kTrue)) return;
  // The two flags do different work: Removing stops refreshes and tab handling, while Removed
  // makes SendPageCommand and ExchangeQuietly refuse to send.
  Removing = true;
  Removed = true;
  PostRemoveListenerTab(kind_.IsContentProxy, ListenerName);
}

// The base constructor has already made the sheets and connected its own change handler. Qt calls
// slots in the order of connection, so on a tab change the tree is synchronised first and TabShown
// runs after it.
TReverseProxyFrame::TReverseProxyFrame(QWidget* ownerSheet, const std::string& listenerName)
    : TListenerFrame(ownerSheet, listenerName, ReverseProxyKind()) {
  BuildSiteTableTabs(*this);
  const FilterListTab firewall = BuildFilterListTab(*this, SiteFirewallTab());
  FilterPageControl = firewall.PageControl;
  FirewallLists = firewall.Lists;
  for (size_t i = 0; i < TabSheets.size(); ++i) {
    const std::string_view sheet = Kind().Tabs[i].SheetName;
    if (sheet == "TabSheetServersHTTP") WebServersTab = new TWebServersTab(TabSheets[i], *this);
    if (sheet == "TabSheetURLsHTTP") UrlRulesTab = new TUrlRulesTab(TabSheets[i], *this);
  }
  connect(PageControlHTTP, &QTabWidget::currentChanged, this, [this](int index) { TabShown(index); });
}

void TReverseProxyFrame::TabShown(int index) {
  if (Removing || index < 0 || index >= static_cast<int>(TabSheets.size())) return;
  QWidget* sheet = TabSheets[static_cast<size_t>(index)];
  // A tab is recognised by its parent sheet and not by a fixed number, so the reverse proxy's tab
  // table can be reordered without touching this method.
  if (WebServersTab != nullptr && WebServersTab->parentWidget() == sheet) WebServersTab->TabSheetServersHTTPShow();
  if (UrlRulesTab != nullptr && UrlRulesTab->parentWidget() == sheet) UrlRulesTab->TabSheetURLsHTTPShow();
}

// Positions 1 and 2 are Authentication and Options in ContentProxyKind. The Authentication page
// goes into TabPages, so ShowActiveTab and RefreshActiveTab reach it like the shared pages; the
// Options tab is reached through Binders.
TContentProxyFrame::TContentProxyFrame(QWidget* ownerSheet, const std::string& listenerName)
    : TListenerFrame(ownerSheet, listenerName, ContentProxyKind()) {
  TabPages[1] = new TAuthenticationTab(*this, TabSheets[1]);
  Binders.push_back(BuildContentProxyOptionsTab(*this, *TabSheets[2]));
  const FilterListTab firewall = BuildFilterListTab(*this, ContentProxyFirewallTab());
  FirewallPageControl = firewall.PageControl;
  FirewallLists = firewall.Lists;
  const FilterListTab filter = BuildFilterListTab(*this, ContentProxyFilterTab());
  FilterPageControl = filter.PageControl;
  FilterLists = filter.Lists;
  // The keyword filters: a table on the Filter tab's last inner tab.
  auto* content = new QWidget;
  content->setObjectName(Q(kContentFilterSheetName));
  FilterPageControl->addTab(content, "Content");
  ContentFilter = new TSettingsBinder(*this, *content, ContentFilterPage());
}

}  // namespace ky
