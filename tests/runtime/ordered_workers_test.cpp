// The pool with plain numbers: each item's result is a number its worker writes into the
// item's slot. No pictures, no clocks: where a test must know that the workers have come to
// rest, it pauses them.
#include "runtime/ordered_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace bildgroesse {
namespace {

// Workers that square their items, and note what they saw when they started each.
struct Squares {
  explicit Squares(std::vector<int> after, int window, int workers)
      : items(static_cast<int>(after.size())),
        pool(std::move(after), window),
        results(static_cast<std::size_t>(items), -1),
        done_when_started(static_cast<std::size_t>(items), -1),
        holds(static_cast<std::size_t>(workers)) {
    pool.Start(workers, [this](int worker) {
      for (int item; (item = pool.Next(worker)) != OrderedWorkers::kStop;) {
        if (item == OrderedWorkers::kGiveBack) {
          // Giving back takes a while, as unmapping does.
          for (int i = 0; i < 100; ++i) std::this_thread::yield();
          holds[worker] = false;
          continue;
        }
        holds[worker] = true;
        ++busy;
        ++started;
        done_when_started[item] = done.load();
        results[item] = item * item;
        --busy;
        pool.Finished(worker, item);
      }
    });
  }
  // The workers go before what they write to.
  ~Squares() {
    pool.Stop();
    pool.Join();
  }
  // Takes item `k` as the taker does: waits for it, uses it, says it is done.
  int TakeAndUse(int k) {
    EXPECT_TRUE(pool.Take(k));
    const int result = results[k];
    done = k + 1;  // before Done: a worker that starts after Done sees at least this
    pool.Done(k);
    return result;
  }
  bool AnyHolds() const {
    for (const auto& h : holds) {
      if (h) return true;
    }
    return false;
  }

  const int items;
  OrderedWorkers pool;
  std::vector<int> results;
  std::vector<int> done_when_started;
  std::vector<std::atomic<bool>> holds;
  std::atomic<int> busy{0};
  std::atomic<int> started{0};
  std::atomic<int> done{0};
};

TEST(OrderedWorkers, ResultsComeInOrderWithinTheWindowAndAfterWhatTheyWaitFor) {
  std::vector<int> after(40, -1);
  after[9] = 2;  // item 9 only after item 2 is done
  after[30] = 29;
  const int window = 5;
  Squares squares(after, window, 4);
  ASSERT_EQ(squares.pool.Workers(), 4);
  for (int k = 0; k < squares.items; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(squares.TakeAndUse(k), k * k);
    EXPECT_LT(k, squares.done_when_started[k] + window);
    EXPECT_GT(squares.done_when_started[k], after[k]);
  }
}

TEST(OrderedWorkers, NoItemStartsBeyondTheWindow) {
  Squares squares(std::vector<int>(20, -1), 3, 4);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(squares.pool.Take(k));
  // Nothing is done: the workers that finished the window's items wait, and have started no
  // other by the time they are stopped.
  squares.pool.Stop();
  squares.pool.Join();
  EXPECT_EQ(squares.started.load(), 3);
}

TEST(OrderedWorkers, PauseWaitsUntilEveryWorkerIsIdleAndHasGivenBack) {
  Squares squares(std::vector<int>(30, -1), 9, 4);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(squares.TakeAndUse(k), k * k);
    if (k % 3 != 0) continue;
    // A shortage handled alone: nothing in flight and nothing kept while the taker works.
    squares.pool.Pause();
    const int started = squares.started.load();
    EXPECT_EQ(squares.busy.load(), 0);
    EXPECT_FALSE(squares.AnyHolds());
    EXPECT_EQ(squares.started.load(), started);
    squares.pool.Resume();
  }
  for (int k = 10; k < squares.items; ++k) EXPECT_EQ(squares.TakeAndUse(k), k * k);
}

TEST(OrderedWorkers, AWorkerThatWaitsForTheWindowKeepsWhatItHoldsUntilAsked) {
  Squares squares(std::vector<int>(10, -1), 2, 3);
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(squares.pool.Take(k));
  // Nothing is done: the two workers of items 0 and 1 wait for the window, keeping their
  // rasters, as it were, for their next items.
  EXPECT_TRUE(squares.AnyHolds());
  squares.pool.AskGiveBack(true);  // one that waits for memory asks
  while (squares.AnyHolds()) std::this_thread::yield();
  squares.pool.AskGiveBack(false);
  for (int k = 0; k < squares.items; ++k) EXPECT_EQ(squares.TakeAndUse(k), k * k);
}

TEST(OrderedWorkers, StopEndsWorkersThatWaitAndThatWork) {
  for (const int taken : {0, 1, 5}) {
    SCOPED_TRACE(taken);
    Squares squares(std::vector<int>(50, -1), 3, 4);
    for (int k = 0; k < taken; ++k) squares.TakeAndUse(k);
    squares.pool.Stop();
    squares.pool.Join();
    EXPECT_LE(squares.started.load(), taken + 3);
  }
}

TEST(OrderedWorkers, EveryWorkerGivesBackBeforeItLeaves) {
  Squares squares(std::vector<int>(8, -1), 17, 8);
  for (int k = 0; k < squares.items; ++k) squares.TakeAndUse(k);
  squares.pool.Join();
  EXPECT_FALSE(squares.AnyHolds());
}

}  // namespace
}  // namespace bildgroesse
