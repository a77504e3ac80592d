#include "app/parallel_batch.h"

#include <cstdint>
#include <exception>
#include <string>

#include "app/prepare_ahead.h"
#include "app/working_memory.h"
#include "imaging/output_file.h"
#include "imaging/raster_memory.h"
#include "platform/platform.h"
#include "runtime/fault_signals.h"
#include "runtime/worker_threads.h"

namespace bildgroesse {
namespace {

constexpr std::size_t kFallbackMemory = std::size_t{1} << 30;
// Workers may hold of their own (their stacks) at most this part of the memory available, so
// that an entry tried alone has nearly the room it would have in a run without them.
constexpr std::uint64_t kWorkersShare = 40;

// The steps of RunEntry from the file's creation on, in its order, with what the worker
// handed in: a failure before the creation is raised at once; otherwise the file is created,
// then the failure of the encoding is raised (the file stays empty), or the bytes are written
// and the report line follows. A processor fault that stopped the worker is reported in place
// of its failure, with nothing allocated on the way (see RunParallelBatch).
void Commit(const Outcome& outcome, bool faulted, ConsoleSink& console,
            const std::string& output_path) {
  const bool failed = faulted || outcome.failure != nullptr;
  auto raise = [&] {
    if (faulted) ReportKeptWorkerFault();
    std::rethrow_exception(outcome.failure);
  };
  if (failed && outcome.step == EntryStep::kBeforeCreation) raise();
  platform::File file = CreateOutputFile(output_path);
  if (failed) raise();
  WriteAndClose(file, outcome.bytes);
  console.WriteLine(outcome.line);
}

// The entry handled with nothing else in flight, as a run on one thread handles it, on an
// image object of its own that gives its memory back afterwards. What it raises counts.
void RunAlone(PreparedAhead& ahead, const BatchEntry& entry, const BatchArguments& arguments,
              ConsoleSink& console, const RunFolder& listing) {
  ahead.Pause();
  {
    TJPEGImage image;
    RunEntry(image, entry, arguments, console, listing);
  }
  ReleaseKeptRasterMemory();
  ahead.Resume();
}

std::uint64_t Budget(std::size_t memory_budget, int workers) {
  if (memory_budget != 0) return memory_budget;
  const std::uint64_t half = platform::AvailableMemory(kFallbackMemory) / 2;
  const std::uint64_t own = WorkerOwnMemory() * static_cast<std::uint64_t>(workers);
  return half > own ? half - own : 1;
}

}  // namespace

int AffordableWorkers(int workers) {
  const std::uint64_t room = platform::AvailableMemory(kFallbackMemory) / kWorkersShare;
  while (workers > 1 && WorkerOwnMemory() * static_cast<std::uint64_t>(workers) > room) --workers;
  return workers;
}

void RunParallelBatch(TJPEGImage& image, const std::vector<BatchEntry>& entries,
                      const BatchArguments& arguments, ConsoleSink& console,
                      const RunFolder& listing, int workers, std::size_t memory_budget) {
  PreparedAhead ahead(entries, arguments, listing, workers, Budget(memory_budget, workers));
  for (int index = 0; index < static_cast<int>(entries.size()); ++index) {
    const BatchEntry& entry = entries[index];
    if (!ahead.Started()) {
      RunEntry(image, entry, arguments, console, listing);
      continue;
    }
    bool faulted = false;
    const Outcome& outcome = ahead.Take(index, faulted);
    // A faulted worker may have stopped inside the allocator, its lock held for good (a heap
    // it found corrupted): with one arena, any allocation here would then wait for ever. So
    // nothing on the way to that fault's report allocates, through the entries before it that
    // their workers had finished too: the paths were made before the run and the report lines
    // by the workers, the look at the input and the creation of the output take them as they
    // are, and once a fault is kept no outcome is let go (Done). What still allocates is an
    // entry handled alone and a failure raised; and an earlier entry whose worker waits for
    // that lock never finishes.
    //
    // Handled again alone: an entry that ran short of a resource while other entries held
    // some, and one whose name no longer gives the file its worker read (replaced, changed or
    // gone), since a run on one thread opens it only now; a faulted one too.
    bool alone = (!faulted && IsResourceFailure(outcome.failure)) ||
                 outcome.input != platform::StateOf(ahead.InputPath(index));
    if (!alone) {
      const std::exception_ptr failure =
          CaptureFailure([&] { Commit(outcome, faulted, console, ahead.OutputPath(index)); });
      // Creating the file may lack a descriptor that a worker holds.
      alone = IsResourceFailure(failure);
      if (failure != nullptr && !alone) std::rethrow_exception(failure);
    }
    if (alone) RunAlone(ahead, entry, arguments, console, listing);
    ahead.Done(index);
  }
}

}  // namespace bildgroesse
