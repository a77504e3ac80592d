// The part of an entry's road that a worker goes ahead of the entry's turn: load, size,
// resize and encode, within the memory budget. The file's creation and everything after it
// wait for the entry's turn (parallel_batch.cpp).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/target_size.h"
#include "platform/platform.h"
#include "runtime/byte_buffer.h"
#include "runtime/memory_budget.h"
#include "runtime/ordered_workers.h"

namespace bildgroesse {

// How far a worker's part of an entry came; RunEntry creates the file between the two.
enum class EntryStep { kBeforeCreation = 0, kEncoding = 1 };

// What a worker hands in for an entry: the encoded bytes and the report line, made here so that
// the commit allocates nothing; or the failure and the step it came in.
struct Outcome {
  ByteBuffer bytes;
  std::string line;
  std::exception_ptr failure;
  EntryStep step = EntryStep::kBeforeCreation;
  std::optional<platform::FileState> input;  // the input as the worker found it
};

// Workers that prepare entries ahead of their turn, at most 2n + 1 entries ahead of the one
// being committed, each entry only after the earlier entry whose output is its input.
class PreparedAhead {
 public:
  PreparedAhead(const std::vector<BatchEntry>& entries, const BatchArguments& arguments,
                const RunFolder& listing, int workers, std::uint64_t budget);
  // Stops the workers and waits for them.
  ~PreparedAhead();
  PreparedAhead(const PreparedAhead&) = delete;
  PreparedAhead& operator=(const PreparedAhead&) = delete;

  bool Started() const { return pool_.Workers() > 0; }
  // The outcome of entry `index` once its worker is done; false in `faulted` when a processor
  // fault stopped that worker within the entry (only `input` is then filled in).
  Outcome& Take(int index, bool& faulted);
  // The entry's outcome is used: its bytes are let go (unless a worker has faulted, maybe
  // inside the allocator, whose lock a release would then wait for), and the next entries may
  // go out.
  void Done(int index);
  // Every worker idle and holding nothing of earlier entries; Resume undoes it.
  void Pause() { pool_.Pause(); }
  void Resume() { pool_.Resume(); }
  // Entry `index`'s input and output as the listing names them, made before the workers
  // start, so that the committer can look at them without allocating.
  const std::string& InputPath(int index) const { return paths_[index].input; }
  const std::string& OutputPath(int index) const { return paths_[index].output; }
  // What the workers hold now; worker k is holder k.
  const MemoryBudget& Budget() const { return budget_; }

 private:
  struct Worker;
  struct Paths {
    std::string input;
    std::string output;
  };
  void Work(int worker);

  const std::vector<BatchEntry>& entries_;
  const BatchArguments& arguments_;
  std::unique_ptr<Outcome[]> outcomes_;
  std::vector<std::optional<platform::FileState>> found_;  // each input before the run
  std::vector<Paths> paths_;                               // each entry's, for the committer
  const std::uint64_t share_;                              // of the budget, per worker
  OrderedWorkers pool_;
  MemoryBudget budget_;
};

}  // namespace bildgroesse
