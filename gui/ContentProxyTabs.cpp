/*
 * Builds two pages of a content proxy in two different ways. The authentication page is written by
 * hand: the index of a combo box is the mode exchanged with the engine, TabShow loads it, the
 * apply button saves it, and a busy flag keeps the two from overlapping. The options page is
 * mostly data: a table of rows and a page description naming the get and set commands go to a
 * settings binder, and a few controls are then wired by name. Where a shared settings table covers
 * a value, the engine's field name is taken from it.
 */
#include "gui/ContentProxyTabs.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/SettingGroups.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/ListenerOptions.h"
#include "gui/UserListForms.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The authentication mode's row: its field and the modes a content proxy knows.
const IniSetting<UserSettings>& AuthModeRow() { return SettingOf(kContentProxyUserFields, &UserSettings::AuthType); }

}  // namespace

// ---- Authentication ----

TAuthenticationTab::TAuthenticationTab(TListenerFrame& frame, QWidget* sheet) : TListenerTabPage(frame, sheet) {
  setObjectName("AuthenticationTab");
  AuthMethodComboBox = new QComboBox(this);
  AuthMethodComboBox->setObjectName("AuthMethodComboBox");
  // The index is the mode the engine keeps.
  AuthMethodComboBox->addItems({"No authentication (permit all)", "Basic authentication", "Digest authentication",
                                "Basic or digest authentication", kNtlmAuthenticationText});
  // Index 4 is the NTLM entry added last above. Since the index is also the stored mode, an entry
  // inserted before it would shift this hint and change what the later modes mean.
  AuthMethodComboBox->setItemData(4, kNtlmAuthenticationHint, Qt::ToolTipRole);
  AuthSettingsGroupBox = new QGroupBox(this);
  AuthSettingsGroupBox->setObjectName("AuthSettingsGroupBox");
  AuthUsersBitBtn = NewButton(AuthSettingsGroupBox, "AuthUsersBitBtn", "Edit Local User Database",
                              "Assign usernames with passwords for Basic/Digest authentication engine");
  AuthSettingsPanel = new QWidget(AuthSettingsGroupBox);
  AuthSettingsPanel->setObjectName("AuthSettingsPanel");
  auto* group = new QVBoxLayout(AuthSettingsGroupBox);
  group->addWidget(AuthUsersBitBtn, 0, Qt::AlignLeft);
  group->addWidget(AuthSettingsPanel);
  // Hidden until AuthMethodComboBoxChange finds a mode that works with the local user list.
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
  // Connected only after the entries are in: filling an empty combo box moves its index from -1 to
  // 0, and a handler connected before that would run while the group box and the apply button were
  // still null.
  connect(AuthMethodComboBox, &QComboBox::currentIndexChanged, this, [this](int) { AuthMethodComboBoxChange(); });
  connect(ApplyAuthHTMLFormBitBtn, &QPushButton::clicked, this, [this] { ApplyAuthHTMLFormBitBtnClick(); });
  connect(AuthUsersBitBtn, &QPushButton::clicked, this, [this] { AuthUsersBitBtnClick(); });
}

void TAuthenticationTab::TabShow() {
  // A tab change or click can arrive while a command waits for its answer. Returning here keeps a
  // second command from starting inside the first.
  if (AuthBusy || Frame.Removing) return;
  AuthBusy = true;
  ZtData answer;
  if (Frame.SendPageCommand(Frame.NewRequest(zt::GET_CPROXY_AUTH_DATA), answer)) {
    // A missing or unreadable value counts as mode 0. The number stays 64 bits wide until it has
    // been checked, because narrowing first could turn an unknown mode into a known one:
    // 4294967297 would become 1.
    const int64_t mode = StrToInt64Def(Trim(answer.GetValue(AuthModeRow().adminField)), 0);
    // A mode the proxy does not know leaves no entry chosen.
    AuthMethodComboBox->setCurrentIndex(SettingAccepts(AuthModeRow(), mode) ? static_cast<int>(mode) : -1);
  }
  // Called directly because the combo box sends no signal when its index stays the same, as when
  // mode 0 is loaded while entry 0 is already chosen. It also runs after a failed read, so the
  // controls fit whatever entry is shown.
  AuthMethodComboBoxChange();
  AuthBusy = false;
}

void TAuthenticationTab::AuthMethodComboBoxChange() {
  const int mode = AuthMethodComboBox->currentIndex();
  // Saving no mode would send "-1".
  ApplyAuthHTMLFormBitBtn->setEnabled(mode >= 0);
  if (mode < 0) return;
  // Modes 1 to 3 are basic, digest and either of them, which check names against the local user
  // database. Mode 0 asks for no user and mode 4 is NTLM, so the button to edit that database is
  // hidden for both.
  const bool users = mode >= 1 && mode <= 3;
  AuthSettingsGroupBox->setVisible(users);
  AuthUsersBitBtn->setVisible(users);
  AuthSettingsPanel->setVisible(false);
}

void TAuthenticationTab::ApplyAuthHTMLFormBitBtnClick() {
  const int mode = AuthMethodComboBox->currentIndex();
  // The mode is tested again although the button is disabled without one, since this public method
  // can also be called directly.
  if (AuthBusy || Frame.Removing || mode < 0) return;
  AuthBusy = true;
  ZtData request = Frame.NewRequest(zt::SET_CPROXY_AUTH_DATA);
  request.SetValue(AuthModeRow().adminField, std::to_string(mode));
  ZtData answer;
  const bool answered = Frame.SendPageCommand(request, answer);
  // The flag must be cleared before the next line: TabShow returns at once while it is set, so the
  // reload after a refused save would do nothing.
  AuthBusy = false;
  // If the save is not confirmed, the page reloads to show the mode the engine really has. If no
  // answer came at all, the user's choice stays on the page.
  if (answered && !ConfirmSaved(answer, "authentication method")) TabShow();
}

void TAuthenticationTab::AuthUsersBitBtnClick() {
  if (AuthBusy || Frame.Removing) return;
  TAssignCProxyUsersForm form(window(), Frame.ListenerName);
  TheDesktop().ExecDialog(form);
}

// ---- Options ----

namespace {

using enum ControlKind;

// These names link the button rows in kOptionsRows to their entries in kFixedTexts. The link is by
// text, so both tables use the same constants.
constexpr std::string_view kListeningIPButton = "HTTPIPButton";
constexpr std::string_view kDefaultPortButton = "HTTPDefaultPortButton";

// An edit of one of the instance's limits, its field from the limits table.
template <class Member>
constexpr BinderRow LimitRow(std::string_view name, Member LimitSettings::*limit, std::string_view caption,
                             std::string_view group, bool beside = false, std::string_view part = {}) {
  // Member is deduced from the pointer, so limits of different types can share this helper.
  // Looking the field up in kLimitFields avoids spelling the engine's name a second time here.
  return {.Name = name, .Kind = Number, .Field = AdminFieldOf(kLimitFields, limit), .Caption = caption,
          .Rule = kFiveDigits, .Group = group, .Beside = beside, .Part = part};
}

// The order counts: a row marked Beside comes right after the one it stands next to, so nothing
// may be put between them. The UL edit, "/", the DL edit and "kBps" form one such run. The notes
// and buttons written out here have an empty Field because they carry no setting.
constexpr BinderRow kOptionsRows[] = {
    {.Name = "HTTPIPEdit", .Kind = Text, .Field = zt::ip, .Caption = "", .Hint = "Enter listening IP of the HTTP server",
     .Group = "Listening IP", .NumericAddress = true},
    {.Name = kListeningIPButton, .Kind = Button, .Field = "", .Caption = "All Unused",
     .Hint = "Listen on all unassigned adapters", .Group = "Listening IP", .Beside = true},
    {.Name = "ListeningPortWebLinkEdit", .Kind = Number,
     .Field = AdminFieldOf(kContentProxyListenerFields, &ListenerSettings::Port),
     .Caption = "", .Hint = "Enter the TCP port for the listener", .Rule = kPortDigits, .Group = "Listening Port"},
    {.Name = kDefaultPortButton, .Kind = Button, .Field = "", .Caption = "Default",
     .Hint = "Sets the port as 80, the default HTTP port", .Group = "Listening Port", .Beside = true},
    MaxConnectionsTrackBarRow({}),
    kMaxConnectionsEditRow,
    kKeepAliveRows[0],
    kKeepAliveRows[1],
    kKeepAliveRows[2],
    {.Name = "RequestTimeoutLabeledEdit", .Kind = Number,
     .Field = AdminFieldOf(kKeepAliveFields, &KeepAliveSettings::RequestTimeout), .Caption = "", .Rule = kFourDigits,
     .Group = "Request Timeout"},
    {.Name = "RequestTimeoutUnitLabel", .Kind = Note, .Field = "", .Caption = "s", .Group = "Request Timeout",
     .Beside = true},
    LimitRow("ConnectionsPerIPLimitLabeledEdit", &LimitSettings::ConnectionsPerIP, "", "Connections per IP"),
    {.Name = "ClientsPerThreadsLabeledEdit", .Kind = Number, .Field = zt::clientsPerThread,
     .Caption = "Clients per Thread:", .Hint = "Number of client connections per thread", .Rule = kFiveDigits,
     .Group = "Threading Model"},
    {.Name = "MaxThreadsPooledLabeledEdit", .Kind = Number, .Field = zt::maxThreadsPooled,
     .Caption = "Max Threads Pooled:", .Hint = "Max number of thread pooled", .Rule = kFiveDigits,
     .Group = "Threading Model"},
    {.Name = "BandwidthLimitLabeledEdit", .Kind = Number,
     .Field = AdminFieldOf(kLimitFields, &LimitSettings::Bandwidth),
     .Caption = "Server-wide", .Hint = "Bandwidth limit in Kilo Bytes per Second", .Rule = kFiveDigits,
     .Group = "Bandwidth Limits"},
    {.Name = "BandwidthUnitLabel", .Kind = Note, .Field = "", .Caption = "KBps", .Group = "Bandwidth Limits",
     .Beside = true},
    LimitRow("ULBWLimitLabeledEdit", &LimitSettings::ULBWLimit, "UL / DL per Connection", "Bandwidth Limits", false,
             "UL"),
    {.Name = "ULDLSeparatorLabel", .Kind = Note, .Field = "", .Caption = "/", .Group = "Bandwidth Limits",
     .Beside = true},
    LimitRow("DLBWLimitEdit", &LimitSettings::DLBWLimit, "", "Bandwidth Limits", true, "DL"),
    {.Name = "ConnectionBandwidthUnitLabel", .Kind = Note, .Field = "", .Caption = "kBps",
     .Group = "Bandwidth Limits", .Beside = true},
    {.Name = "CacheExceptionsLabeledEdit", .Kind = Words, .Field = zt::cacheExceptionsExtensions,
     .Caption = "Extensions to Exclude from Cache (delimite with space)"},
    {.Name = "NoLimitLabel", .Kind = Note, .Field = "", .Caption = "No limit: 0"},
};

// Texts go as typed: the engine applies its own defaults and limits.
constexpr BinderPage kOptionsPage{
    .Get = zt::GET_CPROXY_OPTIONS,
    .Set = zt::SET_CPROXY_SERVER_OPTIONS,
    .Rows = kOptionsRows,
    .What = "options",
    .SaveName = "ApplyAndSaveServerSettingsButton",
    .SaveCaption = "Save && Restart",
    .SaveHint = "Apply and save by restarting the HTTP/HTTPS servers",
    .After = AfterSave::RestartListeners,
};

constexpr FixedTextButton kFixedTexts[] = {
    {kListeningIPButton, "HTTPIPEdit", "0.0.0.0"},
    {kDefaultPortButton, "ListeningPortWebLinkEdit", "80"},
};

}  // namespace

// The table is private to this file. The reference stays valid for the whole run, since the page
// is a constant with static storage.
const BinderPage& ContentProxyOptionsPage() { return kOptionsPage; }

TSettingsBinder* BuildContentProxyOptionsTab(TListenerFrame& frame, QWidget& sheet) {
  // The binder comes first because the two wiring steps below work on controls that it creates
  // from the table.
  auto* options = new TSettingsBinder(frame, sheet, kOptionsPage);
  LinkMaxConnections(*options);
  WireFixedTextButtons(*options, kFixedTexts);
  return options;
}

}  // namespace ky
