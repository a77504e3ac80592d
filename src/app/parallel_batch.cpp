#include "app/parallel_batch.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "app/target_size.h"
#include "imaging/output_file.h"
#include "imaging/raster_memory.h"
#include "platform/platform.h"
#include "imaging/resize_jpeg.h"
#include "runtime/failures.h"
#include "runtime/worker_threads.h"

namespace bildgroesse {
namespace {

constexpr std::size_t kFallbackMemory = std::size_t{1} << 30;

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

// The steps of RunEntry up to the file's creation, with the encoding done ahead of it.
// `reserve` is called with the entry's working memory before the decode.
template <typename Reserve>
void HandleEntry(TJPEGImage& image, const BatchEntry& entry, const BatchArguments& arguments,
                 const DirectoryListing& listing, Outcome& outcome, Reserve&& reserve) {
  image.LoadFromFile(listing.PathOf(entry.FoundName));
  outcome.OrigHeight = image.Height();
  outcome.OrigWidth = image.Width();
  outcome.size = ComputeTargetSize(arguments.SizeTag, arguments.SizeValue, outcome.OrigWidth,
                                   outcome.OrigHeight);
  [[maybe_unused]] auto reservation = reserve(WorkingMemory(image, outcome.size));
  ResizeJPEG(image, outcome.size.NewWidth, outcome.size.NewHeight);
  outcome.failed_in_encoding = true;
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
        budget_(budget) {
    threads_ = StartWorkers(count, [this](int) { Work(); });
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  bool Started() const { return !threads_.empty(); }

  // The outcome of entry `index`, once its worker is done.
  Outcome Take(int index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_[index]; });
    return std::move(outcomes_[index]);
  }

  // Lets no worker start an entry and waits until none is busy; Resume undoes it.
  void Pause() {
    std::unique_lock<std::mutex> lock(mutex_);
    paused_ = true;
    changed_.wait(lock, [&] { return busy_ == 0; });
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
  void Work() {
    TJPEGImage image;  // each worker has its own image object
    const int count = static_cast<int>(entries_.size());
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] {
        return stopping_ || next_ == count || (!paused_ && next_ < committed_ + window_);
      });
      if (stopping_ || next_ == count) return;
      const int index = next_++;
      // Read the input only after the earlier entry whose output it is has been saved. A
      // worker that waits here is not busy, so a committer that pauses the workers never waits
      // for an entry that waits for the committer.
      changed_.wait(lock, [&] { return stopping_ || (!paused_ && committed_ > waits_[index]); });
      if (stopping_) return;
      ++busy_;
      lock.unlock();

      Outcome outcome;
      outcome.failure = CaptureFailure([&] {
        HandleEntry(image, entries_[index], arguments_, listing_, outcome,
                    [&](std::size_t bytes) { return Acquire(index, bytes); });
      });
      // Other entries may have held the memory this one lacked: the committer tries it again
      // with nothing else in flight before the failure counts.
      outcome.retry_alone = IsResourceFailure(outcome.failure);

      lock.lock();
      outcomes_[index] = std::move(outcome);
      ready_[index] = true;
      --busy_;
      changed_.notify_all();
    }
  }

  // Memory of the budget held by one entry while it is decoded, resized and encoded.
  class Reservation {
   public:
    Reservation(Workers* owner, std::size_t bytes) : owner_(owner), bytes_(bytes) {}
    Reservation(Reservation&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), bytes_(other.bytes_) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() {
      if (owner_ != nullptr) owner_->Release(bytes_);
    }

   private:
    Workers* owner_;
    std::size_t bytes_;
  };

  // The budget goes to the earliest entry that waits for it, so that the entry the committer
  // needs next is never starved by later ones; an entry larger than the whole budget gets it
  // once nothing else is in flight.
  Reservation Acquire(int index, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.insert(index);
    auto may_go = [&] {
      return stopping_ ||
             (*waiting_.begin() == index && (in_use_ + bytes <= budget_ || in_use_ == 0));
    };
    if (!may_go()) {
      // A worker that waits for memory gives back the raster memory it keeps, which the budget
      // does not count.
      lock.unlock();
      ReleaseKeptRasterMemory();
      lock.lock();
      changed_.wait(lock, may_go);
    }
    waiting_.erase(index);
    if (stopping_) {
      changed_.notify_all();
      throw RunStopped{};
    }
    in_use_ += bytes;
    return Reservation(this, bytes);
  }

  void Release(std::size_t bytes) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      in_use_ -= bytes;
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
  std::size_t in_use_ = 0;
  std::set<int> waiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int next_ = 0;
  int committed_ = 0;
  int busy_ = 0;
  bool paused_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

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
    Outcome outcome = pool.Take(index);
    if (outcome.retry_alone) {
      // Memory ran out while other entries held some: the entry runs once more with nothing
      // else in flight, and what it raises then counts.
      pool.Pause();
      RunEntry(image, entries[index], arguments, console, listing);
      pool.Resume();
    } else {
      Commit(entries[index], outcome, console, listing);
    }
    pool.Committed(index);
  }
}

}  // namespace bildgroesse
