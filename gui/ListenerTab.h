// One settings tab of a listener page, written once for both listener kinds
// and configured by the page's ListenerKind: it loads when shown and may
// refresh itself on the main window's tick while it is in front. The page
// (TListenerFrame) owns the request pattern every tab uses.
#pragma once

#include <QWidget>
#include <string>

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

// A path on the engine's computer chosen in the remote folder browser,
// starting at "/", in file mode (`newFile`: a new file name may be typed);
// empty when nothing was chosen.
std::string BrowseEngineFile(bool newFile);
// The user-list dialog of a content proxy, modal.
void OpenContentProxyUsers(const std::string& listenerName);

}  // namespace ky
