// Every page a user can bring to the front in the main window, one after
// the other: the Manager page's two tabs, the Cache and Dynamic DNS pages,
// and each listener page's tabs with the inner tabs of the Firewall and
// Filter tabs. The screenshots and the layout tests walk the same pages.
#pragma once

#include <QString>
#include <functional>

namespace ky {

class TMorwickGUIMainForm;

// Runs `visit` with each page in front and laid out; `name` names the page
// ("manager-admin-server-settings", "site-2-url-rules", ...). Stops when
// `visit` returns false.
void VisitEveryPage(TMorwickGUIMainForm& main, const std::function<bool(const QString& name)>& visit);

}  // namespace ky
