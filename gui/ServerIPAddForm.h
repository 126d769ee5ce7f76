// The server pick dialog: the keys of a site's routed servers, then of its
// redirect servers, as the engine lists them; OK hands back the chosen key.
#pragma once

#include <string>
#include <vector>

#include "gui/ServerFormBase.h"

class QComboBox;

namespace ky {

class TServerIPAddForm : public TServerFormBase {
  Q_OBJECT

 public:
  // Fills the list with GET_SERVERS_DATA and GET_REDIRECT_SERVERS_DATA.
  TServerIPAddForm(QWidget* owner, const std::string& listenerName);

  const std::string ListenerName;
  std::string SelectedServer;  // empty until OK

  QComboBox* ServerAssignmentComboBox = nullptr;

  void OkBitBtnClick() override;
  // Closes the dialog and the main window unless a command is in flight;
  // always throws EngineConnectionLost.
  [[noreturn]] void RaiseEngineConnectionLost();

 private:
  // The answer's `field` split as comma text; a failed exchange leaves it empty.
  std::vector<std::string> ReadLines(std::string_view command, std::string_view field);
};

}  // namespace ky
