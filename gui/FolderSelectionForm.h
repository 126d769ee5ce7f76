// Browses the engine's file system (not this computer's) through the
// administration protocol: a tree of folders that grows as the user opens
// them, the files of the current folder and, when allowed, a new file name.
// Every path the administrator names for the engine (certificates, keys,
// the disk-cache folder, log folders) is chosen here.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ky {

class AdminClient;

class TFolderSelectionForm : public QDialog {
  Q_OBJECT

 public:
  // The dialog sets `result` when closed by OK or Cancel; closed any other
  // way it leaves the caller's preset.
  TFolderSelectionForm(QWidget* owner, AdminClient& client, const QString& startPath, bool newFileAllowed,
                       bool fileMode, QString& result);
  ~TFolderSelectionForm() override;

  // Runs the dialog modally and returns the chosen path, or nothing when it
  // was cancelled, closed, failed or chose the root (the empty text and "/"
  // name nothing a caller can use).
  static std::optional<QString> Browse(QWidget* parent, AdminClient& client, const QString& startPath,
                                       bool newFileAllowed, bool fileMode);

  QLabel* FolderPathLabel = nullptr;
  QLineEdit* FolderPathEdit = nullptr;
  QPushButton* GoBitBtn = nullptr;
  QPushButton* RootBitBtn = nullptr;
  QTreeWidget* TreeView = nullptr;
  QWidget* FilePanel = nullptr;
  QListWidget* ListView = nullptr;
  QWidget* NewFilePanel = nullptr;
  QLabel* FileNameLabel = nullptr;
  QLineEdit* FileNameEdit = nullptr;
  QPushButton* OkBitBtn = nullptr;
  QPushButton* CancelBitBtn = nullptr;
  QPushButton* HelpBitBtn = nullptr;

  // The start path; OK remembers the accepted folder here.
  QString StartPath;

  // The node of `path`, made with every missing ancestor when absent;
  // `added`, when given, receives the topmost node made (null: none).
  QTreeWidgetItem* FindOrAddPathNode(const QString& path, QTreeWidgetItem** added = nullptr);
  // Lists the selected node's folder into the tree and the file list. A
  // folder the engine refuses loses its node, and with it `added` (the
  // nodes made to reach it); false then.
  bool LoadSelectedFolder(QTreeWidgetItem* added = nullptr);
  // Selects the node of `path` (made when absent) and loads it.
  void OpenPath(const QString& path);
  void GoBitBtnClick();
  void RootBitBtnClick();
  void OkBitBtnClick();
  void CancelBitBtnClick();
  void HelpBitBtnClick();
  void FileNameEditChange();
  // The full path a node stands for.
  static QString NodePath(const QTreeWidgetItem& node);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The engine did not answer: the dialog and the main window close.
  void ConnectionLost();
  // A node chosen in the tree is the folder in the path field; the files
  // listed are another folder's until it is opened.
  void TreeSelectionMoved(QTreeWidgetItem* node);
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, const QString& path);

  AdminClient& client_;
  const bool newFileAllowed_;
  const bool fileMode_;
  QString& result_;
  bool shown_ = false;
  bool registered_ = false;
  bool selecting_ = false;  // the dialog itself moves the tree's selection
  QString loadedPath_;      // the folder whose files are listed
};

}  // namespace ky
