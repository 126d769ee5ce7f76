// A content proxy's client connection takes in arbitrary bytes: absolute
// and relative request targets, credentials, framing, bodies, pipelined
// requests. Each input is one connection of the instance "fz" (Basic proxy
// authentication off; no origin is ever reached).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "EngineFuzzSupport.h"
#include "engine/content_proxy/ContentProxy.h"
#include "engine/content_proxy/ContentProxyThread.h"

namespace {

using namespace ky;

class FuzzInstanceThread : public ContentProxyThread {
 public:
  using ContentProxyThread::ContentProxyThread;
  std::unique_ptr<THttpMTServer> MakeServer() { return CreateServer(); }
};

struct Instance {
  Loop loop;
  ContentProxy* instance = nullptr;
  FuzzInstanceThread* thread = nullptr;
  std::unique_ptr<THttpMTServer> server;

  Instance() {
    fuzz::MakeDataFolder({{"Ky - fz - 1.ini",
                           "[CProxyServerData]\n"
                           "UserSetHTTPServerIP=127.0.0.1\n"
                           "WebServerPort=0\n"
                           "RunWebServerNextTime=0\n"
                           "Keep-Alive Enabled=1\n"
                           "Keep-Alive Timeout=30\n"
                           "Request Timeout=5\n"}});
    // Held for the whole run, as the engine holds its instances.
    instance = new ContentProxy("fz");
    instance->LoadSettings();
    instance->Permissions().LoadAll();
    thread = new FuzzInstanceThread(*instance);
    server = thread->MakeServer();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Instance* instance = new Instance();
  fuzz::DriveConnection<ContentProxyClientClass, cproxyClient>(instance->loop, *instance->server, data, size);
  return 0;
}
