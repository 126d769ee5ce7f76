// The listeners' per-second reports to the server container.
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/service/ServerContainer.h"

namespace ky {

// Scheme 0 reports under the HTTP message ids and any other value under the HTTPS ones. A report
// handle of 0 means that nobody receives reports, so nothing is posted.
void ReportSiteTotals(const ReverseProxy& site, int scheme, uint64_t uploadBytes, uint64_t downloadBytes,
                      uint64_t clientCount) {
  const HandleId reports = site.Services().reportHandle;
  if (reports == 0) return;
  PostTrafficTotals(reports, scheme == 0 ? msgHttpTraffic : msgHttpsTraffic, &site, uploadBytes, downloadBytes);
  PostClientCount(reports, scheme == 0 ? msgHttpClientCount : msgHttpsClientCount, &site, clientCount);
}

}  // namespace ky
