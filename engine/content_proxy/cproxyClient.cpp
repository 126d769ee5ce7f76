#include "engine/content_proxy/cproxyClient.h"

#include "common/KyConstants.h"

namespace ky {

cproxyClient::cproxyClient() {
  Agent = std::string(kAgentName);
  // Redirects and status answers of the origin go to the client as they are.
  NoCache = true;
}

cproxyClient::~cproxyClient() { ClearRequestEvents(); }

}  // namespace ky
