#include "gui/ListenerFrame.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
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
#include "platform/SysUtils.h"

namespace ky {

const ListenerKind& ReverseProxyKind() {
  static const ListenerKind kind{
      false,
      "RProxy: ",
      "RProxyTabSheet",
      zt::GET_RPROXY_STATUS,
      zt::DELETE_RPROXY_SERVER,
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
      {},
      zt::GET_RPROXY_STATS,
      {zt::GET_RPROXY_LOG_SETTINGS, zt::SET_RPROXY_LOG_SETTINGS, zt::GET_RPROXY_LOG_FILE_LOC,
       zt::GET_RPROXY_LOG_TEXT, zt::CLEAR_RPROXY_SCREEN_LOGS, zt::GET_RPROXY_LOG_FIELDS, zt::SET_RPROXY_LOG_FIELDS},
      zt::GET_RPROXY_COMPRESSION_TYPES,
      zt::SET_RPROXY_COMPRESSION_TYPES,
      zt::GET_RPROXY_ERROR_PAGES,
      zt::SET_RPROXY_ERROR_PAGES};
  return kind;
}

const ListenerKind& ContentProxyKind() {
  static const ListenerKind kind{
      true,
      "CProxy: ",
      "CProxyTabSheet",
      zt::GET_CPROXY_STATUS,
      zt::DELETE_CPROXY_SERVER,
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
      {{"HTTP/HTTPS", zt::RESTART_CPROXY_SERVER, zt::CPROXY_SERVER_ACTIVE, zt::STOP_CPROXY_SERVER}},
      zt::GET_CPROXY_STATS,
      {zt::GET_CPROXY_LOG_SETTINGS, zt::SET_CPROXY_LOG_SETTINGS, zt::GET_CPROXY_LOG_FILE_LOC,
       zt::GET_CPROXY_LOG_TEXT, zt::CLEAR_CPROXY_SCREEN_LOGS, zt::GET_CPROXY_LOG_FIELDS, zt::SET_CPROXY_LOG_FIELDS},
      zt::GET_CPROXY_COMPRESSION_TYPES,
      zt::SET_CPROXY_COMPRESSION_TYPES,
      zt::GET_CPROXY_ERROR_PAGES,
      zt::SET_CPROXY_ERROR_PAGES};
  return kind;
}

std::string BrowseEngineFile(bool) {
  // The remote folder browser is not part of the program yet: nothing chosen.
  return {};
}

void OpenContentProxyUsers(const std::string&) {
  // The user-list dialog is not part of the program yet.
}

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
  const std::string trimmed = Trim(text);
  const size_t dot = trimmed.find('.');
  const std::string whole = trimmed.substr(0, dot);
  if (whole.empty()) return false;
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  return error == std::errc() && end == whole.data() + whole.size();
}

}  // namespace

std::string ConnectedUsersText(const std::string& clientCount) {
  int count = 0;
  const std::string trimmed = Trim(clientCount);
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), count);
  if (error != std::errc() || end != trimmed.data() + trimmed.size()) count = 0;
  if (count == 0) return "No user";
  if (count == 1) return "1 user";
  return std::to_string(count) + " users";
}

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
  if (ListenerNode != nullptr) {
    // The tree's selection handler must not act on a node going away.
    TMorwickGUIMainForm* main = MorwickGUIMainForm;
    const bool rebuilding = main != nullptr && main->Rebuilding;
    if (main != nullptr) main->Rebuilding = true;
    delete ListenerNode;
    if (main != nullptr) main->Rebuilding = rebuilding;
  }
}

void TListenerFrame::BuildStatusTab(QWidget* sheet) {
  auto* group = new QGroupBox(sheet);
  auto* grid = new QGridLayout(group);
  ClientCountLabel = new QLabel("No user", group);
  ClientCountLabel->setObjectName("ClientCountLabel");
  TransferredHTTPKBDisplayLabel = new QLabel("none", group);
  TransferredHTTPKBDisplayLabel->setObjectName("TransferredHTTPKBDisplayLabel");
  HTTPElapsedLabel = new QLabel("Elapsed:", group);
  HTTPElapsedLabel->setObjectName("HTTPElapsedLabel");
  grid->addWidget(new QLabel("Connected users:", group), 0, 0);
  grid->addWidget(ClientCountLabel, 0, 1);
  grid->addWidget(new QLabel("Transferred data:", group), 1, 0);
  grid->addWidget(TransferredHTTPKBDisplayLabel, 1, 1);
  grid->addWidget(HTTPElapsedLabel, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  int row = 3;
  for (const ListenerServer& server : kind_.Servers) {
    auto* control = new TServerControl(*this, server, group);
    control->setObjectName("ServerControl" + QString::number(row - 3));
    grid->addWidget(control, row++, 0, 1, 2);
    ServerControls.push_back(control);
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
}

void TListenerFrame::PrepareForRemoval() {
  Removing = true;
  const QSignalBlocker blocker(PageControlHTTP);
  PageControlHTTP->setCurrentIndex(-1);
}

bool TListenerFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PageControlHTTP->tabBar() && TheAdminClient != nullptr && TheAdminClient->IsBusy()) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::KeyPress ||
        type == QEvent::Wheel)
      return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TListenerFrame::PageControlHTTPChange(QObject*) {
  SyncTreeToTab();
  ShowActiveTab();
}

void TListenerFrame::SyncTreeToTab() {
  TMorwickGUIMainForm* main = MorwickGUIMainForm;
  if (ListenerNode == nullptr || main == nullptr || main->Syncing || main->Rebuilding) return;
  if (TheAdminClient != nullptr && TheAdminClient->IsBusy()) return;
  main->Syncing = true;
  const int index = PageControlHTTP->currentIndex();
  if (index >= 0 && index < static_cast<int>(TabNodes.size()))
    main->MainTreeView->setCurrentItem(TabNodes[static_cast<size_t>(index)]);
  main->Syncing = false;
}

void TListenerFrame::ShowActiveTab() {
  if (Removing || (TheAdminClient != nullptr && TheAdminClient->IsBusy())) return;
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

ZtData TListenerFrame::NewRequest(std::string_view command, bool forRule) const {
  ZtData request(command, true);
  request.SetValue(zt::serverName, ListenerName);
  if (forRule && !kind_.IsContentProxy) request.SetValue(zt::domainName, CurrentLogRule);
  return request;
}

bool TListenerFrame::Exchange(const ZtData& request, ZtData& answer) {
  if (TheAdminClient == nullptr) return false;
  try {
    if (!TheAdminClient->SendCommand(request, answer)) RaiseEngineConnectionLost();
  } catch (const EngineConnectionLost&) {
    return false;
  }
  return true;
}

bool TListenerFrame::ExchangeQuietly(const ZtData& request, ZtData& answer) {
  return TheAdminClient != nullptr && TheAdminClient->SendCommand(request, answer);
}

void TListenerFrame::StartOrRestart() {
  for (TServerControl* control : ServerControls) control->StartOrRestart();
}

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
  ZtData answer;
  if (!Exchange(NewRequest(kind_.StatusCommand), answer)) return;
  // A restart's pending check decides the look itself.
  if (ServerControls.size() == 1 && !ServerControls.front()->CheckPending())
    ServerControls.front()->ShowLook(SameText(answer.GetValue(zt::serverRunning), "true"));
  const std::string clientCount = answer.GetValue(zt::clientCount);
  ClientCountLabel->setText(Q(ConnectedUsersText(clientCount)));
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
}

void TListenerFrame::DeleteServerButtonClick() {
  if (AskYesNo(MorwickGUIMainForm, "Do you really want to remove the proxy listener \"" + ListenerName + "\" ?",
               "Really remove the proxy server?") != kIdYes)
    return;
  if (TheAdminClient == nullptr) return;
  ZtData request(kind_.DeleteCommand, true);
  request.SetValue(zt::serverName, ListenerName);
  ZtData answer;
  // The page goes only when the engine confirmed the removal.
  if (!TheAdminClient->SendCommand(request, answer) || !SameText(answer.GetValue(zt::result), "true")) return;
  PostRemoveListenerTab(kind_.IsContentProxy, ListenerName);
}

TReverseProxyFrame::TReverseProxyFrame(QWidget* ownerSheet, const std::string& listenerName)
    : TListenerFrame(ownerSheet, listenerName, ReverseProxyKind()) {}

TContentProxyFrame::TContentProxyFrame(QWidget* ownerSheet, const std::string& listenerName)
    : TListenerFrame(ownerSheet, listenerName, ContentProxyKind()) {
  TabPages[1] = new TAuthenticationTab(*this, TabSheets[1]);
  TabPages[2] = new TContentProxyOptionsTab(*this, TabSheets[2]);
}

}  // namespace ky
