#include "gui/ErrorPagesTab.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <span>

#include "common/SettingGroups.h"
#include "gui/ListenerFrame.h"
#include "gui/RemoteFilePicker.h"

namespace ky {

namespace {

// One page's group: the page it replaces, its caption and the names and
// hints of its controls.
struct PageDescription {
  std::string ErrorPageSettings::*Page;
  const char* Caption;
  const char* EditName;
  const char* EditHint;
  const char* BrowseName;
  const char* BrowseHint;
  const char* DefaultName;
  const char* DefaultHint;
};

constexpr PageDescription kError401{&ErrorPageSettings::Error401,
                                    "401 Require Authentication",
                                    "Error401Edit",
                                    "Enter path of the 401 error page here",
                                    "Error401BrowseBitBtn",
                                    "Browse for 401 error page",
                                    "Error401DefaultButton",
                                    "Use the default 401 error page"};
constexpr PageDescription kError404{&ErrorPageSettings::Error404,
                                    "404 Target Server Not Found",
                                    "Error404Edit",
                                    "Enter path of the 404 error page here",
                                    "Error404BrowseBitBtn",
                                    "Browse for 404 error page",
                                    "Error404DefaultButton",
                                    "Use the default 404 error page"};
constexpr PageDescription kError407{&ErrorPageSettings::Error407,
                                    "407 Require Authentication",
                                    "Error407Edit",
                                    "Enter path of the 407 error page here",
                                    "Error407BrowseBitBtn",
                                    "Browse for 407 error page",
                                    "Error407DefaultButton",
                                    "Use the default 407 error page"};

// The 403 page is a site's blocked content, a content proxy's blocked
// client or content.
PageDescription Error403(bool contentProxy) {
  return {&ErrorPageSettings::Error403,
          contentProxy ? "403 Client/Content Blocked" : "403 Content Blocked",
          "Error403Edit",
          "Enter path of the 403 error page",
          "Error403BrowseBitBtn",
          "Browse for 403 error page",
          "Error403DefaultBitBtn",
          "Use the default 403 error page"};
}

}  // namespace

TErrorPagesTab::TErrorPagesTab(TListenerFrame& frame, QWidget* sheet) : TListenerTabPage(frame, sheet) {
  setObjectName("ErrorPagesTab");
  const bool contentProxy = frame.IsContentProxy();
  // The wire fields are the settings tables' own.
  const std::span<const IniSetting<ErrorPageSettings>> table =
      contentProxy ? std::span<const IniSetting<ErrorPageSettings>>(kContentProxyErrorPageFields)
                   : std::span<const IniSetting<ErrorPageSettings>>(kSiteErrorPageFields);
  const std::vector<PageDescription> pages = contentProxy
                                                 ? std::vector<PageDescription>{Error403(true), kError404, kError407}
                                                 : std::vector<PageDescription>{kError401, Error403(false), kError404};
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  for (const PageDescription& page : pages) {
    auto* group = new QGroupBox(page.Caption, this);
    PageRow row;
    row.Field = AdminFieldOf(table, page.Page);
    row.Edit = new QLineEdit(group);
    row.Edit->setObjectName(page.EditName);
    row.Edit->setToolTip(page.EditHint);
    row.BrowseButton = new QPushButton("...", group);
    row.BrowseButton->setObjectName(page.BrowseName);
    row.BrowseButton->setToolTip(page.BrowseHint);
    row.DefaultButton = new QPushButton("Default", group);
    row.DefaultButton->setObjectName(page.DefaultName);
    row.DefaultButton->setToolTip(page.DefaultHint);
    auto* line = new QHBoxLayout(group);
    line->addWidget(row.Edit, 1);
    line->addWidget(row.BrowseButton);
    line->addWidget(row.DefaultButton);
    layout->addWidget(group);
    QLineEdit* edit = row.Edit;
    connect(row.DefaultButton, &QPushButton::clicked, this, [edit] {
      edit->setText(QString::fromUtf8(kDefaultPageText.data(), static_cast<qsizetype>(kDefaultPageText.size())));
    });
    connect(row.BrowseButton, &QPushButton::clicked, this,
            [this, edit] { BrowseRemoteFileInto(window(), *edit, false); });
    Pages.push_back(row);
  }
  for (const IniSetting<ErrorPageSettings>& setting : table) {
    bool shown = false;
    for (const PageRow& row : Pages) shown = shown || row.Field == setting.adminField;
    if (!shown && frame.NewRequest(frame.Kind().SetErrorPages).HasField(setting.adminField))
      carried_.emplace_back(setting.adminField, std::string());
  }
  auto* email = new QHBoxLayout;
  email->addWidget(new QLabel("Admin Contact Email", this));
  AdminEmailLabeledEdit = new QLineEdit(this);
  AdminEmailLabeledEdit->setObjectName("AdminEmailLabeledEdit");
  AdminEmailLabeledEdit->setToolTip("Enter the admin email to be contacted in case of a problem by end users");
  email->addWidget(AdminEmailLabeledEdit, 1);
  layout->addLayout(email);
  ErrorPagesApplyBitBtn = new QPushButton("Save && Restart", this);
  ErrorPagesApplyBitBtn->setObjectName("ErrorPagesApplyBitBtn");
  ErrorPagesApplyBitBtn->setToolTip("Set error pages and restart server engine");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ErrorPagesApplyBitBtn);
  layout->addLayout(buttons);
  layout->addStretch();
  connect(ErrorPagesApplyBitBtn, &QPushButton::clicked, this, [this] { ErrorPagesApplyBitBtnClick(); });
}

void TErrorPagesTab::TabShow() {
  if (Frame.Removing) return;
  ZtData answer;
  if (!Frame.SendPageCommand(Frame.NewRequest(Frame.Kind().GetErrorPages, true), answer)) return;
  for (PageRow& page : Pages) {
    const std::string path = answer.GetValue(page.Field);
    page.Edit->setText(QString::fromStdString(path.empty() ? std::string(kDefaultPageText) : path));
  }
  AdminEmailLabeledEdit->setText(QString::fromStdString(answer.GetValue(zt::adminEmail)));
  for (auto& [field, value] : carried_) value = answer.GetValue(field);
}

void TErrorPagesTab::ErrorPagesApplyBitBtnClick() {
  ZtData request = Frame.NewRequest(Frame.Kind().SetErrorPages, true);
  for (const PageRow& page : Pages) {
    const std::string text = page.Edit->text().toStdString();
    request.SetValue(page.Field, text == kDefaultPageText ? std::string() : text);
  }
  request.SetValue(zt::adminEmail, AdminEmailLabeledEdit->text().toStdString());
  for (const auto& [field, value] : carried_) request.SetValue(field, value);
  if (Frame.SendPageSave(request, "error pages")) Frame.RestartBothServers();
}

}  // namespace ky
