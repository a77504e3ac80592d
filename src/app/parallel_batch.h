// The batch spread over worker threads: the tool's own rule for it. Workers prepare entries
// ahead of their turn (prepare_ahead.*), and the calling thread commits each at its turn, the
// one point where a run on one thread would do it: it creates the file, writes it and writes
// the report line, strictly in entry order; an entry that ran short of a resource, or whose
// input changed since its worker read it, is handled again alone there.
#pragma once

#include <cstddef>
#include <vector>

#include "app/batch_entries.h"
#include "app/entry.h"

namespace bildgroesse {

// `workers`, or fewer: as many as hold of their own (their stacks) at most a fortieth of the
// memory available now; 1 when even two would hold more.
int AffordableWorkers(int workers);

// Handles `entries` with up to `workers` threads and `memory_budget` bytes of work in flight
// (0: half the memory available now, less what the workers hold of their own), so that every
// file, every console byte and the failure that ends the run are those of RunEntry called for
// one entry after the other. `image` serves the entries when no worker can be started. Catches
// nothing on the calling thread: the first failing entry's failure leaves here, after the
// entries before it are committed.
void RunParallelBatch(TJPEGImage& image, const std::vector<BatchEntry>& entries,
                      const BatchArguments& arguments, ConsoleSink& console,
                      const RunFolder& listing, int workers, std::size_t memory_budget);

}  // namespace bildgroesse
