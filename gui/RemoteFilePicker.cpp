/*
 * Runs the remote folder browser from the root; without an admin client or a choice, the edit
 * keeps its text.
 */
#include "gui/RemoteFilePicker.h"

#include <QLineEdit>

#include "gui/AdminClient.h"
#include "gui/FolderSelectionForm.h"

namespace ky {

void BrowseRemoteFileInto(QWidget* parent, QLineEdit& edit, bool newFileAllowed) {
  if (TheAdminClient == nullptr) return;
  const std::optional<QString> chosen = TFolderSelectionForm::Browse(parent, *TheAdminClient, "/", newFileAllowed, true);
  if (chosen && chosen->size() > 2) edit.setText(*chosen);
}

}  // namespace ky
