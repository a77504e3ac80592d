#include "runtime/worker_threads.h"

#include <new>
#include <system_error>

#include "runtime/failures.h"
#include "runtime/fault_signals.h"

namespace bildgroesse {

std::vector<std::thread> StartWorkers(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // A thread that cannot be started leaves the work to those that could.
    try {
      threads.emplace_back([body, i] {
        PrepareThreadForFaults();
        body(i);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  return threads;
}

std::exception_ptr CaptureFailure(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

bool IsResourceFailure(const std::exception_ptr& failure) {
  if (failure == nullptr) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const EOutOfMemory&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace bildgroesse
