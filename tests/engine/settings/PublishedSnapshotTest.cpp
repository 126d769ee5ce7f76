// The per-thread cached snapshot cell under the server pool.
#include "engine/settings/PublishedSnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ky {
namespace {

using Cell = PublishedSnapshot<std::string>;

std::shared_ptr<const std::string> Text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

TEST(PublishedSnapshotTest, AValueInUseOutlivesAPublishDuringTheCall) {
  Cell cell(Text("one"));
  EXPECT_EQ(cell.Visit([](const std::string& v) { return v; }), "one");
  cell.Visit([&](const std::string& outer) {
    cell.Publish(Text("two"));
    EXPECT_EQ(cell.Visit([](const std::string& v) { return v; }), "two");
    EXPECT_EQ(outer, "one");  // still alive: the outer call pinned it
  });
  EXPECT_EQ(cell.Visit([](const std::string& v) { return v; }), "two");
  EXPECT_EQ(*cell.Load(), "two");
}

TEST(PublishedSnapshotTest, MoreCellsThanCachedSlotsInOneThread) {
  std::vector<std::unique_ptr<Cell>> cells;
  for (int i = 0; i < 20; ++i) cells.push_back(std::make_unique<Cell>(Text(std::to_string(i))));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i) {
      if (round == 1 && i % 3 == 0) cells[i]->Publish(Text("n" + std::to_string(i)));
      std::string want = (round >= 1 && i % 3 == 0 ? "n" : "") + std::to_string(i);
      EXPECT_EQ(cells[i]->Visit([](const std::string& v) { return v; }), want);
    }
  }
  // Nested visits of every cell: all slots end up pinned, and the deeper
  // ones read without a slot.
  std::function<void(int)> nest = [&](int i) {
    if (i == 20) return;
    cells[i]->Visit([&](const std::string& v) {
      cells[i]->Publish(Text("x" + std::to_string(i)));
      nest(i + 1);
      EXPECT_NE(v, "");
    });
  };
  nest(0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(cells[i]->Visit([](const std::string& v) { return v; }), "x" + std::to_string(i));
  // A cell made where a dead one stood never reads the dead one's value.
  cells.clear();
  Cell fresh(Text("fresh"));
  EXPECT_EQ(fresh.Visit([](const std::string& v) { return v; }), "fresh");
}

TEST(PublishedSnapshotTest, ReadersSeeWholeValuesWhilePublishing) {
  Cell cell(Text(std::string(64, 'a')));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        cell.Visit([&](const std::string& v) {
          if (v.size() != 64 || v.find_first_not_of(v[0]) != std::string::npos) ++torn;
        });
      }
    });
  }
  for (int i = 0; i < 2000; ++i) cell.Publish(Text(std::string(64, static_cast<char>('a' + i % 26))));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace ky
