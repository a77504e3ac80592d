// Processor faults turned into the failure report.
#pragma once

namespace bildgroesse {

// Installs the system's fault handling. A fault writes the report of its failure class
// (EAccessViolation, EStackOverflow, EDivByZero, ...) to standard output with async-signal-safe
// calls only and ends the process with exit code 1.
void InstallFaultHandlers();

// Prepares the calling thread so that its faults, a stack overflow included, are reported too.
// Call at the start of a thread.
void PrepareThreadForFaults();

}  // namespace bildgroesse
