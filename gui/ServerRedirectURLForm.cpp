/*
 * Lets the user edit a redirect target, held by the caller as separate host, port, path and tls
 * values, as one URL. The constructor joins the parts with RedirectServerUrl and keeps references
 * to the caller's variables, so these must outlive the dialog. OkBitBtnClick splits the text again
 * and assigns through the references after its last check has passed. A refused URL returns early,
 * which leaves the dialog open and the variables untouched.
 */
#include "gui/ServerRedirectURLForm.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/Kystring.h"
#include "common/RecordTexts.h"
#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "platform/SysUtils.h"

namespace ky {

// With tls set, port "443" adds nothing while "80" adds ":80". The path "docs" gets its missing
// slash and becomes "/docs"; an empty path and "/" both add nothing.
std::string RedirectServerUrl(const std::string& host, const std::string& port, const std::string& path, bool tls) {
  std::string url = tls ? "https://" : "http://";
  url += host;
  if (port != (tls ? "443" : "80")) url += ":" + port;
  if (!path.empty() && path != "/") url += path.front() == '/' ? path : "/" + path;
  return url;
}

TServerRedirectURLForm::TServerRedirectURLForm(QWidget* owner, bool& permanent, bool& relative, bool& tls,
                                               uint32_t& capacity, std::string& path, std::string& port,
                                               std::string& host)
    : TServerFormBase(owner, "ServerRedirectURLForm", "Redirect Server URL"),
      permanent_(permanent),
      relative_(relative),
      tls_(tls),
      capacity_(capacity),
      path_(path),
      port_(port),
      host_(host) {
  URLLabeledEdit = new QLineEdit(QString::fromStdString(RedirectServerUrl(host, port, path, tls)), this);
  URLLabeledEdit->setObjectName("URLLabeledEdit");
  URLLabeledEdit->setMinimumWidth(380);
  FirstFocus = URLLabeledEdit;
  CapacityLabeledEdit = new QLineEdit(QString::fromStdString(FormatU32(capacity)), this);
  CapacityLabeledEdit->setObjectName("CapacityLabeledEdit");
  SetKeyFilter(*CapacityLabeledEdit, IsDigitKey, 3);

  AbsoluteRedirectionRadioButton = new QRadioButton("All the paths are redirected to this absolute URL", this);
  AbsoluteRedirectionRadioButton->setObjectName("AbsoluteRedirectionRadioButton");
  RelativeRedirectionRadioButton = new QRadioButton("Paths are redirected relative to this URL", this);
  RelativeRedirectionRadioButton->setObjectName("RelativeRedirectionRadioButton");
  // Both buttons are children of the dialog itself, so a group of their own makes them exclusive.
  // The 301 and 302 buttons need none: they are exclusive as the radio buttons of one group box.
  auto* paths = new QButtonGroup(this);
  paths->addButton(AbsoluteRedirectionRadioButton);
  paths->addButton(RelativeRedirectionRadioButton);

  auto* type = new QGroupBox("Redirection Type", this);
  RadioButton301 = new QRadioButton("301 Permanent", type);
  RadioButton301->setObjectName("RadioButton301");
  RadioButton302 = new QRadioButton("302 Temporary", type);
  RadioButton302->setObjectName("RadioButton302");
  auto* typeLayout = new QHBoxLayout(type);
  typeLayout->addWidget(RadioButton301);
  typeLayout->addWidget(RadioButton302);

  QHBoxLayout* buttons = MakeOkCancelRow();

  auto* form = new QFormLayout;
  form->addRow("URL", URLLabeledEdit);
  form->addRow("Capacity (0-100)", CapacityLabeledEdit);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(AbsoluteRedirectionRadioButton);
  layout->addWidget(RelativeRedirectionRadioButton);
  layout->addWidget(type);
  layout->addLayout(buttons);

  (relative ? RelativeRedirectionRadioButton : AbsoluteRedirectionRadioButton)->setChecked(true);
  (permanent ? RadioButton301 : RadioButton302)->setChecked(true);
}

void TServerRedirectURLForm::OkBitBtnClick() {
  const std::string url = URLLabeledEdit->text().toStdString();
  if (url.empty()) {
    ShowErrorBox("You must enter a valid URL!", 0);
    return;
  }
  std::string protocol, user, password, host, port, path;
  // The user and password parts are split off so that they do not end up in the host; neither is
  // stored.
  ParseURL(url, protocol, user, password, host, port, path);
  // The engine refuses the whole list for one server's port.
  if (const std::string problem = PortFieldProblem("URL port", port, false); !problem.empty()) {
    ShowFieldProblem(*URLLabeledEdit, problem);
    return;
  }
  // A URL without a scheme is an http one.
  if (protocol.empty()) protocol = "http";
  host_ = host;
  // The port is stored even when the URL left it out: an http URL without one stores "80", which
  // RedirectServerUrl hides again the next time the dialog opens.
  port_ = port.empty() ? (protocol == "http" ? "80" : "443") : port;
  path_ = path;
  tls_ = SameText(protocol, "https");
  relative_ = RelativeRedirectionRadioButton->isChecked();
  permanent_ = RadioButton301->isChecked();
  // An emptied capacity field is not refused; it stores kDefaultServerCapacity.
  capacity_ = StrToUIntDef(CapacityLabeledEdit->text().toStdString(), kDefaultServerCapacity);
  done(kIdOk);
}

}  // namespace ky
