// The tabs only a content proxy's page has: Authentication (how clients
// authenticate to the proxy, and its user database) and Options (address,
// port, limits, keep-alive, threading, bandwidth, cache exceptions). The
// Filter and Firewall tabs are in FilterListTabs.h.
#pragma once

#include <string_view>
#include <vector>

#include "gui/ListenerTab.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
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

class TContentProxyOptionsTab : public TListenerTabPage {
  Q_OBJECT

 public:
  static constexpr int kMaxConnections = 20000;

  // One edit of the tab: the request and answer field it carries, and the
  // digits it takes (0: any text).
  struct EditRow {
    const char* Name;
    std::string_view Field;
    int Digits;
    QLineEdit* Edit = nullptr;
  };

  TContentProxyOptionsTab(TListenerFrame& frame, QWidget* sheet);

  std::vector<EditRow> Edits;  // in the order of the form
  QLineEdit* HTTPIPEdit = nullptr;
  QPushButton* HTTPIPButton = nullptr;
  QLineEdit* ListeningPortWebLinkEdit = nullptr;
  QPushButton* HTTPDefaultPortButton = nullptr;
  QSlider* HTTPMaxConnectionsTrackBar = nullptr;
  QLineEdit* MaximumConnectionsEdit = nullptr;
  QGroupBox* KeepAliveGroupBox = nullptr;  // its title is the keep-alive check box
  QLineEdit* KeepAliveTimeoutLabeledEdit = nullptr;
  QLabel* KeepAliveUnitLabel = nullptr;
  QPushButton* ApplyAndSaveServerSettingsButton = nullptr;
  bool SyncingMaxConnections = false;

  QLineEdit* EditOf(std::string_view field) const;
  void TabShow() override;
  void ApplyAndSaveServerSettingsButtonClick();
  void KeepAliveEnabledCheckBoxClick();
  void HTTPMaxConnectionsTrackBarChange();
  // The typed limit moves the track bar; above the maximum it is cut.
  void MaximumConnectionsEditEdited();
};

}  // namespace ky
