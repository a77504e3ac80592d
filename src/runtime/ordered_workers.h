// An ordered worker pool: work handed out in item order to worker threads, and its results
// taken strictly in that order by one thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/worker_threads.h"

namespace bildgroesse {

// Contract:
// - Items 0 to n - 1 go out in order, each to one worker, item k only once the item after[k]
//   names is done (-1: none) and at most `window` items after the first one not yet done.
// - The results are the caller's: a worker fills its item's own slot, then says Finished; the
//   taker (one thread) calls Take for each item in order, which waits until it is finished,
//   and Done once it has used it.
// - Next tells a worker that has held an item to give back what it keeps (kGiveBack) before it
//   leaves, before it waits in a pause, and, while someone asks for it (AskGiveBack), before
//   it waits for the window; kStop ends its loop.
// - Pause lets no worker start an item and returns once every worker is idle and has given
//   back what it keeps; Resume undoes it. Stop, and the destructor, end the workers' loops;
//   the destructor then joins them.
// - A worker stopped by a processor fault never finishes its item: Take returns false for that
//   item, and Pause does not wait for it. No notification tells of such a stop, so the taker's
//   waits look again every WorkerThreads::kFaultPoll.
// Nothing under the lock allocates or can fault: it reads and writes integers in arrays made
// in the constructor, so a worker's fault never leaves the lock held.
class OrderedWorkers {
 public:
  static constexpr int kStop = -1;
  static constexpr int kGiveBack = -2;

  OrderedWorkers(std::vector<int> after, int window);
  ~OrderedWorkers();
  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;

  // Starts up to `workers` threads, each running body(worker); see WorkerThreads::Start.
  void Start(int workers, std::function<void(int)> body);
  int Workers() const { return threads_.Count(); }
  const WorkerThreads& Threads() const { return threads_; }

  // The worker's side.
  int Next(int worker);
  void Finished(int worker, int item);
  // From AskGiveBack(true) until the matching AskGiveBack(false), every worker that waits, or
  // comes to wait, gives back what it keeps (for one that waits for memory, say).
  void AskGiveBack(bool asking);

  // The taker's side.
  bool Take(int item);
  void Done(int item);
  void Pause();
  void Resume();
  void Stop();
  // Waits until every worker has left its loop or been stopped by a fault (after Stop).
  void Join() { threads_.Join(); }

 private:
  struct WorkerState {
    bool busy = false;   // within an item, or giving back
    bool holds = false;  // has held an item since it last gave back
  };
  bool MayStart() const;

  const std::vector<int> after_;
  const int items_;
  const int window_;
  std::unique_ptr<bool[]> finished_;
  std::unique_ptr<int[]> worker_of_;  // the worker an item went to, -1 before
  std::unique_ptr<WorkerState[]> state_;
  int states_ = 0;
  int next_ = 0;    // the next item to go out
  int done_ = 0;    // items done, in order
  int asking_ = 0;  // those who ask for a give-back now
  bool paused_ = false;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable work_;   // what the workers wait for: the window, a resume, the stop
  std::condition_variable taker_;  // what the taker waits for: a finished item, a give-back
  WorkerThreads threads_;          // last: joined in the destructor before the rest goes
};

}  // namespace bildgroesse
