// One settings tab of a listener page, written once for both listener kinds
// and configured by the page's ListenerKind: it loads when shown and may
// refresh itself on the main window's tick while it is in front. The page
// (TListenerFrame) owns the request pattern every tab uses.
#pragma once

#include <QWidget>

namespace ky {

class TListenerFrame;

class TListenerTabPage : public QWidget {
  Q_OBJECT

 public:
  // Fills `sheet`, the page's tab sheet of this tab.
  TListenerTabPage(TListenerFrame& frame, QWidget* sheet);

  // The tab came to the front.
  virtual void TabShow() = 0;
  // The main window's tick while the tab is in front.
  virtual void TimedRefresh() {}

 protected:
  TListenerFrame& Frame;
};

}  // namespace ky
