/*
 * Checks console output and input against real descriptors: pipes, /dev/full and /dev/null take
 * the place of standard output or input while a Redirected object lives. The output tests look at
 * when bytes reach the descriptor and which I/O result a failed write leaves. Most input tests run
 * the wait on a second thread, so that a wait which does not end can be timed.
 */
#include "runtime/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "runtime/failures.h"
#include "support/posix/redirect.h"

namespace bildgroesse {
namespace {

using testing_support::CloseConsole;
using testing_support::Redirected;

// Console state outlives a single test, so it is closed on both sides of each one.
class PosixConsoleTest : public testing::Test {
 protected:
  void SetUp() override { CloseConsole(); }
  void TearDown() override { CloseConsole(); }
};

// Takes what the pipe holds now. Non-blocking mode makes the read on an empty pipe fail and end
// the loop; otherwise it would hang, as the write end is still open.
std::string Drain(int fd) {
  std::string bytes;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  char chunk[512];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, got);
  return bytes;
}

TEST_F(PosixConsoleTest, RedirectedOutputGoesOutIn128ByteBlocksAndAtClose) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Redirected out(1, fds[1]);
    WriteLine(std::string(100, 'a'));  // 102 bytes: buffered, the flush writes nothing
    EXPECT_EQ(Drain(fds[0]), "");
    WriteText(std::string(30, 'b'));  // fills the buffer: 128 bytes go out
    // 102 + 30 = 132 bytes were written: 100 a's, CR LF and 26 b's make up the 128 that go out,
    // and four b's stay behind.
    EXPECT_EQ(Drain(fds[0]), std::string(100, 'a') + "\r\n" + std::string(26, 'b'));
    console::Close();  // the rest goes out at the end
    EXPECT_EQ(Drain(fds[0]), "bbbb");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(PosixConsoleTest, FailedWriteSetsTheIOResultAndDiscardsTheBuffer) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  {
    Redirected out(1, full);
    // More than the 128-byte buffer holds, so a write is tried within this call.
    console::Write(std::string(200, 'x'));
    // Reading the result this way leaves it set, so CheckIOResult still finds it.
    EXPECT_EQ(IOResult(), 101);
    EXPECT_THROW(CheckIOResult(), EInOutError);
    EXPECT_EQ(IOResult(), 0);  // taken by the failure
    console::Flush();          // nothing left to write
    EXPECT_EQ(IOResult(), 0);
  }
  ::close(full);
}

TEST_F(PosixConsoleTest, WriteToAPipeWithoutReaderFails) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  {
    Redirected out(1, fds[1]);
    // Exactly one full buffer, so the write happens here. SIGPIPE has to be ignored by now, or the
    // signal would end the process before a result could be set.
    console::Write(std::string(128, 'x'));
    EXPECT_EQ(TakeIOResult(), 32);
  }
  ::close(fds[1]);
}

TEST_F(PosixConsoleTest, ReadOnlyStandardOutputIsMissingOutput) {
  const int read_only = ::open("/dev/null", O_RDONLY);
  {
    Redirected out(1, read_only);
    console::Write(std::string(128, 'x'));
    EXPECT_EQ(TakeIOResult(), 105);
  }
  ::close(read_only);
}

struct InputCase {
  const char* name;
  std::string bytes;
};

// Each input must end the wait even though the pipe's writer stays open.
TEST_F(PosixConsoleTest, WaitEndsAtLineEndOrEndOfInputByte) {
  const InputCase cases[] = {{"LF", "\n"},
                             {"CR LF", "abc\r\n"},
                             {"Ctrl+Z", "ab\x1a"},
                             {"LF after lone CR", "ab\rcd\nrest"}};
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops input still buffered from the case before, such as the text after a line end.
    CloseConsole();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()),
              static_cast<ssize_t>(c.bytes.size()));
    {
      Redirected in(0, fds[0]);
      auto wait = std::async(std::launch::async, [] { WaitForEnter(); });
      EXPECT_EQ(wait.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      ::close(fds[1]);  // in case it still waits
      // Rethrows here anything the wait threw on its thread.
      wait.get();
    }
    ::close(fds[0]);
  }
}

TEST_F(PosixConsoleTest, LoneCarriageReturnDoesNotEndTheLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "ab\r", 3), 3);
  Redirected in(0, fds[0]);
  auto wait = std::async(std::launch::async, [] { WaitForEnter(); });
  // The timeout is the expected outcome: the wait must still be running after the lone CR.
  EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ::close(fds[1]);  // end of input ends it
  EXPECT_EQ(wait.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  wait.get();
  ::close(fds[0]);
}

TEST_F(PosixConsoleTest, UnreadableInputIsAnInOutError) {
  const int write_only = ::open("/dev/null", O_WRONLY);
  Redirected in(0, write_only);
  // The descriptor is open but not for reading, so the read fails instead of reporting end of
  // input.
  EXPECT_THROW(WaitForEnter(), EInOutError);
  ::close(write_only);
}

}  // namespace
}  // namespace bildgroesse
