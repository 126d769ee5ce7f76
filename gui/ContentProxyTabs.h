// The tabs only a content proxy's page has: Authentication (how clients
// authenticate to the proxy, and its user database) and Options (address,
// port, limits, keep-alive, threading, bandwidth, cache exceptions: a table
// of the settings binder whose fields come from the settings tables). The
// Filter and Firewall tabs are in FilterListTabs.h.
#pragma once

#include "gui/ListenerTab.h"
#include "gui/SettingsBinder.h"

class QComboBox;
class QGroupBox;
class QPushButton;
class QWidget;

namespace ky {

class TAuthenticationTab : public TListenerTabPage {
  Q_OBJECT

 public:
  TAuthenticationTab(TListenerFrame& frame, QWidget* sheet);

  QComboBox* AuthMethodComboBox = nullptr;
  QGroupBox* AuthSettingsGroupBox = nullptr;
  QPushButton* AuthUsersBitBtn = nullptr;
  QWidget* AuthSettingsPanel = nullptr;
  QPushButton* ApplyAuthHTMLFormBitBtn = nullptr;
  // Guards the handlers against one another while a command waits.
  bool AuthBusy = false;

  void TabShow() override;
  void AuthMethodComboBoxChange();
  void ApplyAuthHTMLFormBitBtnClick();
  void AuthUsersBitBtnClick();
};

// The Options tab: a table of the settings binder.
const BinderPage& ContentProxyOptionsPage();
// Lays the Options table out on its tab sheet and wires what it does by
// hand (the track bar and its edit, the fixed-text buttons); the sheet
// owns the binder.
TSettingsBinder* BuildContentProxyOptionsTab(TListenerFrame& frame, QWidget& sheet);

}  // namespace ky
