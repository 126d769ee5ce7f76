// The listener's three pools and the socket server's client list, without a
// listener: pool choices, target sizes from the release rate, refusal.
#include "engine/server/ObjectPools.h"
#include "engine/server/WSocketMTS.h"
#include "engine/server/HttpMTSrv.h"
#include "engine/server/WorkerThreadManager.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace ky {
namespace {

struct FakeWorker {
  bool terminated = false;
  int ticks = 0;
  bool Start() { return true; }
  bool IsTerminated() const { return terminated; }
  bool PostLoopMessage(uint32_t message, uintptr_t = 0, int64_t = 0) {
    if (message == msgWorkerTick) ++ticks;
    return true;
  }
};

using WorkerPool = TWorkerThreadManager<FakeWorker>;

TEST(WorkerThreadManager, TargetFollowsTheReleaseRate) {
  WorkerPool pool([] { return std::make_unique<FakeWorker>(); }, 10, 64, 4, 0);
  struct Row {
    uint32_t rate, target;
  } rows[] = {{0, 4}, {300, 4}, {512, 4}, {513, 8}, {1025, 16}, {2049, 32}, {4096, 32}, {4097, 64}, {5000, 64}};
  for (const Row& row : rows) EXPECT_EQ(pool.ComputeTarget(row.rate), row.target) << row.rate;
  // Starts with one worker per processor and that target.
  EXPECT_EQ(pool.Count(), 4u);
  EXPECT_EQ(pool.TargetSize(), 4u);
}

TEST(WorkerThreadManager, ChoosesLeastLoadedGrowsWhenFullSkipsTerminated) {
  WorkerPool pool([] { return std::make_unique<FakeWorker>(); }, 10, 64, 4, 0);
  // Equal counts: the earliest wins, so four picks spread over the four.
  std::vector<FakeWorker*> picks;
  for (int i = 0; i < 4; ++i) picks.push_back(pool.GetThread());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(picks[i], pool.Entries()[i].worker.get());
  for (int i = 0; i < 36; ++i) pool.GetThread();
  ASSERT_EQ(pool.Count(), 4u);  // 4 x 10: full
  FakeWorker* fifth = pool.GetThread();
  EXPECT_EQ(pool.Count(), 5u);
  EXPECT_EQ(fifth, pool.Entries()[4].worker.get());
}

TEST(WorkerThreadManager, TerminatedWorkerIsNeverChosen) {
  WorkerPool pool([] { return std::make_unique<FakeWorker>(); }, 10, 64, 2, 0);
  pool.GetThread();
  pool.GetThread();  // one connection each
  FakeWorker* first = pool.Entries()[0].worker.get();
  pool.ReleaseThread(first);  // back to 0, the fewest; within target, kept
  ASSERT_EQ(pool.Count(), 2u);
  first->terminated = true;
  EXPECT_EQ(pool.GetThread(), pool.Entries()[1].worker.get());
}

TEST(WorkerThreadManager, AdjustTicksBusyWorkersAndDropsIdleOnesAboveTarget) {
  WorkerPool pool([] { return std::make_unique<FakeWorker>(); }, 1, 16, 2, 0);
  FakeWorker* a = pool.GetThread();
  pool.GetThread();
  FakeWorker* c = pool.GetThread();  // a third worker: both were full
  ASSERT_EQ(pool.Count(), 3u);
  pool.AdjustPool();  // rate 0: target 2 (processors); all busy
  EXPECT_EQ(pool.Count(), 3u);
  EXPECT_EQ(a->ticks, 1);
  pool.ReleaseThread(c, 10);  // idle and above target: removed at once
  EXPECT_EQ(pool.Count(), 2u);
  pool.ReleaseThread(a, 20);  // idle, but the pool is at its target
  EXPECT_EQ(pool.Count(), 2u);
  pool.AdjustPool();
  EXPECT_EQ(pool.Count(), 2u);  // an idle worker survives while within target
}

struct FakeConnection {
  bool refused = false;
  void SetRefused(bool value) { refused = value; }
};

struct FakeClient {};

class ObjectPoolTest : public ::testing::Test {
 protected:
  Loop loop;
  THttpMTServer server;  // only the owner's identity is used
};

TEST_F(ObjectPoolTest, RefuseFlagBeyondLimitPlusForty) {
  struct Row {
    int32_t limit;
    int inUse;
    bool refused;
  } rows[] = {{100, 140, false}, {100, 141, true}, {0, 200, false}, {-1, 200, false}, {1, 41, false}, {1, 42, true}};
  for (const Row& row : rows) {
    TConnectionObjectManager<FakeConnection> pool(kReverseProxyObjectPoolSizes,
                                                  [](THttpMTServer&) { return std::make_unique<FakeConnection>(); }, 0);
    pool.SetOwner(&server);
    FakeConnection* last = nullptr;
    for (int i = 0; i < row.inUse; ++i) last = pool.GetObject(row.limit);
    EXPECT_EQ(last->refused, row.refused) << row.limit << " " << row.inUse;
  }
}

TEST_F(ObjectPoolTest, OldestFreeConnectionFirstNewestFreeClientFirst) {
  TConnectionObjectManager<FakeConnection> objects(kReverseProxyObjectPoolSizes,
                                                   [](THttpMTServer&) { return std::make_unique<FakeConnection>(); }, 0);
  EXPECT_EQ(objects.GetObject(0), nullptr);  // no owner: nothing handed out
  objects.SetOwner(&server);
  FakeConnection* a = objects.GetObject(0);
  objects.GetObject(0);
  FakeConnection* c = objects.GetObject(0);
  objects.ReleaseObject(a, 10);
  objects.ReleaseObject(c, 20);
  EXPECT_EQ(objects.GetObject(0), a);
  EXPECT_EQ(objects.InUse(), 2);

  TBackendClientManager<FakeClient> clients(kBackendClientPoolSizes, [] { return std::make_unique<FakeClient>(); }, 0);
  FakeClient* x = clients.GetClient();
  clients.GetClient();
  FakeClient* z = clients.GetClient();
  clients.ReleaseClient(x, 10);
  clients.ReleaseClient(z, 20);
  EXPECT_EQ(clients.GetClient(), z);
}

TEST_F(ObjectPoolTest, TrimAfterAQuietSecondKeepsTheTargetOrWhatIsInUse) {
  TConnectionObjectManager<FakeConnection> pool(kReverseProxyObjectPoolSizes,
                                                [](THttpMTServer&) { return std::make_unique<FakeConnection>(); }, 0);
  pool.SetOwner(&server);
  std::vector<FakeConnection*> out;
  for (int i = 0; i < 30; ++i) out.push_back(pool.GetObject(0));
  pool.TrimPool();
  EXPECT_EQ(pool.Count(), 30u);  // all in use: none deleted
  // Five releases in one window, then one in the next: last rate 5, target 16.
  for (int i = 0; i < 5; ++i) pool.ReleaseObject(out[i], 100);
  pool.ReleaseObject(out[5], 1200);
  EXPECT_EQ(pool.TargetSize(), 16u);
  EXPECT_EQ(pool.Count(), 24u);  // each release above target took its entry
  for (int i = 6; i < 20; ++i) pool.ReleaseObject(out[i], 1300);
  EXPECT_EQ(pool.Count(), 16u);
  EXPECT_EQ(pool.InUse(), 10);
  pool.TrimPool();
  EXPECT_LE(pool.Count(), 16u);

  // A busy second (300 releases) raises the client pool's target to 256;
  // a quiet start keeps it at 8.
  TBackendClientManager<FakeClient> clients(kBackendClientPoolSizes, [] { return std::make_unique<FakeClient>(); }, 0);
  std::vector<FakeClient*> got;
  for (int i = 0; i < 300; ++i) got.push_back(clients.GetClient());
  for (int i = 0; i < 299; ++i) clients.ReleaseClient(got[i], 500);
  EXPECT_EQ(clients.Count(), 8u);
  clients.ReleaseClient(got[299], 1600);
  EXPECT_EQ(clients.TargetSize(), 256u);
  got.clear();
  for (int i = 0; i < 300; ++i) got.push_back(clients.GetClient());
  for (FakeClient* client : got) clients.ReleaseClient(client, 1700);
  EXPECT_EQ(clients.Count(), 256u);
}

// A burst of releases raises every pool's target; once a whole second has
// passed without a release, the once-a-second trim and adjustment bring the
// pools back to their quiet size, although nothing was released since.
TEST_F(ObjectPoolTest, AQuietSecondAfterABurstShrinksEveryPool) {
  TConnectionObjectManager<FakeConnection> objects(kReverseProxyObjectPoolSizes,
                                                   [](THttpMTServer&) { return std::make_unique<FakeConnection>(); }, 0);
  objects.SetOwner(&server);
  std::vector<FakeConnection*> out;
  for (int i = 0; i < 600; ++i) out.push_back(objects.GetObject(0));
  for (int i = 0; i < 300; ++i) objects.ReleaseObject(out[i], 100);
  for (int i = 300; i < 600; ++i) objects.ReleaseObject(out[i], 1100);  // last second: 300
  EXPECT_EQ(objects.TargetSize(), 512u);
  const size_t kept = objects.Count();
  EXPECT_GT(kept, 16u);
  objects.TrimPool(1500);  // within the second
  EXPECT_EQ(objects.Count(), kept);
  objects.TrimPool(2200);  // the second that saw 300
  EXPECT_EQ(objects.Count(), kept);
  objects.TrimPool(3300);  // a second without any
  EXPECT_EQ(objects.TargetSize(), 16u);
  EXPECT_EQ(objects.Count(), 16u);

  TBackendClientManager<FakeClient> clients(kBackendClientPoolSizes, [] { return std::make_unique<FakeClient>(); }, 0);
  std::vector<FakeClient*> got;
  for (int i = 0; i < 300; ++i) got.push_back(clients.GetClient());
  for (int i = 0; i < 150; ++i) clients.ReleaseClient(got[i], 100);
  for (int i = 150; i < 300; ++i) clients.ReleaseClient(got[i], 1200);
  EXPECT_EQ(clients.TargetSize(), 128u);
  clients.TrimPool(3500);
  EXPECT_EQ(clients.Count(), 8u);

  WorkerPool workers([] { return std::make_unique<FakeWorker>(); }, 1, 64, 2, 0);
  std::vector<FakeWorker*> busy;
  for (int i = 0; i < 6; ++i) busy.push_back(workers.GetThread());
  ASSERT_EQ(workers.Count(), 6u);
  for (int i = 0; i < 4100; ++i) workers.ReleaseThread(busy[0], 100);
  workers.ReleaseThread(busy[0], 1200);
  workers.AdjustPool(1300);  // the busy second: target 64, the idle workers stay
  EXPECT_EQ(workers.TargetSize(), 64u);
  for (FakeWorker* worker : busy) workers.ReleaseThread(worker, 1400);
  EXPECT_EQ(workers.Count(), 5u);  // the first went with its release, before the target rose
  workers.AdjustPool(2400);  // the second that saw 6 releases
  workers.AdjustPool(3500);  // and one without any
  EXPECT_EQ(workers.TargetSize(), 4u);  // 64 / 16
  EXPECT_EQ(workers.Count(), 4u);
}

TEST(WSocketMTServer, ClientListAndOneDisconnectPerConnection) {
  Loop loop;
  TCustomWSocketMTServer server(loop);
  int disconnects = 0;
  server.OnClientDisconnect = [&](TCustomWSocketMTServer&, TWSocketMTClient&, int) { ++disconnects; };
  TWSocketMTClient first(loop), second(loop);
  int pairA[2], pairB[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pairA), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pairB), 0);
  server.SetMaxClients(1);
  EXPECT_TRUE(server.AfterClientCreated(first, 0, pairA[0]));
  // Over the limit: registered anyway, sent the too-busy text and its line end.
  EXPECT_FALSE(server.AfterClientCreated(second, 0, pairB[0]));
  EXPECT_EQ(server.GetClientCount(), 2);
  EXPECT_EQ(server.GetClient(0), &first);
  EXPECT_EQ(server.GetClient(2), nullptr);
  EXPECT_TRUE(server.IsClient(&second));
  for (int i = 0; i < 5; ++i) loop.RunOnce(10);
  char buffer[64] = {};
  ssize_t n = read(pairB[1], buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "Sorry, too many clients\n");

  first.Close();
  first.Abort();
  first.Close();
  close(pairA[1]);
  for (int i = 0; i < 5; ++i) loop.RunOnce(10);
  EXPECT_EQ(disconnects, 1);
  bool empty = true;
  EXPECT_TRUE(server.RemoveClient(&first, &empty));
  EXPECT_FALSE(empty);
  EXPECT_FALSE(server.RemoveClient(&first));
  close(pairB[1]);
}

TEST(HttpMTServer, SettingsPortRestartAndDocDir) {
  Loop loop;
  THttpMTServer server;
  server.SetAddr("127.0.0.1");
  server.SetPort("0");
  EXPECT_FALSE(server.Listening());  // a stopped server only stores the port
  ASSERT_TRUE(server.Start());
  std::string firstPort = server.GetXPort();
  EXPECT_TRUE(server.Start());  // already listening: nothing changes
  EXPECT_EQ(server.GetXPort(), firstPort);
  EXPECT_EQ(server.SocketServer()->BannerTooBusy(), kOverloadAnswer);
  server.SetPort("0");  // listening: restarts on a new port
  EXPECT_TRUE(server.Listening());
  EXPECT_NE(server.GetXPort(), firstPort);
  server.Stop();
  EXPECT_FALSE(server.Listening());

  server.SetDocDir("/srv/www/");
  EXPECT_EQ(server.DocDir(), "/srv/www");
  server.SetDocDir("relative");
  EXPECT_EQ(server.DocDir().front(), '/');
  EXPECT_EQ(server.DocDir().substr(server.DocDir().size() - 9), "/relative");
}

}  // namespace
}  // namespace ky
