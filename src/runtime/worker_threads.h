// Threads for the batch's workers and the hand-over of a failure from a worker to the thread
// that reports it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace bildgroesse {

// Worker threads, started together and ended together.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  // Waits for every worker, as Join does.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts up to `count` threads, each running body(index) with an alternate signal stack of
  // its own for the fault handlers; a processor fault on one of them is kept for the thread
  // that reports (see fault_signals.h). A thread that cannot be started, for want of memory or
  // of the system's leave, leaves the work to those that could; possibly none. Each thread
  // has a stack of kStackBytes and no allocator heap of its own (platform::BoundThreadMemory),
  // so that what a worker holds besides its work is small and known. Call once, from the
  // thread that owns the object; the bodies may call Count and StoppedByFault meanwhile.
  void Start(int count, std::function<void(int)> body);
  int Count() const { return count_.load(std::memory_order_acquire); }
  // Whether a processor fault has stopped worker `index` for good.
  bool StoppedByFault(int index) const;

  // Waits until every worker has returned from its body, or has been stopped for good by a
  // processor fault; such a worker is left behind, parked, until the process ends.
  void Join();

  // A worker's stack: the decode and the encoding keep only a few rows on it.
  static constexpr std::size_t kStackBytes = std::size_t{1} << 20;
  // How often a wait on the workers looks again for one that a processor fault stopped: no
  // notification tells of such a stop.
  static constexpr std::chrono::milliseconds kFaultPoll{20};

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> ended{false};
    std::atomic<bool> stopped_by_fault{false};
  };
  std::function<void(int)> body_;
  std::unique_ptr<Worker[]> workers_;
  // Raised once per started thread, before the next one starts; the started threads read it.
  std::atomic<int> count_{0};
};

// Runs `step` and returns the failure it raised, or nullptr. This is the one place where a
// worker's failure is caught: it is handed to the reporting thread and raised again there.
// Allocates nothing of its own, so that nothing can fail outside the `try`.
template <typename Step>
std::exception_ptr CaptureFailure(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Whether `failure` is a shortage that may pass when nothing else holds the resource: memory or
// drawing resources (EOutOfMemory, EOutOfResources, std::bad_alloc), a byte buffer that could
// not grow (EStreamError itself), or descriptors (a ResourceShortage).
bool IsResourceFailure(const std::exception_ptr& failure);

}  // namespace bildgroesse
