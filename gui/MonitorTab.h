// The Monitor tab of both listener kinds: the connected clients and the
// bandwidth of each server of the listener (a site's HTTP and HTTPS
// servers, a content proxy's one), drawn from the per-second samples the
// engine keeps, and the highest values seen since the page was built.
//
// Every update asks for all samples the engine keeps and replaces each
// chart's series with the newest 300 of them, so a chart never grows and
// never shows a sample twice. The maxima never fall while the page lives.
//
// Filling the area of a few hundred samples that jump up and down costs
// the raster engine 10 to 20 ms a chart; painted in one pass, the charts
// held the window for as many times as long. The series take their points
// at once, and each chart is then painted in an event-loop turn of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <deque>

#include "gui/ListenerTab.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QLineSeries;
class QPushButton;
class QGroupBox;
class QChart;
class QChartView;

namespace ky {

// One sample "<clients>*<bytes>": numbers that are not numbers count 0; an
// item without '*' gives its text to both.
struct StatsSample {
  int32_t Clients = 0;
  int32_t Bytes = 0;
};
StatsSample ParseStatsSample(std::string item);

class TMonitorTab : public TListenerTabPage {
  Q_OBJECT

 public:
  // Points a chart holds at most.
  static constexpr int kMaxPoints = 300;

  // The charts of one server of the listener.
  struct ServerCharts {
    std::string_view StatsField;  // the answer's field of its samples
    QGroupBox* Group = nullptr;
    QChart* ClientsChart = nullptr;
    QChart* BandwidthChart = nullptr;
    QChartView* ClientsView = nullptr;
    QChartView* BandwidthView = nullptr;
    QLineSeries* ClientsLine = nullptr;    // upper line of the clients area
    QLineSeries* BandwidthLine = nullptr;  // upper line of the bandwidth area
    QLineEdit* MaxClientsEdit = nullptr;
    QLineEdit* MaxBandwidthEdit = nullptr;
    int32_t MaxClients = 0;
    uint64_t MaxBandwidth = 0;  // kilobytes per second
  };

  TMonitorTab(TListenerFrame& frame, QWidget* sheet);

  QComboBox* ComboBoxStatsHTTPBandwidth = nullptr;
  QPushButton* BitBtnStatsHTTPUpdate = nullptr;
  QCheckBox* CheckBoxStatsHTTPAutoUpdate = nullptr;
  std::vector<ServerCharts> Servers;

  void TabShow() override { BitBtnStatsHTTPUpdateClick(); }
  void TimedRefresh() override;
  // Asks for the samples and redraws; a failed exchange keeps the charts.
  void BitBtnStatsHTTPUpdateClick();
  bool InKilobits() const;
  // Charts whose new points wait for their turn to be painted.
  bool ChartPaintsPending() const { return !unpainted_.empty(); }

 private:
  void Plot(ServerCharts& server, const std::vector<std::string>& samples);
  void ShowMaxima(ServerCharts& server);
  // Holds the view's painting back until its turn comes.
  void DeferPainting(QChartView& view);
  void StartPaintTurns();
  void PaintNextChart();

  std::deque<QPointer<QChartView>> unpainted_;
  bool paintTurnPosted_ = false;
};

}  // namespace ky
