// The "Web Servers" tab of a site's page: the routed back-end servers
// (traffic passes through the engine) and the redirect servers (the client
// is sent elsewhere). The list views are the data: each change is made in a
// list, then the whole list is sent, and the lists are read back only by
// their Refresh buttons or when the tab is shown.
#pragma once

#include <QWidget>
#include <string>

class QMenu;
class QPushButton;

namespace ky {

struct HTTPClientConnectionOptions;
class TListenerFrame;
class TServerListView;

class TWebServersTab : public QWidget {
  Q_OBJECT

 public:
  TWebServersTab(QWidget* sheet, TListenerFrame& frame);

  TServerListView* ServersListView = nullptr;
  QPushButton* RefreshRoutedServersBitBtn = nullptr;
  QPushButton* AddRoutedServerBitBtn = nullptr;
  QPushButton* EditRoutedServerBitBtn = nullptr;
  QPushButton* RemoveRoutedServerBitBtn = nullptr;
  TServerListView* RedirectedServersListView = nullptr;
  QPushButton* RefreshRedirectedServersBitBtn = nullptr;
  QPushButton* AddRedirectedServerBitBtn = nullptr;
  QPushButton* EditRedirectedServerBitBtn = nullptr;
  QPushButton* RemoveRedirectedServerBitBtn = nullptr;
  QMenu* ServersPopupMenu = nullptr;

  // Redirect servers first, then the routed ones.
  void TabSheetServersHTTPShow();

  void RefreshRoutedServersBitBtnClick();
  void AddRoutedServerBitBtnClick();
  void EditRoutedServerBitBtnClick();
  void RemoveRoutedServerBitBtnClick();
  void ServersListViewDblClick();

  void RefreshRedirectedServersBitBtnClick();
  void AddRedirectedServerBitBtnClick();
  void EditRedirectedServerBitBtnClick();
  void RemoveRedirectedServerBitBtnClick();
  void RedirectedServersListViewDblClick();

 private:
  // The comma texts sent: one line per row.
  std::string RoutedServersText() const;
  std::string RedirectServersText() const;
  // Send a list whole; true when the engine took it, otherwise the refusal
  // is said and the list read again.
  bool SendRoutedServers();
  bool SendRedirectServers();
  // SET_SERVER_SETTINGS of one routed server; a refusal is said.
  void SendServerSettings(const HTTPClientConnectionOptions& options, const std::string& host,
                          const std::string& port, const std::string& path);
  // Deletes the selected row (a warning when none) and sends the list.
  void RemoveSelectedRow(TServerListView& list, bool (TWebServersTab::*send)());

  TListenerFrame& frame_;
};

}  // namespace ky
