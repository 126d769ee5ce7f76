// A site's client connection takes in arbitrary bytes: request lines and
// header lines, framing, bodies, pipelined requests. Each input is one
// connection of the site "fz" (one rule besides the default, a back end on
// loopback that is never reached).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "EngineFuzzSupport.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"

namespace {

using namespace ky;

class FuzzSiteThread : public ReverseProxyThread {
 public:
  using ReverseProxyThread::ReverseProxyThread;
  std::unique_ptr<THttpMTServer> MakeServer() { return CreateServer(); }
};

struct Site {
  Loop loop;
  ReverseProxy* site = nullptr;
  FuzzSiteThread* thread = nullptr;
  std::unique_ptr<THttpMTServer> server;

  Site() {
    const std::string servers = "127.0.0.1:9/*50*4097*128*0*0";
    fuzz::MakeDataFolder({{"Ky - fz - 1.ini",
                           "[ServerData]\n"
                           "UserSetHTTPServerIP=127.0.0.1\n"
                           "WebServerPort=0\n"
                           "RunWebServerNextTime=0\n"
                           "RunSecureWebServerNextTime=0\n"
                           "Servers=" + servers + "\n"
                           "[HTTPServerData-fz]\n"
                           "Domain Count=1\n"
                           "Domain0=http://a.test/\n"
                           "[HTTPServerData]\n"
                           "TargetServers=http://127.0.0.1:9/\n"
                           "[HTTPServerData-http://a.test/]\n"
                           "TargetServers=http://127.0.0.1:9/\n"}});
    // Held for the whole run, as the engine holds its sites.
    site = new ReverseProxy("fz");
    site->LoadSettings();
    site->Permissions().LoadAll();
    thread = new FuzzSiteThread(*site, 0);
    server = thread->MakeServer();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Site* site = new Site();
  fuzz::DriveConnection<ReverseProxyClientClass, rproxyClient>(site->loop, *site->server, data, size);
  return 0;
}
