// The Error Pages tab of both listener kinds: the files the listener sends
// instead of its built-in error pages (a site's 401, 403 and 404, a content
// proxy's 403, 404 and 407) and the administrator's contact address shown
// on them. "<default>" in an edit stands for the built-in page and travels
// as the empty text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/ListenerTab.h"

class QLineEdit;
class QPushButton;

namespace ky {

inline constexpr std::string_view kDefaultPageText = "<default>";

class TErrorPagesTab : public TListenerTabPage {
  Q_OBJECT

 public:
  struct PageRow {
    std::string_view Field;
    QLineEdit* Edit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QPushButton* DefaultButton = nullptr;
  };

  TErrorPagesTab(TListenerFrame& frame, QWidget* sheet);

  std::vector<PageRow> Pages;
  QLineEdit* AdminEmailLabeledEdit = nullptr;
  QPushButton* ErrorPagesApplyBitBtn = nullptr;

  void TabShow() override;
  void ErrorPagesApplyBitBtnClick();

 private:
  // Pages of the kind's table that have no group here (a site's 501 page):
  // sent back as loaded, so that a save keeps them.
  std::vector<std::pair<std::string_view, std::string>> carried_;
};

}  // namespace ky
