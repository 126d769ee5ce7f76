// Placeholders for the rule's log file life until the access-log writer
// joins: opening, closing and the W3C header block written at load. The
// writer replaces this file with its own definitions.
#include "engine/reverse_proxy/ReverseProxyURLPermissions.h"

namespace ky {

bool ReverseProxyURLPermissions::OpenLogFile() { return false; }

void ReverseProxyURLPermissions::CloseLogFile() {}

void ReverseProxyURLPermissions::WriteLoadHeader() {}

}  // namespace ky
