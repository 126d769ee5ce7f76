/*
 * Shows a modal dialog that lets the user pick a folder or file on the engine's computer, whose
 * contents come over an AdminClient connection. Browse runs the dialog, and the first show opens
 * the start path. Opening a path finds or makes its tree node, makes it current and asks the
 * engine for the folder; the answer fills in the subfolder nodes and the file list, or takes the
 * new nodes out again. The path edit, the tree selection and loadedPath_ are kept in step by hand,
 * so code that moves the selection itself raises selecting_ to silence TreeSelectionMoved. OK asks
 * the engine about the path once more before it sets the result.
 */
#include "gui/FolderSelectionForm.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "common/FileRoutines.h"
#include "common/StringList.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/MainForm.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// Each node keeps its full path under this role, since its text is only the last name: "www" for
// "/srv/www".
constexpr int kPathRole = Qt::UserRole;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Engine paths are absolute POSIX paths: one "/" between names, none at the
// end, "." and ".." resolved, so that one folder has one node. A relative
// or empty text is taken from the root.
QString NormalisePath(const QString& path) {
  QString text = path;
  // An empty text becomes "/", and "srv//a/../b/" becomes "/srv/b".
  if (!text.startsWith('/')) text.prepend('/');
  return QDir::cleanPath(text);
}

QString JoinPath(const QString& folder, const QString& name) {
  return Q(JoinFilePath(folder.toStdString(), name.toStdString()));
}

// Raised while the tree is built: no other window belongs to the dialog.
class WaitCursor {
 public:
  // Qt stacks override cursors, so each one set needs exactly one restore. The destructor gives it
  // on early returns too; a copy would restore twice, hence no copying.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

const char* const kHelpText =
    "Folder path could be any local or mounted network folder of the engine's computer (the engine's user needs "
    "the rights to read it), not just the root folder /. \r\n\r\n"
    "You can enter the path you wish to explore to the edit box at the top.\r\n\r\n"
    "If you choose and enabled to enter a new file name, the list view will disable. When it is enabled and you "
    "enter space in file name, it will be enabled again.";

}  // namespace

// Builds the widgets only. The tree stays empty until showEvent opens StartPath. The result string
// belongs to the caller and must outlive the form.
TFolderSelectionForm::TFolderSelectionForm(QWidget* owner, AdminClient& client, const QString& startPath,
                                           bool newFileAllowed, bool fileMode, QString& result)
    : QDialog(owner),
      StartPath(startPath),
      client_(client),
      newFileAllowed_(newFileAllowed),
      fileMode_(fileMode),
      result_(result) {
  setObjectName("FolderSelectionForm");
  SetWindowTitleWhole(*this, fileMode ? "Select remote file: " : "Select Remote Folder:");
  SetDialogModality(*this);

  FolderPathLabel = new QLabel("Folder path:", this);
  FolderPathLabel->setObjectName("FolderPathLabel");
  FolderPathEdit = new QLineEdit(this);
  FolderPathEdit->setObjectName("FolderPathEdit");
  FolderPathLabel->setBuddy(FolderPathEdit);
  FolderPathEdit->installEventFilter(this);
  // A file listed for another folder than the one typed would be joined to
  // the wrong folder.
  connect(FolderPathEdit, &QLineEdit::textEdited, this, [this] { ListView->clearSelection(); });
  GoBitBtn = new QPushButton("Go", this);
  GoBitBtn->setObjectName("GoBitBtn");
  // QDialog makes its push buttons auto-default, so a focused one would take Enter for itself.
  // With this off for the buttons other than OK, Enter stays with OK.
  GoBitBtn->setAutoDefault(false);
  connect(GoBitBtn, &QPushButton::clicked, this, [this] { GoBitBtnClick(); });
  RootBitBtn = new QPushButton("/", this);
  RootBitBtn->setObjectName("RootBitBtn");
  RootBitBtn->setAutoDefault(false);
  RootBitBtn->setToolTip("The root folder of the engine's computer");
  connect(RootBitBtn, &QPushButton::clicked, this, [this] { RootBitBtnClick(); });
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(FolderPathLabel);
  pathRow->addWidget(FolderPathEdit, 1);
  pathRow->addWidget(GoBitBtn);
  pathRow->addWidget(RootBitBtn);

  TreeView = new QTreeWidget(this);
  TreeView->setObjectName("TreeView");
  TreeView->setHeaderHidden(true);
  TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView->setMouseTracking(true);
  TreeView->setSortingEnabled(true);
  TreeView->sortByColumn(0, Qt::AscendingOrder);
  // A double click asks the engine for the folder; a mere selection change, connected below, only
  // updates the path edit and the file list.
  connect(TreeView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) {
    if (node == nullptr) return;
    TreeView->setCurrentItem(node);
    LoadSelectedFolder();
  });
  connect(TreeView, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node, QTreeWidgetItem*) { TreeSelectionMoved(node); });

  FilePanel = new QWidget(this);
  FilePanel->setObjectName("FilePanel");
  ListView = new QListWidget(FilePanel);
  ListView->setObjectName("ListView");
  ListView->setViewMode(QListView::ListMode);
  // OkBitBtnClick takes the first selected row as the answer, so there must be at most one.
  ListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setSortingEnabled(true);
  NewFilePanel = new QWidget(FilePanel);
  NewFilePanel->setObjectName("NewFilePanel");
  FileNameLabel = new QLabel("New file name:", NewFilePanel);
  FileNameLabel->setObjectName("FileNameLabel");
  FileNameEdit = new QLineEdit(NewFilePanel);
  FileNameEdit->setObjectName("FileNameEdit");
  FileNameLabel->setBuddy(FileNameEdit);
  connect(FileNameEdit, &QLineEdit::textChanged, this, [this] { FileNameEditChange(); });
  auto* newFileRow = new QHBoxLayout(NewFilePanel);
  newFileRow->setContentsMargins(0, 0, 0, 0);
  newFileRow->addWidget(FileNameLabel);
  newFileRow->addWidget(FileNameEdit, 1);
  auto* fileLayout = new QVBoxLayout(FilePanel);
  fileLayout->setContentsMargins(0, 0, 0, 0);
  fileLayout->addWidget(ListView, 1);
  fileLayout->addWidget(NewFilePanel);
  // This panel sits inside FilePanel, so in folder mode it stays hidden even when newFileAllowed
  // is true.
  NewFilePanel->setVisible(newFileAllowed);
  FilePanel->setVisible(fileMode);

  OkBitBtn = new QPushButton("OK", this);
  OkBitBtn->setObjectName("OkBitBtn");
  OkBitBtn->setDefault(true);
  connect(OkBitBtn, &QPushButton::clicked, this, [this] { OkBitBtnClick(); });
  CancelBitBtn = new QPushButton("Cancel", this);
  CancelBitBtn->setObjectName("CancelBitBtn");
  CancelBitBtn->setAutoDefault(false);
  connect(CancelBitBtn, &QPushButton::clicked, this, [this] { CancelBitBtnClick(); });
  HelpBitBtn = new QPushButton("Help", this);
  HelpBitBtn->setObjectName("HelpBitBtn");
  HelpBitBtn->setAutoDefault(false);
  connect(HelpBitBtn, &QPushButton::clicked, this, [this] { HelpBitBtnClick(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(HelpBitBtn);
  buttons->addStretch();
  buttons->addWidget(OkBitBtn);
  buttons->addWidget(CancelBitBtn);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(pathRow);
  layout->addWidget(TreeView, 3);
  layout->addWidget(FilePanel, 2);
  layout->addLayout(buttons);
  resize(540, fileMode ? 480 : 380);

  RegisterCurrentDialog(this);
  registered_ = true;
}

TFolderSelectionForm::~TFolderSelectionForm() {
  if (registered_) UnregisterCurrentDialog(this);
}

std::optional<QString> TFolderSelectionForm::Browse(QWidget* parent, AdminClient& client, const QString& startPath,
                                                    bool newFileAllowed, bool fileMode) {
  // Declared outside the block because the form writes to it by reference; the form is destroyed
  // before the result is read.
  QString result;
  int code = QDialog::Rejected;
  {
    TFolderSelectionForm form(parent, client, startPath, newFileAllowed, fileMode, result);
    code = TheDesktop().ExecDialog(form);
  }
  // Accepted does not yet mean an answer: in file mode OK with nothing chosen leaves the result
  // empty, and the root folder "/" does not count as a choice. Both come back as nullopt, the same
  // as Cancel.
  if (code != QDialog::Accepted || result.isEmpty() || result == "/") return std::nullopt;
  return result;
}

QString TFolderSelectionForm::NodePath(const QTreeWidgetItem& node) { return node.data(0, kPathRole).toString(); }

QTreeWidgetItem* TFolderSelectionForm::AddNode(QTreeWidgetItem* parent, const QString& text, const QString& path) {
  // The item constructor puts the node into the tree, which then owns it; a null parent makes a
  // top-level node.
  auto* node = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeView);
  node->setText(0, text);
  node->setData(0, kPathRole, path);
  QIcon icon(style()->standardIcon(QStyle::SP_DirClosedIcon));
  // The view draws a selected row with the Selected pixmap, so the open folder follows the
  // selection without further code.
  icon.addPixmap(style()->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16), QIcon::Selected);
  node->setIcon(0, icon);
  return node;
}

// Returns the node for the path, making missing parents first by recursion. If added is given, it
// must point to a null pointer and receives the topmost node made, or stays null when the path was
// there already.
QTreeWidgetItem* TFolderSelectionForm::FindOrAddPathNode(const QString& path, QTreeWidgetItem** added) {
  const QString wanted = NormalisePath(path);
  // Linux names differ by case: /a/X and /a/x are two folders.
  for (QTreeWidgetItemIterator it(TreeView); *it != nullptr; ++it)
    if (NodePath(**it) == wanted) return *it;
  QTreeWidgetItem* node = nullptr;
  if (wanted == "/") {
    node = AddNode(nullptr, wanted, wanted);
  } else {
    // For "/srv/www" the last slash is at 4, giving parent "/srv" and text "www". For "/srv" it is
    // at 0 and the parent is the root, where the recursion ends.
    const qsizetype slash = wanted.lastIndexOf('/');
    QTreeWidgetItem* parent = FindOrAddPathNode(slash == 0 ? QString("/") : wanted.left(slash), added);
    node = AddNode(parent, wanted.mid(slash + 1), wanted);
  }
  // The innermost call gets here first and later ones find the pointer set. With only "/" in the
  // tree, opening "/a/b/c" reports "/a", whose deletion takes "b" and "c" with it.
  if (added != nullptr && *added == nullptr) *added = node;
  return node;
}

void TFolderSelectionForm::OpenPath(const QString& path) {
  QTreeWidgetItem* added = nullptr;
  QTreeWidgetItem* node = FindOrAddPathNode(path, &added);
  {
    // Without the guard TreeSelectionMoved would rewrite the path edit and empty the file list
    // before the engine has accepted the path.
    selecting_ = true;
    TreeView->setCurrentItem(node);
    selecting_ = false;
  }
  LoadSelectedFolder(added);
}

void TFolderSelectionForm::TreeSelectionMoved(QTreeWidgetItem* node) {
  // The node is null when the tree is left with no current item.
  if (selecting_ || node == nullptr) return;
  const QString path = NodePath(*node);
  FolderPathEdit->setText(path);
  if (path == loadedPath_) return;
  // The rows belong to the folder loaded last; left in place, OK could join one of them to the
  // newly selected folder.
  ListView->clearSelection();
  ListView->clear();
}

// Loads the current node's folder. The added argument is the topmost node made for this visit,
// removed if the engine refuses the path; it is null for a node that was already in the tree.
// Returns false with no current node, on a lost connection or on a refusal.
bool TFolderSelectionForm::LoadSelectedFolder(QTreeWidgetItem* added) {
  QTreeWidgetItem* node = TreeView->currentItem();
  if (node == nullptr) return false;
  bool loaded = false;
  {
    WaitCursor hourglass;
    if (FilePanel->isVisible() && ListView->isEnabled()) ListView->setFocus();
    const QString path = NodePath(*node);
    ZtData request(zt::GET_FOLDER_LIST, true);
    request.SetValue(zt::path, path.toStdString());
    request.SetValue(zt::selectFile, fileMode_ ? "true" : "false");
    ZtData answer;
    if (!client_.SendCommand(request, answer)) {
      ConnectionLost();
      return false;
    }
    loaded = SameText(answer.GetValue(zt::result), "true");
    if (loaded) {
      // Shows the normalised path, so a typed "/srv//www/" turns into "/srv/www". OpenPath's guard
      // kept TreeSelectionMoved from doing this earlier.
      FolderPathEdit->setText(path);
      loadedPath_ = path;
      selecting_ = true;
      // Folders already in the tree are found rather than added, so loading a folder twice makes
      // no duplicates. Nodes missing from the new answer stay.
      for (const std::string& folder : FromCommaText(answer.GetValue(zt::pathList))) FindOrAddPathNode(Q(folder));
      selecting_ = false;
      ListView->clear();
      // Only the name is listed; OkBitBtnClick puts the folder back in front of it.
      for (const std::string& file : FromCommaText(answer.GetValue(zt::fileList)))
        ListView->addItem(Q(ExtractFileNamePart(file)));
      node->setExpanded(true);
    } else {
      // The login user name is always empty: the protocol sends none.
      ShowErrorBox("Invalid folder path: " + path.toStdString() + " for the user " +
                       (client_.LoginData() != nullptr ? client_.LoginData()->UserName : std::string()) + ".",
                   1);
      // Nothing of a folder that is not there stays: neither its node nor
      // the nodes made on the way to it. The selection goes back to the
      // folder listed.
      selecting_ = true;
      // Deleting the current node moves the selection, which is why the guard is raised first.
      // Neither pointer may be used after this line.
      delete (added != nullptr ? added : node);
      // FindOrAddPathNode builds the listed folder again if the delete took it or one of its
      // parents. Before the first successful load loadedPath_ is empty and there is nothing to go
      // back to.
      if (QTreeWidgetItem* listed = loadedPath_.isEmpty() ? nullptr : FindOrAddPathNode(loadedPath_))
        TreeView->setCurrentItem(listed);
      selecting_ = false;
    }
  }
  if (TreeView->isVisible() && TreeView->isEnabled()) TreeView->setFocus();
  return loaded;
}

void TFolderSelectionForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events can come more than once, for instance when the window is restored. The flag is set
  // before OpenPath, which may put up an error box.
  if (shown_) return;
  shown_ = true;
  OpenPath(StartPath);
}

bool TFolderSelectionForm::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the path field opens the path; everywhere else it is OK.
  if (watched == FolderPathEdit && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return is the main key and Enter the one on the keypad. Returning true keeps the key from
    // QDialog, which would press OK as the default button.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      GoBitBtnClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TFolderSelectionForm::GoBitBtnClick() { OpenPath(FolderPathEdit->text()); }

void TFolderSelectionForm::RootBitBtnClick() {
  FolderPathEdit->setText("/");
  GoBitBtnClick();
}

void TFolderSelectionForm::FileNameEditChange() {
  // Either a new name or an existing file.
  const bool typed = !FileNameEdit->text().isEmpty();
  // A row left selected would win over the typed name, as OkBitBtnClick looks at the selection
  // first.
  if (typed) ListView->clearSelection();
  ListView->setEnabled(!typed);
}

// Asks the engine again because the path edit may hold text that was typed but never opened. On a
// refusal the dialog stays open and the result is untouched. The folder is sent and returned as
// typed, without NormalisePath.
void TFolderSelectionForm::OkBitBtnClick() {
  const QString folder = FolderPathEdit->text();
  ZtData request(zt::GET_FOLDER_LIST_NO_DEFAULT, true);
  request.SetValue(zt::path, folder.toStdString());
  ZtData answer;
  if (!client_.SendCommand(request, answer)) {
    ConnectionLost();
    return;
  }
  if (!SameText(answer.GetValue(zt::result), "true")) {
    ShowErrorBox("The path is not valid for this admin user or the path does not exist at all.", 1);
    return;
  }
  StartPath = folder;
  // The choices are tried in order: a selected file, the folder itself in folder mode, then a new
  // file name where allowed. In folder mode the list is hidden, so its selection is ignored.
  const QList<QListWidgetItem*> selected = fileMode_ ? ListView->selectedItems() : QList<QListWidgetItem*>();
  if (!selected.isEmpty()) {
    result_ = JoinPath(folder, selected.front()->text());
  } else if (!fileMode_) {
    result_ = folder;
  } else if (newFileAllowed_ && !FileNameEdit->text().isEmpty()) {
    result_ = JoinPath(folder, FileNameEdit->text());
  } else {
    // A file was asked for and none chosen: the folder alone is no answer.
    result_.clear();
  }
  // Accepts even with an empty result, which Browse reports as no choice.
  accept();
}

void TFolderSelectionForm::CancelBitBtnClick() {
  result_.clear();
  reject();
}

void TFolderSelectionForm::HelpBitBtnClick() { ShowInfoBox(kHelpText); }

// Both callers return straight after this, as there is no answer to read.
void TFolderSelectionForm::ConnectionLost() {
  // Without an engine nothing here can go on; the main window closes too.
  CloseWithMainWindow(*this);
}

}  // namespace ky
