#include "runtime/worker_threads.h"

#include <chrono>
#include <new>
#include <system_error>
#include <typeinfo>

#include "platform/platform.h"
#include "runtime/failures.h"
#include "runtime/fault_signals.h"

namespace bildgroesse {

void WorkerThreads::Start(int count, std::function<void(int)> body) {
  if (count <= 0) return;
  // Everything that may fail for want of memory before the first thread runs is done here,
  // so that a failure leaves no thread behind; each thread below allocates only its own state.
  try {
    body_ = std::move(body);
    workers_ = std::make_unique<Worker[]>(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return;
  }
  platform::BoundThreadMemory(kStackBytes);
  for (int i = 0; i < count; ++i) {
    Worker& worker = workers_[i];
    try {
      worker.thread = std::thread([this, &worker, i] {
        PrepareWorkerForFaults(&worker.stopped_by_fault);
        body_(i);
        worker.ended.store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
    count_.fetch_add(1, std::memory_order_release);
  }
}

void WorkerThreads::Join() {
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    Worker& worker = workers_[i];
    if (!worker.thread.joinable()) continue;
    // A worker parked by a fault never returns, so it is not joined blindly; the wait is short,
    // since the caller has told the workers to stop before.
    while (!worker.ended.load(std::memory_order_acquire) &&
           !worker.stopped_by_fault.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (worker.ended.load(std::memory_order_acquire)) {
      worker.thread.join();
    } else {
      worker.thread.detach();
    }
  }
}

bool WorkerThreads::StoppedByFault(int index) const {
  return index < Count() && workers_[index].stopped_by_fault.load(std::memory_order_acquire);
}

WorkerThreads::~WorkerThreads() { Join(); }

bool IsResourceFailure(const std::exception_ptr& failure) {
  if (failure == nullptr) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const ResourceShortage&) {
    return true;
  } catch (const EOutOfMemory&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const EStreamError& stream_failure) {
    // The class itself is raised only for a byte buffer that cannot grow; its children
    // (opening, reading, writing) are other faults.
    return typeid(stream_failure) == typeid(EStreamError);
  } catch (...) {
    return false;
  }
}

}  // namespace bildgroesse
