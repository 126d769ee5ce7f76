// When freed heap memory goes back to the system: once after a burst (up or
// down) has ended, then for smaller falls while the burst settles (any fall
// on the tick right after a give-back); never under a steady load, never
// while nothing is free; the program frees its spares before each.
#include "engine/service/HeapGiveBack.h"

#include <gtest/gtest.h>

#include <vector>

namespace ky {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(HeapGiveBack, TrimsAfterABurstAndNeverUnderASteadyLoad) {
  struct Case {
    const char* what;
    std::vector<double> inUseMiB;  // one tick each
    std::vector<bool> trimmed;
    size_t freeMiB = 64;
  } cases[] = {
      {"rising", {10, 200, 400}, {false, false, false}},
      {"clients came and idle", {10, 200, 400, 400, 400}, {false, false, false, true, false}},
      {"clients left", {400, 400, 20, 20, 20}, {false, false, true, false, false}},
      {"still falling after the trim", {400, 100, 50, 45, 45}, {false, true, true, true, false}},
      {"pools shrink after the clients left", {400, 20, 20, 17, 17, 16}, {false, true, false, true, false, true}},
      {"a small fall long after the burst", {400, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 17},
       {false, true, false, false, false, false, false, false, false, false, false, false, false}},
      {"steady load wavering", {100, 106, 99, 105, 100, 104, 99}, {false, false, false, false, false, false, false}},
      {"slow fall adds up, then settles", {100, 96, 92, 88, 84}, {false, false, true, true, true}},
      {"nothing free to give", {10, 400, 400, 20}, {false, false, false, false}, 1},
      // What the threads freed when asked before the give-back comes after it.
      {"a small fall right after a give-back", {400, 20, 19.8, 19.7, 19.7, 19.6},
       {false, true, true, true, false, false}},
      {"a small fall a tick later", {400, 20, 20, 19.8}, {false, true, false, false}},
  };
  for (const Case& c : cases) {
    int asked = 0;
    THeapGiveBack giveBack([&asked] { ++asked; });
    int trims = 0;
    for (size_t i = 0; i < c.inUseMiB.size(); ++i) {
      const auto inUse = static_cast<size_t>(c.inUseMiB[i] * static_cast<double>(kMiB));
      EXPECT_EQ(giveBack.Tick({inUse, c.freeMiB * kMiB}), c.trimmed[i]) << c.what << ", tick " << i;
      trims += c.trimmed[i] ? 1 : 0;
      EXPECT_EQ(asked, trims) << c.what << ": the program is asked to free its spares before each give-back";
    }
  }
}

}  // namespace
}  // namespace ky
