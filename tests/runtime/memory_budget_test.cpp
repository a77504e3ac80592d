// The budget with plain numbers: holders 0 to 2 stand for workers, items for entries.
#include "runtime/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace bildgroesse {
namespace {

// A raise on a thread of its own, which may wait; Wait returns what it gave.
class RaiseAside {
 public:
  RaiseAside(MemoryBudget& budget, int holder, int item, std::uint64_t bytes)
      : thread_([&budget, holder, item, bytes, this] {
          granted_ = budget.Raise(holder, item, bytes);
          done_ = true;
        }) {
    // Until it either holds or waits: a raise that is to wait is waiting when this returns.
    while (!done_ && !budget.Waits(holder)) std::this_thread::yield();
  }
  ~RaiseAside() {
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const { return done_; }
  bool Wait() {
    thread_.join();
    return granted_;
  }

 private:
  std::atomic<bool> done_{false};
  bool granted_ = false;
  std::thread thread_;
};

TEST(MemoryBudget, HoldsWhatFitsUntilItIsLowered) {
  MemoryBudget budget(100, 3);
  EXPECT_TRUE(budget.TryRaise(0, 0, 60));
  EXPECT_FALSE(budget.TryRaise(1, 1, 50));
  EXPECT_TRUE(budget.TryRaise(1, 1, 40));
  EXPECT_EQ(budget.Held(), 100u);
  // The work of item 0 is over, its memory not yet given back: it still counts.
  EXPECT_FALSE(budget.TryRaise(2, 2, 1));
  budget.Lower(0, 10);  // what it keeps for its next item
  EXPECT_TRUE(budget.TryRaise(2, 2, 50));
  EXPECT_FALSE(budget.TryRaise(0, 3, 11));  // a raise counts the holder's own holding once
  EXPECT_TRUE(budget.TryRaise(0, 3, 10));
  EXPECT_EQ(budget.HeldBy(0), 10u);
}

TEST(MemoryBudget, WhatIsHandedOnCountsUntilItIsDropped) {
  MemoryBudget budget(100, 3);
  ASSERT_TRUE(budget.TryRaise(0, 0, 70));
  ASSERT_TRUE(budget.TryRaise(2, 1, 10));
  budget.HandOn(0, 30, 0);  // an encoded output that waits for its turn
  EXPECT_EQ(budget.Held(), 40u);
  EXPECT_FALSE(budget.TryRaise(1, 2, 61));
  budget.Drop(30);
  EXPECT_TRUE(budget.TryRaise(1, 2, 61));
}

TEST(MemoryBudget, TheEarliestItemGoesFirst) {
  MemoryBudget budget(100, 3);
  ASSERT_TRUE(budget.TryRaise(0, 0, 80));
  RaiseAside earlier(budget, 1, 4, 50);
  ASSERT_FALSE(earlier.Done());
  // 10 would fit beside holder 0, but item 4 waits, and item 7 comes after it.
  EXPECT_FALSE(budget.TryRaise(2, 7, 10));
  EXPECT_TRUE(budget.TryRaise(2, 3, 10));  // an item before it may go
  budget.Lower(0, 0);
  EXPECT_TRUE(earlier.Wait());
  EXPECT_TRUE(budget.TryRaise(2, 7, 40));
  EXPECT_EQ(budget.Held(), 90u);
}

TEST(MemoryBudget, AnItemLargerThanTheBudgetRunsAlone) {
  MemoryBudget budget(100, 3);
  ASSERT_TRUE(budget.TryRaise(0, 0, 30));
  RaiseAside large(budget, 1, 1, 150);
  EXPECT_FALSE(large.Done());
  // A holder that waits for a later item holds what it has loaded, and cannot grow: the large
  // item need not wait for it.
  RaiseAside later(budget, 2, 2, 20);
  EXPECT_FALSE(large.Done());
  budget.Lower(0, 0);
  EXPECT_TRUE(large.Wait());
  EXPECT_FALSE(later.Done());
  budget.Lower(1, 0);
  EXPECT_TRUE(later.Wait());
}

TEST(MemoryBudget, StopRefusesEveryWaitingRaise) {
  MemoryBudget budget(100, 2);
  ASSERT_TRUE(budget.TryRaise(0, 0, 100));
  RaiseAside waiting(budget, 1, 1, 10);
  budget.Stop();
  EXPECT_FALSE(waiting.Wait());
  EXPECT_EQ(budget.HeldBy(1), 0u);
  EXPECT_FALSE(budget.TryRaise(1, 2, 1));
}

}  // namespace
}  // namespace bildgroesse
