// The server container driving a real listener thread: a site that owns a
// listener of the test connection class is opened by StartAll, reached by
// the one-second tick and stopped by StopAll.
#include "engine/service/ServerContainer.h"
#include "tests/support/TestListener.h"
#include "tests/engine/service/FakeListeners.h"
#include "tests/engine/server/LoopbackClient.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace ky {
namespace {

using ContainerListenerTest = test::DataFolderTest;

class ListenerSite : public ReverseProxyInterface {
 public:
  explicit ListenerSite(std::string_view name) : name_(name) {}

  const std::string& GetName() const override { return name_; }
  void Open() override {
    auto listener = std::make_unique<TTestListener>();
    listener->TickIntervalMs = 0;  // only the container's ticks
    listener->OnTick = [this](uint64_t tickMs) {
      std::lock_guard lock(mutex_);
      ticks_.push_back(tickMs);
    };
    listener->Start();
    if (listener->WaitStarted()) listener_ = std::move(listener);
  }
  void Close() override { listener_.reset(); }  // stops and joins
  void SaveSettings() override {}
  void SavePermissions() override {}
  bool IsHttpRunning() const override { return listener_ != nullptr; }
  bool IsHttpsRunning() const override { return false; }
  HandleId HttpListenerThreadId() const override { return listener_ ? listener_->ThreadId() : 0; }
  HandleId HttpsListenerThreadId() const override { return 0; }
  void SetHttpTraffic(uint64_t, uint64_t) override {}
  void SetHttpsTraffic(uint64_t, uint64_t) override {}
  void SetHttpClientCount(uint64_t) override {}
  void SetHttpsClientCount(uint64_t) override {}

  TTestListener* Listener() const { return listener_.get(); }
  std::vector<uint64_t> Ticks() {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 private:
  std::string name_;
  std::unique_ptr<TTestListener> listener_;
  std::mutex mutex_;
  std::vector<uint64_t> ticks_;
};

TEST_F(ContainerListenerTest, StartAllOpensTheListenerTheTickReachesItStopAllStopsIt) {
  WriteKyIni("[Web Listeners]\r\nCount=1\r\n0=Site\r\n[Content Web Listeners]\r\nCount=0\r\n");
  ListenerSite* site = nullptr;
  ContainerParts parts;
  parts.createReverseProxy = [&site](std::string_view name, const ListenerServices&) {
    auto made = std::make_unique<ListenerSite>(name);
    site = made.get();
    return MadeListener<ReverseProxyInterface>(std::move(made));
  };
  serverContainer container(parts);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->Listener(), nullptr);  // created, not opened

  container.StartAll();
  ASSERT_NE(site->Listener(), nullptr);
  const std::string port = site->Listener()->BoundPort();
  test::LoopbackClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send(test::Get()));
  EXPECT_EQ(client.ReadAnswer().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  // Two ticks of the container's timer, run by the service loop, carry its
  // counter to the listener thread.
  ASSERT_TRUE(test::RunUntilTrue(*loop_, [&] { return site->Ticks().size() >= 2; }, 5000));
  std::vector<uint64_t> ticks = site->Ticks();
  EXPECT_EQ(ticks[0], 0u);
  EXPECT_EQ(ticks[1], 1000u);

  container.StopAll();
  EXPECT_EQ(site->Listener(), nullptr);
  EXPECT_TRUE(client.WaitClosed(2000));  // the kept-alive connection went with it
  test::LoopbackClient late;
  EXPECT_FALSE(late.Connect(port));
}

}  // namespace
}  // namespace ky
