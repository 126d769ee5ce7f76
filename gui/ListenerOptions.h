// What the Options tables of both listener kinds share (a site's and a
// content proxy's, SiteSettingsTabs.h and ContentProxyTabs.h): the
// connection-limit track bar with its edit, the keep-alive rows, and the
// buttons that put a fixed text into an edit.
#pragma once

#include <span>
#include <string_view>

#include "common/SettingGroups.h"
#include "gui/GuiHelpers.h"
#include "gui/SettingsBinder.h"

namespace ky {

// The connection-limit edit's highest value; the track bar runs from 1 to
// it. The setting also takes 0 (no limit), which the edit shows and sends
// with the track bar at 1: no position of the track bar means no limit.
inline constexpr int kMaxConnectionsLimit = kMaxListenerClients;
inline constexpr SettingRange kMaxConnectionsTrackBarRange{1, kMaxConnectionsLimit};
// The track bar's position before anything is loaded.
inline constexpr int kInitialMaxConnections = 128;

inline constexpr InputRule kFourDigits{IsDigitKey, 4};
inline constexpr InputRule kFiveDigits{IsDigitKey, 5};
inline constexpr InputRule kPortDigits{IsDigitKey, 5, kPortKeysText, kPortRange.Max};

inline constexpr std::string_view kMaxConnectionsTrackBar = "HTTPMaxConnectionsTrackBar";
inline constexpr std::string_view kMaxConnectionsEdit = "MaximumConnectionsEdit";

// The track bar (no field) and the edit that carries connectionLimit.
inline constexpr BinderRow MaxConnectionsTrackBarRow(std::string_view hint) {
  return {.Name = kMaxConnectionsTrackBar, .Kind = ControlKind::TrackBar, .Field = "", .Caption = "", .Hint = hint,
          .Group = "Maximum Connections", .Range = kMaxConnectionsTrackBarRange};
}
inline constexpr BinderRow kMaxConnectionsEditRow{
    .Name = kMaxConnectionsEdit, .Kind = ControlKind::Number, .Field = zt::connectionLimit, .Caption = "",
    .Hint = "Enter maximum connections here for fine tuning", .Rule = kFiveDigits, .Group = "Maximum Connections",
    .Beside = true};

// The keep-alive check box, the time-out it enables and the time-out's unit.
inline constexpr BinderRow kKeepAliveRows[] = {
    {.Name = "KeepAliveEnabledCheckBox", .Kind = ControlKind::Boolean,
     .Field = AdminFieldOf(kKeepAliveFields, &KeepAliveSettings::KeepAliveEnabled),
     .Caption = "Keep-Alive", .Hint = "Enables/disables keep-alive socket connections", .Group = "Keep-Alive"},
    {.Name = "KeepAliveTimeoutLabeledEdit", .Kind = ControlKind::Number,
     .Field = AdminFieldOf(kKeepAliveFields, &KeepAliveSettings::KeepAliveTimeout),
     .Caption = "Timeout:", .Hint = "Timeout value for idle sockets", .Rule = kFourDigits,
     .EnabledBy = "KeepAliveEnabledCheckBox", .Group = "Keep-Alive"},
    {.Name = "KeepAliveUnitLabel", .Kind = ControlKind::Note, .Field = "", .Caption = "s",
     .EnabledBy = "KeepAliveEnabledCheckBox", .Group = "Keep-Alive", .Beside = true},
};

// The track bar and its edit follow each other: typing or pasting into the
// edit moves the track bar without the track bar rewriting what was typed
// (a value above the maximum is cut in the edit too); moving the track bar
// rewrites the edit; a load shows the engine's limit in the edit as it was
// stored (0, no limit, too) and puts the track bar at its nearest position.
void LinkMaxConnections(TSettingsBinder& options);

// A button that puts a fixed text into an edit of the same table; it sends
// nothing.
struct FixedTextButton {
  std::string_view Button;
  std::string_view Edit;
  std::string_view Text;
};
void WireFixedTextButtons(TSettingsBinder& options, std::span<const FixedTextButton> buttons);

}  // namespace ky
