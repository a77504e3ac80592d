// Processor faults turned into the failure report.
#pragma once

#include <atomic>

namespace bildgroesse {

// Installs the system's fault handling. A fault writes the report of its failure class
// (EAccessViolation, EStackOverflow, EDivByZero, ...) to standard output with async-signal-safe
// calls only and ends the process with exit code 1.
void InstallFaultHandlers();

// Prepares the calling thread so that its faults, a stack overflow included, are reported too.
// Call at the start of a thread.
void PrepareThreadForFaults();

// Faults on workers. A worker does not report its own fault: the report would flush a console
// buffer that another thread owns, and a run on one thread might have ended at an earlier
// entry. The worker keeps the fault with the item it was working on (the lowest item, when
// several workers fault) and stops for good; the thread that owns the console reports it once
// it reaches that item (ReportKeptWorkerFault).
//
// PrepareThreadForFaults for a worker thread, which is then a worker. `stopped` (may be null)
// is set when a fault has stopped the thread for good.
void PrepareWorkerForFaults(std::atomic<bool>* stopped);
// Names the item the calling worker is working on; -1 for none. A worker's fault outside any
// item is reported at once, without the console's buffered text.
void SetWorkerItem(int item);

struct KeptFault {
  int item = -1;  // -1: no worker has faulted
};
KeptFault KeptWorkerFault();

// Writes the kept fault's report as the faulting thread would have in a run on one thread,
// after the console's buffered text (the caller owns the console), and ends the process with
// exit code 1. Allocates nothing: the worker may have faulted inside the allocator.
[[noreturn]] void ReportKeptWorkerFault();

}  // namespace bildgroesse
