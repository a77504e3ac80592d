#include "app/batch_run.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/directory_scan.h"
#include "app/target_size.h"
#include "imaging/jpeg_image.h"
#include "imaging/output_file.h"
#include "imaging/raster_memory.h"
#include "imaging/resize_jpeg.h"
#include "runtime/console.h"
#include "runtime/failures.h"
#include "runtime/messages.h"
#include "runtime/worker_threads.h"

namespace bildgroesse {

std::string_view ArgumentValue(std::string_view argument) {
  return argument.size() > 2 ? argument.substr(2) : std::string_view();
}

std::string OutputName(std::string_view TargetName, int FileCounter, std::string_view FoundName) {
  if (TargetName.empty()) return "M_" + std::string(FoundName);
  return std::string(TargetName) + std::to_string(FileCounter) + ".jpg";
}

std::string OutputPath(std::string_view TargetDir, std::string_view OutputName) {
  if (TargetDir.empty()) return std::string(OutputName);
  return std::string(TargetDir) + "/" + std::string(OutputName);
}

std::string ReportLine(std::string_view FoundName, int OrigWidth, int OrigHeight, int NewWidth,
                       int NewHeight, std::string_view OutputName) {
  std::string line(FoundName);
  line += messages::kReportSize;
  line += std::to_string(OrigWidth);
  line += messages::kReportBy;
  line += std::to_string(OrigHeight);
  line += messages::kReportChangedTo;
  line += std::to_string(NewWidth);
  line += messages::kReportBy;
  line += std::to_string(NewHeight);
  line += messages::kReportAs;
  line += OutputName;
  return line;
}

namespace {

constexpr int kNoEntry = -1;
constexpr std::size_t kFallbackMemory = std::size_t{1} << 30;

struct Entry {
  std::string FoundName;
  std::string OutputName;
  std::string OutputPath;
  // The last earlier entry whose output is this entry's input: the input is read only after
  // that entry is saved.
  int read_after = kNoEntry;
};

// What handling an entry up to its encoded bytes gave: the report line's sizes and the bytes,
// or the failure with the step it came from.
struct Outcome {
  int OrigWidth = 0;
  int OrigHeight = 0;
  TargetSize size{};
  ByteBuffer bytes;
  std::exception_ptr failure;
  bool failed_in_encoding = false;  // the one-entry-at-a-time run creates the file before this
  bool retry_alone = false;         // a worker's resource failure: tried again alone
};

// The entries in scan order with their names and the order constraints between them.
std::vector<Entry> ListEntries(const BatchArguments& arguments) {
  std::vector<Entry> entries;
  const std::string_view TargetName = ArgumentValue(arguments.Argument3);
  int FileCounter = 0;
  for (std::string& FoundName : DirectoryScan()) {
    ++FileCounter;
    std::string name = OutputName(TargetName, FileCounter, FoundName);
    std::string path = OutputPath(arguments.TargetDir, name);
    entries.push_back(Entry{std::move(FoundName), std::move(name), std::move(path)});
  }
  // An output replaces an input when both name the same file (by device and inode; a path
  // names the file it resolves to). An input that is no regular file yet may become one
  // through an earlier output, so it waits for all of them.
  std::map<std::pair<dev_t, ino_t>, int> last_output_of;
  for (int k = 0; k < static_cast<int>(entries.size()); ++k) {
    struct stat input {};
    if (::stat(entries[k].FoundName.c_str(), &input) != 0 || !S_ISREG(input.st_mode)) {
      entries[k].read_after = k - 1;
    } else if (auto it = last_output_of.find({input.st_dev, input.st_ino}); it != last_output_of.end()) {
      entries[k].read_after = it->second;
    }
    struct stat output {};
    if (::stat(entries[k].OutputPath.c_str(), &output) == 0) last_output_of[{output.st_dev, output.st_ino}] = k;
  }
  return entries;
}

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

// Loads the entry, computes its size, resizes and encodes it: every step of the entry up to the
// file's creation. `reserve` is called with the entry's working memory before the decode.
template <typename Reserve>
void HandleEntry(TJPEGImage& image, const Entry& entry, const BatchArguments& arguments,
                 Outcome& outcome, Reserve&& reserve) {
  image.LoadFromFile(entry.FoundName);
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

// Handles one entry on the calling thread with nothing else in flight.
Outcome HandleAlone(const Entry& entry, const BatchArguments& arguments, TJPEGImage& image) {
  Outcome outcome;
  outcome.failure = CaptureFailure([&] {
    HandleEntry(image, entry, arguments, outcome, [](std::size_t) { return 0; });
  });
  return outcome;
}

// The steps of one entry from the file's creation on, in the order of a run that handles one
// entry after the other: create the file, encode (here: take the worker's encoding or its
// failure), write, report.
void Commit(const Entry& entry, const Outcome& outcome) {
  if (outcome.failure != nullptr && !outcome.failed_in_encoding) std::rethrow_exception(outcome.failure);
  Fd file = CreateOutputFile(entry.OutputPath);
  if (outcome.failure != nullptr) std::rethrow_exception(outcome.failure);  // the file stays empty
  WriteAndClose(file, outcome.bytes);
  WriteLine(ReportLine(entry.FoundName, outcome.OrigWidth, outcome.OrigHeight, outcome.size.NewWidth,
                       outcome.size.NewHeight, entry.OutputName));
}

// Workers that handle entries ahead of the committer, at most `window` entries ahead of it.
class Workers {
 public:
  Workers(const std::vector<Entry>& entries, const BatchArguments& arguments, int count,
          std::size_t budget)
      : entries_(entries),
        arguments_(arguments),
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
      changed_.wait(lock, [&] {
        return stopping_ || (!paused_ && committed_ > entries_[index].read_after);
      });
      if (stopping_) return;
      ++busy_;
      lock.unlock();

      Outcome outcome;
      outcome.failure = CaptureFailure([&] {
        HandleEntry(image, entries_[index], arguments_, outcome,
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
      return stopping_ || (*waiting_.begin() == index && (in_use_ + bytes <= budget_ || in_use_ == 0));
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

  const std::vector<Entry>& entries_;
  const BatchArguments& arguments_;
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

void RunBatch(const BatchArguments& arguments, const BatchOptions& options) {
  TJPEGImage image;  // the committer's own, for entries handled with nothing else in flight
  // One level; an existing directory, an empty name or a failure all pass silently, and a
  // missing target shows up at the first save.
  ::mkdir(arguments.TargetDir.c_str(), 0777);
  const std::vector<Entry> entries = ListEntries(arguments);

  int worker_count = options.workers > 0 ? options.workers : UsableProcessors();
  if (worker_count > static_cast<int>(entries.size())) worker_count = static_cast<int>(entries.size());
  if (worker_count <= 1) {
    for (const Entry& entry : entries) Commit(entry, HandleAlone(entry, arguments, image));
  } else {
    const std::size_t budget =
        options.memory_budget != 0 ? options.memory_budget : AvailableMemory(kFallbackMemory) / 2;
    Workers workers(entries, arguments, worker_count, budget);
    for (int index = 0; index < static_cast<int>(entries.size()); ++index) {
      Outcome outcome = workers.Started() ? workers.Take(index) : HandleAlone(entries[index], arguments, image);
      if (outcome.retry_alone) {
        // Memory ran out while other entries held some: try once more with nothing else in
        // flight before the failure counts.
        workers.Pause();
        outcome = HandleAlone(entries[index], arguments, image);
        workers.Resume();
      }
      Commit(entries[index], outcome);
      workers.Committed(index);
    }
  }

  WriteLine();
  WriteLine();
  WriteText(messages::kContinuePrompt);
  WaitForEnter();
}

}  // namespace bildgroesse
