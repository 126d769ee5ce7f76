// Reused map nodes: whatever the order of inserts, overwrites, erases and
// releases of the spares, the map holds exactly what a plain map would.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "platform/MapNodes.h"

namespace ky {
namespace {

TEST(MapNodeSpares, MapHoldsWhatAPlainMapWould) {
  using Map = std::unordered_map<uint64_t, int>;
  Map map, plain;
  MapNodeSpares<Map> spares;
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    const uint64_t key = random() % 150;  // overwrites and misses too
    const int value = step;
    if (step % 5000 == 4999) spares.Release();  // the end of a burst
    if (random() % 3 == 0) {
      spares.Erase(map, key);
      plain.erase(key);
    } else {
      spares.Set(map, key, value);
      plain[key] = value;
    }
    ASSERT_EQ(map.size(), plain.size()) << step;
  }
  EXPECT_EQ(map, plain);
}

}  // namespace
}  // namespace ky
