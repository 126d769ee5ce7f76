/*
 * Lets the user pick one server key from two lists that the constructor fetches over the admin
 * client. ReadLines() sends one command per list and splits the answer, and the constructor turns
 * each line into a key with a scheme prefix. OkBitBtnClick() hands the chosen text over in
 * SelectedServer. A lost connection ends in a shorter or empty list here, because ReadLines()
 * catches what RaiseEngineConnectionLost() throws.
 */
#include "gui/ServerIPAddForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/RecordTexts.h"
#include "common/StringList.h"
#include "common/ZtTypes.h"
#include "gui/AdminClient.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/MainForm.h"

namespace ky {

TServerIPAddForm::TServerIPAddForm(QWidget* owner, const std::string& listenerName)
    : TServerFormBase(owner, "ServerIPAddForm", "Select server IP address to add"), ListenerName(listenerName) {
  ServerAssignmentComboBox = new QComboBox(this);
  ServerAssignmentComboBox->setObjectName("ServerAssignmentComboBox");
  ServerAssignmentComboBox->setMinimumWidth(360);
  FirstFocus = ServerAssignmentComboBox;
  QHBoxLayout* buttons = MakeOkCancelRow();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Note: Server IPs should be added from the servers tabsheet", this));
  layout->addWidget(ServerAssignmentComboBox);
  layout->addLayout(buttons);
  // OK needs a chosen server.
  connect(ServerAssignmentComboBox, &QComboBox::currentIndexChanged, this,
          [this](int index) { OkBitBtn->setEnabled(index >= 0); });

  ServerAssignmentComboBox->hide();
  for (const std::string& line : ReadLines(zt::GET_SERVERS_DATA, zt::serversData)) {
    const ServerLine server = ParseServerLine(line);
    ServerAssignmentComboBox->addItem(QString::fromStdString(
        MakeServerKey(server.Tls ? "ssl://" : "http://", server.Host, server.Port, server.Path, false)));
  }
  for (const std::string& line : ReadLines(zt::GET_REDIRECT_SERVERS_DATA, zt::redirectServersData)) {
    const RedirectServerLine server = ParseRedirectServerLine(line);
    ServerAssignmentComboBox->addItem(QString::fromStdString(
        MakeServerKey(server.Ssl ? "rdssl://" : "rdhttp://", server.Host, server.Port, server.Path, false)));
  }
  // A combo box selects its first item by itself when items are added to an empty one. Clearing
  // that makes the user choose deliberately.
  ServerAssignmentComboBox->setCurrentIndex(-1);
  // With no servers the index was -1 all along, so currentIndexChanged never fired and OK must be
  // disabled by hand.
  OkBitBtn->setEnabled(false);
  ServerAssignmentComboBox->show();
}

std::vector<std::string> TServerIPAddForm::ReadLines(std::string_view command, std::string_view field) {
  if (TheAdminClient == nullptr) return {};
  ZtData request(command, true);
  request.SetValue(zt::serverName, ListenerName);
  ZtData answer;
  try {
    // The closing of the windows inside RaiseEngineConnectionLost() still takes effect; only the
    // exception stops here, so that the constructor can finish.
    if (!TheAdminClient->SendCommand(request, answer)) RaiseEngineConnectionLost();
  } catch (const EngineConnectionLost&) {
    // Filled from what the answer holds, as far as it goes.
  }
  return FromCommaText(answer.GetValue(field));
}

void TServerIPAddForm::OkBitBtnClick() {
  if (ServerAssignmentComboBox->currentIndex() < 0) return;
  SelectedServer = ServerAssignmentComboBox->currentText().toStdString();
  done(kIdOk);
}

void TServerIPAddForm::RaiseEngineConnectionLost() {
  TMorwickGUIMainForm* main = MorwickGUIMainForm;
  if (TheAdminClient == nullptr || !TheAdminClient->IsBusy()) {
    close();
    if (main != nullptr) {
      // Set before close(), so that the main window's close handling finds it already in place.
      main->CloseNow = true;
      main->close();
    }
  }
  throw EngineConnectionLost();
}

}  // namespace ky
