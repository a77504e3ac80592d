#include "runtime/worker_threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "runtime/failures.h"
#include "runtime/messages.h"
#include "support/system_text.h"

// Allocations of the test's own thread fail once a countdown reaches 0, so that the start of the
// workers can be made to fail at every allocation in turn. Other threads are never affected.
namespace {
thread_local int allocations_until_failure = -1;
}  // namespace

void* operator new(std::size_t size) {
  if (allocations_until_failure == 0) throw std::bad_alloc();
  if (allocations_until_failure > 0) --allocations_until_failure;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace bildgroesse {
namespace {

// Whichever allocation fails, the start returns with the workers it has (none to all), and
// each of them runs and is joined: no running thread is unwound into std::terminate.
TEST(WorkerThreads, AllocationFailureKeepsTheWorkersAlreadyStarted) {
  for (int countdown = 0; countdown < 16; ++countdown) {
    SCOPED_TRACE(countdown);
    std::atomic<int> ran{0};
    int started = 0;
    {
      WorkerThreads workers;
      allocations_until_failure = countdown;
      workers.Start(4, [&ran](int) { ++ran; });
      allocations_until_failure = -1;
      started = workers.Count();
    }
    EXPECT_EQ(ran.load(), started);
  }
  std::atomic<int> ran{0};
  WorkerThreads workers;
  workers.Start(4, [&ran](int) { ++ran; });
  workers.Join();
  EXPECT_EQ(workers.Count(), 4);
  EXPECT_EQ(ran.load(), 4);
}

std::exception_ptr Raised(const std::function<void()>& raise) { return CaptureFailure(raise); }

TEST(WorkerThreads, ShortagesAreResourceFailures) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool resource;
  };
  const Case cases[] = {
      {"out of memory", [] { RaiseOutOfMemory(); }, true},
      {"out of resources", [] { throw EOutOfResources(messages::kOutOfResources); }, true},
      {"bad_alloc", [] { throw std::bad_alloc(); }, true},
      {"buffer cannot grow", [] { throw EStreamError(messages::kStreamCannotGrow); }, true},
      {"no handle left",
       [] { RaiseFileFailure<EFOpenError>(true, messages::kCannotOpen, {"a.jpg"}); }, true},
      {"no handle left for the output",
       [] { RaiseFileFailure<EFCreateError>(true, messages::kCannotCreate, {"x"}); }, true},
      {"missing file",
       [] { RaiseFileFailure<EFOpenError>(false, messages::kCannotOpen, {"a.jpg"}); }, false},
      {"short read", [] { throw EReadError(messages::kStreamRead); }, false},
      {"bad picture", [] { throw EJPEG(messages::kJpegError, {53}); }, false},
      {"nothing", [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsResourceFailure(Raised(c.raise)), c.resource);
  }
}

// A shortage is reported as the class it is combined with.
TEST(WorkerThreads, ShortageKeepsItsClassAndMessage) {
  try {
    RaiseFileFailure<EFOpenError>(true, messages::kCannotOpen, {"a.jpg"});
    ADD_FAILURE() << "nothing was raised";
  } catch (const Exception& failure) {
    EXPECT_STREQ(failure.ClassName(), "EFOpenError");
    EXPECT_EQ(failure.Message(),
              testing_support::SystemText("Datei a.jpg kann nicht geöffnet werden"));
    EXPECT_NE(dynamic_cast<const EFOpenError*>(&failure), nullptr);
  }
}

}  // namespace
}  // namespace bildgroesse
