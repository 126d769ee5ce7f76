#include "gui/ContentProxyTabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <span>

#include "common/SettingGroups.h"
#include "gui/SettingFields.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/UserListForms.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// The authentication mode's row: its field and the modes a content proxy knows.
const IniSetting<UserSettings>& AuthModeRow() { return kContentProxyUserFields[0]; }

}  // namespace

// ---- Authentication ----

TAuthenticationTab::TAuthenticationTab(TListenerFrame& frame, QWidget* sheet) : TListenerTabPage(frame, sheet) {
  setObjectName("AuthenticationTab");
  AuthMethodComboBox = new QComboBox(this);
  AuthMethodComboBox->setObjectName("AuthMethodComboBox");
  // The index is the mode the engine keeps.
  AuthMethodComboBox->addItems({"No authentication (permit all)", "Basic authentication", "Digest authentication",
                                "Basic or digest authentication", "Windows NTLM authentication"});
  AuthSettingsGroupBox = new QGroupBox(this);
  AuthSettingsGroupBox->setObjectName("AuthSettingsGroupBox");
  AuthUsersBitBtn = NewButton(AuthSettingsGroupBox, "AuthUsersBitBtn", "Edit Local User Database",
                              "Assign usernames with passwords for Basic/Digest authentication engine");
  AuthSettingsPanel = new QWidget(AuthSettingsGroupBox);
  AuthSettingsPanel->setObjectName("AuthSettingsPanel");
  auto* group = new QVBoxLayout(AuthSettingsGroupBox);
  group->addWidget(AuthUsersBitBtn, 0, Qt::AlignLeft);
  group->addWidget(AuthSettingsPanel);
  AuthSettingsGroupBox->hide();
  ApplyAuthHTMLFormBitBtn = NewButton(this, "ApplyAuthHTMLFormBitBtn", "Save && Apply");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ApplyAuthHTMLFormBitBtn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(AuthMethodComboBox);
  layout->addWidget(AuthSettingsGroupBox);
  layout->addStretch();
  layout->addLayout(buttons);
  connect(AuthMethodComboBox, &QComboBox::currentIndexChanged, this, [this](int) { AuthMethodComboBoxChange(); });
  connect(ApplyAuthHTMLFormBitBtn, &QPushButton::clicked, this, [this] { ApplyAuthHTMLFormBitBtnClick(); });
  connect(AuthUsersBitBtn, &QPushButton::clicked, this, [this] { AuthUsersBitBtnClick(); });
}

void TAuthenticationTab::TabShow() {
  if (AuthBusy || Frame.Removing) return;
  AuthBusy = true;
  ZtData answer;
  if (Frame.SendPageCommand(Frame.NewRequest(zt::GET_CPROXY_AUTH_DATA), answer)) {
    const int64_t mode = StrToInt64Def(Trim(answer.GetValue(AuthModeRow().adminField)), 0);
    // A mode the proxy does not know leaves no entry chosen.
    AuthMethodComboBox->setCurrentIndex(SettingAccepts(AuthModeRow(), mode) ? static_cast<int>(mode) : -1);
  }
  AuthMethodComboBoxChange();
  AuthBusy = false;
}

void TAuthenticationTab::AuthMethodComboBoxChange() {
  const int mode = AuthMethodComboBox->currentIndex();
  // Saving no mode would send "-1".
  ApplyAuthHTMLFormBitBtn->setEnabled(mode >= 0);
  if (mode < 0) return;
  const bool users = mode >= 1 && mode <= 3;
  AuthSettingsGroupBox->setVisible(users);
  AuthUsersBitBtn->setVisible(users);
  AuthSettingsPanel->setVisible(false);
}

void TAuthenticationTab::ApplyAuthHTMLFormBitBtnClick() {
  const int mode = AuthMethodComboBox->currentIndex();
  if (AuthBusy || Frame.Removing || mode < 0) return;
  AuthBusy = true;
  ZtData request = Frame.NewRequest(zt::SET_CPROXY_AUTH_DATA);
  request.SetValue(AuthModeRow().adminField, std::to_string(mode));
  ZtData answer;
  Frame.SendPageCommand(request, answer);
  AuthBusy = false;
}

void TAuthenticationTab::AuthUsersBitBtnClick() {
  if (AuthBusy || Frame.Removing) return;
  TAssignCProxyUsersForm form(window(), Frame.ListenerName);
  TheDesktop().ExecDialog(form);
}

// ---- Options ----

TContentProxyOptionsTab::TContentProxyOptionsTab(TListenerFrame& frame, QWidget* sheet)
    : TListenerTabPage(frame, sheet) {
  setObjectName("OptionsTab");
  const std::span<const IniSetting<KeepAliveSettings>> keepAlive(kKeepAliveFields);
  const std::span<const IniSetting<LimitSettings>> limits(kLimitFields);
  Edits = {
      {"HTTPIPEdit", zt::ip, 0},
      {"ListeningPortWebLinkEdit",
       AdminFieldOf(std::span<const IniSetting<ListenerPorts>>(kContentProxyListenerPortFields), &ListenerPorts::Port),
       5},
      {"MaximumConnectionsEdit", zt::connectionLimit, 5},
      {"KeepAliveTimeoutLabeledEdit", AdminFieldOf(keepAlive, &KeepAliveSettings::KeepAliveTimeout), 4},
      {"RequestTimeoutLabeledEdit", AdminFieldOf(keepAlive, &KeepAliveSettings::RequestTimeout), 4},
      {"ConnectionsPerIPLimitLabeledEdit", AdminFieldOf(limits, &LimitSettings::ConnectionsPerIP), 5},
      {"ClientsPerThreadsLabeledEdit", zt::clientsPerThread, 5},
      {"MaxThreadsPooledLabeledEdit", zt::maxThreadsPooled, 5},
      {"BandwidthLimitLabeledEdit", AdminFieldOf(limits, &LimitSettings::Bandwidth), 5},
      {"ULBWLimitLabeledEdit", AdminFieldOf(limits, &LimitSettings::ULBWLimit), 5},
      {"DLBWLimitEdit", AdminFieldOf(limits, &LimitSettings::DLBWLimit), 5},
      {"CacheExceptionsLabeledEdit", zt::cacheExceptionsExtensions, 0},
  };
  for (EditRow& row : Edits) {
    row.Edit = new QLineEdit(this);
    row.Edit->setObjectName(row.Name);
    if (row.Digits > 0) {
      SetKeyFilter(*row.Edit, IsDigitKey, row.Digits);
      row.Edit->setMaximumWidth(90);
    }
  }
  HTTPIPEdit = EditOf(zt::ip);
  HTTPIPEdit->setToolTip("Enter listening IP of the HTTP server");
  ListeningPortWebLinkEdit = Edits[1].Edit;
  ListeningPortWebLinkEdit->setToolTip("Enter the TCP port for the listener");
  ListeningPortWebLinkEdit->setAlignment(Qt::AlignRight);
  MaximumConnectionsEdit = EditOf(zt::connectionLimit);
  MaximumConnectionsEdit->setToolTip("Enter maximum connections here for fine tuning");
  KeepAliveTimeoutLabeledEdit = Edits[3].Edit;
  KeepAliveTimeoutLabeledEdit->setToolTip("Timeout value for idle sockets");
  Edits[6].Edit->setToolTip("Number of client connections per thread");
  Edits[7].Edit->setToolTip("Max number of thread pooled");
  Edits[8].Edit->setToolTip("Bandwidth limit in Kilo Bytes per Second");

  HTTPIPButton = NewButton(this, "HTTPIPButton", "All Unused", "Listen on all unassigned adapters");
  HTTPDefaultPortButton =
      NewButton(this, "HTTPDefaultPortButton", "Default", "Sets the port as 80, the default HTTP port");
  HTTPMaxConnectionsTrackBar = new QSlider(Qt::Horizontal, this);
  HTTPMaxConnectionsTrackBar->setObjectName("HTTPMaxConnectionsTrackBar");
  HTTPMaxConnectionsTrackBar->setRange(1, kMaxConnections);
  HTTPMaxConnectionsTrackBar->setValue(128);
  HTTPMaxConnectionsTrackBar->setTickPosition(QSlider::NoTicks);
  KeepAliveGroupBox = new QGroupBox("Keep-Alive", this);
  KeepAliveGroupBox->setObjectName("KeepAliveEnabledCheckBox");
  KeepAliveGroupBox->setCheckable(true);
  KeepAliveGroupBox->setToolTip("Enables/disables keep-alive socket connections");
  KeepAliveUnitLabel = new QLabel("s", KeepAliveGroupBox);
  ApplyAndSaveServerSettingsButton = NewButton(this, "ApplyAndSaveServerSettingsButton", "Save && Restart",
                                               "Apply and save by restarting the HTTP/HTTPS servers");
  ApplyAndSaveServerSettingsButton->setDefault(true);

  auto group = [this](const char* caption, std::initializer_list<QWidget*> widgets) {
    auto* box = new QGroupBox(caption, this);
    auto* line = new QHBoxLayout(box);
    for (QWidget* widget : widgets) {
      widget->setParent(box);
      line->addWidget(widget);
    }
    line->addStretch();
    return box;
  };
  auto label = [this](const char* text) { return new QLabel(text, this); };
  auto* keepAliveLine = new QHBoxLayout(KeepAliveGroupBox);
  keepAliveLine->addWidget(new QLabel("Timeout:", KeepAliveGroupBox));
  KeepAliveTimeoutLabeledEdit->setParent(KeepAliveGroupBox);
  keepAliveLine->addWidget(KeepAliveTimeoutLabeledEdit);
  keepAliveLine->addWidget(KeepAliveUnitLabel);
  keepAliveLine->addStretch();
  auto* maximum = new QGroupBox("Maximum Connections", this);
  auto* maximumLine = new QHBoxLayout(maximum);
  HTTPMaxConnectionsTrackBar->setParent(maximum);
  MaximumConnectionsEdit->setParent(maximum);
  maximumLine->addWidget(HTTPMaxConnectionsTrackBar, 1);
  maximumLine->addWidget(MaximumConnectionsEdit);

  auto* grid = new QGridLayout;
  grid->addWidget(group("Listening IP", {HTTPIPEdit, HTTPIPButton}), 0, 0);
  grid->addWidget(group("Listening Port", {ListeningPortWebLinkEdit, HTTPDefaultPortButton}), 0, 1);
  grid->addWidget(maximum, 1, 0, 1, 2);
  grid->addWidget(KeepAliveGroupBox, 2, 0);
  grid->addWidget(group("Request Timeout", {Edits[4].Edit, label("s")}), 2, 1);
  grid->addWidget(group("Connections per IP", {Edits[5].Edit}), 3, 0);
  grid->addWidget(group("Threading Model", {label("Clients per Thread:"), Edits[6].Edit, label("Max Threads Pooled:"),
                                            Edits[7].Edit}),
                  3, 1);
  grid->addWidget(group("Bandwidth Limits", {label("Server-wide"), Edits[8].Edit, label("KBps"),
                                             label("UL / DL per Connection"), Edits[9].Edit, label("/"),
                                             Edits[10].Edit, label("kBps")}),
                  4, 0, 1, 2);
  auto* cache = new QVBoxLayout;
  cache->addWidget(label("Extensions to Exclude from Cache (delimite with space)"));
  cache->addWidget(Edits[11].Edit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(label("No limit: 0"));
  buttons->addWidget(ApplyAndSaveServerSettingsButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(grid);
  layout->addLayout(cache);
  layout->addStretch();
  layout->addLayout(buttons);

  connect(HTTPIPButton, &QPushButton::clicked, this, [this] { HTTPIPEdit->setText("0.0.0.0"); });
  connect(HTTPDefaultPortButton, &QPushButton::clicked, this, [this] { ListeningPortWebLinkEdit->setText("80"); });
  connect(KeepAliveGroupBox, &QGroupBox::toggled, this, [this](bool) { KeepAliveEnabledCheckBoxClick(); });
  connect(HTTPMaxConnectionsTrackBar, &QSlider::valueChanged, this, [this](int) { HTTPMaxConnectionsTrackBarChange(); });
  connect(MaximumConnectionsEdit, &QLineEdit::textEdited, this, [this](const QString&) { MaximumConnectionsEditEdited(); });
  connect(ApplyAndSaveServerSettingsButton, &QPushButton::clicked, this,
          [this] { ApplyAndSaveServerSettingsButtonClick(); });
  HTTPMaxConnectionsTrackBarChange();
}

QLineEdit* TContentProxyOptionsTab::EditOf(std::string_view field) const {
  for (const EditRow& row : Edits)
    if (row.Field == field) return row.Edit;
  return nullptr;
}

void TContentProxyOptionsTab::TabShow() {
  if (Frame.Removing) return;
  ZtData answer;
  if (!Frame.SendPageCommand(Frame.NewRequest(zt::GET_CPROXY_OPTIONS), answer)) return;
  for (EditRow& row : Edits)
    if (row.Edit != MaximumConnectionsEdit) row.Edit->setText(Q(answer.GetValue(row.Field)));
  // The track bar keeps the limit within its range; the edit shows where it stands.
  const int64_t limit = StrToInt64Def(Trim(answer.GetValue(zt::connectionLimit)), 0);
  HTTPMaxConnectionsTrackBar->setValue(static_cast<int>(std::clamp<int64_t>(limit, 1, kMaxConnections)));
  HTTPMaxConnectionsTrackBarChange();
  KeepAliveGroupBox->setChecked(SameText(answer.GetValue(zt::keepAliveEnabled), "true"));
  KeepAliveEnabledCheckBoxClick();
}

void TContentProxyOptionsTab::KeepAliveEnabledCheckBoxClick() {
  KeepAliveTimeoutLabeledEdit->setEnabled(KeepAliveGroupBox->isChecked());
  KeepAliveUnitLabel->setEnabled(KeepAliveGroupBox->isChecked());
}

void TContentProxyOptionsTab::HTTPMaxConnectionsTrackBarChange() {
  if (!SyncingMaxConnections) MaximumConnectionsEdit->setText(QString::number(HTTPMaxConnectionsTrackBar->value()));
}

void TContentProxyOptionsTab::MaximumConnectionsEditEdited() {
  SyncingMaxConnections = true;
  int64_t value = StrToInt64Def(Trim(S(MaximumConnectionsEdit->text())), 0);
  if (value > kMaxConnections) {
    value = kMaxConnections;
    MaximumConnectionsEdit->setText(QString::number(kMaxConnections));
  }
  HTTPMaxConnectionsTrackBar->setValue(static_cast<int>(std::max<int64_t>(value, 1)));
  SyncingMaxConnections = false;
}

void TContentProxyOptionsTab::ApplyAndSaveServerSettingsButtonClick() {
  ZtData request = Frame.NewRequest(zt::SET_CPROXY_SERVER_OPTIONS);
  // Texts go as typed: the engine applies its own defaults and limits.
  for (const EditRow& row : Edits) request.SetValue(row.Field, S(row.Edit->text()));
  request.SetValue(zt::keepAliveEnabled, BoolText(KeepAliveGroupBox->isChecked()));
  ZtData answer;
  if (Frame.SendPageCommand(request, answer)) Frame.RestartBothServers();
}

}  // namespace ky
