// The listeners' per-second reports to the server container.
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/service/ServerContainer.h"

namespace ky {

void ReportSiteTotals(const ReverseProxy& site, int scheme, uint64_t uploadBytes, uint64_t downloadBytes,
                      uint64_t clientCount) {
  const HandleId window = site.Services().reportWindow;
  if (window == 0) return;
  PostTrafficTotals(window, scheme == 0 ? msgHttpTraffic : msgHttpsTraffic, &site, uploadBytes, downloadBytes);
  PostClientCount(window, scheme == 0 ? msgHttpClientCount : msgHttpsClientCount, &site, clientCount);
}

}  // namespace ky
