/*
 * Checks loading and saving on special files: a named pipe must be refused as input, and a device
 * without space must give a write error.
 */
#include "imaging/jpeg_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/failures.h"
#include "support/jpeg_maker.h"
#include "support/temp_dir.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

TEST(PosixJPEGImage, FifoIsRefusedWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.PathOf("fifo.jpg").c_str(), 0666), 0);
  TJPEGImage image;
  // Nobody writes to the pipe, so an ordinary blocking open for reading would hang here.
  EXPECT_THROW(image.LoadFromFile(dir.PathOf("fifo.jpg")), EFOpenError);
}

TEST(PosixJPEGImage, ShortWriteOfTheSaveIsAWriteError) {
  TempDir dir;
  dir.Write("a.jpg", MakeJpeg({}));
  ASSERT_EQ(::symlink("/dev/full", dir.PathOf("full.jpg").c_str()), 0);
  TJPEGImage image;
  image.LoadFromFile(dir.PathOf("a.jpg"));
  try {
    image.SaveToFile(dir.PathOf("full.jpg"));
    // Reached only if the save did not throw.
    FAIL();
  } catch (const EWriteError& failure) {
    EXPECT_EQ(failure.Message(), "Stream-Schreibfehler");
  }
}

}  // namespace
}  // namespace bildgroesse
