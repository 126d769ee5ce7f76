// The main window's "Dynamic DNS" page: the host names the engine keeps
// registered at a dynamic-DNS provider, each with its account and address
// mode, and the updater's status lines. Every change goes to the engine at
// once; the engine's updater does the work. The main window keeps the
// selected domain (emptied by each initialisation) and the guard that
// silences the change handler (also set while it is destroyed).
#pragma once

#include <QWidget>
#include <string>

#include "common/ZtTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

namespace ky {

class TMorwickGUIMainForm;

class TDynamicDNSPage : public QWidget {
  Q_OBJECT

 public:
  // Provider indices of the engine's dynamicDNSType.
  static constexpr int kDynDNSProvider = 0;
  static constexpr int kNoIPProvider = 1;

  explicit TDynamicDNSPage(TMorwickGUIMainForm& main);

  QListWidget* DynamicDNSDomainsListView = nullptr;
  QPushButton* AddDynDNSDomainButton = nullptr;
  QPushButton* RemoveDynDNSDomainButton = nullptr;
  QLabel* CurrentDynDNSDomainLabel = nullptr;
  QLabel* DynamicDNSTypeLabel = nullptr;
  QComboBox* DynamicDNSTypeComboBox = nullptr;
  QLabel* UserNameLabel = nullptr;
  QLineEdit* UserName = nullptr;
  QLabel* PasswordLabel = nullptr;
  QLineEdit* Password = nullptr;
  QCheckBox* AutoDetectWANIPCheckbox = nullptr;
  QLabel* ManualDynDNSIPLabel = nullptr;
  QLineEdit* ManualDynDNSIPEdit = nullptr;
  QTextEdit* DynDNSStatus = nullptr;
  QPushButton* SaveDNSBtn = nullptr;
  QPlainTextEdit* NoteMemo = nullptr;

  // A domain was added and its settings were not saved yet.
  bool NewDomainPending = false;
  std::string PendingDomain;

  // Each time the page comes to the front.
  void TabSheetDynamicDNSShow();
  void AddDynDNSDomainButtonClick();
  void RemoveDynDNSDomainButtonClick();
  // False refuses the change of selection to `item`.
  bool DynamicDNSDomainsListViewChanging(QListWidgetItem* item);
  void DynamicDNSDomainsListViewChange(QListWidgetItem* item);
  void AutoDetectWANIPCheckboxClick();
  void SaveDNSBtnClick();
  // The main window's tick while this page is in front.
  void RefreshDynDNSStatus();

 private:
  bool Send(const ZtData& request, ZtData& answer);
  // The account controls, their labels and the save button.
  void EnableSettings(bool enabled);
  void EnableManualAddress(bool enabled);
  void RemoveFirstItem(const std::string& caption);
  // The pending domain's question; true when it was discarded (or none was
  // pending), false when the user kept it.
  bool DiscardPendingDomain(bool changeOnFailure);
  void SelectionMoved(QListWidgetItem* current, QListWidgetItem* previous);

  TMorwickGUIMainForm& main_;
};

}  // namespace ky
