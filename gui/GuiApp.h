// The program entry of KyGUI, kept in the library so that tests can run it.
#pragma once

class QString;

namespace ky {

// Options: --config-dir DIR (folder of KyGUI.ini), --screenshots DIR (render
// every window and dialog to PNG files in DIR and end).
int RunKyGUI(int argc, char** argv);

// Renders the login window, the main window, its menus and every small
// dialog to DIR/<name>.png; returns the number of files written.
int RenderScreenshots(const QString& folder);

}  // namespace ky
