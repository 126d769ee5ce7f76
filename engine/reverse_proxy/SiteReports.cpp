// The listeners' per-second reports to the server container.
#include "engine/service/ServerContainer.h"
#include "engine/service/ServiceUnit.h"
#include "engine/reverse_proxy/ReverseProxy.h"

namespace ky {

void ReportSiteTotals(const ReverseProxy& site, int scheme, uint64_t uploadBytes, uint64_t downloadBytes,
                      uint64_t clientCount) {
  if (TheServerContainer == nullptr) return;
  const HandleId window = TheServerContainer->GetWindowHandle();
  PostTrafficTotals(window, scheme == 0 ? msgHttpTraffic : msgHttpsTraffic, &site, uploadBytes, downloadBytes);
  PostClientCount(window, scheme == 0 ? msgHttpClientCount : msgHttpsClientCount, &site, clientCount);
}

}  // namespace ky
