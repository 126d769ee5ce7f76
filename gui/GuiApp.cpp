/*
 * Runs the program from its command line to its exit code. Help and version requests are answered
 * first with a plain core application; any other run makes a QApplication and parses the same
 * options against it. The screenshot option renders the windows from a throwaway settings folder
 * and ends the run there. Otherwise the settings folder is fixed before the login window is built,
 * and the event loop runs until that window emits Finished.
 */
#include "gui/GuiApp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <exception>
#include <iostream>
#include <string_view>

#include "common/KyConstants.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/LoginForm.h"

namespace ky {

namespace {

// Built anew by each of the two parses, so that the help text and the real run know the same
// options.
struct Options {
  QCommandLineOption ConfigDir{"config-dir", "Folder of KyGUI.ini (default $XDG_CONFIG_HOME/ky).", "DIR"};
  QCommandLineOption Screenshots{"screenshots", "Render every window and dialog to PNG files in DIR.", "DIR"};
};

void Describe(QCommandLineParser& parser, const Options& options) {
  parser.setApplicationDescription("Ky Proxy Server administration program");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(options.ConfigDir);
  parser.addOption(options.Screenshots);
}

void NameApplication() {
  QCoreApplication::setApplicationName("KyGUI");
  QCoreApplication::setApplicationVersion(QString::fromUtf8(kProductVersion.data(), kProductVersion.size()));
}

// --help and --version need no display: answered before the windowing
// system is opened (which aborts where there is none).
bool AnswerWithoutDisplay(int argc, char** argv, int& exitCode) {
  bool wanted = false;
  // A match just decides that the parser runs without a display: "--help" next to an unknown
  // option still ends with the parser's error and exit code 1.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" || arg == "--version")
      wanted = true;
  }
  if (!wanted) return false;
  QCoreApplication app(argc, argv);
  NameApplication();
  QCommandLineParser parser;
  const Options options;
  Describe(parser, options);
  // parse() leaves printing and ending to this code, where process() would end the program itself.
  if (!parser.parse(QCoreApplication::arguments())) {
    std::cerr << parser.errorText().toStdString() << '\n';
    exitCode = 1;
  } else if (parser.isSet("version")) {
    std::cout << "KyGUI " << kProductVersion << '\n';
    exitCode = 0;
  } else {
    std::cout << parser.helpText().toStdString();
    exitCode = 0;
  }
  return true;
}

}  // namespace

int RunKyGUI(int argc, char** argv) {
  int exitCode = 0;
  if (AnswerWithoutDisplay(argc, argv, exitCode)) return exitCode;
  QApplication app(argc, argv);
  NameApplication();
  // The main window hides to the tray: the run ends with the login window,
  // not with the last visible window.
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  const Options options;
  Describe(parser, options);
  parser.process(app);
  const QCommandLineOption& configDir = options.ConfigDir;
  const QCommandLineOption& screenshots = options.Screenshots;

  if (parser.isSet(screenshots)) {
    // Rendering never touches the user's settings.
    QTemporaryDir scratch;
    // Set before any window is rendered; the temporary folder goes when this block ends.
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
    // Queued, so that the handler that emits Finished returns before the event loop is told to
    // quit.
    QObject::connect(&login, &TLoginForm::Finished, &app, &QApplication::quit, Qt::QueuedConnection);
    login.show();
    login.raise();
    login.activateWindow();
    return QApplication::exec();
  } catch (const std::exception& e) {
    // Mode 1 captions the box plainly and leaves MessageBoxOpen alone.
    ShowErrorBox(e.what(), 1);
  } catch (...) {
    ShowErrorBox("", 1);
  }
  return 1;
}

}  // namespace ky
