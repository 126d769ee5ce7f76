// The user lists that the engine keeps for a reverse-proxy URL rule and for
// a content-proxy listener (Basic, Digest and HTML-form logins): an
// assignment dialog that adds, removes and re-passwords one user at a time,
// and a bulk dialog, opened from it, with the whole list as "name password"
// lines. The twins differ only in their key (listener and rule, or listener
// alone), their command words and a few texts: one implementation, driven
// by a UserListKind.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <string_view>

#include "common/ZtTypes.h"

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace ky {

struct UserListKind {
  bool ForUrlRule;
  std::string_view ListCommand;
  std::string_view AddCommand;
  std::string_view RemoveCommand;
  std::string_view SetPasswordCommand;
  std::string_view BulkReadCommand;
  std::string_view BulkWriteCommand;
  const char* BulkIntro;
  const char* SaveFileTitle;
  const char* OpenFileTitle;
};
const UserListKind& UrlRuleUserList();
const UserListKind& ContentProxyUserList();

// Whose list: the listener, and the rule for a reverse proxy.
struct UserListKey {
  std::string ServerName;
  std::string UrlRule;
};

class TImportExportUsersFormBase : public QDialog {
  Q_OBJECT

 public:
  QPlainTextEdit* Memo = nullptr;
  QPushButton* LoadFromFileBitBtn = nullptr;
  QPushButton* SaveToFileBitBtn = nullptr;
  QPushButton* ApplySaveUsersBitBtn = nullptr;
  QPushButton* CancelBitBtn = nullptr;

  // Fills the memo from the engine; run once, when built.
  void FormShow();
  void ApplySaveUsersBitBtnClick();
  void LoadFromFileBitBtnClick();
  void SaveToFileBitBtnClick();

 protected:
  TImportExportUsersFormBase(QWidget* owner, const UserListKind& kind, UserListKey key);

 private:
  // The main window stays: only this dialog closes.
  void EngineConnectionLost();

  const UserListKind& kind_;
  const UserListKey key_;
};

class TImportExportUsersForm : public TImportExportUsersFormBase {
  Q_OBJECT
 public:
  TImportExportUsersForm(QWidget* owner, const std::string& serverName, const std::string& urlRule);
};

class TImportExportCProxyUsersForm : public TImportExportUsersFormBase {
  Q_OBJECT
 public:
  TImportExportCProxyUsersForm(QWidget* owner, const std::string& serverName);
};

class TAssignUsersFormBase : public QDialog {
  Q_OBJECT

 public:
  ~TAssignUsersFormBase() override;

  QListWidget* AssignedUsersListBox = nullptr;
  QPushButton* AddAssignedUserBitBtn = nullptr;
  QPushButton* RemoveAssignedUserBitBtn = nullptr;
  QPushButton* SetAssignedUserPasswordBitBtn = nullptr;
  QPushButton* ImportExportUsersBitBtn = nullptr;
  QPushButton* CloseBitBtn = nullptr;

  void LoadList();
  void AddAssignedUserBitBtnClick();
  void RemoveAssignedUserBitBtnClick();
  void SetAssignedUserPasswordBitBtnClick();
  void ImportExportUsersBitBtnClick();

 protected:
  TAssignUsersFormBase(QWidget* owner, const UserListKind& kind, UserListKey key);
  virtual std::unique_ptr<TImportExportUsersFormBase> MakeBulkForm() = 0;
  const UserListKey& Key() const { return key_; }
  // Sends a command of this list; false (and the main window closing) when
  // the engine did not answer.
  bool Send(std::string_view command, ZtData& answer, const std::string& userName = {},
            const std::string* password = nullptr);

 private:
  void EngineConnectionLost();
  // The selected user, or nothing after the error box.
  bool SelectedUser(std::string& name);

  const UserListKind& kind_;
  const UserListKey key_;
  bool registered_ = false;
};

class TAssignUsersForm : public TAssignUsersFormBase {
  Q_OBJECT
 public:
  // Loads the list at once.
  TAssignUsersForm(QWidget* owner, const std::string& serverName, const std::string& urlRule);

 protected:
  std::unique_ptr<TImportExportUsersFormBase> MakeBulkForm() override;
};

class TAssignCProxyUsersForm : public TAssignUsersFormBase {
  Q_OBJECT
 public:
  TAssignCProxyUsersForm(QWidget* owner, const std::string& serverName);

 protected:
  std::unique_ptr<TImportExportUsersFormBase> MakeBulkForm() override;
};

}  // namespace ky
