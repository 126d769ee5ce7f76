/*
 * Lets an administrator edit the engine's lists of login users, either one user at a time or as
 * one block of text. The base dialogs hold the logic; a UserListKind gives them command words and
 * texts, a UserListKey says whose list is meant, and the derived dialogs only choose these and an
 * object name. Both kinds of dialog read their data from the engine while they are being
 * constructed. The assignment dialog sends each change as a command of its own, and reads its list
 * again after the bulk dialog has closed, since that may have changed it.
 */
#include "gui/UserListForms.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>
#include <vector>

#include "common/StringList.h"
#include "common/UserNames.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/MainForm.h"
#include "gui/MemoFiles.h"
#include "gui/NameForm.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The password prompt: masked, any text; nothing when cancelled, so that
// Cancel sends nothing while an empty answer is a password like any other.
std::optional<std::string> AskPassword(QWidget* owner, const std::string& userName) {
  // Declared outside the block so that they outlast the form, which is already destroyed when the
  // exit code is judged.
  std::string result;
  int code = QDialog::Rejected;
  {
    TNameForm form(owner, result, "", true, "Enter password for " + userName, "&Ok", false, false, false, false,
                   false, false, false, false, false);
    code = TheDesktop().ExecDialog(form);
  }
  if (code != QDialog::Accepted) return std::nullopt;
  return result;
}

// The list box keeps its names sorted without regard to case.
class UserNameItem : public QListWidgetItem {
 public:
  // Giving the list to the base constructor inserts the item at once and makes the list its owner,
  // so a bare new is enough to add a name.
  UserNameItem(const std::string& name, QListWidget* list) : QListWidgetItem(Q(name), list) {}
  // "bob" comes between "Alice" and "Carol" here; a comparison by character code would put it
  // after both.
  bool operator<(const QListWidgetItem& other) const override {
    return text().compare(other.text(), Qt::CaseInsensitive) < 0;
  }
};

// Each request of these dialogs gets its key here. The rule is added only for a URL-rule list, so
// the empty UrlRule of a content-proxy key is not sent.
void SetKeyFields(ZtData& request, const UserListKind& kind, const UserListKey& key) {
  request.SetValue(zt::serverName, key.ServerName);
  if (kind.ForUrlRule) request.SetValue(zt::URL, key.UrlRule);
}

}  // namespace

// The dialogs keep only a reference to the kind, which the static local keeps valid for the whole
// run. The values are matched to the members of UserListKind by position, and neighbours share a
// type, so two swapped commands would still compile. Export and import are meant from the engine's
// side: EXPORT fills the memo, IMPORT sends it back.
const UserListKind& UrlRuleUserList() {
  static const UserListKind kind{true,
                                 zt::GET_AUTH_USER_LIST,
                                 zt::ADD_AUTH_USER,
                                 zt::REMOVE_AUTH_USER,
                                 zt::SET_AUTH_USER_PASSWORD,
                                 zt::EXPORT_USER_DATA,
                                 zt::IMPORT_USER_DATA,
                                 "This screen enables you to enter users' names and passwords in a bulk way,\n"
                                 "for the selected URL rule.",
                                 "Enter file name to export the users",
                                 "Enter file name to import the users"};
  return kind;
}

// Same member order as UrlRuleUserList; with ForUrlRule false the listener name alone is the key.
const UserListKind& ContentProxyUserList() {
  static const UserListKind kind{false,
                                 zt::GET_CPROXY_AUTH_USER_LIST,
                                 zt::ADD_CPROXY_AUTH_USER,
                                 zt::REMOVE_CPROXY_AUTH_USER,
                                 zt::SET_CPROXY_AUTH_USER_PASSWORD,
                                 zt::EXPORT_CPROXY_USER_DATA,
                                 zt::IMPORT_CPROXY_USER_DATA,
                                 "This screen enables you to enter users' names and passwords in a bulk way.",
                                 "Enter file name to export user data:",
                                 "Enter file name to import user data:"};
  return kind;
}

// ---- the bulk dialogs ----

TImportExportUsersFormBase::TImportExportUsersFormBase(QWidget* owner, const UserListKind& kind, UserListKey key)
    : QDialog(owner), kind_(kind), key_(std::move(key)) {
  SetWindowTitleWhole(*this, "Import Export Users");
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  SetDialogModality(*this);

  auto* intro = new QLabel(kind.BulkIntro, this);
  intro->setObjectName("IntroLabel");
  auto* format = new QLabel("Make sure you enter one username and password per line, separated with a space.", this);
  format->setObjectName("FormatLabel");
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setMinimumSize(420, 260);
  LoadFromFileBitBtn = new QPushButton("Load from File", this);
  LoadFromFileBitBtn->setObjectName("LoadFromFileBitBtn");
  LoadFromFileBitBtn->setToolTip("Load users/passwords from a local file");
  SaveToFileBitBtn = new QPushButton("Save to File", this);
  SaveToFileBitBtn->setObjectName("SaveToFileBitBtn");
  SaveToFileBitBtn->setToolTip("Save users/passwords to a local file");
  // Qt reads a single ampersand in a button text as a shortcut mark; doubled, it is shown as one.
  ApplySaveUsersBitBtn = new QPushButton("Apply && Save", this);
  ApplySaveUsersBitBtn->setObjectName("ApplySaveUsersBitBtn");
  ApplySaveUsersBitBtn->setToolTip("Apply the users");
  CancelBitBtn = new QPushButton("Cancel", this);
  CancelBitBtn->setObjectName("CancelBitBtn");
  // Enter in the memo starts a new line; it applies nowhere.
  for (QPushButton* button : {LoadFromFileBitBtn, SaveToFileBitBtn, ApplySaveUsersBitBtn, CancelBitBtn})
    button->setAutoDefault(false);
  connect(LoadFromFileBitBtn, &QPushButton::clicked, this, [this] { LoadFromFileBitBtnClick(); });
  connect(SaveToFileBitBtn, &QPushButton::clicked, this, [this] { SaveToFileBitBtnClick(); });
  connect(ApplySaveUsersBitBtn, &QPushButton::clicked, this, [this] { ApplySaveUsersBitBtnClick(); });
  // Cancel has nothing to undo: up to Apply the dialog has only read from the engine.
  connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(LoadFromFileBitBtn);
  buttons->addWidget(SaveToFileBitBtn);
  buttons->addStretch();
  buttons->addWidget(ApplySaveUsersBitBtn);
  buttons->addWidget(CancelBitBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(format);
  layout->addWidget(Memo);
  layout->addLayout(buttons);
  // The list is read before the dialog is shown: a command waits for its
  // answer in a nested event loop, and one run while the window is being
  // shown lets the window system's first size of it (under X) stand over
  // the size its layout gives it.
  FormShow();
}

// Needs Memo, so the constructor may call it only after creating the widgets. Without an admin
// client the memo stays empty and the dialog can still be shown.
void TImportExportUsersFormBase::FormShow() {
  if (TheAdminClient == nullptr) return;
  ZtData request(kind_.BulkReadCommand, true);
  SetKeyFields(request, kind_, key_);
  ZtData answer;
  if (!TheAdminClient->SendCommand(request, answer)) {
    EngineConnectionLost();
    return;
  }
  // The lines are rejoined with a plain line feed for the memo; ApplySaveUsersBitBtnClick uses
  // "\r\n" on the way back.
  Memo->setPlainText(SplitTextLines(Q(answer.GetValue(zt::userDataList))).join('\n'));
  Memo->setFocus();
}

// Sends the whole memo as one text and closes the dialog only when the engine answers "true".
// After a refusal the dialog stays open with its text untouched, so that the user can correct a
// line and apply again.
void TImportExportUsersFormBase::ApplySaveUsersBitBtnClick() {
  if (TheAdminClient == nullptr) return;
  ZtData request(kind_.BulkWriteCommand, true);
  SetKeyFields(request, kind_, key_);
  // Memo lines "ann x" and "bob y" go out as "ann x\r\nbob y": the break stands between lines,
  // with none after the last.
  request.SetValue(zt::userDataList, MemoLines(*Memo).join("\r\n").toStdString());
  ZtData answer;
  if (!TheAdminClient->SendCommand(request, answer)) {
    EngineConnectionLost();
    return;
  }
  // SendCommand tells only whether an answer came; whether the import was carried out stands in
  // the result field.
  if (!SameText(answer.GetValue(zt::result), "true")) {
    ShowErrorBox(answer.GetValue(zt::errorMessage), 0);
    return;
  }
  ShowInfoBox("Users/passwords successfully imported!");
  accept();
}

// Works on the memo alone: users loaded from a file reach the engine only through Apply & Save.
void TImportExportUsersFormBase::LoadFromFileBitBtnClick() {
  LoadMemoFromFile(this, *Memo, TextFileOptions(kind_.OpenFileTitle, "ExportedKyRPUsers.txt"));
}

void TImportExportUsersFormBase::SaveToFileBitBtnClick() {
  // Names with their passwords in clear: for the user's eyes only.
  SaveMemoToFile(this, *Memo, TextFileOptions(kind_.SaveFileTitle, "ExportedKyRPUsers.txt"), "\r\n",
                 FileReaders::OwnerOnly);
}

// Also reached through FormShow from the constructor, at a time when the dialog is not being
// executed yet.
void TImportExportUsersFormBase::EngineConnectionLost() { CloseDialogSoon(*this, QDialog::Rejected); }

TImportExportUsersForm::TImportExportUsersForm(QWidget* owner, const std::string& serverName,
                                               const std::string& urlRule)
    : TImportExportUsersFormBase(owner, UrlRuleUserList(), {serverName, urlRule}) {
  setObjectName("ImportExportUsersForm");
}

TImportExportCProxyUsersForm::TImportExportCProxyUsersForm(QWidget* owner, const std::string& serverName)
    : TImportExportUsersFormBase(owner, ContentProxyUserList(), {serverName, {}}) {
  setObjectName("ImportExportCProxyUsersForm");
}

// ---- the assignment dialogs ----

TAssignUsersFormBase::TAssignUsersFormBase(QWidget* owner, const UserListKind& kind, UserListKey key)
    : QDialog(owner), kind_(kind), key_(std::move(key)) {
  SetWindowTitleWhole(*this, "Users for Basic/Digest/HTML-Forms Authentication");
  SetDialogModality(*this);
  AssignedUsersListBox = new QListWidget(this);
  AssignedUsersListBox->setObjectName("AssignedUsersListBox");
  // Switched on before the first name is added, so that each new UserNameItem takes its sorted
  // place without a further call.
  AssignedUsersListBox->setSortingEnabled(true);
  AssignedUsersListBox->setMinimumSize(240, 240);
  auto makeButton = [this](const char* text, const char* name, const char* hint) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setAutoDefault(false);
    return button;
  };
  AddAssignedUserBitBtn = makeButton("Add", "AddAssignedUserBitBtn", "Add an assignment server to the specified URL");
  RemoveAssignedUserBitBtn =
      makeButton("Remove", "RemoveAssignedUserBitBtn", "Removes the selected assignment");
  SetAssignedUserPasswordBitBtn =
      makeButton("Set Password", "SetAssignedUserPasswordBitBtn", "Set password for the selected user");
  ImportExportUsersBitBtn = makeButton("Import/Export Users", "ImportExportUsersBitBtn",
                                       "Import/EXport Bulk usernames, space delimited");
  CloseBitBtn = makeButton("Close", "CloseBitBtn", "");
  // With autoDefault off for all the buttons, Enter presses Close even while another button has
  // the focus, and so cannot start a removal by accident.
  CloseBitBtn->setDefault(true);
  connect(AddAssignedUserBitBtn, &QPushButton::clicked, this, [this] { AddAssignedUserBitBtnClick(); });
  connect(RemoveAssignedUserBitBtn, &QPushButton::clicked, this, [this] { RemoveAssignedUserBitBtnClick(); });
  connect(SetAssignedUserPasswordBitBtn, &QPushButton::clicked, this,
          [this] { SetAssignedUserPasswordBitBtnClick(); });
  connect(ImportExportUsersBitBtn, &QPushButton::clicked, this, [this] { ImportExportUsersBitBtnClick(); });
  // Closing accepts, since each change was sent when it was made and nothing is left to apply or
  // take back.
  connect(CloseBitBtn, &QPushButton::clicked, this, &QDialog::accept);

  auto* panel = new QVBoxLayout;
  panel->addWidget(AddAssignedUserBitBtn);
  panel->addWidget(RemoveAssignedUserBitBtn);
  panel->addWidget(SetAssignedUserPasswordBitBtn);
  panel->addWidget(ImportExportUsersBitBtn);
  panel->addStretch();
  panel->addWidget(CloseBitBtn);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(AssignedUsersListBox, 1);
  layout->addLayout(panel);

  // Registered before LoadList, whose command can already find the connection lost and ask for the
  // dialog to be closed. The destructor undoes the registration when registered_ is set.
  RegisterCurrentDialog(this);
  registered_ = true;
  // Only the base part of the object exists at this point. LoadList and Send call no virtual
  // method of this class; MakeBulkForm is still pure here and must not be called from the
  // constructor.
  LoadList();
}

TAssignUsersFormBase::~TAssignUsersFormBase() {
  if (registered_) UnregisterCurrentDialog(this);
}

// An empty userName or a null password leaves that field out: LoadList passes neither, Remove a
// name, Add and Set Password both. The password is a pointer so that an empty one can still be
// sent. True means only that an answer came; the caller must look into it to learn whether the
// engine agreed.
bool TAssignUsersFormBase::Send(std::string_view command, ZtData& answer, const std::string& userName,
                                const std::string* password) {
  ZtData request(command, true);
  SetKeyFields(request, kind_, key_);
  if (!userName.empty()) request.SetValue(zt::authUsername, userName);
  if (password != nullptr) request.SetValue(zt::authUserPassword, *password);
  // No admin client counts as a lost connection here, whereas the bulk dialog then simply does
  // nothing.
  if (TheAdminClient != nullptr && TheAdminClient->SendCommand(request, answer)) return true;
  EngineConnectionLost();
  return false;
}

void TAssignUsersFormBase::EngineConnectionLost() { CloseWithMainWindow(*this); }

// The box is cleared only once an answer is there, so a failed request leaves the old names on
// view. Clearing also drops the selection.
void TAssignUsersFormBase::LoadList() {
  ZtData answer;
  if (!Send(kind_.ListCommand, answer)) return;
  AssignedUsersListBox->clear();
  for (const std::string& name : FromCommaText(answer.GetValue(zt::authUsernameList)))
    new UserNameItem(name, AssignedUsersListBox);
}

// The box keeps Qt's default single selection, so front() is the one selected user. When false is
// returned, name is unchanged.
bool TAssignUsersFormBase::SelectedUser(std::string& name) {
  const QList<QListWidgetItem*> selected = AssignedUsersListBox->selectedItems();
  if (selected.isEmpty()) {
    ShowErrorBox("Please first select a user!", 0);
    return false;
  }
  name = selected.front()->text().toStdString();
  return true;
}

// Nothing is sent until the name is importable and not yet listed and the password prompt has been
// accepted. The name enters the box only after the engine has confirmed it.
void TAssignUsersFormBase::AddAssignedUserBitBtnClick() {
  // Only a name that an import of the exported list takes back: '-' cannot
  // be typed, and a pasted name is checked.
  const std::string name =
      PromptForText(this, "Enter new user name", false, true, false, false, false, false, false, false, true, true, "");
  if (name.empty()) return;
  if (!IsImportableUserName(name)) {
    ShowErrorBox(std::string(kUserNameRefusedText), 0);
    return;
  }
  // The engine keeps one user of a name, whatever its (ASCII) letter case.
  for (int i = 0; i < AssignedUsersListBox->count(); ++i) {
    const std::string listed = AssignedUsersListBox->item(i)->text().toStdString();
    if (!SameText(listed, name)) continue;
    // Shows the spelling in the list: typing "BOB" while "Bob" is listed reports "Bob".
    ShowErrorBox("The user \"" + listed + "\" exists already: nothing was added.", 0);
    return;
  }
  const std::optional<std::string> password = AskPassword(this, name);
  if (!password) return;
  ZtData answer;
  if (!Send(kind_.AddCommand, answer, name, &*password)) return;
  if (ConfirmSaved(answer, "new user \"" + name + "\"")) {
    new UserNameItem(name, AssignedUsersListBox);
    return;
  }
  // Another administrator may have changed the list meanwhile: it shows
  // what the engine holds.
  LoadList();
}

// The row goes only when the engine answers "true", so the box does not run ahead of the engine's
// list.
void TAssignUsersFormBase::RemoveAssignedUserBitBtnClick() {
  std::string name;
  if (!SelectedUser(name)) return;
  ZtData answer;
  if (!Send(kind_.RemoveCommand, answer, name)) return;
  if (SameText(answer.GetValue(zt::result), "true")) {
    // The selection is read again rather than kept from before Send: the command waits in a nested
    // event loop, where the box may be refilled and an older item pointer would dangle. Deleting
    // an item also takes it out of its box.
    const QList<QListWidgetItem*> selected = AssignedUsersListBox->selectedItems();
    if (!selected.isEmpty()) delete selected.front();
  }
}

// A cancelled prompt sends nothing. Success is silent, as the box shows no passwords and so has
// nothing to update.
void TAssignUsersFormBase::SetAssignedUserPasswordBitBtnClick() {
  std::string name;
  if (!SelectedUser(name)) return;
  const std::optional<std::string> password = AskPassword(this, name);
  if (!password) return;
  ZtData answer;
  if (!Send(kind_.SetPasswordCommand, answer, name, &*password)) return;
  if (!SameText(answer.GetValue(zt::result), "true"))
    ShowErrorBox("There was an unexpected problem with your password change!", 0);
}

// The inner block destroys the bulk dialog before the list is read again. The reading does not
// depend on how that dialog was closed.
void TAssignUsersFormBase::ImportExportUsersBitBtnClick() {
  {
    const std::unique_ptr<TImportExportUsersFormBase> bulk = MakeBulkForm();
    TheDesktop().ExecDialog(*bulk);
  }
  LoadList();
}

TAssignUsersForm::TAssignUsersForm(QWidget* owner, const std::string& serverName, const std::string& urlRule)
    : TAssignUsersFormBase(owner, UrlRuleUserList(), {serverName, urlRule}) {
  setObjectName("AssignUsersForm");
}

// This dialog becomes the Qt parent, but the unique_ptr destroys the bulk dialog first; that
// removes it from its parent's children, so it is not deleted twice.
std::unique_ptr<TImportExportUsersFormBase> TAssignUsersForm::MakeBulkForm() {
  return std::make_unique<TImportExportUsersForm>(this, Key().ServerName, Key().UrlRule);
}

TAssignCProxyUsersForm::TAssignCProxyUsersForm(QWidget* owner, const std::string& serverName)
    : TAssignUsersFormBase(owner, ContentProxyUserList(), {serverName, {}}) {
  setObjectName("AssignCProxyUsersForm");
}

std::unique_ptr<TImportExportUsersFormBase> TAssignCProxyUsersForm::MakeBulkForm() {
  return std::make_unique<TImportExportCProxyUsersForm>(this, Key().ServerName);
}

}  // namespace ky
