/*
 * Shares a byte limit among numbered holders, under one mutex and one condition variable. Raise
 * blocks until a holder's new total may be granted, while TryRaise refuses at once; Lower, HandOn
 * and Drop give bytes back and wake waiters. Waiters are served by lowest item first. Bytes handed
 * on belong to no holder but count against the limit until dropped.
 */
#include "runtime/memory_budget.h"

namespace bildgroesse {

MemoryBudget::MemoryBudget(std::uint64_t bytes, int holders, const WorkerThreads* threads)
    : bytes_(bytes),
      holders_(holders),
      threads_(threads),
      holder_(std::make_unique<Holder[]>(static_cast<std::size_t>(holders))) {}

// A thread stopped by a fault can no longer lower its share or leave the queue, so counting it
// could block the others forever.
bool MemoryBudget::Counts(int holder) const {
  return threads_ == nullptr || !threads_->StoppedByFault(holder);
}

std::uint64_t MemoryBudget::HeldLocked() const {
  std::uint64_t held = handed_on_;
  for (int h = 0; h < holders_; ++h) {
    if (Counts(h)) held += holder_[h].held;
  }
  return held;
}

// Call with mutex_ held; `bytes` is the holder's new total, not an increase. When no other counted
// holder has bytes without waiting, the request passes even above the limit, since otherwise all
// could wait on each other.
bool MemoryBudget::MayRaise(int holder, int item, std::uint64_t bytes) const {
  bool alone = true;  // every other holder that holds something waits too
  for (int h = 0; h < holders_; ++h) {
    if (h == holder || !Counts(h)) continue;
    const Holder& other = holder_[h];
    if (other.waiting_for >= 0 && other.waiting_for < item) return false;  // earlier first
    if (other.held > 0 && other.waiting_for < 0) alone = false;
  }
  const std::uint64_t others = HeldLocked() - holder_[holder].held;
  // With a limit of 100 and 70 held elsewhere, 30 passes and 31 does not; the clamp stops the
  // subtraction wrapping when others exceed the limit.
  return alone || bytes <= bytes_ - (others < bytes_ ? others : bytes_);
}

bool MemoryBudget::TryRaise(int holder, int item, std::uint64_t bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  Holder& self = holder_[holder];
  if (bytes <= self.held) return true;
  if (stopped_ || !MayRaise(holder, item, bytes)) return false;
  self.held = bytes;
  return true;
}

bool MemoryBudget::Raise(int holder, int item, std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  Holder& self = holder_[holder];
  if (bytes <= self.held) return true;
  self.waiting_for = item;
  changed_.notify_all();  // a later waiter's raise may now wait for this one, an earlier may go
  while (!stopped_ && !MayRaise(holder, item, bytes)) {
    if (threads_ != nullptr && threads_->Count() > 0) {
      // A thread stopped by a fault notifies nobody, so the wait must time out to check Counts
      // again.
      changed_.wait_for(lock, WorkerThreads::kFaultPoll);
    } else {
      changed_.wait(lock);
    }
  }
  self.waiting_for = -1;
  changed_.notify_all();  // the next in line may go with what is left
  if (stopped_) return false;
  // The mutex is still held, so waiters woken above see this new total.
  self.held = bytes;
  return true;
}

void MemoryBudget::Lower(int holder, std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Holder& self = holder_[holder];
    if (bytes >= self.held) return;
    self.held = bytes;
  }
  changed_.notify_all();
}

// Holding 80, HandOn of 50 with keep 10 leaves 30, then lowers that to 10; the overall total falls
// from 80 to 60.
void MemoryBudget::HandOn(int holder, std::uint64_t bytes, std::uint64_t keep) {
  bool lowered = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Holder& self = holder_[holder];
    self.held -= bytes < self.held ? bytes : self.held;
    handed_on_ += bytes;
    lowered = keep < self.held;
    if (lowered) self.held = keep;
  }
  if (lowered) changed_.notify_all();
}

void MemoryBudget::Drop(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    handed_on_ -= bytes < handed_on_ ? bytes : handed_on_;
  }
  changed_.notify_all();
}

// Blocked Raise calls return false with their held amounts unchanged.
void MemoryBudget::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

std::uint64_t MemoryBudget::Held() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return HeldLocked();
}

// Unlike Held, this includes the share of a holder stopped by a fault.
std::uint64_t MemoryBudget::HeldBy(int holder) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return holder_[holder].held;
}

bool MemoryBudget::Waits(int holder) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return holder_[holder].waiting_for >= 0;
}

}  // namespace bildgroesse
