// A memory budget shared by the workers of an ordered run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/worker_threads.h"

namespace bildgroesse {

// Bytes held by numbered holders (the workers, 0 to holders - 1) for numbered items, and bytes
// handed on by them (results that wait for the one who takes them).
//
// Contract:
// - A holding is what its holder has of the memory now, from the moment it is asked for until
//   the holder says it has given the memory back (Lower); it ends with no scope.
// - A raise is granted to the earliest item that waits, and only when it fits beside every
//   other holding and what is handed on. An item that cannot fit beside the others (larger
//   than the whole budget, or than what the others keep while they wait) gets its raise once
//   every other holder is waiting too: it then runs alone, and what is handed on (results
//   that may wait for this very item) does not hold it back.
// - What a worker that a processor fault stopped holds does not count: it never comes back,
//   and that worker takes no more. No notification tells of such a stop; waiters look again
//   every WorkerThreads::kFaultPoll when `threads` may fault.
// - Stop wakes every waiter; its raise is then refused.
// Nothing under the lock allocates or can fault: it reads and writes integers in arrays of the
// holders' count, made in the constructor.
class MemoryBudget {
 public:
  MemoryBudget(std::uint64_t bytes, int holders, const WorkerThreads* threads = nullptr);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Raises what `holder` holds to `bytes` for `item`, waiting as the contract says; false when
  // stopped (the holding is then unchanged). A holding that is already as large stays.
  bool Raise(int holder, int item, std::uint64_t bytes);
  // The same without waiting: false when it would wait.
  bool TryRaise(int holder, int item, std::uint64_t bytes);
  // Lowers what `holder` holds to `bytes`, once it has given the rest back.
  void Lower(int holder, std::uint64_t bytes);
  // Moves `bytes` of what `holder` holds to what is handed on, and lowers the rest of its
  // holding to `keep` (as Lower); Drop takes them off again once the one who takes them has let
  // go of them.
  void HandOn(int holder, std::uint64_t bytes, std::uint64_t keep);
  void Drop(std::uint64_t bytes);
  void Stop();

  std::uint64_t Bytes() const { return bytes_; }
  std::uint64_t Held() const;  // by the holders that count, and handed on
  std::uint64_t HeldBy(int holder) const;
  bool Waits(int holder) const;  // whether its raise waits now

 private:
  struct Holder {
    std::uint64_t held = 0;
    int waiting_for = -1;  // the item of a raise that waits, or -1
  };
  bool Counts(int holder) const;
  std::uint64_t HeldLocked() const;
  bool MayRaise(int holder, int item, std::uint64_t bytes) const;

  const std::uint64_t bytes_;
  const int holders_;
  const WorkerThreads* const threads_;
  std::unique_ptr<Holder[]> holder_;
  std::uint64_t handed_on_ = 0;
  bool stopped_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace bildgroesse
