/*
 * Shows the client count and bandwidth of a listener as two area charts per server, with the
 * highest values seen. An update, whether timed, by button or by a change of unit, asks the engine
 * for samples, plots the last of them afresh and raises the maxima. Repainting is split off: Plot
 * freezes the chart views and queues them, and a chain of zero-delay timers thaws and paints one
 * view per turn, so the window can handle input in between.
 */
#include "gui/MonitorTab.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "common/ZtTypes.h"
#include "gui/ListenerFrame.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The object names of one server's controls.
struct ServerNames {
  const char* Caption;
  const char* Group;
  const char* ClientsChart;
  const char* BandwidthChart;
  const char* MaxClients;
  const char* MaxBandwidth;
  std::string_view StatsField;
};

constexpr ServerNames kPlainServer{"HTTP",
                                   "GroupBoxStatsHTTPNormal",
                                   "ChartStatsHTTPNormalNRClients",
                                   "ChartStatsHTTPNormalBandwidth",
                                   "LabeledEditStatsMaxNormalClients",
                                   "LabeledEditStatsHTTPNormalMaxBandwidth",
                                   zt::httpStats};
constexpr ServerNames kSecureServer{"SSL",
                                    "GroupBoxStatsHTTPSSL",
                                    "ChartStatsHTTPSSLNRClients",
                                    "ChartStatsHTTPSSLBandwidth",
                                    "LabeledEditStatsMaxSSLClients",
                                    "LabeledEditStatsHTTPSSLMaxBandwidth",
                                    zt::sslStats};

// The vertical axis from 0 to a little above `highest`, its ticks whole
// numbers 1, 2 or 5 times a power of ten apart, at most five: the counts
// it labels are whole, and "%d" of a fractional tick would repeat them.
void SetCountRange(QValueAxis& axis, double highest) {
  // With a highest value of 10, top is 11: four steps of 1 or 2 reach only 4 or 8, four of 5 reach
  // 20, so the axis runs from 0 to 15. At 100 the second round of the loop picks 50 and the axis
  // ends at 150. The floor of 1 keeps a valid range when the highest count is 0.
  const double top = std::max(highest * 1.1, 1.0);
  double step = 1;
  for (double unit = 1; step * 4 < top; unit *= 10) {
    for (const double factor : {1.0, 2.0, 5.0}) {
      step = unit * factor;
      if (step * 4 >= top) break;
    }
  }
  axis.setTickType(QValueAxis::TicksDynamic);
  axis.setTickAnchor(0);
  axis.setTickInterval(step);
  axis.setRange(0, std::ceil(top / step) * step);
}

// An area chart without legend and without labels on the horizontal axis.
QChart* NewAreaChart(const QString& title, const QColor& colour, QLineSeries*& line) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->legend()->hide();
  chart->setMargins(QMargins(2, 2, 2, 2));
  // The line is handed back through the reference because later updates replace its points; the
  // area series draws from it.
  line = new QLineSeries(chart);
  auto* area = new QAreaSeries(line);
  area->setColor(colour);
  area->setBorderColor(colour.darker(130));
  chart->addSeries(area);
  auto* x = new QValueAxis(chart);
  x->setLabelsVisible(false);
  x->setRange(0, 1);
  auto* y = new QValueAxis(chart);
  y->setLabelFormat("%d");
  SetCountRange(*y, 0);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  // An axis can be attached only to a series of the same chart, so addSeries and addAxis come
  // first.
  area->attachAxis(x);
  area->attachAxis(y);
  return chart;
}

QChartView* NewChartView(QChart* chart, const char* name, QWidget* parent) {
  auto* view = new QChartView(chart, parent);
  view->setObjectName(name);
  view->setRenderHint(QPainter::Antialiasing, false);
  view->setMinimumHeight(90);
  return view;
}

QLineEdit* NewMaximumEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit("0", parent);
  edit->setObjectName(name);
  edit->setReadOnly(true);
  return edit;
}

// The series takes the points whole; the axes follow.
void ReplacePoints(QChart& chart, QLineSeries& line, const QList<QPointF>& points, double highest) {
  line.replace(points);
  const QList<QAbstractAxis*> horizontal = chart.axes(Qt::Horizontal);
  const QList<QAbstractAxis*> vertical = chart.axes(Qt::Vertical);
  // Points are numbered from 0, so 60 points span 0 to 59. The minimum of 1 keeps the range from
  // collapsing with one point or none.
  if (!horizontal.isEmpty()) horizontal.front()->setRange(0, std::max<qsizetype>(points.size() - 1, 1));
  if (auto* counts = vertical.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(vertical.front()))
    SetCountRange(*counts, highest);
}

}  // namespace

StatsSample ParseStatsSample(std::string item) {
  // "3*2048" gives 3 clients and 2048 bytes: FetchToken takes the part before the star off item
  // and leaves the rest. A part that is no number becomes 0.
  const std::string clients = FetchToken(item, "*", false);
  return {StrToIntDef(Trim(clients), 0), StrToIntDef(Trim(item), 0)};
}

TMonitorTab::TMonitorTab(TListenerFrame& frame, QWidget* sheet) : TListenerTabPage(frame, sheet) {
  setObjectName("MonitorTab");
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("View bandwidth..", this));
  ComboBoxStatsHTTPBandwidth = new QComboBox(this);
  ComboBoxStatsHTTPBandwidth->setObjectName("ComboBoxStatsHTTPBandwidth");
  ComboBoxStatsHTTPBandwidth->addItems({"in Kilo Bytes/sec", "in Kilo bits/sec"});
  ComboBoxStatsHTTPBandwidth->setCurrentIndex(0);
  top->addWidget(ComboBoxStatsHTTPBandwidth);
  BitBtnStatsHTTPUpdate = new QPushButton("Update", this);
  BitBtnStatsHTTPUpdate->setObjectName("BitBtnStatsHTTPUpdate");
  BitBtnStatsHTTPUpdate->setToolTip("Update stats now");
  top->addWidget(BitBtnStatsHTTPUpdate);
  CheckBoxStatsHTTPAutoUpdate = new QCheckBox("Auto update every 3 seconds", this);
  CheckBoxStatsHTTPAutoUpdate->setObjectName("CheckBoxStatsHTTPAutoUpdate");
  CheckBoxStatsHTTPAutoUpdate->setChecked(true);
  top->addStretch();

  // A site has an HTTP and an HTTPS server, side by side in equal halves.
  auto* panel = new QHBoxLayout;
  std::vector<const ServerNames*> names{&kPlainServer};
  // A content proxy shows just the plain server, so it gets no SSL group and its SSL statistics
  // are not read.
  if (!frame.IsContentProxy()) names.push_back(&kSecureServer);
  for (const ServerNames* server : names) {
    ServerCharts charts;
    charts.StatsField = server->StatsField;
    charts.Group = new QGroupBox(server->Caption, this);
    charts.Group->setObjectName(server->Group);
    auto* form = new QFormLayout;
    charts.MaxClientsEdit = NewMaximumEdit(server->MaxClients, charts.Group);
    charts.MaxBandwidthEdit = NewMaximumEdit(server->MaxBandwidth, charts.Group);
    form->addRow("Max clients:", charts.MaxClientsEdit);
    form->addRow("Max bandwidth:", charts.MaxBandwidthEdit);
    charts.ClientsChart = NewAreaChart("# of Clients", QColor(255, 128, 0), charts.ClientsLine);
    charts.BandwidthChart = NewAreaChart("Bandwidth", QColor(0, 128, 255), charts.BandwidthLine);
    auto* splitter = new QSplitter(Qt::Vertical, charts.Group);
    charts.ClientsView = NewChartView(charts.ClientsChart, server->ClientsChart, splitter);
    charts.BandwidthView = NewChartView(charts.BandwidthChart, server->BandwidthChart, splitter);
    splitter->addWidget(charts.ClientsView);
    splitter->addWidget(charts.BandwidthView);
    auto* groupLayout = new QVBoxLayout(charts.Group);
    groupLayout->addLayout(form);
    groupLayout->addWidget(splitter, 1);
    panel->addWidget(charts.Group, 1);
    // The struct is copied, but it holds pointers to the widgets made above, so the copy in
    // Servers reaches the same charts.
    Servers.push_back(charts);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(CheckBoxStatsHTTPAutoUpdate);
  layout->addLayout(panel, 1);

  connect(BitBtnStatsHTTPUpdate, &QPushButton::clicked, this, [this] { BitBtnStatsHTTPUpdateClick(); });
  // The activated signal comes from a choice by the user, not from setCurrentIndex, so setting the
  // unit in code starts no request.
  connect(ComboBoxStatsHTTPBandwidth, &QComboBox::activated, this, [this](int) { BitBtnStatsHTTPUpdateClick(); });
}

bool TMonitorTab::InKilobits() const { return ComboBoxStatsHTTPBandwidth->currentIndex() == 1; }

void TMonitorTab::TimedRefresh() {
  if (CheckBoxStatsHTTPAutoUpdate->isChecked()) BitBtnStatsHTTPUpdateClick();
}

void TMonitorTab::BitBtnStatsHTTPUpdateClick() {
  if (Frame.Removing) return;
  ZtData request = Frame.NewRequest(Frame.Kind().StatsCommand);
  request.SetValue(zt::lastReadTime, "0");
  ZtData answer;
  // A failed exchange or a stamp that is no number brings no samples; the
  // charts keep what they show.
  const bool taken = Frame.ExchangeQuietly(request, answer) && TryStrToInt64(answer.GetValue(zt::lastReadTime));
  for (ServerCharts& server : Servers) {
    if (taken) Plot(server, FromCommaText(answer.GetValue(server.StatsField)));
    // Runs without new samples too, so the maxima follow a change of unit even when the exchange
    // failed.
    ShowMaxima(server);
  }
  StartPaintTurns();
}

void TMonitorTab::Plot(ServerCharts& server, const std::vector<std::string>& samples) {
  // Keeps the last kMaxPoints samples: with five too many, first is 5 and x still starts at 0. The
  // size test guards the unsigned subtraction, which would wrap for a shorter list.
  const size_t first = samples.size() > kMaxPoints ? samples.size() - kMaxPoints : 0;
  const uint64_t factor = InKilobits() ? 8 : 1;
  QList<QPointF> clients;
  QList<QPointF> bandwidth;
  clients.reserve(static_cast<qsizetype>(samples.size() - first));
  bandwidth.reserve(clients.capacity());
  double highestClients = 0;
  double highestBandwidth = 0;
  for (size_t i = first; i < samples.size(); ++i) {
    const StatsSample sample = ParseStatsSample(samples[i]);
    // Whole kilobytes first, then the factor: 1535 bytes count as 1, shown as 8 kilobits. Negative
    // values are raised to 0, as the cast to unsigned could turn them into huge ones.
    const auto kilobytes = static_cast<uint64_t>(std::max(sample.Bytes, 0) / 1024);
    const double x = static_cast<double>(i - first);
    clients.append({x, static_cast<double>(sample.Clients)});
    bandwidth.append({x, static_cast<double>(kilobytes * factor)});
    highestClients = std::max(highestClients, static_cast<double>(sample.Clients));
    highestBandwidth = std::max(highestBandwidth, static_cast<double>(kilobytes * factor));
    server.MaxClients = std::max(server.MaxClients, sample.Clients);
    // Stored in kilobytes whatever unit is chosen, so that ShowMaxima can convert it; otherwise
    // values from before and after a switch of unit would mix. Plot only ever raises the maxima,
    // across updates too.
    server.MaxBandwidth = std::max(server.MaxBandwidth, kilobytes);
  }
  // Both views are frozen before their points change, so that the changes do not paint at once.
  DeferPainting(*server.ClientsView);
  DeferPainting(*server.BandwidthView);
  ReplacePoints(*server.ClientsChart, *server.ClientsLine, clients, highestClients);
  ReplacePoints(*server.BandwidthChart, *server.BandwidthLine, bandwidth, highestBandwidth);
}

void TMonitorTab::DeferPainting(QChartView& view) {
  // A view still waiting from an earlier update is not queued twice; its one turn will paint the
  // newest points.
  for (const QPointer<QChartView>& waiting : unpainted_)
    if (waiting == &view) return;
  view.setUpdatesEnabled(false);
  unpainted_.push_back(&view);
}

void TMonitorTab::StartPaintTurns() {
  // Posted after the charts' own updates, which the views then drop.
  if (unpainted_.empty() || paintTurnPosted_) return;
  paintTurnPosted_ = true;
  QTimer::singleShot(0, this, [this] { PaintNextChart(); });
}

void TMonitorTab::PaintNextChart() {
  // Cleared first, or StartPaintTurns at the end would see a turn as still pending and the chain
  // would stop.
  paintTurnPosted_ = false;
  if (unpainted_.empty()) return;
  // The QPointer turns null if the view is destroyed while it waits; the turn then just passes to
  // the next.
  QPointer<QChartView> view = unpainted_.front();
  unpainted_.pop_front();
  if (view != nullptr) {
    view->setUpdatesEnabled(true);
    view->repaint();
  }
  StartPaintTurns();
}

void TMonitorTab::ShowMaxima(ServerCharts& server) {
  server.MaxClientsEdit->setText(QString::number(server.MaxClients));
  server.MaxBandwidthEdit->setText(QString::number(server.MaxBandwidth * (InKilobits() ? 8 : 1)));
}

}  // namespace ky
