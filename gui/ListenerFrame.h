// The page of one listener in the main window: a reverse-proxy site
// (TReverseProxyFrame) or a content proxy (TContentProxyFrame). Both kinds
// share one frame: its node with one child node per tab in the main
// window's tree, keeping tree and tabs in step, the status refresh that the
// main window's timer drives, the Status tab with start, stop and restart
// of the listener's servers, the request pattern every tab follows, the
// lost-connection routine and the removal of the listener. They differ
// only in the data of `ListenerKind`. The settings tabs themselves are
// filled by their own pages: tables (SettingsBinder.h) and hand-written
// tab pages (TListenerTabPage, ListenerTab.h); the Log, Compression, Error
// Pages and Monitor tabs are one class each for both kinds.
//
// Everything runs on the GUI thread. A click on a tab or in the tree while
// a command waits for its answer (AdminClient::IsBusy) loads its tab once
// that answer is in; keys that walk tabs or tree are dropped meanwhile. A
// page taken out of the window sends nothing more and is deleted once no
// code of it can be on the stack. The start check waits on a timer, never
// in a nested loop: the window keeps answering, and a page removed
// meanwhile checks nothing.
#pragma once

#include <QWidget>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/ZtTypes.h"

class QLabel;
class QGroupBox;
class QPushButton;
class QTabWidget;
class QTreeWidgetItem;

namespace ky {

class TMorwickGUIMainForm;
class TFilterListEditor;
class TSettingsBinder;
class TListenerTabPage;

// Raised by the lost-connection routines; the handlers that send catch it.
class EngineConnectionLost : public std::runtime_error {
 public:
  EngineConnectionLost() : std::runtime_error("KyRP failed to connect to engine service!") {}
};

struct ListenerTab {
  std::string_view Caption;
  std::string_view SheetName;
  std::string_view NodeText;
};

struct ListenerKind {
  bool IsContentProxy;
  std::string_view CaptionPrefix;  // of the tab and the tree node
  std::string_view SheetPrefix;    // of the tab sheet's object name
  std::string_view StatusCommand;
  std::string_view ActiveCommand;
  std::string_view RestartCommand;
  std::string_view StopCommand;
  std::string_view DeleteCommand;
  std::string_view HttpGroupTitle;
  bool HasSecureServer;  // a site's HTTPS listener, beside its HTTP one
  std::string_view RemoveButtonText;
  std::string_view RemoveButtonHint;
  std::vector<ListenerTab> Tabs;
  // The commands of the tabs both kinds share.
  std::string_view StatsCommand;
  struct LogCommands {
    std::string_view GetSettings, SetSettings, FileLocation, Text, ClearScreen, GetFields, SetFields;
  } Log;
  std::string_view GetCompression, SetCompression;
  std::string_view GetErrorPages, SetErrorPages;
};

const ListenerKind& ReverseProxyKind();
const ListenerKind& ContentProxyKind();

// The controls of one server on the Status tab: the running and stopped
// images, the elapsed time and the three buttons.
struct ServerControls {
  bool Secure = false;
  QGroupBox* Group = nullptr;
  QLabel* GreenImage = nullptr;
  QLabel* RedImage = nullptr;
  QLabel* ElapsedLabel = nullptr;
  QPushButton* RestartButton = nullptr;
  QPushButton* StartButton = nullptr;
  QPushButton* StopButton = nullptr;
};

class TListenerFrame : public QWidget {
  Q_OBJECT

 public:
  // Image index of the frame's nodes until the main window marks the
  // listener node with its own.
  static constexpr int kFrameNodeImage = 4;

  TListenerFrame(QWidget* ownerSheet, const std::string& listenerName, const ListenerKind& kind);
  ~TListenerFrame() override;

  const ListenerKind& Kind() const { return kind_; }
  bool IsContentProxy() const { return kind_.IsContentProxy; }

  const std::string ListenerName;
  QTreeWidgetItem* ListenerNode = nullptr;
  std::vector<QTreeWidgetItem*> TabNodes;  // one per tab, in tab order
  QTabWidget* PageControlHTTP = nullptr;
  std::vector<QWidget*> TabSheets;
  // The URL rule chosen on the Log tab: domainName of the Log, Options,
  // Compression and Error Pages requests.
  std::string CurrentLogRule;
  // Status tab.
  QLabel* ClientCountLabel = nullptr;
  QLabel* TransferredHTTPKBDisplayLabel = nullptr;
  QLabel* HTTPElapsedLabel = nullptr;
  QLabel* SSLElapsedLabel = nullptr;  // sites only
  QPushButton* RefreshStatusBitBtn = nullptr;
  QPushButton* DeleteServerButton = nullptr;
  ServerControls Http;
  ServerControls Https;  // sites only (no group otherwise)
  bool Removing = false;
  // The engine confirmed the listener's removal, or the page left the main
  // window: the page sends nothing more.
  bool Removed = false;

  // The tab sheet of a tab by its sheet name, or null.
  QWidget* TabSheet(std::string_view sheetName) const;
  // The tabs laid out from tables, each owned by its tab sheet.
  std::vector<TSettingsBinder*> Binders;
  TSettingsBinder* BinderOf(std::string_view sheetName) const;
  // The hand-written tab pages, one per tab sheet (null where a table or
  // nothing fills the sheet).
  std::vector<TListenerTabPage*> TabPages;
  // The page of class T, or null.
  template <class T>
  T* Page() const {
    for (TListenerTabPage* page : TabPages)
      if (auto* found = dynamic_cast<T*>(page)) return found;
    return nullptr;
  }

  // A request of this listener: `serverName`, and for a site's per-rule
  // tabs (`forRule`) the rule chosen on the Log tab as `domainName`.
  ZtData NewRequest(std::string_view command, bool forRule = false) const;
  // The request pattern of every tab: serverName set, the command sent;
  // a failed exchange runs the lost-connection routine and returns false
  // (the routine's error does not leave this function).
  bool SendPageCommand(ZtData request, ZtData& answer);
  // The same without the lost-connection routine: a failure is only the
  // false result (the screen log, the Monitor's samples, a stop).
  bool ExchangeQuietly(ZtData request, ZtData& answer);
  // A save by the request pattern: true when the engine took it. A save
  // it refused says so, naming `what`; the page keeps what the user typed,
  // to be mended and saved again.
  bool SendPageSave(ZtData request, std::string_view what);

  // Before the page is destroyed: nothing is loaded or sent any more.
  void PrepareForRemoval();
  // Deletes the page's nodes in the main window's tree.
  void DetachFromTree();
  // Selects the tree node of the tab shown and loads its tab page.
  void PageControlHTTPChange(QObject* sender);
  // The main window's tick for the page in front: the timed refresh of the
  // tab page in front (the screen log, the Monitor).
  void RefreshActiveTab();
  // GET_*_STATUS into the Status tab; sets the main window's users present.
  void RefreshStatusBitBtnClick();
  // Asks, sends the removal and has the main window remove the page.
  void DeleteServerButtonClick();
  // Closes the main window unless a command is in flight; always throws.
  [[noreturn]] void RaiseEngineConnectionLost();

  void ShowRunning(ServerControls& server);
  void ShowStopped(ServerControls& server);
  void DisableServerButtons(ServerControls& server);
  // Starts a stopped server, restarts a running one when `restartWhenRunning`;
  // `then` runs once the start check is done (also when nothing was sent),
  // never when the exchange failed or the page went away meanwhile.
  void StartOrRestart(ServerControls& server, bool restartWhenRunning, std::function<void()> then = {});
  // Both servers restarted one after the other (the HTTP one alone where
  // the listener has no other, or where a site has no certificate): what
  // "Save && Restart" runs.
  void RestartBothServers(std::function<void()> then = {});
  // Sends the stop; a failed exchange enables Stop and Restart again. Then
  // the stopped look, whatever the outcome.
  void StopListener(ServerControls& server);

  // How long the start check waits before it asks whether the server runs.
  int StartCheckDelayMs = 2000;
  // A start check (or the restart sequence it belongs to) still waits.
  bool StartCheckPending() const { return startChecks_ > 0; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildStatusTab(QWidget* sheet);
  void SyncTreeToTab();
  void ShowActiveTab();
  ServerControls BuildServerGroup(QWidget* parent, bool secure, const QString& title);
  void ConfirmStarted(ServerControls& server, std::function<void()> then);
  void CheckStarted(ServerControls& server, std::function<void()> then);
  void ShowLook(ServerControls& server, bool running);

  const ListenerKind& kind_;
  int startChecks_ = 0;
};

class TUrlRulesTab;
class TWebServersTab;

class TReverseProxyFrame : public TListenerFrame {
  Q_OBJECT

 public:
  TReverseProxyFrame(QWidget* ownerSheet, const std::string& listenerName);

  // Firewall tab: the IP, domain and country lists on inner tabs.
  QTabWidget* FilterPageControl = nullptr;
  std::vector<TFilterListEditor*> FirewallLists;
  TWebServersTab* WebServersTab = nullptr;
  TUrlRulesTab* UrlRulesTab = nullptr;

 private:
  // Loads the Web Servers and URL Rules tabs when shown.
  void TabShown(int index);
};

class TContentProxyFrame : public TListenerFrame {
  Q_OBJECT

 public:
  TContentProxyFrame(QWidget* ownerSheet, const std::string& listenerName);

  // Firewall tab: the client's IP, domain and country lists on inner tabs.
  QTabWidget* FirewallPageControl = nullptr;
  std::vector<TFilterListEditor*> FirewallLists;
  // Filter tab: the target's domain and country lists, then the keyword
  // filters (Content) on inner tabs.
  QTabWidget* FilterPageControl = nullptr;
  std::vector<TFilterListEditor*> FilterLists;
  TSettingsBinder* ContentFilter = nullptr;
};

// "0 users" as "No user", "1 user", "n users"; text that is no number
// counts as 0.
std::string ConnectedUsersText(const std::string& clientCount);

}  // namespace ky
