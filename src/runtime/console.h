// The two console text streams (standard output and input), the I/O result of the thread,
// CheckIOResult and WaitForEnter.
#pragma once

#include <string_view>

namespace bildgroesse {

// The I/O result: 0 while every console operation since the last check succeeded, otherwise
// the code of the first one that failed (platform/io_codes.h).
int IOResult();
// Reads the I/O result and sets it back to 0.
int TakeIOResult();

// Raises EInOutError when the I/O result is not 0 (and clears it).
void CheckIOResult();

// Console statements. Each runs the statement, then CheckIOResult.
// The text, then CR LF, then the end-of-line flush.
void WriteLine(std::string_view text = {});
// The text without line end, then the end-of-line flush.
void WriteText(std::string_view text);
// Reads and discards one line of standard input: every byte up to and including the next LF.
// Returns at once at the end of input, at a byte 26 and on a broken pipe.
void WaitForEnter();

// Where a run writes its lines and waits for Enter, so that a test can stand in for the
// process's streams. Each call behaves as the console statement of its name, failures included.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void WriteLine(std::string_view text) = 0;
  virtual void WriteText(std::string_view text) = 0;
  virtual void WaitForEnter() = 0;
};

// The process's standard streams, through the console statements above.
ConsoleSink& StandardConsole();

// The raw stream operations, without the check.
namespace console {
// Appends to the 128-byte output buffer, writing it out whenever it is full.
void Write(std::string_view text);
// The flush after a line: writes the buffer when standard output is a console, else nothing.
void FlushIfConsole();
// Writes whatever is buffered, console or not.
void Flush();
// Writes what is left and closes the streams; a failure of that last write is ignored.
void Close();
// Reads one line of input and discards it (WaitForEnter without the check).
void ReadLine();
}  // namespace console

}  // namespace bildgroesse
