#include "gui/ListenerOptions.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <memory>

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
  // The binder has shown the stored number in the edit already.
  options.AfterFill = [slider, syncing](const ZtData& answer) {
    const int64_t limit = StrToInt64Def(Trim(answer.GetValue(kMaxConnectionsEditRow.Field)), 0);
    *syncing = true;
    slider->setValue(static_cast<int>(std::clamp<int64_t>(limit, slider->minimum(), slider->maximum())));
    *syncing = false;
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
