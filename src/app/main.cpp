// bildgroesse: resizes every *.jpg of the working directory. Start-up, the last-chance catch
// and the exit.
#include "app/command_line.h"
#include "imaging/jpeg_image.h"
#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/exit.h"
#include "runtime/failure_report.h"
#include "runtime/fault_signals.h"

int main(int argc, char** argv) {
  using namespace bildgroesse;
  platform::HoldStandardStreams();
  InstallFaultHandlers();
  InitJPEGDefaults(platform::ScreenBitsPerPixel());
  DecodeSwitches switches = DecodeSwitchesFromEnvironment();
  switches.fall_back_on_bugs = true;
  InitDecodeSwitches(switches);
  // The catch, not std::terminate, guarantees that every destructor on the way has run (files
  // closed, bitmaps freed) before the report is written; it takes every exception, so that
  // none ends the run without its report.
  try {
    RunCommandLine(platform::Arguments(argc, argv));
  } catch (...) {
    ReportCurrentFailure();
  }
  EndRun(0);
}
