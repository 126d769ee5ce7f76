#include "engine/service/ListenerRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/engine/service/FakeListeners.h"

namespace ky {
namespace {

using test::EventLog;
using test::FakeInstance;
using test::FakeParts;
using test::FakeSite;

using ListenerRegistryTest = test::DataFolderTest;

// A class the factory never makes: the typed lookup must not pretend.
class OtherSite : public FakeSite {
 public:
  using FakeSite::FakeSite;
};

std::vector<std::string> Names(const TStringList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list[i]);
  return names;
}

TEST_F(ListenerRegistryTest, FindsEachKindAsItsOwnClassByName) {
  WriteKyIni("[Web Listeners]\r\nCount=2\r\n0=Shop\r\n1=Both\r\n"
             "[Content Web Listeners]\r\nCount=2\r\n0=Gate\r\n1=Both\r\n");
  EventLog log;
  std::vector<FakeSite*> sites;
  std::vector<FakeInstance*> instances;
  serverContainer container(FakeParts(&log, &sites, &instances));
  const ListenerRegistry& registry = container.Listeners();
  ASSERT_EQ(sites.size(), 2u);
  ASSERT_EQ(instances.size(), 2u);

  struct Case {
    const char* name;
    FakeSite* site;
    FakeInstance* instance;
  } cases[] = {
      {"Shop", sites[0], nullptr},
      {"sHOP", sites[0], nullptr},  // names compare without regard to case
      {"Gate", nullptr, instances[0]},
      {"both", sites[1], instances[1]},  // one name, one listener of each kind
      {"nobody", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry.Find<FakeSite>(c.name).get(), c.site) << c.name;
    EXPECT_EQ(registry.Find<FakeInstance>(c.name).get(), c.instance) << c.name;
    EXPECT_EQ(registry.Sites().Find(c.name).get(), c.site) << c.name;
    EXPECT_EQ(registry.ContentProxies().Find(c.name).get(), c.instance) << c.name;
    // Only the class the factory made is found: no guessing down the tree.
    EXPECT_EQ(registry.Find<OtherSite>(c.name), nullptr) << c.name;
  }
  EXPECT_EQ(Names(registry.Sites().Names()), (std::vector<std::string>{"Both", "Shop"}));
  EXPECT_EQ(Names(registry.ContentProxies().Names()), (std::vector<std::string>{"Both", "Gate"}));
}

TEST_F(ListenerRegistryTest, RemovalWhileHeldClosesAndUnlistsButKeepsTheObjectUntilReleased) {
  WriteKyIni("[Web Listeners]\r\nCount=1\r\n0=Shop\r\n[Content Web Listeners]\r\nCount=1\r\n0=Gate\r\n");
  EventLog log;
  std::vector<FakeSite*> sites;
  std::vector<FakeInstance*> instances;
  serverContainer container(FakeParts(&log, &sites, &instances));
  std::shared_ptr<FakeSite> site = container.Listeners().Find<FakeSite>("shop");
  std::shared_ptr<FakeInstance> instance = container.Listeners().Find<FakeInstance>("gate");
  ASSERT_NE(site, nullptr);
  ASSERT_NE(instance, nullptr);
  log.lines.clear();

  container.RemoveReverseProxy("SHOP");
  container.RemoveContentProxy("Gate");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Shop:close", "Gate:close"}));  // not deleted: held
  EXPECT_EQ(container.Listeners().Find<FakeSite>("Shop"), nullptr);
  EXPECT_EQ(container.Listeners().Find<FakeInstance>("Gate"), nullptr);
  EXPECT_EQ(container.Listeners().Sites().Names().Count(), 0);
  EXPECT_EQ(container.Listeners().ContentProxies().Names().Count(), 0);

  // The holder may still use it (the sanitizer checks the memory); reports
  // that name it reach it no more, and the timer no longer saves or ticks it.
  EXPECT_EQ(site->GetName(), "Shop");
  site->SetHttpClientCount(1);
  ASSERT_TRUE(PostClientCount(container.GetHandle(), msgHttpClientCount, site.get(), 7));
  ASSERT_TRUE(PostClientCount(container.GetHandle(), msgContentClientCount, instance.get(), 7));
  loop_->RunOnce(0);
  EXPECT_EQ(site->httpCount, 1u);
  EXPECT_EQ(instance->clientCount, 0u);
  container.SaveAfterChange("Shop", "SET_SOMETHING");
  std::erase_if(log.lines, [](const std::string& line) { return line.rfind("dyndns:", 0) == 0; });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Shop:close", "Gate:close"}));

  // A name freed so is free for a new listener.
  EXPECT_TRUE(container.AddReverseProxy("Shop", false));
  EXPECT_NE(container.Listeners().Find<FakeSite>("Shop"), site);

  log.lines.clear();
  site.reset();
  instance.reset();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Shop:delete", "Gate:delete"}));
}

TEST_F(ListenerRegistryTest, ListHoldsNamesWithoutObjectsAndRefusesDuplicates) {
  EventLog log;
  ListenerList<ReverseProxyInterface> list;
  EXPECT_TRUE(list.Add("Kept", {}));  // a kind not built into the engine
  EXPECT_TRUE(list.Add("Live", std::make_unique<FakeSite>("Live", &log)));
  EXPECT_FALSE(list.Add("LIVE", std::make_unique<FakeSite>("Again", &log)));  // refused, and freed at once
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Live:create", "Again:create", "Again:delete"}));
  EXPECT_TRUE(list.Contains("kept"));
  EXPECT_EQ(list.Find("Kept"), nullptr);
  EXPECT_EQ(list.Find<FakeSite>("Kept"), nullptr);
  EXPECT_EQ(list.Find<FakeSite>("live")->GetName(), "Live");
  EXPECT_EQ(Names(list.Names()), (std::vector<std::string>{"Live", "Kept"}));

  EXPECT_EQ(list.Remove("nobody"), nullptr);
  EXPECT_EQ(list.Remove("Kept"), nullptr);  // unlisted; there was no object
  EXPECT_FALSE(list.Contains("Kept"));
  EXPECT_EQ(list.Remove("Live")->GetName(), "Live");  // the last hold: deleted here
  EXPECT_EQ(log.lines.back(), "Live:delete");
  EXPECT_EQ(list.Names().Count(), 0);
}

}  // namespace
}  // namespace ky
