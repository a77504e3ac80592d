#include "app/batch_run.h"

#include <vector>

#include "app/parallel_batch.h"
#include "app/target_size.h"
#include "imaging/resize_jpeg.h"
#include "platform/platform.h"
#include "runtime/messages.h"
#include "runtime/worker_threads.h"

namespace bildgroesse {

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

void RunEntry(TJPEGImage& image, const BatchEntry& entry, const BatchArguments& arguments,
              ConsoleSink& console, const DirectoryListing& listing) {
  image.LoadFromFile(listing.PathOf(entry.FoundName));
  const int OrigHeight = image.Height();
  const int OrigWidth = image.Width();
  const TargetSize size =
      ComputeTargetSize(arguments.SizeTag, arguments.SizeValue, OrigWidth, OrigHeight);
  ResizeJPEG(image, size.NewWidth, size.NewHeight);
  image.SaveToFile(listing.PathOf(entry.OutputPath));
  console.WriteLine(ReportLine(entry.FoundName, OrigWidth, OrigHeight, size.NewWidth,
                               size.NewHeight, entry.OutputName));
}

void RunBatch(const BatchArguments& arguments, ConsoleSink& console,
              const DirectoryListing& listing, const BatchOptions& options) {
  TJPEGImage image;  // one image object for the whole run
  // One level; an existing directory, an empty name or a failure all pass silently, and a
  // missing target shows up at the first save.
  platform::CreateFolder(listing.PathOf(arguments.TargetDir));
  const std::vector<BatchEntry> entries =
      ListEntries(listing, arguments.TargetDir, arguments.TargetName);

  int workers = options.workers > 0 ? options.workers : platform::UsableProcessors();
  if (workers > static_cast<int>(entries.size())) workers = static_cast<int>(entries.size());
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
