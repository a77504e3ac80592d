// Threads for the batch's workers, what they may use of the machine, and the hand-over of a
// failure from a worker to the thread that reports it.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace bildgroesse {

// Starts up to `count` threads, each running body(index) with an alternate signal stack of its
// own for the fault handlers. Returns the threads that could be started, possibly none.
std::vector<std::thread> StartWorkers(int count, const std::function<void(int)>& body);

// Runs `step` and returns the failure it raised, or nullptr. This is the one place where a
// worker's failure is caught: it is handed to the reporting thread and raised again there.
std::exception_ptr CaptureFailure(const std::function<void()>& step);

// Whether `failure` is exhausted memory or drawing resources (EOutOfMemory, EOutOfResources,
// std::bad_alloc), which may pass when nothing else holds memory.
bool IsResourceFailure(const std::exception_ptr& failure);

}  // namespace bildgroesse
