// The batch run: every "*.jpg" of the working directory loaded, rescaled, saved and reported,
// one after the other, then the closing prompt and wait.
#pragma once

#include <cstddef>

#include "app/directory_scan.h"
#include "app/entry.h"
#include "runtime/console.h"

namespace bildgroesse {

// How the work is spread. The defaults follow the machine: one worker per processor the
// process may use, and half the memory available now as the budget of work in flight.
struct BatchOptions {
  int workers = 0;
  std::size_t memory_budget = 0;
};

// Runs the batch over the entries `listing` gives, writes the report lines and the closing
// lines to `console` and returns after its closing wait. With one worker, or one entry, the
// entries are handled one after the other on the calling thread; otherwise the parallel run
// takes them, with the same files, console bytes and ending failure. Catches nothing: the first
// failing entry's failure leaves here, after the outputs of the entries before it are written
// and before anything of a later entry is.
void RunBatch(const BatchArguments& arguments, ConsoleSink& console, const RunFolder& listing,
              const BatchOptions& options = {});

}  // namespace bildgroesse
