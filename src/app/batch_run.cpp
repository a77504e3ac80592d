#include "app/batch_run.h"

#include <sys/stat.h>

#include "app/directory_scan.h"
#include "app/target_size.h"
#include "imaging/jpeg_image.h"
#include "imaging/resize_jpeg.h"
#include "runtime/console.h"
#include "runtime/messages.h"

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

void RunBatch(const BatchArguments& arguments) {
  TJPEGImage image;  // one image object for the whole run
  int FileCounter = 0;
  // One level; an existing directory, an empty name or a failure all pass silently, and a
  // missing target shows up at the first save.
  ::mkdir(arguments.TargetDir.c_str(), 0777);

  for (const std::string& FoundName : DirectoryScan()) {
    const std::string_view TargetName = ArgumentValue(arguments.Argument3);
    ++FileCounter;
    image.LoadFromFile(FoundName);
    const int OrigHeight = image.Height();
    const int OrigWidth = image.Width();
    const TargetSize size =
        ComputeTargetSize(arguments.SizeTag, arguments.SizeValue, OrigWidth, OrigHeight);
    const std::string name = OutputName(TargetName, FileCounter, FoundName);
    ResizeJPEG(image, size.NewWidth, size.NewHeight);
    image.SaveToFile(OutputPath(arguments.TargetDir, name));
    WriteLine(ReportLine(FoundName, OrigWidth, OrigHeight, size.NewWidth, size.NewHeight, name));
  }

  WriteLine();
  WriteLine();
  WriteText(messages::kContinuePrompt);
  WaitForEnter();
}

}  // namespace bildgroesse
