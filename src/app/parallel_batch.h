// The batch spread over worker threads: workers load, decode, resize and encode entries ahead
// of the calling thread within a memory budget, and the calling thread commits them (creates
// the file, writes it, writes the report line) strictly in entry order.
#pragma once

#include <cstddef>
#include <vector>

#include "app/batch_entries.h"
#include "app/batch_run.h"

namespace bildgroesse {

// Handles `entries` with up to `workers` threads and `memory_budget` bytes of work in flight
// (0: half the memory available now), so that every file, every console byte and the failure
// that ends the run are those of RunEntry called for one entry after the other. `image` serves
// the entries the calling thread handles itself. Catches nothing on the calling thread: the
// first failing entry's failure leaves here, after the entries before it are committed.
void RunParallelBatch(TJPEGImage& image, const std::vector<BatchEntry>& entries,
                      const BatchArguments& arguments, ConsoleSink& console,
                      const DirectoryListing& listing, int workers, std::size_t memory_budget);

}  // namespace bildgroesse
