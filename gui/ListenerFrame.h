// The page of one listener in the main window: a reverse-proxy site
// (TReverseProxyFrame) or a content proxy (TContentProxyFrame). Both kinds
// share one frame: its node with one child node per tab in the main
// window's tree, keeping tree and tabs in step, the status refresh that the
// main window's timer drives, the request pattern of every tab, the
// lost-connection routine and the removal of the listener. They differ
// only in the data of `ListenerKind`. The settings tabs are pages of their
// own (TListenerTabPage): the Log, Compression, Error Pages and Monitor
// tabs are one class each for both kinds.
//
// Everything runs on the GUI thread. While a command waits for its answer
// (AdminClient::IsBusy) the tabs do not change and the tree does not move.
#pragma once

#include <QWidget>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/ZtTypes.h"
#include "gui/ServerControl.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidgetItem;

namespace ky {

class TMorwickGUIMainForm;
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
  std::string_view DeleteCommand;
  std::string_view RemoveButtonText;
  std::string_view RemoveButtonHint;
  std::vector<ListenerTab> Tabs;
  // The servers of the listener on the Status tab.
  std::vector<ListenerServer> Servers;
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
  // Status tab.
  QLabel* ClientCountLabel = nullptr;
  QLabel* TransferredHTTPKBDisplayLabel = nullptr;
  QLabel* HTTPElapsedLabel = nullptr;
  QPushButton* RefreshStatusBitBtn = nullptr;
  QPushButton* DeleteServerButton = nullptr;
  std::vector<TServerControl*> ServerControls;  // one per server of the kind
  // The pages of the tabs, one per tab sheet (null for the Status tab).
  std::vector<TListenerTabPage*> TabPages;
  bool Removing = false;
  // A site's URL rule chosen on the Log tab; the rule tabs send it as
  // `domainName`. Content proxies have no rules.
  std::string CurrentLogRule;

  // The page of class T, or null.
  template <class T>
  T* Page() const {
    for (TListenerTabPage* page : TabPages)
      if (auto* found = dynamic_cast<T*>(page)) return found;
    return nullptr;
  }

  // A request of this listener: `serverName`, and for a site's rule tabs
  // (`forRule`) the chosen rule as `domainName`.
  ZtData NewRequest(std::string_view command, bool forRule = false) const;
  // Sends; a failure runs the lost-connection routine, whose error ends
  // here: false, with the answer at hand.
  bool Exchange(const ZtData& request, ZtData& answer);
  // Sends; a failure is only the false result.
  bool ExchangeQuietly(const ZtData& request, ZtData& answer);
  // "Save && Restart": restarts every server of the listener and checks it.
  void StartOrRestart();

  // Before the page is destroyed: nothing is loaded or sent any more.
  void PrepareForRemoval();
  // Selects the tree node of the tab shown and loads the tab.
  void PageControlHTTPChange(QObject* sender);
  // The main window's tick for the page in front.
  void RefreshActiveTab();
  // GET_*_STATUS into the Status tab; sets the main window's users present.
  // Also sets each server's running or stopped look.
  void RefreshStatusBitBtnClick();
  // Asks, sends the removal and has the main window remove the page.
  void DeleteServerButtonClick();
  // Closes the main window unless a command is in flight; always throws.
  [[noreturn]] void RaiseEngineConnectionLost();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildStatusTab(QWidget* sheet);
  void SyncTreeToTab();
  void ShowActiveTab();

  const ListenerKind& kind_;
};

class TReverseProxyFrame : public TListenerFrame {
  Q_OBJECT

 public:
  TReverseProxyFrame(QWidget* ownerSheet, const std::string& listenerName);
};

class TContentProxyFrame : public TListenerFrame {
  Q_OBJECT

 public:
  TContentProxyFrame(QWidget* ownerSheet, const std::string& listenerName);
};

// "0 users" as "No user", "1 user", "n users"; text that is no number
// counts as 0.
std::string ConnectedUsersText(const std::string& clientCount);

}  // namespace ky
