// A routed server's cap of requests at once: the hold a choice takes, the
// wait of requests that find every server at its cap, in arrival order,
// the room handed over when a request ends, leaving the wait, an edit of
// the server waited for, and the counts under many threads with the
// listener's check running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/StringList.h"
#include "engine/reverse_proxy/ReverseProxyServerPool.h"

namespace ky {
namespace {

// One request of a test: its slot, its choice, and how often it was woken.
struct Request {
  explicit Request(ReverseProxyServerPool& pool) : Slot(pool) {}
  ServerSlot Slot;
  BackEndChoice Choice;
  int Woken = 0;
};

// A site's servers and the requests of a test.
struct SlotSite {
  // Routed servers from saved lines, redirect servers from theirs.
  void Load(const std::vector<std::string>& servers, const std::vector<std::string>& redirects = {}) {
    TMemIniFile ini;
    ini.WriteString("ServerData", "Servers", ToCommaText(servers));
    ini.WriteString("ServerData", "Redirection Servers", ToCommaText(redirects));
    pool_.LoadServerLists(ini);
  }

  Request& NewRequest() { return *requests_.emplace_back(std::make_unique<Request>(pool_)); }

  // The request's choice for the targets: the host chosen (held when
  // routed), "wait" when it waits its turn, "" when there is none.
  std::string Ask(Request& request, const std::vector<std::string>& targets,
                  const std::vector<std::string>& redirects = {}) {
    request.Choice = BackEndChoice{};
    if (pool_.ChooseBackEnd(BackEndTargets{targets, redirects}, {}, request.Choice, &request.Slot)) {
      return request.Choice.Host;
    }
    if (!request.Slot.RoomWanted()) return "";
    if (pool_.WaitForRoom(request.Slot, [&request] { return ++request.Woken > 0; }, request.Choice)) {
      return request.Choice.Host;
    }
    return request.Slot.Waiting() ? "wait" : "";
  }

  // The woken request takes its room: the host it names.
  std::string Take(Request& request) {
    EXPECT_EQ(request.Woken, 1);
    return pool_.TakeGrantedRoom(request.Slot, request.Choice) ? request.Choice.Host : "";
  }

  uint32_t Count(size_t server) const {
    return pool_.Snapshot()->Servers.at(server)->Health->CurrentConnections.load();
  }
  uint32_t CountOf(std::string_view host) const {
    for (const auto& server : pool_.Snapshot()->Servers) {
      if (server->Host == host) return server->Health->CurrentConnections.load();
    }
    ADD_FAILURE() << host << " is not listed";
    return 0;
  }

  ReverseProxyServerPool pool_;
  std::vector<std::unique_ptr<Request>> requests_;  // destroyed before pool_
  const std::vector<std::string> a_ = {"http://a:80/"};
  const std::vector<std::string> b_ = {"http://b:80/"};
  const std::vector<std::string> both_ = {"http://a:80/", "http://b:80/"};
};

class SlotTest : public ::testing::Test, protected SlotSite {};

TEST_F(SlotTest, FullServerQueuesInArrivalOrderAndHandsOver) {
  Load({"a:80/*50*4097*2*0*0"});
  Request &r1 = NewRequest(), &r2 = NewRequest(), &r3 = NewRequest(), &r4 = NewRequest(), &r5 = NewRequest();
  EXPECT_EQ(Ask(r1, a_), "a");
  EXPECT_EQ(Ask(r2, a_), "a");
  EXPECT_EQ(Count(0), 2u);
  EXPECT_EQ(Ask(r3, a_), "wait");
  EXPECT_EQ(Ask(r4, a_), "wait");

  // The first request's end hands its room to the first waiter; the count stays.
  r1.Slot.Release();
  EXPECT_EQ(r3.Woken, 1);
  EXPECT_EQ(r4.Woken, 0);
  EXPECT_EQ(Count(0), 2u);
  EXPECT_EQ(Take(r3), "a");
  EXPECT_FALSE(r3.Slot.Waiting());
  // A newcomer queues behind the one still waiting.
  EXPECT_EQ(Ask(r5, a_), "wait");
  r2.Slot.Release();
  EXPECT_EQ(r4.Woken, 1);
  EXPECT_EQ(r5.Woken, 0);
  EXPECT_EQ(Take(r4), "a");
  r3.Slot.Release();
  EXPECT_EQ(Take(r5), "a");
  r4.Slot.Release();
  r5.Slot.Release();
  r5.Slot.Release();  // once per hold
  EXPECT_EQ(Count(0), 0u);
}

TEST_F(SlotTest, LeavingTheWait) {
  Load({"a:80/*50*4097*1*0*0"});
  Request &holder = NewRequest(), &quitter = NewRequest(), &waiter = NewRequest(), &late = NewRequest(),
          &last = NewRequest();
  EXPECT_EQ(Ask(holder, a_), "a");
  EXPECT_EQ(Ask(quitter, a_), "wait");
  EXPECT_EQ(Ask(waiter, a_), "wait");
  // A waiter that leaves is never handed a room.
  quitter.Slot.Release();
  EXPECT_FALSE(quitter.Slot.Waiting());
  holder.Slot.Release();
  EXPECT_EQ(quitter.Woken, 0);
  EXPECT_EQ(Take(waiter), "a");

  // A room handed over but not taken goes on to the next waiter when the
  // request leaves, or back to the count when none waits.
  EXPECT_EQ(Ask(late, a_), "wait");
  EXPECT_EQ(Ask(last, a_), "wait");
  waiter.Slot.Release();
  EXPECT_EQ(late.Woken, 1);
  late.Slot.Release();
  EXPECT_EQ(last.Woken, 1);
  EXPECT_EQ(Count(0), 1u);
  last.Slot.Release();
  EXPECT_EQ(Count(0), 0u);
  // Nothing waits now: the next request holds at once.
  EXPECT_EQ(Ask(NewRequest(), a_), "a");
}

TEST_F(SlotTest, WaitsOnlyForTheServersItMayUse) {
  Load({"a:80/*50*4097*1*0*0", "b:80/*50*4097*1*0*0"});
  Request &onA = NewRequest(), &onB = NewRequest(), &wantsA = NewRequest(), &wantsB = NewRequest(),
          &wantsEither = NewRequest();
  EXPECT_EQ(Ask(onA, a_), "a");
  EXPECT_EQ(Ask(onB, b_), "b");
  EXPECT_EQ(Ask(wantsA, a_), "wait");
  EXPECT_EQ(Ask(wantsB, b_), "wait");
  EXPECT_EQ(Ask(wantsEither, both_), "wait");
  // b's room skips the earlier waiter that may not use it.
  onB.Slot.Release();
  EXPECT_EQ(wantsA.Woken, 0);
  EXPECT_EQ(Take(wantsB), "b");
  wantsB.Slot.Release();
  EXPECT_EQ(Take(wantsEither), "b");
  onA.Slot.Release();
  EXPECT_EQ(Take(wantsA), "a");
}

TEST_F(SlotTest, ChoicesThatNeverWait) {
  Load({"a:80/*50*4097*1*0*0", "none:80/*50*4097*0*0*0", "zero:80/*0*4097*1*0*0"}, {"r:80/*50*4097*No*No*No"});
  Request& holder = NewRequest();
  EXPECT_EQ(Ask(holder, a_), "a");
  struct Case {
    std::vector<std::string> Targets, Redirects;
    std::string Host;
  };
  const std::vector<Case> cases = {
      {{"http://none:80/"}, {}, ""},             // may carry no request: the 404, as ever
      {{"http://zero:80/"}, {}, ""},             // never chosen
      {{"http://a:80/"}, {"rdhttp://r:80/"}, "r"},  // a redirect server has no cap
      {{"http://unknown:80/"}, {}, ""},
  };
  for (const Case& c : cases) {
    Request& request = NewRequest();
    EXPECT_EQ(Ask(request, c.Targets, c.Redirects), c.Host) << c.Targets[0];
    EXPECT_FALSE(request.Slot.Waiting());
  }
  EXPECT_EQ(Count(0), 1u);
}

TEST_F(SlotTest, RoomFreedBeforeTheWaitIsTakenAtOnce) {
  Load({"a:80/*50*4097*1*0*0"});
  Request &holder = NewRequest(), &next = NewRequest();
  EXPECT_EQ(Ask(holder, a_), "a");
  next.Choice = BackEndChoice{};
  EXPECT_FALSE(pool_.ChooseBackEnd(BackEndTargets{a_, {}}, {}, next.Choice, &next.Slot));
  EXPECT_TRUE(next.Slot.RoomWanted());
  holder.Slot.Release();
  EXPECT_TRUE(pool_.WaitForRoom(next.Slot, [] { return true; }, next.Choice));
  EXPECT_EQ(next.Choice.Host, "a");
  EXPECT_EQ(Count(0), 1u);
}

TEST_F(SlotTest, CheckMendsACountThatLeftItsRequests) {
  Load({"a:80/*50*4097*2*0*0"});
  Request &holder = NewRequest(), &first = NewRequest(), &second = NewRequest();
  EXPECT_EQ(Ask(holder, a_), "a");
  pool_.Snapshot()->Servers[0]->Health->CurrentConnections = 2;  // one room lost
  EXPECT_EQ(Ask(first, a_), "wait");
  EXPECT_EQ(Ask(second, a_), "wait");
  // The room found free goes to the first waiter.
  pool_.CheckConnectionCounts();
  EXPECT_EQ(Count(0), 2u);
  EXPECT_EQ(Take(first), "a");
  EXPECT_EQ(second.Woken, 0);
  holder.Slot.Release();
  EXPECT_EQ(Take(second), "a");
  first.Slot.Release();
  second.Slot.Release();
  EXPECT_EQ(Count(0), 0u);
}

TEST_F(SlotTest, ServerRemovedWhileItsRoomWasHandedOver) {
  Load({"a:80/*50*4097*1*0*0", "b:80/*50*4097*1*0*0"});
  Request &holder = NewRequest(), &waiter = NewRequest();
  EXPECT_EQ(Ask(holder, a_), "a");
  EXPECT_EQ(Ask(waiter, a_), "wait");
  const std::shared_ptr<ServerHealth> health = pool_.Snapshot()->Servers[0]->Health;
  holder.Slot.Release();
  pool_.SetServersData("b:80/*50*4097*1*0*0*No", nullptr);
  EXPECT_EQ(Take(waiter), "");  // chooses again
  EXPECT_FALSE(waiter.Slot.Waiting());
  EXPECT_EQ(health->CurrentConnections.load(), 0u);
}

// An administration edit of the server a request waits for: the waiters
// wait for the server as the edit leaves it, and take the room it has in
// arrival order. Whatever the edit, the holder's end hands its room on.
TEST(ServerSlotEditTest, WaitersFollowAnEditOfTheirServer) {
  struct Case {
    std::string Name, Edit;
    // Each of three waiters after the edit: the host of the room it was
    // handed, "wait", or "" when woken to choose again.
    std::vector<std::string> AfterEdit;
    std::string AfterHolder;  // the first still waiting, once the holder ended
  };
  const std::vector<Case> cases = {
      {"cap raised", "a:80/*50*4097*3*0*0*No,c:80/*50*4097*1*0*0*No", {"a", "a", "wait"}, "a"},
      {"weight changed", "a:80/*60*4097*1*0*0*No,c:80/*50*4097*1*0*0*No", {"wait", "wait", "wait"}, "a"},
      {"replaced by another", "b:80/*50*4097*2*0*0*No,c:80/*50*4097*1*0*0*No", {"b", "b", "wait"}, ""},
      {"removed", "c:80/*50*4097*1*0*0*No", {"", "", ""}, ""},
  };
  for (const Case& c : cases) {
    SlotSite site;
    site.Load({"a:80/*50*4097*1*0*0", "c:80/*50*4097*1*0*0"});
    Request& holder = site.NewRequest();
    std::vector<Request*> waiters = {&site.NewRequest(), &site.NewRequest(), &site.NewRequest()};
    ASSERT_EQ(site.Ask(holder, site.a_), "a");
    for (Request* waiter : waiters) ASSERT_EQ(site.Ask(*waiter, site.a_), "wait");
    site.pool_.SetServersData(c.Edit, nullptr);
    for (size_t i = 0; i < waiters.size(); ++i) {
      const std::string got = waiters[i]->Woken > 0 ? site.Take(*waiters[i]) : "wait";
      EXPECT_EQ(got, c.AfterEdit[i]) << c.Name << ": waiter " << i;
      if (got.empty()) {
        EXPECT_FALSE(waiters[i]->Slot.Waiting()) << c.Name;
      }
    }
    // The holder's count carries over to a record of the same server.
    if (c.Edit.starts_with("a:")) {
      EXPECT_EQ(site.CountOf("a"), static_cast<uint32_t>(1 + std::count(c.AfterEdit.begin(), c.AfterEdit.end(), "a")))
          << c.Name;
    }
    Request* next = nullptr;
    for (Request* waiter : waiters) {
      if (waiter->Slot.Waiting() && next == nullptr) next = waiter;
    }
    holder.Slot.Release();
    if (!c.AfterHolder.empty()) {
      ASSERT_NE(next, nullptr) << c.Name;
      EXPECT_EQ(site.Take(*next), c.AfterHolder) << c.Name;
    }
    for (Request* waiter : waiters) waiter->Slot.Release();
    for (const auto& server : site.pool_.Snapshot()->Servers) {
      EXPECT_EQ(server->Health->CurrentConnections.load(), 0u) << c.Name << ": " << server->Key;
    }
  }
}

// An edit of the cap while three requests hold the server and three wait
// for it: a room passes on only while the count is within the cap as the
// edit left it, so a lowered cap holds from the leaves that bring the count
// down to it, and a raised one lets waiters on at once.
TEST(ServerSlotEditTest, ARoomPassesOnOnlyWithinTheCapAsItNowStands) {
  struct Case {
    uint32_t Cap;
    // After the edit, then after each holder's end: the waiters handed a
    // room so far, and the server's count.
    std::vector<int> Woken;
    std::vector<uint32_t> Count;
  };
  const std::vector<Case> cases = {
      {1, {0, 0, 0, 1}, {3, 2, 1, 1}},
      {2, {0, 0, 1, 2}, {3, 2, 2, 2}},
      {3, {0, 1, 2, 3}, {3, 3, 3, 3}},
      {4, {1, 2, 3, 3}, {4, 4, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cap);
    SlotSite site;
    site.Load({"a:80/*50*4097*3*0*0"});
    std::vector<Request*> holders, waiters;
    for (int i = 0; i < 3; ++i) {
      holders.push_back(&site.NewRequest());
      ASSERT_EQ(site.Ask(*holders.back(), site.a_), "a");
    }
    for (int i = 0; i < 3; ++i) {
      waiters.push_back(&site.NewRequest());
      ASSERT_EQ(site.Ask(*waiters.back(), site.a_), "wait");
    }
    site.pool_.SetServersData("a:80/*50*4097*" + std::to_string(c.Cap) + "*0*0*No", nullptr);
    int taken = 0;
    for (size_t step = 0; step <= holders.size(); ++step) {
      if (step > 0) holders[step - 1]->Slot.Release();
      // Handed over in arrival order; each takes its room at once.
      for (; taken < 3 && waiters[taken]->Woken > 0; ++taken) EXPECT_EQ(site.Take(*waiters[taken]), "a");
      for (int i = taken; i < 3; ++i) EXPECT_EQ(waiters[i]->Woken, 0) << "step " << step;
      EXPECT_EQ(taken, c.Woken[step]) << "step " << step;
      EXPECT_EQ(site.CountOf("a"), c.Count[step]) << "step " << step;
    }
    for (Request* waiter : waiters) waiter->Slot.Release();
    EXPECT_EQ(site.CountOf("a"), 0u);
  }
}

// An edit between a request's choice and its wait: the wait sees the
// server as the edit left it.
TEST_F(SlotTest, EditBetweenTheChoiceAndTheWait) {
  Load({"a:80/*50*4097*1*0*0", "b:80/*50*4097*1*0*0"});
  Request &holder = NewRequest(), &raised = NewRequest(), &gone = NewRequest();
  EXPECT_EQ(Ask(holder, a_), "a");
  for (Request* request : {&raised, &gone}) {
    EXPECT_FALSE(pool_.ChooseBackEnd(BackEndTargets{a_, {}}, {}, request->Choice, &request->Slot));
    EXPECT_TRUE(request->Slot.RoomWanted());
  }
  pool_.SetServersData("a:80/*50*4097*2*0*0*No,b:80/*50*4097*1*0*0*No", nullptr);
  EXPECT_TRUE(pool_.WaitForRoom(raised.Slot, [] { return true; }, raised.Choice));
  EXPECT_EQ(raised.Choice.Host, "a");
  EXPECT_EQ(CountOf("a"), 2u);
  // Gone from the lists: nothing to wait for, the request chooses again.
  pool_.SetServersData("b:80/*50*4097*1*0*0*No", nullptr);
  EXPECT_FALSE(pool_.WaitForRoom(gone.Slot, [] { return true; }, gone.Choice));
  EXPECT_FALSE(gone.Slot.Waiting());
}

TEST(ServerSlotConcurrencyTest, CapHoldsWhileRequestsComeGoWaitAndEditsChangeIt) {
  ReverseProxyServerPool pool;
  TMemIniFile ini;
  ini.WriteString("ServerData", "Servers", "a:80/*50*4097*3*0*0,b:80/*50*4097*2*0*0");
  pool.LoadServerLists(ini);
  const std::vector<std::string> targets = {"http://a:80/", "http://b:80/"}, redirects;
  constexpr uint32_t kCap = 5;  // both servers' caps, a's at its highest
  constexpr int kThreads = 8, kRequests = 200;

  std::atomic<int> inUse{0}, most{0}, served{0}, waited{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ServerSlot slot(pool);
      for (int i = 0; i < kRequests; ++i) {
        BackEndChoice choice;
        if (!pool.ChooseBackEnd(BackEndTargets{targets, redirects}, {}, choice, &slot)) {
          ASSERT_TRUE(slot.RoomWanted());
          std::atomic<bool> woken{false};
          if (!pool.WaitForRoom(slot, [&woken] { return !woken.exchange(true); }, choice)) {
            ++waited;
            while (!woken.load()) std::this_thread::yield();
            ASSERT_TRUE(pool.TakeGrantedRoom(slot, choice));
          }
        }
        const int now = ++inUse;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Held a while: the other threads find both servers full meanwhile.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        --inUse;
        ++served;
        slot.Release();
      }
    });
  }
  std::thread checker([&] {
    while (!stop.load()) pool.CheckConnectionCounts();
  });
  std::thread editor([&] {
    // a's cap goes from 3 to 2 and back all the while: its waiters follow.
    uint32_t cap = 3;
    while (!stop.load()) {
      cap = cap == 3 ? 2 : 3;
      pool.SetServersData("a:80/*50*4097*" + std::to_string(cap) + "*0*0*No,b:80/*50*4097*2*0*0*No", nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (auto& thread : threads) thread.join();
  stop = true;
  checker.join();
  editor.join();
  EXPECT_EQ(served.load(), kThreads * kRequests);
  EXPECT_LE(static_cast<uint32_t>(most.load()), kCap);
  EXPECT_GT(waited.load(), 0);
  for (const auto& server : pool.Snapshot()->Servers) EXPECT_EQ(server->Health->CurrentConnections.load(), 0u);
}

}  // namespace
}  // namespace ky
