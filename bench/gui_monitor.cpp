// The administration program against a busy engine: the real KyEngine with
// N listeners on loopback (50 sites by default, or content proxies), the
// program logged in, and the main window's refresh round once a second
// (three times its usual rate) with the Monitor tab of the page in front
// redrawn on every round, for a number of seconds.
//
// Prints the round's N status requests (median, 95th percentile, longest),
// the Monitor update, and the longest stall of the event loop, seen by a
// 1 ms timer: a synchronous command waits in a nested loop, so a stall is
// work that kept the window from painting. Targets: stalls below 50 ms, a
// round's status requests below 0.5 s.
//
// Without --password the engine has none set (it then serves loopback
// only), so the figures are the program's and the protocol's; with it,
// every request also pays the engine's password hash.
//
// With --full-charts the scripted stub stands in for the engine and answers
// every chart with the 301 samples an engine keeps after five minutes of
// uneven traffic, each far from the one before: the worst a chart has to
// paint, which a short run against an idle engine never reaches. The status
// round then times the stub, not the engine.
//
//   gui_monitor_bench [--content-proxies] [--listeners N] [--seconds S] [--password] [--full-charts]
// The engine comes from KY_BIN_DIR (default: this build's bin folder).
#include <QApplication>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "SessionSupport.h"
#include "gui/ListenerFrame.h"
#include "gui/MonitorTab.h"

using namespace ky;
using namespace kytest;

namespace {

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool contentProxies = false;
  int listeners = 50;
  int seconds = 30;
  bool password = false;
  bool fullCharts = false;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--content-proxies") contentProxies = true;
    if (args[i] == "--listeners" && i + 1 < args.size()) listeners = args[++i].toInt();
    if (args[i] == "--seconds" && i + 1 < args.size()) seconds = args[++i].toInt();
    if (args[i] == "--password") password = true;
    if (args[i] == "--full-charts") fullCharts = true;
  }

  QStringList names;
  for (int i = 0; i < listeners; ++i) names << QString("L%1").arg(i);
  std::unique_ptr<EngineServer> engine;
  std::unique_ptr<StubServer> stub;
  QString adminPort;
  if (fullCharts) {
    stub = std::make_unique<StubServer>();
    if (!stub->Ready()) return 2;
    ScriptEngine(*stub, contentProxies ? "" : names.join(','), contentProxies ? names.join(',') : "");
    QStringList samples;
    for (int i = 0; i < 301; ++i) samples << QString("%1*%2").arg(i % 2 ? 40 : 3 + i % 7).arg((i * 7919) % 97 * 20480);
    const QString text = samples.join(',');
    stub->SetAnswer(contentProxies ? "GET_CPROXY_STATS" : "GET_RPROXY_STATS",
                    {{"lastReadTime", "1"}, {"httpStats", text}, {"sslStats", text}});
    adminPort = stub->HttpPort;
  } else {
    engine = std::make_unique<EngineServer>(password ? "right" : "", contentProxies ? QStringList{} : names,
                                            contentProxies ? names : QStringList{});
    engine->Stop();  // it writes its own settings as it stops
    // Each listener on a loopback port of its own.
    std::vector<std::unique_ptr<QTcpServer>> holders;
    for (const QString& name : names) {
      holders.push_back(std::make_unique<QTcpServer>());
      if (!holders.back()->listen(QHostAddress::LocalHost)) return 2;
      engine->WriteListenerSettings(name, contentProxies, QString::number(holders.back()->serverPort()));
    }
    holders.clear();
    if (!engine->Start()) {
      std::fprintf(stderr, "the engine did not start: %s\n", qPrintable(engine->Stderr()));
      return 2;
    }
    adminPort = engine->HttpPort;
  }
  std::fprintf(stderr, "%s running with %d listeners\n", fullCharts ? "stub" : "engine", listeners);
  TempConfig config;
  config.Write(kQuietMainWindow);
  ScriptedDesktop desktop;
  Connected session(adminPort, "1", false, fullCharts || password ? "right" : "");
  TMorwickGUIMainForm* main = session.main;
  if (main == nullptr) return 2;
  main->Timer->stop();
  std::fprintf(stderr, "logged in, %d pages\n", main->PageControlServer->count());
  main->show();
  const int front = main->PageControlServer->count() - 1;
  main->ShowPage(front, nullptr);
  TListenerFrame* frontPage = main->ListenerFrameAt(front);
  frontPage->PageControlHTTP->setCurrentIndex(frontPage->PageControlHTTP->count() - 1);  // Monitor

  std::vector<double> rounds;
  std::vector<double> monitors;
  double longestStall = 0;
  QElapsedTimer sinceProbe;
  sinceProbe.start();
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    longestStall = std::max(longestStall, static_cast<double>(sinceProbe.nsecsElapsed()) / 1e6);
    sinceProbe.restart();
  });
  QTimer tick;
  tick.setInterval(1000);
  bool inRound = false;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    // The main window's round: every page's status, then the page in front.
    // A round still waiting skips the next, as the main window's tick does.
    if (inRound) return;
    inRound = true;
    if (engine) engine->Stderr();  // the engine must not block on a full pipe
    QElapsedTimer clock;
    clock.start();
    for (int i = TMorwickGUIMainForm::kFixedPageCount; i < main->PageControlServer->count(); ++i)
      main->ListenerFrameAt(i)->RefreshStatusBitBtnClick();
    rounds.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    if (qEnvironmentVariableIsSet("KY_BENCH_VERBOSE")) std::fprintf(stderr, "round %.1f ms\n", rounds.back());
    clock.restart();
    frontPage->RefreshActiveTab();
    monitors.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    inRound = false;
  });
  // The first second settles the window; measured from then on.
  QTimer::singleShot(1000, [&] {
    longestStall = 0;
    sinceProbe.restart();
    if (!qEnvironmentVariableIsSet("KY_BENCH_NO_PROBE")) probe.start();
    tick.start();
  });
  QTimer::singleShot(1000 + seconds * 1000, [&] {
    probe.stop();
    tick.stop();
    QApplication::exit(0);  // not quit(): that first asks the windows to close
  });
  app.exec();
  probe.stop();
  tick.stop();

  const TMonitorTab* monitor = frontPage->Page<TMonitorTab>();
  if (fullCharts)
    std::printf("stub with full charts; ");
  else
    std::printf("%s; ", password ? "engine password set" : "no engine password (loopback only)");
  std::printf("%d %s, %zu rounds of %d status requests each\n", listeners, contentProxies ? "content proxies" : "sites",
              rounds.size(), listeners);
  std::printf("status round ms: median %.1f, p95 %.1f, max %.1f (target < 500)\n", Percentile(rounds, 0.5),
              Percentile(rounds, 0.95), Percentile(rounds, 1.0));
  std::printf("Monitor update ms: median %.1f, max %.1f; points in the chart %d\n", Percentile(monitors, 0.5),
              Percentile(monitors, 1.0), static_cast<int>(monitor->Servers.front().ClientsLine->count()));
  std::printf("longest event-loop stall ms: %.1f (target < 50)\n", longestStall);
  return Percentile(rounds, 1.0) < 500 && longestStall < 50 ? 0 : 1;
}
