// The outgoing client of a content-proxy connection: the HTTP client through
// which one connection at a time sends its requests to origin servers and
// receives their answers. Pooled per listener; it moves between threads
// with the connection that borrows it. The client keeps its connection to
// an origin after a clean exchange, so the next request of the same client
// to the same origin reuses it.
#pragma once

#include "engine/pipeline/ProxyBackendClient.h"

namespace ky {

class cproxyClient : public TProxyBackendClient {
 public:
  cproxyClient();
  ~cproxyClient() override;
};

}  // namespace ky
