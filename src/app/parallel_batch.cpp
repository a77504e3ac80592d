#include "app/parallel_batch.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/target_size.h"
#include "imaging/output_file.h"
#include "imaging/raster_memory.h"
#include "imaging/resize_jpeg.h"
#include "platform/platform.h"
#include "runtime/failures.h"
#include "runtime/fault_signals.h"
#include "runtime/worker_threads.h"

namespace bildgroesse {
namespace {

constexpr std::size_t kFallbackMemory = std::size_t{1} << 30;
// How often a thread that waits for workers looks whether a processor fault has stopped one of
// them, which no notification can tell.
constexpr auto kFaultPoll = std::chrono::milliseconds(20);

// The step of a worker's entry that a processor fault is kept with: RunEntry creates the file
// between the two.
enum WorkerStep { kBeforeCreation = 0, kEncoding = 1 };

// What a worker's handling of an entry up to its encoded bytes gave: the report line's sizes
// and the bytes, or the failure with the step it came from.
struct Outcome {
  int OrigWidth = 0;
  int OrigHeight = 0;
  TargetSize size{};
  ByteBuffer bytes;
  std::exception_ptr failure;
  bool failed_in_encoding = false;  // RunEntry creates the file before this step
  bool retry_alone = false;         // a resource failure: tried again with nothing in flight
  std::optional<platform::FileState> input;  // the input as the worker opened it
  std::size_t working_memory = 0;
};

// Memory an entry needs while it is decoded, resized and encoded: the compressed bytes, the
// decoded raster, the coefficients of a multi-scan file, the target raster and its encoding.
std::size_t WorkingMemory(const TJPEGImage& image, const TargetSize& size) {
  auto side = [](int v) { return static_cast<unsigned long long>(v < 0 ? 0 : v); };
  const unsigned long long source = side(image.Width()) * side(image.Height());
  const unsigned long long target = side(size.NewWidth) * side(size.NewHeight);
  unsigned long long bytes = image.Data().Data.Size() + source * 3 + target * 8 + (8ull << 20);
  if (image.Settings().ProgressiveEncoding) bytes += source * 6;
  return static_cast<std::size_t>(bytes);
}

// Raised inside a worker when the run stops while it waits; its outcome is thrown away.
struct RunStopped {};

// The steps of RunEntry up to the file's creation, with the encoding done ahead of it, on a
// worker working on entry `index`. `reserve` is called with the entry's working memory before
// the decode.
template <typename Reserve>
void HandleEntry(TJPEGImage& image, int index, const BatchEntry& entry,
                 const BatchArguments& arguments, const DirectoryListing& listing, Outcome& outcome,
                 Reserve&& reserve) {
  image.LoadFromFile(listing.PathOf(entry.FoundName));
  outcome.OrigHeight = image.Height();
  outcome.OrigWidth = image.Width();
  outcome.size = ComputeTargetSize(arguments.SizeTag, arguments.SizeValue, outcome.OrigWidth,
                                   outcome.OrigHeight);
  outcome.working_memory = WorkingMemory(image, outcome.size);
  [[maybe_unused]] auto reservation = reserve(outcome.working_memory);
  ResizeJPEG(image, outcome.size.NewWidth, outcome.size.NewHeight);
  outcome.failed_in_encoding = true;
  SetWorkerItem(index, kEncoding);
  outcome.bytes = image.TakeCompressedBytes();
  outcome.failed_in_encoding = false;
}

// The steps of RunEntry from the file's creation on, in its order: create the file, encode
// (here: take the worker's encoding or its failure), write, report.
void Commit(const BatchEntry& entry, const Outcome& outcome, ConsoleSink& console,
            const DirectoryListing& listing) {
  if (outcome.failure != nullptr && !outcome.failed_in_encoding) {
    std::rethrow_exception(outcome.failure);
  }
  platform::File file = CreateOutputFile(listing.PathOf(entry.OutputPath));
  if (outcome.failure != nullptr) std::rethrow_exception(outcome.failure);  // the file stays empty
  WriteAndClose(file, outcome.bytes);
  console.WriteLine(ReportLine(entry.FoundName, outcome.OrigWidth, outcome.OrigHeight,
                               outcome.size.NewWidth, outcome.size.NewHeight, entry.OutputName));
}

// Workers that handle entries ahead of the committer, at most `window` entries ahead of it.
class Workers {
 public:
  Workers(const std::vector<BatchEntry>& entries, const BatchArguments& arguments,
          const DirectoryListing& listing, int count, std::size_t budget)
      : entries_(entries),
        arguments_(arguments),
        listing_(listing),
        waits_(InputWaits(entries, listing)),
        outcomes_(entries.size()),
        ready_(entries.size(), false),
        window_(2 * count + 1),
        budget_(budget),
        share_(budget / static_cast<std::size_t>(count)),
        reserved_(static_cast<std::size_t>(count), 0) {
    threads_.Start(count, [this](int worker) { Work(worker); });
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    threads_.Join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  bool Started() const { return threads_.Count() > 0; }

  // The outcome of entry `index`, once its worker is done; nullopt when a processor fault has
  // stopped that worker within the entry (the fault is kept: KeptWorkerFault).
  std::optional<Outcome> Take(int index) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ready_[index]) {
      if (KeptWorkerFault().item == index) return std::nullopt;
      changed_.wait_for(lock, kFaultPoll);
    }
    return std::move(outcomes_[index]);
  }

  // Lets no worker start an entry and waits until none is busy and every other worker has
  // given back what it keeps of earlier entries (its image object's rasters and its kept
  // raster mappings), so that an entry tried alone has what a run on one thread would have;
  // Resume undoes it. Workers stopped by a fault hold what they hold.
  void Pause() {
    std::unique_lock<std::mutex> lock(mutex_);
    paused_ = true;
    ++give_back_round_;
    given_back_ = 0;
    changed_.notify_all();
    for (;;) {
      const int stopped = threads_.StoppedByFault();
      if (busy_ == stopped && given_back_ + stopped >= live_) break;
      changed_.wait_for(lock, kFaultPoll);
    }
  }
  void Resume() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      paused_ = false;
    }
    changed_.notify_all();
  }

  void Committed(int index) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      committed_ = index + 1;
    }
    changed_.notify_all();
  }

 private:
  void Work(int worker) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++live_;
    }
    {
      std::optional<TJPEGImage> image;  // each worker has its own image object
      HandleEntries(image, worker);
    }
    // What the worker kept goes before it counts as gone.
    ReleaseKeptRasterMemory();
    std::lock_guard<std::mutex> guard(mutex_);
    --live_;
    changed_.notify_all();
  }

  void HandleEntries(std::optional<TJPEGImage>& image, int worker) {
    const int count = static_cast<int>(entries_.size());
    int answered = -1;  // the last give-back round this worker has answered
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      WaitGivingBack(lock, image, answered, [&] {
        return stopping_ || next_ == count || (!paused_ && next_ < committed_ + window_);
      });
      if (stopping_ || next_ == count) return;
      const int index = next_++;
      // Read the input only after the earlier entry whose output it is has been saved. A
      // worker that waits here is not busy, so a committer that pauses the workers never waits
      // for an entry that waits for the committer.
      WaitGivingBack(lock, image, answered,
                     [&] { return stopping_ || (!paused_ && committed_ > waits_[index]); });
      if (stopping_) return;
      ++busy_;
      lock.unlock();

      Outcome outcome;
      SetWorkerItem(index, kBeforeCreation);
      outcome.failure = CaptureFailure([&] {
        if (!image) image.emplace();
        HandleEntry(*image, index, entries_[index], arguments_, listing_, outcome,
                    [&](std::size_t bytes) { return Acquire(index, bytes, worker); });
      });
      SetWorkerItem(-1);
      if (image) outcome.input = image->LoadedFrom();
      // Other entries may have held what this one lacked: the committer tries it again with
      // nothing else in flight before the failure counts.
      outcome.retry_alone = IsResourceFailure(outcome.failure);
      // An entry larger than this worker's share of the budget leaves nothing behind for the
      // next one, so that the memory is there for the other workers.
      if (outcome.working_memory > share_ || outcome.retry_alone) {
        image.reset();
        ReleaseKeptRasterMemory();
      }

      lock.lock();
      outcomes_[index] = std::move(outcome);
      ready_[index] = true;
      --busy_;
      changed_.notify_all();
    }
  }

  // Waits until `ready` holds; meanwhile answers every give-back round of the committer by
  // letting go of its image object and its kept raster mappings.
  template <typename Ready>
  void WaitGivingBack(std::unique_lock<std::mutex>& lock, std::optional<TJPEGImage>& image,
                      int& answered, Ready&& ready) {
    for (;;) {
      if (answered != give_back_round_) {
        lock.unlock();
        image.reset();
        ReleaseKeptRasterMemory();
        lock.lock();
        answered = give_back_round_;  // it holds nothing now, whatever round came meanwhile
        ++given_back_;
        changed_.notify_all();
        continue;
      }
      if (ready()) return;
      changed_.wait(lock);
    }
  }

  // Memory of the budget held by one worker's entry while it is decoded, resized and encoded.
  class Reservation {
   public:
    Reservation(Workers* owner, int worker) : owner_(owner), worker_(worker) {}
    Reservation(Reservation&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), worker_(other.worker_) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() {
      if (owner_ != nullptr) owner_->Release(worker_);
    }

   private:
    Workers* owner_;
    int worker_;
  };

  // The budget that workers hold for their entries now. What a worker that a processor fault
  // stopped holds does not count: it never comes back, and that worker uses no more of it.
  std::size_t InUse() const {
    std::size_t in_use = 0;
    for (std::size_t worker = 0; worker < reserved_.size(); ++worker) {
      if (!threads_.StoppedByFault(static_cast<int>(worker))) in_use += reserved_[worker];
    }
    return in_use;
  }

  // The budget goes to the earliest entry that waits for it, so that the entry the committer
  // needs next is never starved by later ones; an entry larger than the whole budget gets it
  // once nothing else is in flight.
  Reservation Acquire(int index, std::size_t bytes, int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.insert(index);
    auto may_go = [&] {
      if (stopping_) return true;
      if (*waiting_.begin() != index) return false;
      const std::size_t in_use = InUse();
      return in_use + bytes <= budget_ || in_use == 0;
    };
    if (!may_go()) {
      // A worker that waits for memory gives back the raster memory it keeps, which the budget
      // does not count.
      lock.unlock();
      ReleaseKeptRasterMemory();
      lock.lock();
      // No notification tells of a worker that a fault stopped.
      while (!may_go()) changed_.wait_for(lock, kFaultPoll);
    }
    waiting_.erase(index);
    // The next in line may go now, with the budget that is left.
    changed_.notify_all();
    if (stopping_) throw RunStopped{};
    reserved_[static_cast<std::size_t>(worker)] = bytes;
    return Reservation(this, worker);
  }

  void Release(int worker) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      reserved_[static_cast<std::size_t>(worker)] = 0;
    }
    changed_.notify_all();
  }

  const std::vector<BatchEntry>& entries_;
  const BatchArguments& arguments_;
  const DirectoryListing& listing_;
  const std::vector<int> waits_;
  std::vector<Outcome> outcomes_;
  std::vector<bool> ready_;
  const int window_;
  const std::size_t budget_;
  const std::size_t share_;            // of the budget, per worker
  std::vector<std::size_t> reserved_;  // of the budget, by worker
  std::set<int> waiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int next_ = 0;
  int committed_ = 0;
  int busy_ = 0;
  bool paused_ = false;
  bool stopping_ = false;
  int live_ = 0;             // workers in their loop
  int give_back_round_ = 0;  // raised by each Pause
  int given_back_ = 0;       // workers that have answered the current round
  WorkerThreads threads_;    // last: joined in the destructor before the rest goes
};

// What RunEntry would have met where a worker's processor fault stopped it within entry
// `entry`: the file's creation, when the fault came in the encoding, then the fault's report.
[[noreturn]] void ReportWorkerFault(const BatchEntry& entry, const DirectoryListing& listing) {
  if (KeptWorkerFault().step == kEncoding) {
    platform::File file = CreateOutputFile(listing.PathOf(entry.OutputPath));
  }
  ReportKeptWorkerFault();
}

}  // namespace

void RunParallelBatch(TJPEGImage& image, const std::vector<BatchEntry>& entries,
                      const BatchArguments& arguments, ConsoleSink& console,
                      const DirectoryListing& listing, int workers, std::size_t memory_budget) {
  const std::size_t budget =
      memory_budget != 0 ? memory_budget : platform::AvailableMemory(kFallbackMemory) / 2;
  Workers pool(entries, arguments, listing, workers, budget);
  for (int index = 0; index < static_cast<int>(entries.size()); ++index) {
    if (!pool.Started()) {
      RunEntry(image, entries[index], arguments, console, listing);
      continue;
    }
    std::optional<Outcome> outcome = pool.Take(index);
    if (!outcome) ReportWorkerFault(entries[index], listing);
    // The entry is handled again alone when a resource ran out while other entries held some,
    // or when its name no longer gives the file the worker read (replaced, changed or gone),
    // since a run on one thread opens it only now.
    bool alone = outcome->retry_alone ||
                 outcome->input != platform::StateOf(listing.PathOf(entries[index].FoundName));
    if (!alone) {
      const std::exception_ptr failure =
          CaptureFailure([&] { Commit(entries[index], *outcome, console, listing); });
      // Creating the file may lack a descriptor that a worker holds.
      alone = failure != nullptr && failure != outcome->failure && IsResourceFailure(failure);
      if (failure != nullptr && !alone) std::rethrow_exception(failure);
    }
    if (alone) {
      // What it raises now counts.
      pool.Pause();
      RunEntry(image, entries[index], arguments, console, listing);
      pool.Resume();
    }
    pool.Committed(index);
  }
}

}  // namespace bildgroesse
