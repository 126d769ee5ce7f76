#include "gui/ListenerOptions.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <memory>
#include <string>

#include "platform/SysUtils.h"

namespace ky {

void LinkMaxConnections(TSettingsBinder& options) {
  auto* slider = options.Control<QSlider>(kMaxConnectionsTrackBar);
  auto* edit = options.Control<QLineEdit>(kMaxConnectionsEdit);
  slider->setValue(kInitialMaxConnections);
  edit->setText(QString::number(kInitialMaxConnections));
  // Set while the edit moves the track bar.
  auto syncing = std::make_shared<bool>(false);
  QObject::connect(edit, &QLineEdit::textEdited, &options, [slider, edit, syncing](const QString& text) {
    *syncing = true;
    int64_t value = StrToInt64Def(Trim(text.toStdString()), 0);
    if (value > kMaxConnectionsLimit) {
      edit->setText(QString::number(kMaxConnectionsLimit));
      value = kMaxConnectionsLimit;
    }
    slider->setValue(static_cast<int>(value));
    *syncing = false;
  });
  QObject::connect(slider, &QSlider::valueChanged, &options, [edit, syncing](int position) {
    if (!*syncing) edit->setText(QString::number(position));
  });
  // The binder has shown the stored number in the edit already: a number
  // the command takes (0, no limit, among them) stays, and goes back as
  // stored. One it would refuse (above its range, or no number: a file
  // edited by hand) shows the track bar's nearest position instead, and
  // goes as that, which is how the engine takes it.
  options.AfterFill = [slider, edit, syncing](const ZtData& answer) {
    const std::string stored = Trim(answer.GetValue(kMaxConnectionsEditRow.Field));
    const int position =
        static_cast<int>(std::clamp<int64_t>(StrToInt64Def(stored, 0), slider->minimum(), slider->maximum()));
    *syncing = true;
    slider->setValue(position);
    *syncing = false;
    if (!IsNumberWithin(stored, kClientLimitRow.range->Min, kClientLimitRow.range->Max))
      edit->setText(QString::number(position));
  };
}

void WireFixedTextButtons(TSettingsBinder& options, std::span<const FixedTextButton> buttons) {
  for (const FixedTextButton& button : buttons) {
    auto* edit = options.Control<QLineEdit>(button.Edit);
    const QString text = QString::fromUtf8(button.Text.data(), static_cast<qsizetype>(button.Text.size()));
    QObject::connect(options.Control<QPushButton>(button.Button), &QPushButton::clicked, edit,
                     [edit, text] { edit->setText(text); });
  }
}

}  // namespace ky
