#include "app/batch_run.h"

#include <vector>

#include "app/parallel_batch.h"
#include "platform/platform.h"
#include "runtime/messages.h"

namespace bildgroesse {

void RunBatch(const BatchArguments& arguments, ConsoleSink& console, const RunFolder& listing,
              const BatchOptions& options) {
  TJPEGImage image;  // one image object for the whole run
  // One level; an existing directory, an empty name or a failure all pass silently, and a
  // missing target shows up at the first save.
  platform::CreateFolder(listing.PathOf(arguments.TargetDir));
  const std::vector<BatchEntry> entries =
      ListEntries(listing, arguments.TargetDir, arguments.TargetName);

  int workers = options.workers > 0 ? options.workers : platform::UsableProcessors();
  if (workers > static_cast<int>(entries.size())) workers = static_cast<int>(entries.size());
  if (workers > 1) workers = AffordableWorkers(workers);
  if (workers <= 1) {
    for (const BatchEntry& entry : entries) RunEntry(image, entry, arguments, console, listing);
  } else {
    RunParallelBatch(image, entries, arguments, console, listing, workers, options.memory_budget);
  }

  console.WriteLine({});
  console.WriteLine({});
  console.WriteText(messages::kContinuePrompt);
  console.WaitForEnter();
}

}  // namespace bildgroesse
