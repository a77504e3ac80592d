#include "runtime/ordered_workers.h"

#include <utility>

namespace bildgroesse {

OrderedWorkers::OrderedWorkers(std::vector<int> after, int window)
    : after_(std::move(after)),
      items_(static_cast<int>(after_.size())),
      window_(window),
      finished_(std::make_unique<bool[]>(after_.size())),
      worker_of_(std::make_unique<int[]>(after_.size())) {
  for (int k = 0; k < items_; ++k) worker_of_[k] = -1;
}

OrderedWorkers::~OrderedWorkers() {
  Stop();
  threads_.Join();
}

void OrderedWorkers::Start(int workers, std::function<void(int)> body) {
  if (workers <= 0) return;
  state_ = std::make_unique<WorkerState[]>(static_cast<std::size_t>(workers));
  states_ = workers;
  threads_.Start(workers, std::move(body));
}

bool OrderedWorkers::MayStart() const {
  return !paused_ && next_ < items_ && next_ < done_ + window_ && after_[next_] < done_;
}

int OrderedWorkers::Next(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  WorkerState& self = state_[worker];
  if (self.busy) {
    self.busy = false;
    if (paused_) taker_.notify_one();
  }
  for (;;) {
    if (stopping_) return kStop;
    if (MayStart()) {
      const int item = next_++;
      worker_of_[item] = worker;
      self.busy = true;
      self.holds = true;
      return item;
    }
    // A worker that waits for the window keeps what it holds for its next item, unless a
    // pause, the end or a request wants it back.
    if (self.holds && (paused_ || next_ == items_ || asking_ > 0)) {
      // Busy giving back until it calls again, and then it holds nothing.
      self.holds = false;
      self.busy = true;
      return kGiveBack;
    }
    if (next_ == items_) return kStop;
    work_.wait(lock);
  }
}

void OrderedWorkers::Finished(int worker, int item) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    finished_[item] = true;
    state_[worker].busy = false;
  }
  taker_.notify_one();
}

bool OrderedWorkers::Take(int item) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finished_[item]) {
    const int worker = worker_of_[item];
    if (worker >= 0 && threads_.StoppedByFault(worker)) return false;
    taker_.wait_for(lock, WorkerThreads::kFaultPoll);
  }
  return true;
}

void OrderedWorkers::Done(int item) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    done_ = item + 1;
  }
  // Items go out in order: the one more item the window now lets out is `next_`, for one worker.
  work_.notify_one();
}

void OrderedWorkers::AskGiveBack(bool asking) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    asking_ += asking ? 1 : -1;
  }
  if (asking) work_.notify_all();
}

void OrderedWorkers::Pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  paused_ = true;
  work_.notify_all();  // an idle worker that holds something gives it back now
  for (;;) {
    bool given_back = true;
    for (int w = 0; w < states_ && given_back; ++w) {
      const WorkerState& state = state_[w];
      given_back = (!state.busy && !state.holds) || threads_.StoppedByFault(w);
    }
    if (given_back) return;
    taker_.wait_for(lock, WorkerThreads::kFaultPoll);
  }
}

void OrderedWorkers::Resume() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    paused_ = false;
  }
  work_.notify_all();
}

void OrderedWorkers::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  taker_.notify_all();
}

}  // namespace bildgroesse
