#include "gui/PageTour.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTabWidget>

#include "gui/ListenerFrame.h"
#include "gui/MainForm.h"

namespace ky {

namespace {

QString Slug(const QString& text) {
  return text.toLower().replace(QRegularExpression("[^a-z0-9]+"), "-").remove(QRegularExpression("^-|-$"));
}

// Lets the page load and lay itself out before it is looked at.
void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The tabs of the page control directly inside `sheet`, if it has one.
QTabWidget* InnerTabs(QWidget& sheet) {
  for (QTabWidget* tabs : sheet.findChildren<QTabWidget*>()) {
    QWidget* holder = tabs->parentWidget();
    while (holder != nullptr && holder != &sheet && qobject_cast<QTabWidget*>(holder) == nullptr)
      holder = holder->parentWidget();
    if (holder == &sheet) return tabs;
  }
  return nullptr;
}

// Each tab of `tabs` in front in turn; the inner tabs of a tab too.
bool VisitTabs(QTabWidget& tabs, const QString& prefix, const std::function<bool(const QString&)>& visit) {
  for (int i = 0; i < tabs.count(); ++i) {
    tabs.setCurrentIndex(i);
    Settle();
    const QString name = prefix + "-" + Slug(tabs.tabText(i));
    QTabWidget* inner = InnerTabs(*tabs.widget(i));
    if (inner == nullptr) {
      if (!visit(name)) return false;
      continue;
    }
    const int front = inner->currentIndex();
    if (!VisitTabs(*inner, name, visit)) return false;
    inner->setCurrentIndex(front);
  }
  return true;
}

}  // namespace

void VisitEveryPage(TMorwickGUIMainForm& main, const std::function<bool(const QString& name)>& visit) {
  QTabWidget& pages = *main.PageControlServer;
  for (int page = 0; page < pages.count(); ++page) {
    main.ShowPage(page, nullptr);
    Settle();
    if (page == 0) {
      if (!VisitTabs(*main.AdminSettingsPageControl, "manager", visit)) return;
      main.AdminSettingsPageControl->setCurrentIndex(0);
      continue;
    }
    TListenerFrame* frame = main.ListenerFrameAt(page);
    if (frame == nullptr) {
      if (!visit(Slug(pages.tabText(page)))) return;
      continue;
    }
    const QString prefix = QString(frame->IsContentProxy() ? "content-proxy-" : "site-") + QString::number(page);
    if (!VisitTabs(*frame->PageControlHTTP, prefix, visit)) return;
    frame->PageControlHTTP->setCurrentIndex(0);
  }
}

}  // namespace ky
