// The dialog of one redirect server: the target as one URL, its capacity,
// absolute or relative redirection and 301 or 302. It writes the caller's
// variables only on OK, splitting the URL back into host, port and path.
#pragma once

#include <cstdint>
#include <string>

#include "gui/ServerFormBase.h"

class QLineEdit;
class QRadioButton;

namespace ky {

// The URL the dialog shows for a server: the port when it is not the
// scheme's default, the path when it is not the root.
std::string RedirectServerUrl(const std::string& host, const std::string& port, const std::string& path, bool tls);

class TServerRedirectURLForm : public TServerFormBase {
  Q_OBJECT

 public:
  TServerRedirectURLForm(QWidget* owner, bool& permanent, bool& relative, bool& tls, uint32_t& capacity,
                         std::string& path, std::string& port, std::string& host);

  QLineEdit* URLLabeledEdit = nullptr;
  QLineEdit* CapacityLabeledEdit = nullptr;
  QRadioButton* AbsoluteRedirectionRadioButton = nullptr;
  QRadioButton* RelativeRedirectionRadioButton = nullptr;
  QRadioButton* RadioButton301 = nullptr;
  QRadioButton* RadioButton302 = nullptr;

  void OkBitBtnClick() override;

 private:
  bool& permanent_;
  bool& relative_;
  bool& tls_;
  uint32_t& capacity_;
  std::string& path_;
  std::string& port_;
  std::string& host_;
};

}  // namespace ky
