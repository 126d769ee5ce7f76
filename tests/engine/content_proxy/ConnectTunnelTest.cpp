// A CONNECT tunnel between loopback sockets: the throttle's hold stops it
// both ways until released, and a target still queueing bytes when the
// tunnel ends goes with its loop when the loop ends first (no descriptor
// or memory left behind).
#include "engine/content_proxy/ConnectTunnel.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "platform/Socket.h"
#include "tests/platform/LoopTestUtil.h"

namespace ky {
namespace {

// A loopback listener; answers its fd and port.
std::pair<int, int> Listener() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return {-1, 0};
  return {fd, ntohs(address.sin_port)};
}

// A browser socket, the proxy's client socket, and a tunnel from it to a
// loopback target that accepts (the test reads or not).
struct TunnelRig {
  Loop& loop;
  int browser = -1, listener = -1, target = -1;
  Socket client;
  std::unique_ptr<ConnectTunnel> tunnel;
  uint64_t downloaded = 0, uploaded = 0;

  explicit TunnelRig(Loop& l) : loop(l), client(l) {
    auto [peer, accepted] = test::TcpPair();
    browser = peer;
    client.Dup(accepted);
    fcntl(browser, F_SETFL, O_NONBLOCK);
    int port;
    std::tie(listener, port) = Listener();
    ConnectTunnel::Events events;
    bool connected = false;
    events.Connected = [&connected](int error) { connected = error == 0; };
    events.Ended = [] {};
    events.Moved = [this](uint64_t bytes, bool download) { (download ? downloaded : uploaded) += bytes; };
    tunnel = std::make_unique<ConnectTunnel>(client, loop, std::move(events));
    client.OnDataAvailable = [this](Socket&, int) { tunnel->ClientDataAvailable(); };
    client.OnDataSent = [this](Socket&, int) { tunnel->ClientDataSent(); };
    EXPECT_TRUE(tunnel->Connect(std::make_unique<Socket>(loop), "127.0.0.1", std::to_string(port)));
    EXPECT_TRUE(test::RunUntil(loop, [&] { return connected; }));
    target = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    fcntl(target, F_SETFL, O_NONBLOCK);
    tunnel->Start();
  }
  ~TunnelRig() {
    tunnel.reset();
    for (int fd : {browser, listener, target})
      if (fd >= 0) close(fd);
  }
  // Writes what the browser's socket takes, for `rounds` turns of the loop.
  void Upload(int rounds) {
    const std::string piece(65536, 'u');
    for (int i = 0; i < rounds; ++i) {
      while (send(browser, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
      }
      test::RunFor(loop, 10);
    }
  }
};

TEST(ConnectTunnelTest, ThrottleHoldStopsBothWaysUntilReleased) {
  Loop loop;
  TunnelRig rig(loop);
  rig.tunnel->SetThrottleHold(true);
  ASSERT_EQ(send(rig.browser, "up", 2, MSG_NOSIGNAL), 2);
  ASSERT_EQ(send(rig.target, "down", 4, MSG_NOSIGNAL), 4);
  test::RunFor(loop, 200);
  EXPECT_EQ(rig.uploaded, 0u);
  EXPECT_EQ(rig.downloaded, 0u);
  rig.tunnel->SetThrottleHold(false);
  EXPECT_TRUE(test::RunUntil(loop, [&] { return rig.uploaded == 2 && rig.downloaded == 4; }));
  char got[8];
  EXPECT_EQ(recv(rig.target, got, sizeof got, 0), 2);
  EXPECT_EQ(recv(rig.browser, got, sizeof got, 0), 4);
}

TEST(ConnectTunnelTest, LingeringTargetGoesWithItsLoop) {
  const int before = test::OpenDescriptorCount();
  {
    Loop loop;
    {
      TunnelRig rig(loop);
      // The target reads nothing: the tunnel's socket to it queues bytes.
      rig.Upload(40);
      ASSERT_GT(rig.uploaded, 0u);
      // The tunnel ends while bytes wait for the target: its socket
      // lingers on a 5 s timer that the loop's end comes before.
      rig.tunnel.reset();
    }
  }
  EXPECT_EQ(test::OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace ky
