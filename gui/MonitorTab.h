// The Monitor tab of both listener kinds: the connected clients and the
// bandwidth of each server of the listener (a site's HTTP and HTTPS
// servers, a content proxy's one), drawn from the per-second samples the
// engine keeps, and the highest values seen since the page was built.
//
// Every update asks for all samples the engine keeps and replaces each
// chart's series with the newest 300 of them, so a chart never grows and
// never shows a sample twice. The maxima never fall while the page lives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/ListenerTab.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QLineSeries;
class QPushButton;
class QGroupBox;
class QChart;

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

 private:
  void Plot(ServerCharts& server, const std::vector<std::string>& samples);
  void ShowMaxima(ServerCharts& server);
};

}  // namespace ky
