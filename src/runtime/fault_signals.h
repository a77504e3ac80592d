// Processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) turned into the failure report.
#pragma once

namespace bildgroesse {

// Installs the fault handlers on an alternate signal stack. A fault writes the report of its
// failure class (EAccessViolation, EStackOverflow, EDivByZero, ...) to standard output with
// async-signal-safe calls only and ends the process with exit code 1. SIGPIPE is ignored, so a
// write to a pipe without reader fails like any other write; SIGINT, SIGTERM and SIGQUIT keep
// their default action.
void InstallFaultHandlers();

// Gives the calling thread an alternate signal stack of its own and notes its stack's range, so
// that its faults, a stack overflow included, are reported too. Call at the start of a thread.
void PrepareThreadForFaults();

}  // namespace bildgroesse
