/*
 * Shows and edits two lists of web servers, those the traffic is routed to and those clients are
 * redirected to. The rows of the list views are the working data: a refresh fills them from the
 * engine, and an add, edit or removal changes the rows first, then rebuilds the whole list as text
 * from them and sends it. When the engine does not confirm, the list is read again, which undoes
 * the change on screen. Routed servers also have connection settings, which travel separately for
 * a single server and only after the list was accepted. A lost connection arrives as an exception
 * and ends the action quietly.
 */
#include "gui/WebServersTab.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/RecordTexts.h"
#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/ServerIPEditForm.h"
#include "gui/ServerListView.h"
#include "gui/ServerRedirectURLForm.h"
#include "gui/SiteCommand.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// Columns of the routed list.
enum Routed { kHost, kPort, kSsl, kPath, kCapacity, kPing, kMaxConnections, kCurrentConnections, kFailures };
// Columns of the redirect list past the shared first six.
enum Redirected { kRelative = 6, kPermanent = 7 };

const char* const kNoSelection = "Please select a server from the list view first.";
const char* const kServerExists = "This server already exists. Please use the edit button to edit.";

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }
// Flags are kept in the rows as these words and read back by IsYes, so the two must change
// together. Anything but "Yes" reads as false.
QString YesNo(bool value) { return value ? "Yes" : "No"; }
bool IsYes(const QString& text) { return text.compare("Yes", Qt::CaseInsensitive) == 0; }

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, const char* hint = nullptr) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  if (hint != nullptr) button->setToolTip(hint);
  return button;
}

}  // namespace

TWebServersTab::TWebServersTab(QWidget* sheet, TListenerFrame& frame) : QWidget(sheet), frame_(frame) {
  setObjectName("WebServersTab");
  auto* routed = new QGroupBox("Routed Web Servers (traffic passes through KyRP)", this);
  // The columns must stand in the order of the Routed enum, by which rows are built and read.
  // Numeric columns are marked as such because, as text, port "443" would sort before "80".
  ServersListView = new TServerListView(routed, {{"IP", ColumnOrder::Address},
                                                 {"Port", ColumnOrder::Number},
                                                 {"SSL", ColumnOrder::Text},
                                                 {"Path", ColumnOrder::Text},
                                                 {"Capacity", ColumnOrder::Number},
                                                 {"Ping", ColumnOrder::Text},
                                                 {"Max Connections", ColumnOrder::Number},
                                                 {"Current Connections", ColumnOrder::Number},
                                                 {"Failures", ColumnOrder::Number}});
  ServersListView->setObjectName("ServersListView");
  RefreshRoutedServersBitBtn = MakeButton(routed, "RefreshRoutedServersBitBtn", "Refresh");
  AddRoutedServerBitBtn = MakeButton(routed, "AddRoutedServerBitBtn", "Add Routed Server");
  EditRoutedServerBitBtn = MakeButton(routed, "EditRoutedServerBitBtn", "Edit");
  RemoveRoutedServerBitBtn = MakeButton(routed, "RemoveRoutedServerBitBtn", "Remove");
  auto* routedButtons = new QHBoxLayout;
  routedButtons->addWidget(AddRoutedServerBitBtn);
  routedButtons->addWidget(EditRoutedServerBitBtn);
  routedButtons->addWidget(RemoveRoutedServerBitBtn);
  routedButtons->addStretch();
  routedButtons->addWidget(RefreshRoutedServersBitBtn);
  auto* routedLayout = new QVBoxLayout(routed);
  routedLayout->addWidget(ServersListView);
  // On a line of its own, so that the buttons fit a narrow window.
  routedLayout->addWidget(new QLabel("Backspace removes selected.", routed));
  routedLayout->addLayout(routedButtons);

  auto* redirected = new QGroupBox("Redirected Web Servers (trafic does not pass through KyRP--pure redirection)", this);
  // The first six columns match the routed list, so kHost to kPing serve both. Columns 6 and 7
  // differ: here they hold the two redirect flags, there the connection limit and the current
  // count.
  RedirectedServersListView = new TServerListView(redirected, {{"IP", ColumnOrder::Address},
                                                               {"Port", ColumnOrder::Number},
                                                               {"SSL", ColumnOrder::Text},
                                                               {"Path", ColumnOrder::Text},
                                                               {"Capacity", ColumnOrder::Number},
                                                               {"Ping", ColumnOrder::Text},
                                                               {"Path Relative", ColumnOrder::Text},
                                                               {"Permanent", ColumnOrder::Text}});
  RedirectedServersListView->setObjectName("RedirectedServersListView");
  RefreshRedirectedServersBitBtn = MakeButton(redirected, "RefreshRedirectedServersBitBtn", "Refresh");
  AddRedirectedServerBitBtn = MakeButton(redirected, "AddRedirectedServerBitBtn", "Add Redirected Server");
  EditRedirectedServerBitBtn = MakeButton(redirected, "EditRedirectedServerBitBtn", "Edit");
  RemoveRedirectedServerBitBtn = MakeButton(redirected, "RemoveRedirectedServerBitBtn", "Remove");
  auto* redirectButtons = new QHBoxLayout;
  redirectButtons->addWidget(AddRedirectedServerBitBtn);
  redirectButtons->addWidget(EditRedirectedServerBitBtn);
  redirectButtons->addWidget(RemoveRedirectedServerBitBtn);
  redirectButtons->addStretch();
  redirectButtons->addWidget(RefreshRedirectedServersBitBtn);
  auto* redirectLayout = new QVBoxLayout(redirected);
  redirectLayout->addWidget(RedirectedServersListView);
  redirectLayout->addLayout(redirectButtons);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The stretch factors give the routed group three fifths of the height and the redirected one
  // two fifths, as far as their minimum sizes allow.
  layout->addWidget(routed, 3);
  layout->addWidget(redirected, 2);
  auto* sheetLayout = new QVBoxLayout(sheet);
  sheetLayout->addWidget(this);

  // One menu on both lists; its items act on the routed servers.
  ServersPopupMenu = new QMenu(this);
  ServersPopupMenu->setObjectName("ServersPopupMenu");
  ServersPopupMenu->addAction("Add", this, [this] { AddRoutedServerBitBtnClick(); });
  ServersPopupMenu->addAction("Remove", this, [this] { RemoveRoutedServerBitBtnClick(); });
  ServersPopupMenu->addAction("Edit", this, [this] { EditRoutedServerBitBtnClick(); });
  // A scroll area reports the position relative to its viewport, not to its frame, so the viewport
  // has to do the mapping or the menu would open slightly off the pointer.
  for (TServerListView* list : {ServersListView, RedirectedServersListView})
    connect(list, &QWidget::customContextMenuRequested, this,
            [this, list](const QPoint& at) { ServersPopupMenu->popup(list->viewport()->mapToGlobal(at)); });

  connect(RefreshRoutedServersBitBtn, &QPushButton::clicked, this, [this] { RefreshRoutedServersBitBtnClick(); });
  connect(AddRoutedServerBitBtn, &QPushButton::clicked, this, [this] { AddRoutedServerBitBtnClick(); });
  connect(EditRoutedServerBitBtn, &QPushButton::clicked, this, [this] { EditRoutedServerBitBtnClick(); });
  connect(RemoveRoutedServerBitBtn, &QPushButton::clicked, this, [this] { RemoveRoutedServerBitBtnClick(); });
  connect(ServersListView, &QTreeWidget::itemDoubleClicked, this, [this] { ServersListViewDblClick(); });
  // Enter does the same as a double-click, and Backspace the same as the Remove button, so the
  // keys need no logic of their own.
  ServersListView->OnEnter = [this] { ServersListViewDblClick(); };
  ServersListView->OnBackspace = [this] { RemoveRoutedServerBitBtnClick(); };

  connect(RefreshRedirectedServersBitBtn, &QPushButton::clicked, this,
          [this] { RefreshRedirectedServersBitBtnClick(); });
  connect(AddRedirectedServerBitBtn, &QPushButton::clicked, this, [this] { AddRedirectedServerBitBtnClick(); });
  connect(EditRedirectedServerBitBtn, &QPushButton::clicked, this, [this] { EditRedirectedServerBitBtnClick(); });
  connect(RemoveRedirectedServerBitBtn, &QPushButton::clicked, this,
          [this] { RemoveRedirectedServerBitBtnClick(); });
  connect(RedirectedServersListView, &QTreeWidget::itemDoubleClicked, this,
          [this] { RedirectedServersListViewDblClick(); });
  RedirectedServersListView->OnEnter = [this] { RedirectedServersListViewDblClick(); };
  RedirectedServersListView->OnBackspace = [this] { RemoveRedirectedServerBitBtnClick(); };
}

// Each refresh handles a lost connection itself, so the second is tried even when the first one
// failed.
void TWebServersTab::TabSheetServersHTTPShow() {
  RefreshRedirectedServersBitBtnClick();
  RefreshRoutedServersBitBtnClick();
}

// ---- routed servers ----

std::string TWebServersTab::RoutedServersText() const {
  // Produces one text line for each row, in the order shown. Ping, current connections and
  // failures come from the cells too, so the engine is sent the figures as they stood when the
  // rows were filled.
  std::vector<std::string> lines;
  for (int i = 0; i < ServersListView->topLevelItemCount(); ++i) {
    const QStringList row = ServersListView->Row(*ServersListView->topLevelItem(i));
    const std::string host = S(row[kHost]), port = S(row[kPort]), path = S(row[kPath]),
                      capacity = S(row[kCapacity]), ping = S(row[kPing]), maxConnections = S(row[kMaxConnections]),
                      current = S(row[kCurrentConnections]), failures = S(row[kFailures]);
    // The argument order is not the column order: path comes before capacity, and the SSL flag is
    // passed apart from the strings.
    lines.push_back(
        ServerLineText({host, port, path, capacity, ping, maxConnections, current, failures}, IsYes(row[kSsl])));
  }
  return ToCommaText(lines);
}

// Sends all the rows, not just the changed one. On a refusal the refresh clears the view and so
// deletes its items: a caller must not touch a row pointer after false. EngineConnectionLost
// passes through to the caller.
bool TWebServersTab::SendRoutedServers() {
  if (ConfirmSaved(SendSiteCommand(frame_, zt::SET_SERVERS_DATA, {{zt::serversData, RoutedServersText()}}),
                   "web servers"))
    return true;
  RefreshRoutedServersBitBtnClick();
  return false;
}

// The server is addressed by scheme, host, port and path, so path must already have its leading
// slash, and the list with this server has to be sent first: until then the engine has no server
// under a new or changed key.
void TWebServersTab::SendServerSettings(const HTTPClientConnectionOptions& options, const std::string& host,
                                        const std::string& port, const std::string& path) {
  const ZtData answer =
      SendSiteCommand(frame_, zt::SET_SERVER_SETTINGS,
                      {{zt::serverURL, MakeServerKey(options.UseSsl ? "ssl://" : "http://", host, port, path, false)},
                       {zt::serverSettings, ConnectionOptionsText(options)}});
  // The result is not used: the list itself was accepted before, and a refusal of the settings
  // does not take the server out again.
  ConfirmSaved(answer, "connection settings of the web server " + host + ":" + port);
}

// The answer is fetched before the view is cleared, so a lost connection leaves the old rows in
// place.
void TWebServersTab::RefreshRoutedServersBitBtnClick() {
  try {
    const ZtData answer = SendSiteCommand(frame_, zt::GET_SERVERS_DATA);
    ServersListView->clear();
    for (const std::string& line : FromCommaText(answer.GetValue(zt::serversData))) {
      const ServerLine server = ParseServerLine(line);
      ServersListView->AddRow({Q(server.Host), Q(server.Port), YesNo(server.Tls), Q(server.Path),
                               QString::number(server.Capacity), PingText(server.Ping),
                               QString::number(server.MaxConnections), QString::number(server.CurrentConnections),
                               QString::number(server.Failures)});
    }
    // Sorting comes before selecting, so that the row selected is the first one on screen and not
    // the first one the engine sent.
    ServersListView->SortRows();
    ServersListView->SelectFirst();
  } catch (const EngineConnectionLost&) {
  }
}

// The dialog fills the local variables, and its block ends before they are used. An empty host
// counts as a cancel. The settings in options start from their defaults, since the engine has none
// yet for a new server.
void TWebServersTab::AddRoutedServerBitBtnClick() {
  std::string host, port = "80", path = "/";
  uint32_t capacity = kDefaultServerCapacity, maxConnections = 256;
  HTTPClientConnectionOptions options;
  {
    TServerIPEditForm form(this, options, maxConnections, capacity, path, port, host);
    if (TheDesktop().ExecDialog(form) != kIdOk || host.empty()) return;
  }
  // Compared as the engine will key it, so "app" and "/app" are one server.
  EnsureLeadingSlash(path);
  const QStringList row{Q(host),  Q(port),    YesNo(options.UseSsl),          Q(path), QString::number(capacity),
                        "Untested", QString::number(maxConnections), "0", "0"};
  // Host, port, path and SSL make up the identity: "app" on port 80 and "app" on port 443 are two
  // servers, while two rows that differ only in capacity are the same one.
  if (ServersListView->HasSameRow(row, {kHost, kPort, kPath, kSsl})) {
    ShowErrorBox(kServerExists, 0);
    return;
  }
  ServersListView->AddRow(row);
  try {
    // After a refusal the list has been read again without the new row, so there is no server to
    // give settings to.
    if (SendRoutedServers()) SendServerSettings(options, host, port, path);
  } catch (const EngineConnectionLost&) {
  }
}

// Fetches the connection settings under the old key, lets the user edit them together with the
// row, and sends them under the new key once the list with the changed row was accepted.
void TWebServersTab::EditRoutedServerBitBtnClick() {
  QTreeWidgetItem* item = ServersListView->SelectedRow();
  if (item == nullptr) {
    ShowErrorBox(kNoSelection, 0);
    return;
  }
  const QStringList old = ServersListView->Row(*item);
  std::string host = S(old[kHost]), port = S(old[kPort]), path = S(old[kPath]);
  // Done before the key is built, so that the settings are asked for under the same form of the
  // path that Add and Edit use when sending them.
  EnsureLeadingSlash(path);
  // A cell that is not a number falls back to the value a new server would get.
  uint32_t capacity = StrToUIntDef(S(old[kCapacity]), kDefaultServerCapacity);
  uint32_t maxConnections = StrToUIntDef(S(old[kMaxConnections]), 256);
  // The two counters are not offered for editing; they are carried over so that an edit does not
  // set them to zero.
  const uint32_t current = StrToUIntDef(S(old[kCurrentConnections]), 0);
  const uint32_t failures = StrToUIntDef(S(old[kFailures]), 0);
  try {
    const ZtData answer = SendSiteCommand(
        frame_, zt::GET_SERVER_SETTINGS,
        {{zt::serverURL, MakeServerKey(IsYes(old[kSsl]) ? "ssl://" : "http://", host, port, path, false)}});
    HTTPClientConnectionOptions options;
    ParseConnectionOptions(options, answer.GetValue(zt::serverSettings));
    {
      TServerIPEditForm form(this, options, maxConnections, capacity, path, port, host);
      // Leaving here changes nothing: the dialog has worked on local copies, and the row is still
      // as it was.
      if (TheDesktop().ExecDialog(form) != kIdOk || host.empty()) return;
    }
    // Needed a second time, because the user may have typed a path without the slash.
    EnsureLeadingSlash(path);
    // The ping falls back to "Untested", as the old result need not hold for the edited address.
    const QStringList row{Q(host),  Q(port),    YesNo(options.UseSsl), Q(path), QString::number(capacity),
                          "Untested", QString::number(maxConnections), QString::number(current),
                          QString::number(failures)};
    // Two rows of one key would make the engine drop or double a server.
    if (ServersListView->HasSameRow(row, {kHost, kPort, kPath, kSsl}, item)) {
      ShowErrorBox(kServerExists, 0);
      return;
    }
    ServersListView->SetRow(*item, row);
    if (SendRoutedServers()) SendServerSettings(options, host, port, path);
  } catch (const EngineConnectionLost&) {
  }
}

void TWebServersTab::RemoveRoutedServerBitBtnClick() {
  RemoveSelectedRow(*ServersListView, &TWebServersTab::SendRoutedServers);
}

// Shared by both lists; send is the method that writes the list in question. After a refusal it
// has already refilled the view and selected a row, so nothing is left to do. After success the
// first row is selected, and Backspace can be pressed again at once.
void TWebServersTab::RemoveSelectedRow(TServerListView& list, bool (TWebServersTab::*send)()) {
  QTreeWidgetItem* item = list.SelectedRow();
  if (item == nullptr) {
    ShowErrorBox(kNoSelection, 0);
    return;
  }
  // Deleting the item also takes it out of the view. This must come before send, which builds its
  // text from the rows that remain.
  delete item;
  try {
    if (!(this->*send)()) return;
  } catch (const EngineConnectionLost&) {
    return;
  }
  list.SelectFirst();
}

// Without a selection it adds a server, so Enter in an empty list starts the first entry.
void TWebServersTab::ServersListViewDblClick() {
  if (ServersListView->SelectedRow() != nullptr)
    EditRoutedServerBitBtnClick();
  else
    AddRoutedServerBitBtnClick();
}

// ---- redirect servers ----

std::string TWebServersTab::RedirectServersText() const {
  std::vector<std::string> lines;
  for (int i = 0; i < RedirectedServersListView->topLevelItemCount(); ++i) {
    const QStringList row = RedirectedServersListView->Row(*RedirectedServersListView->topLevelItem(i));
    const std::string host = S(row[kHost]), port = S(row[kPort]), path = S(row[kPath]),
                      capacity = S(row[kCapacity]), ping = S(row[kPing]);
    // Permanent goes before relative here, the reverse of the columns. Both are bool, so the
    // compiler would not notice a swap.
    lines.push_back(RedirectServerLineText(
        {host, port, path, capacity, ping, IsYes(row[kSsl]), IsYes(row[kPermanent]), IsYes(row[kRelative])}));
  }
  return ToCommaText(lines);
}

// The counterpart of SendRoutedServers, with the same effect on row pointers after a refusal; no
// settings have to follow it.
bool TWebServersTab::SendRedirectServers() {
  if (ConfirmSaved(SendSiteCommand(frame_, zt::SET_REDIRECT_SERVERS_DATA,
                                   {{zt::redirectServersData, RedirectServersText()}}),
                   "redirect servers"))
    return true;
  RefreshRedirectedServersBitBtnClick();
  return false;
}

void TWebServersTab::RefreshRedirectedServersBitBtnClick() {
  try {
    const ZtData answer = SendSiteCommand(frame_, zt::GET_REDIRECT_SERVERS_DATA);
    RedirectedServersListView->clear();
    for (const std::string& line : FromCommaText(answer.GetValue(zt::redirectServersData))) {
      const RedirectServerLine server = ParseRedirectServerLine(line);
      // The cells follow the column order, in which relative comes before permanent.
      RedirectedServersListView->AddRow({Q(server.Host), Q(server.Port), YesNo(server.Ssl), Q(server.Path),
                                         QString::number(server.Capacity), PingText(server.Ping),
                                         YesNo(server.Relative), YesNo(server.Permanent)});
    }
    RedirectedServersListView->SortRows();
    RedirectedServersListView->SelectFirst();
  } catch (const EngineConnectionLost&) {
  }
}

namespace {

// The redirect dialog on the given values; true when confirmed with a host.
bool EditRedirect(QWidget* owner, std::string& host, std::string& port, std::string& path, uint32_t& capacity,
                  bool& tls, bool& relative, bool& permanent) {
  // The form takes the values in exactly the reverse order of this function's parameters, which
  // matters most for the three neighbouring bools. They are the caller's own variables, so after
  // false the caller must stop and not use them.
  TServerRedirectURLForm form(owner, permanent, relative, tls, capacity, path, port, host);
  if (TheDesktop().ExecDialog(form) != kIdOk || host.empty()) return false;
  EnsureLeadingSlash(path);
  return true;
}

// Gives Add and Edit the same cells, so that their rows compare alike in HasSameRow. Parameters
// and columns differ in order: the path is passed before the SSL flag but shown after it.
QStringList RedirectRow(const std::string& host, const std::string& port, const std::string& path, uint32_t capacity,
                        bool tls, bool relative, bool permanent) {
  return {Q(host), Q(port), YesNo(tls), Q(path), QString::number(capacity), "Untested", YesNo(relative),
          YesNo(permanent)};
}

}  // namespace

void TWebServersTab::AddRedirectedServerBitBtnClick() {
  std::string host, port = "80", path = "/";
  uint32_t capacity = kDefaultServerCapacity;
  bool tls = false, relative = false, permanent = false;
  if (!EditRedirect(this, host, port, path, capacity, tls, relative, permanent)) return;
  const QStringList row = RedirectRow(host, port, path, capacity, tls, relative, permanent);
  // Unlike a routed server, a redirect is also told apart by its two flags: the same address may
  // be listed once as permanent and once as temporary.
  if (RedirectedServersListView->HasSameRow(row, {kHost, kPort, kPath, kSsl, kRelative, kPermanent})) {
    ShowErrorBox(kServerExists, 0);
    return;
  }
  RedirectedServersListView->AddRow(row);
  try {
    // The result is not needed: on a refusal the list has already been read again, and no further
    // command depends on it.
    SendRedirectServers();
  } catch (const EngineConnectionLost&) {
  }
}

// Works from the row alone: a redirect has no connection settings to fetch, so the engine is not
// asked before the dialog opens.
void TWebServersTab::EditRedirectedServerBitBtnClick() {
  QTreeWidgetItem* item = RedirectedServersListView->SelectedRow();
  if (item == nullptr) {
    ShowErrorBox(kNoSelection, 0);
    return;
  }
  const QStringList old = RedirectedServersListView->Row(*item);
  std::string host = S(old[kHost]), port = S(old[kPort]), path = S(old[kPath]);
  EnsureLeadingSlash(path);
  uint32_t capacity = StrToUIntDef(S(old[kCapacity]), kDefaultServerCapacity);
  bool tls = IsYes(old[kSsl]), relative = IsYes(old[kRelative]), permanent = IsYes(old[kPermanent]);
  if (!EditRedirect(this, host, port, path, capacity, tls, relative, permanent)) return;
  const QStringList row = RedirectRow(host, port, path, capacity, tls, relative, permanent);
  // The edited row is left out of the comparison; otherwise changing only its capacity would find
  // the row itself and be refused as a duplicate.
  if (RedirectedServersListView->HasSameRow(row, {kHost, kPort, kPath, kSsl, kRelative, kPermanent}, item)) {
    ShowErrorBox(kServerExists, 0);
    return;
  }
  // The row is changed before sending, because RedirectServersText reads the view.
  RedirectedServersListView->SetRow(*item, row);
  try {
    SendRedirectServers();
  } catch (const EngineConnectionLost&) {
  }
}

void TWebServersTab::RemoveRedirectedServerBitBtnClick() {
  RemoveSelectedRow(*RedirectedServersListView, &TWebServersTab::SendRedirectServers);
}

void TWebServersTab::RedirectedServersListViewDblClick() {
  if (RedirectedServersListView->SelectedRow() != nullptr)
    EditRedirectedServerBitBtnClick();
  else
    AddRedirectedServerBitBtnClick();
}

}  // namespace ky
