// The main window's view of what the engine runs: INITIALIZE, the listener
// pages with their add and remove handlers, and the two handlers that keep
// the page control and the tree in step.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/StringList.h"
#include "gui/AdminClient.h"
#include "gui/DynamicDNSPage.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/MainForm.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
// Only the visible caption is cut to this length; the frame and the sheet's object name are given
// the full listener name.
constexpr size_t kTabCaptionLength = 24;
}  // namespace

// Fetches the engine's state with one INITIALIZE command and passes the answer on. A missing
// client counts as a failed command. Both flags are set before close() because Qt delivers the
// close event inside that call. After false the caller must leave the pages alone, as
// ReinitialiseKeepingPlace does.
bool TMorwickGUIMainForm::InitializeFromEngine() {
  ZtData request(zt::INITIALIZE, true);
  ZtData answer;
  if (TheAdminClient == nullptr || !TheAdminClient->SendCommand(request, answer)) {
    CloseNow = true;
    CloseRequested = true;
    close();
    return false;
  }
  ApplyInitializeAnswer(answer);
  return true;
}

// Replaces what the window shows of the engine with the contents of the answer. It also runs on a
// window that already has listener pages, so those are dropped before the new lists are turned
// into tabs; otherwise each listener would appear twice.
void TMorwickGUIMainForm::ApplyInitializeAnswer(const ZtData& answer) {
  ReverseProxyNames = FromCommaText(answer.GetValue(zt::rproxyServerNameList));
  ContentProxyNames = FromCommaText(answer.GetValue(zt::cproxyServerNameList));
  const TLoginData* login = TheAdminClient != nullptr ? TheAdminClient->LoginData() : nullptr;
  if (TheAdminClient != nullptr) TheAdminClient->SetEngineVersion(answer.GetValue(zt::engineVersion));
  ConnectedHost = login != nullptr ? login->Host : std::string();
  AdminServerIPLabeledEdit->setText(Q(answer.GetValue(zt::adminServerIP)));
  AdminServerPortLabeledEdit->setText(Q(answer.GetValue(zt::adminServerPort)));
  AdminServerSecurePortLabeledEdit->setText(Q(answer.GetValue(zt::adminServerSecurePort)));
  // An empty text has a meaning here: AskIPRetry takes it as addresses not yet reported and, once
  // it is filled, withdraws a pending retry.
  StatusPanel0->setText(Q(answer.GetValue(zt::IPStatusString)));
  Initialised = true;
  // Only the stored title changes here; TimerTimer copies it to the window on a tick that is not
  // held back.
  TitleText = ProgramTitle() + ": " + ConnectedHost + (login != nullptr && login->UseSSL ? " (SSL)" : "");

  // While this is set MainTreeViewChange returns at once, so selection moves caused by nodes going
  // and coming do not switch pages.
  Rebuilding = true;
  DeleteListenerPages();
  for (const std::string& name : ReverseProxyNames) AddReverseProxyTab(name);
  for (const std::string& name : ContentProxyNames) AddContentProxyTab(name);
  Rebuilding = false;
  if (VersionCheckOnConnect) {
    ManualVersionCheck = false;
    StartVersionCheck();
  }
  SelectedDynamicDNSDomain.clear();
}

int TMorwickGUIMainForm::ListenerPageCount() const {
  // With five tabs this gives two; the lower bound keeps the result from going negative while the
  // fixed pages are not all there.
  return qMax(0, PageControlServer->count() - kFixedPageCount);
}

TListenerFrame* TMorwickGUIMainForm::ListenerFrameAt(int index) const {
  // Callers may pass currentIndex() unchecked, including the -1 of an empty tab control.
  if (index < kFixedPageCount || index >= PageControlServer->count()) return nullptr;
  QWidget* sheet = PageControlServer->widget(index);
  // The layout in AddListenerTab makes the frame a direct child of its sheet, so no deeper search
  // is needed.
  return sheet != nullptr ? sheet->findChild<TListenerFrame*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void TMorwickGUIMainForm::DeleteListenerPages() {
  // The old value is put back rather than false, so a caller that already holds the flag keeps it.
  const bool syncing = Syncing;
  Syncing = true;
  // Going from the last page down keeps the remaining indexes valid: with six tabs it removes 5, 4
  // and 3.
  for (int i = PageControlServer->count() - 1; i >= kFixedPageCount; --i) DisposeListenerPage(i);
  Syncing = syncing;
}

// The frame has to be looked up and detached first, because ListenerFrameAt finds it by tab index
// and that index is gone after removeTab.
void TMorwickGUIMainForm::DisposeListenerPage(int index) {
  QWidget* sheet = PageControlServer->widget(index);
  TListenerFrame* frame = ListenerFrameAt(index);
  if (frame != nullptr) {
    frame->PrepareForRemoval();
    // Out of the window, it sends nothing more; its tree nodes go now, with
    // the tab.
    frame->Removed = true;
    frame->DetachFromTree();
  }
  // removeTab does not delete the page widget, so the sheet is handed to the retired list, which
  // sees to its deletion.
  PageControlServer->removeTab(index);
  retiredPages_.push_back(sheet);
  DeleteRetiredPages(false);
}

void TMorwickGUIMainForm::DeleteRetiredPages(bool now) {
  if (retiredPages_.empty()) return;
  // A page's own code may still be on the stack, below a command that waits
  // for its answer (a removal or a new initialisation asked for during the
  // timer's refresh of that page): the page goes once that has unwound.
  if (!now && InsideNestedWait()) {
    // A timer already running is left alone, so further removals do not postpone the deletion.
    if (!retireTimer_.isActive()) retireTimer_.start();
    return;
  }
  std::vector<QPointer<QWidget>> pages;
  // The list is emptied before anything is deleted, so a page retired during a destructor cannot
  // disturb the loop. A page destroyed elsewhere has become a null QPointer, and deleting null
  // does nothing.
  pages.swap(retiredPages_);
  for (const QPointer<QWidget>& page : pages) delete page.data();
}

void TMorwickGUIMainForm::AddReverseProxyTab(const std::string& name) { AddListenerTab(name, ReverseProxyKind()); }

void TMorwickGUIMainForm::AddContentProxyTab(const std::string& name) { AddListenerTab(name, ContentProxyKind()); }

void TMorwickGUIMainForm::AddListenerTab(const std::string& name, const ListenerKind& kind) {
  auto* sheet = new QWidget;
  // Object names are only looked up, never parsed: any listener name will do.
  sheet->setObjectName(Q(kind.SheetPrefix) + Q(name));
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  TListenerFrame* frame = kind.IsContentProxy ? static_cast<TListenerFrame*>(new TContentProxyFrame(sheet, name))
                                              : new TReverseProxyFrame(sheet, name);
  layout->addWidget(frame);
  const bool syncing = Syncing;
  Syncing = true;  // adding the first listener page makes it current
  PageControlServer->addTab(sheet, Q(ShortenText(std::string(kind.CaptionPrefix) + name, kTabCaptionLength, true)));
  Syncing = syncing;
  if (frame->ListenerNode != nullptr) {
    // RemoveListenerTab requires this mark on the node; a page without it would not be found for
    // removal.
    frame->ListenerNode->setData(0, Qt::UserRole, kListenerNodeImage);
    frame->ListenerNode->setIcon(0, style()->standardIcon(QStyle::SP_DriveNetIcon));
  }
}

void TMorwickGUIMainForm::AddListenerByName(const ListenerKind& kind) {
  const std::string name =
      PromptForText(this, kind.IsContentProxy ? "Enter Content Proxy Server Name" : "Enter Reverse Proxy Server Name", false,
                    true, false, false, false, false, false, false, false, false, "");
  if (name.empty() || TheAdminClient == nullptr) return;
  ZtData request(kind.IsContentProxy ? zt::ADD_NEW_CPROXY_SERVER : zt::ADD_NEW_RPROXY_SERVER, true);
  request.SetValue(zt::serverName, name);
  ZtData answer;
  // A name the engine took already, or refused, gets no page.
  if (!TheAdminClient->SendCommand(request, answer) || !SameText(answer.GetValue(zt::result), "true")) return;
  AddListenerTab(name, kind);
  // addTab appends, so the new page is the last one. Its change handler was held back while it was
  // added and runs here.
  ShowPage(PageControlServer->count() - 1, this);
}

void TMorwickGUIMainForm::ButtonAddNewHTTPServerClick() { AddListenerByName(ReverseProxyKind()); }

void TMorwickGUIMainForm::ButtonAddContentProxyListenerBitBtnClick() { AddListenerByName(ContentProxyKind()); }

// The kind is compared as well as the name, so a reverse and a content proxy may share a name. The
// name comparison is case-sensitive, and without a match nothing happens.
void TMorwickGUIMainForm::RemoveListenerTab(bool contentProxy, const std::string& name) {
  for (int i = PageControlServer->count() - 1; i >= kFixedPageCount; --i) {
    TListenerFrame* frame = ListenerFrameAt(i);
    if (frame == nullptr || frame->IsContentProxy() != contentProxy || frame->ListenerName != name ||
        frame->ListenerNode == nullptr || frame->ListenerNode->data(0, Qt::UserRole).toInt() != kListenerNodeImage)
      continue;
    DisposeListenerPage(i);
    return;
  }
}

// The exception unwinds the caller even when the window stays open because a command is in flight;
// in a tick, TimerTimer catches it and does not restart the timer.
void TMorwickGUIMainForm::RaiseEngineConnectionLost() {
  if (TheAdminClient == nullptr || !TheAdminClient->IsBusy()) {
    CloseNow = true;
    close();
  }
  throw EngineConnectionLost();
}

// Qt emits no change signal when the index stays the same, so calling the handler directly also
// refreshes a page that is already in front.
void TMorwickGUIMainForm::ShowPage(int index, QObject* sender) {
  {
    const QSignalBlocker blocker(PageControlServer);
    PageControlServer->setCurrentIndex(index);
  }
  PageControlServerChange(sender);
}

void TMorwickGUIMainForm::PageControlServerChange(QObject* sender) {
  QWidget* page = PageControlServer->currentWidget();
  if (page == nullptr || Syncing) return;
  // Selecting a tree node below would otherwise call MainTreeViewChange, which would come back
  // here.
  Syncing = true;
  if (isVisible()) setFocus();
  const int index = PageControlServer->currentIndex();
  if (index == 0) {
    // If the inner tab is already at 0, setting it emits nothing, so the settings are read by a
    // direct call instead.
    if (AdminSettingsPageControl->currentIndex() != 0)
      AdminSettingsPageControl->setCurrentIndex(0);  // its handler reads the settings
    else
      TabSheetSuperAdminSettingsShow();
    MainTreeView->setCurrentItem(MainTreeView->topLevelItem(0));
  } else if (index == 1) {
    LoadCacheOptions();
  } else if (index == 2) {
    DynamicDNSPage->TabSheetDynamicDNSShow();
    MainTreeView->setCurrentItem(MainTreeView->topLevelItem(2));
  } else if (TListenerFrame* frame = ListenerFrameAt(index)) {
    // The flag is down for the frame's handler, since both handlers here ignore changes while it
    // is set; it goes up again for the focus change.
    Syncing = false;
    frame->PageControlHTTPChange(sender);
    Syncing = true;
  }
  if (isVisible()) PageControlServer->setFocus();
  Syncing = false;
}

// Rebuilding stops re-entry when the page switch selects a node in turn. Syncing must stay clear
// on the ShowPage paths, or PageControlServerChange would return without loading the page.
void TMorwickGUIMainForm::MainTreeViewChange(QTreeWidgetItem* node) {
  if (node == nullptr || Syncing || Rebuilding) return;
  Rebuilding = true;
  const int index = MainTreeView->indexOfTopLevelItem(node);
  // The first three top-level nodes match the fixed pages by index; a child node gives -1 and
  // takes the other branch.
  if (index >= 0 && index < kFixedPageCount) {
    ShowPage(index, this);
  } else {
    // A listener node or one of its tab nodes: find the frame that owns it.
    QTreeWidgetItem* listenerNode = node->parent() != nullptr ? node->parent() : node;
    for (int i = kFixedPageCount; i < PageControlServer->count(); ++i) {
      TListenerFrame* frame = ListenerFrameAt(i);
      if (frame == nullptr || frame->ListenerNode != listenerNode) continue;
      if (node->parent() != nullptr) {
        // Keeps PageControlServerChange from running for the outer switch, as the inner tab is
        // chosen next. Child order equals tab order: the second child node opens inner tab 1.
        Syncing = true;
        PageControlServer->setCurrentIndex(i);
        frame->PageControlHTTP->setCurrentIndex(listenerNode->indexOfChild(node));
        Syncing = false;
      } else {
        ShowPage(i, this);
      }
      break;
    }
  }
  // PageControlServerChange may have moved the focus to the pages; this returns it to the tree,
  // unless the tree is hidden or a command is waiting.
  if (isVisible() && PanelLeft->isVisible() && (TheAdminClient == nullptr || !TheAdminClient->IsBusy()))
    MainTreeView->setFocus();
  Rebuilding = false;
}

}  // namespace ky
