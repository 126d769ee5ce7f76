// The parts built into this engine: where every subsystem's factory meets,
// so the core library needs none of them.
#include "engine/admin/AdminServer.h"
#include "engine/core/ServiceUnit.h"

namespace ky {

ServiceParts DefaultServiceParts() {
  ServiceParts parts;
  parts.createAdminServer = [] { return std::make_unique<AdminServer>(TheServerContainer); };
  // The sites, the content-proxy instances and the dynamic-DNS updater are
  // added to parts.container as they are built.
  return parts;
}

}  // namespace ky
