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
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/MainForm.h"
#include "gui/UrlRulesTab.h"
#include "gui/WebServersTab.h"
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
       {"Monitor", "TabSheetStatsHTTP", "Monitor"}}};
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
       {"Monitor", "TabSheetStatsHTTP", "Monitor"}}};
  return kind;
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
  for (auto* rules : findChildren<TUrlRulesTab*>()) rules->PrepareForRemoval();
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
  TMorwickGUIMainForm* main = MorwickGUIMainForm;
  if (ListenerNode == nullptr || main == nullptr || main->Syncing || main->Rebuilding) return;
  if (TheAdminClient != nullptr && TheAdminClient->IsBusy()) return;
  main->Syncing = true;
  const int index = PageControlHTTP->currentIndex();
  if (index >= 0 && index < static_cast<int>(TabNodes.size()))
    main->MainTreeView->setCurrentItem(TabNodes[static_cast<size_t>(index)]);
  main->Syncing = false;
}

void TListenerFrame::RefreshActiveTab() {
  // The Log and Monitor tabs refresh themselves here once they are built.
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
  ZtData request(kind_.StatusCommand, true);
  request.SetValue(zt::serverName, ListenerName);
  ZtData answer;
  try {
    if (!TheAdminClient->SendCommand(request, answer)) RaiseEngineConnectionLost();
  } catch (const EngineConnectionLost&) {
    return;
  }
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
    : TListenerFrame(ownerSheet, listenerName, ReverseProxyKind()) {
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
  if (WebServersTab != nullptr && WebServersTab->parentWidget() == sheet) WebServersTab->TabSheetServersHTTPShow();
  if (UrlRulesTab != nullptr && UrlRulesTab->parentWidget() == sheet) UrlRulesTab->TabSheetURLsHTTPShow();
}

TContentProxyFrame::TContentProxyFrame(QWidget* ownerSheet, const std::string& listenerName)
    : TListenerFrame(ownerSheet, listenerName, ContentProxyKind()) {}

}  // namespace ky
