#include "gui/GuiApp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTemporaryDir>
#include <exception>
#include <iostream>

#include "common/KyConstants.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/LoginForm.h"

namespace ky {

int RunKyGUI(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("KyGUI");
  QApplication::setApplicationVersion(QString::fromUtf8(kProductVersion.data(), kProductVersion.size()));
  // The main window hides to the tray: the run ends with the login window,
  // not with the last visible window.
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  parser.setApplicationDescription("Ky Proxy Server administration program");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption configDir("config-dir", "Folder of KyGUI.ini (default $XDG_CONFIG_HOME/ky).", "DIR");
  const QCommandLineOption screenshots("screenshots", "Render every window and dialog to PNG files in DIR.", "DIR");
  parser.addOption(configDir);
  parser.addOption(screenshots);
  parser.process(app);

  if (parser.isSet(screenshots)) {
    // Rendering never touches the user's settings.
    QTemporaryDir scratch;
    SetGuiConfigFolder(scratch.path().toStdString());
    const QString folder = parser.value(screenshots);
    QDir().mkpath(folder);
    const int written = RenderScreenshots(folder);
    std::cout << written << " screenshots written to " << folder.toStdString() << '\n';
    return written > 0 ? 0 : 1;
  }

  SetGuiConfigFolder(parser.isSet(configDir) ? parser.value(configDir).toStdString() : DefaultGuiConfigFolder());
  try {
    TLoginForm login;
    LoginForm = &login;
    QObject::connect(&login, &TLoginForm::Finished, &app, &QApplication::quit, Qt::QueuedConnection);
    login.show();
    login.raise();
    login.activateWindow();
    return QApplication::exec();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what(), 1);
  } catch (...) {
    ShowErrorBox("", 1);
  }
  return 1;
}

}  // namespace ky
