// The "..." buttons beside a file path on the engine's computer: the remote
// folder browser, its choice put into the edit when it names a path.
#pragma once

class QLineEdit;
class QWidget;

namespace ky {

void BrowseRemoteFileInto(QWidget* parent, QLineEdit& edit, bool newFileAllowed);

}  // namespace ky
