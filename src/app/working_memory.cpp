#include "app/working_memory.h"

#include "runtime/worker_threads.h"

namespace bildgroesse {
namespace {

// The codec's own tables, its row buffers and the small blocks of one entry (names, the
// picture objects): libjpeg asks for well under a megabyte; the rest is room.
constexpr std::uint64_t kCodecBytes = std::uint64_t{8} << 20;

std::uint64_t Side(int v) { return static_cast<std::uint64_t>(v < 0 ? 0 : v); }

}  // namespace

std::uint64_t LoadMemory(std::uint64_t file_bytes) {
  // The file's bytes, read in one piece; what the header read keeps of the file's segments
  // (the EXIF and profile segments, each at most the file's size); and the profile joined from
  // its chunks, once by the library and once in the picture.
  return file_bytes * 4 + kCodecBytes;
}

std::uint64_t WorkingMemory(const TJPEGImage& image, const TargetSize& size) {
  const std::uint64_t target = Side(size.NewWidth) * Side(size.NewHeight);
  // Held until the decode's end: the file's bytes.
  const std::uint64_t compressed = image.Data().Data.Size();
  // The picture's copy of its colour profile, and the copy the encoding writes into the output.
  const std::uint64_t profile = image.Metadata().icc_profile.size() * 2;
  // The decode and the stretch on the path the picture takes for this target, as the imaging
  // layer counts them: the codec's coefficient arrays (all of a file of several scans), the
  // decoded raster or only the sampled pixels, the library's rows and the target raster.
  const std::uint64_t decode = image.DecodeAndStretchBytes(size.NewWidth, size.NewHeight);
  // The encoded output: at quality 90 under two bytes a pixel, in a buffer that doubles as it
  // grows, so up to twice that; it waits in the window until its turn.
  const std::uint64_t output = target * 4;
  return compressed + profile + decode + output + kCodecBytes;
}

std::uint64_t WorkerOwnMemory() {
  // The stack, and the alternate stack the fault handlers run on.
  return WorkerThreads::kStackBytes + (std::uint64_t{64} << 10);
}

}  // namespace bildgroesse
