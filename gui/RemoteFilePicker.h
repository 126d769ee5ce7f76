// The hook through which the server dialogs and the rule pane pick a file on
// the engine's computer (the remote folder browser). While nothing is set,
// the "..." buttons that need it stay disabled.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace ky {

// Returns the chosen path, or the empty text when cancelled.
using RemoteFilePicker =
    std::function<std::string(QWidget* parent, const std::string& preset, bool newFileAllowed)>;

inline RemoteFilePicker& RemoteFileBrowser() {
  static RemoteFilePicker picker;
  return picker;
}

}  // namespace ky
