#include "app/prepare_ahead.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/working_memory.h"
#include "imaging/raster_memory.h"
#include "imaging/resize_jpeg.h"
#include "runtime/fault_signals.h"

namespace bildgroesse {
namespace {

// Raised inside a worker when the run stops while it waits for memory; its outcome is unused.
struct RunStopped {};

}  // namespace

// One worker's own: its image object and what it keeps of earlier entries for the next.
struct PreparedAhead::Worker {
  int index;
  MemoryBudget& budget;
  OrderedWorkers& pool;
  std::optional<TJPEGImage> image;
  std::uint64_t kept = 0;  // of the budget: the rasters kept for the next entry

  // Lets go of what it keeps of earlier entries; with `loaded`, what it holds of the entry it
  // is loading stays held, the image object with it.
  void GiveBack(std::uint64_t loaded = 0) {
    if (loaded == 0) image.reset();
    ReleaseKeptRasterMemory();
    kept = 0;
    budget.Lower(index, loaded);
  }
  // Holds `bytes` for entry `item` beside what it keeps, or, when that must wait, gives back
  // what it keeps first: the entry that waits for memory may wait for that. `loaded` is what
  // it holds of the entry itself already.
  void Reserve(int item, std::uint64_t bytes, std::uint64_t loaded) {
    if (budget.TryRaise(index, item, kept + bytes)) return;
    GiveBack(loaded);
    pool.AskGiveBack(true);  // so do the idle workers, while it waits
    const bool granted = budget.Raise(index, item, bytes);
    pool.AskGiveBack(false);
    if (!granted) throw RunStopped{};
  }
};

PreparedAhead::PreparedAhead(const std::vector<BatchEntry>& entries,
                             const BatchArguments& arguments, const RunFolder& listing, int workers,
                             std::uint64_t budget)
    : entries_(entries),
      arguments_(arguments),
      outcomes_(std::make_unique<Outcome[]>(entries.size())),
      share_(budget / static_cast<std::uint64_t>(workers)),
      pool_(InputWaits(entries, listing, &found_), 2 * workers + 1),
      budget_(budget, workers, &pool_.Threads()) {
  paths_.reserve(entries.size());
  for (const BatchEntry& entry : entries) {
    paths_.push_back({listing.PathOf(entry.FoundName), listing.PathOf(entry.OutputPath)});
  }
  pool_.Start(workers, [this](int worker) { Work(worker); });
}

PreparedAhead::~PreparedAhead() {
  budget_.Stop();
  pool_.Stop();
  pool_.Join();
}

Outcome& PreparedAhead::Take(int index, bool& faulted) {
  faulted = !pool_.Take(index);
  return outcomes_[index];
}

void PreparedAhead::Done(int index) {
  Outcome& outcome = outcomes_[index];
  budget_.Drop(outcome.bytes.Size());
  if (KeptWorkerFault().item < 0) outcome = Outcome();
  pool_.Done(index);
}

void PreparedAhead::Work(int index) {
  Worker worker{index, budget_, pool_, std::nullopt};
  for (;;) {
    const int item = pool_.Next(index);
    if (item == OrderedWorkers::kStop) break;
    if (item == OrderedWorkers::kGiveBack) {
      worker.GiveBack();
      continue;
    }
    Outcome& outcome = outcomes_[item];
    std::uint64_t need = 0;
    SetWorkerItem(item);
    outcome.failure = CaptureFailure([&] {
      // The steps of RunEntry up to the file's creation, with the encoding done ahead of it.
      // Until the load has opened the file, the input is what the run found before it began.
      outcome.input = found_[item];
      const std::uint64_t file_bytes = outcome.input ? outcome.input->size : 0;
      const std::string& path = paths_[item].input;
      worker.Reserve(item, LoadMemory(file_bytes), 0);
      if (!worker.image) worker.image.emplace();
      TJPEGImage& image = *worker.image;
      {
        // What a run on one thread would open: the file as the load opened it, or none.
        struct NoteInput {
          Outcome& outcome;
          const TJPEGImage& image;
          ~NoteInput() { outcome.input = image.LoadedFrom(); }
        } note{outcome, image};
        image.LoadFromFile(path);
      }
      const int OrigHeight = image.Height();
      const int OrigWidth = image.Width();
      const TargetSize size =
          ComputeTargetSize(arguments_.SizeTag, arguments_.SizeValue, OrigWidth, OrigHeight);
      need = WorkingMemory(image, size);
      worker.Reserve(item, need, LoadMemory(file_bytes));
      ResizeJPEG(image, size.NewWidth, size.NewHeight);
      outcome.step = EntryStep::kEncoding;
      outcome.bytes = image.TakeCompressedBytes();
      outcome.line = ReportLine(entries_[item].FoundName, OrigWidth, OrigHeight, size.NewWidth,
                                size.NewHeight, entries_[item].OutputName);
    });
    SetWorkerItem(-1);
    if (outcome.failure == nullptr) {
      // The output waits for its turn; the worker keeps the rasters for the next entry.
      worker.kept = std::max(worker.kept, need);
      budget_.HandOn(index, outcome.bytes.Size(), worker.kept);
    }
    // An entry larger than the worker's share leaves nothing behind, so that the memory is
    // there for the others; so does a failure, which may be a shortage tried again alone.
    if (outcome.failure != nullptr || need > share_) worker.GiveBack();
    pool_.Finished(index, item);
  }
  worker.GiveBack();
}

}  // namespace bildgroesse
