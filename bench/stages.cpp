// Per-stage profile of the tool's work on one photo: the same calls the batch makes, timed one
// by one. Usage: stages <photo.jpg> <h|b> <size> [rounds]
//
// The decode runs on the path the batch takes for that size (with BILDGROESSE_FULL_DECODE set,
// the full decode); a sampled decode is split into libjpeg's reading and entropy decoding and the
// reconstruction of the picked pixels (inverse DCT, upsampling, colour conversion).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/target_size.h"
#include "imaging/jpeg_image.h"
#include "imaging/resize_jpeg.h"

using namespace bildgroesse;
using Clock = std::chrono::steady_clock;

namespace {
double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: stages <photo.jpg> <h|b> <size> [rounds]\n");
    return 2;
  }
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 7;
  const char* tmpdir = std::getenv("TMPDIR");
  // One name per process, so that two profiles at once do not write into each other's file.
  const std::string out_path = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                               "/bildgroesse-stages-" + std::to_string(::getpid()) + ".jpg";
  // The decode is timed on its own: ResizeJPEG then finds the picture decoded and goes on
  // with the target raster and the scaled copy.
  const char* names[] = {
      "load (read file)", "header", "entropy decoding", "reconstruction", "resize",
      "encode",           "write"};
  constexpr int kStages = 7;
  std::vector<std::vector<double>> times(kStages);
  // The switches of the environment, as the tool reads them, and the reconstruction's time.
  DecodeSwitches switches = DecodeSwitchesFromEnvironment();
  switches.profile = true;
  switches.fall_back_on_bugs = true;
  InitDecodeSwitches(switches);
  TJPEGImage image;
  PathReason path = PathReason::kNoReduction;
  EntropyDecoder entropy = EntropyDecoder::kOwn;
  bool bug = false;  // a bug of the sampled decode sent it to the full decode
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = Clock::now();
    ByteBuffer bytes;
    {
      const int fd = ::open(argv[1], O_RDONLY);
      const off_t size = ::lseek(fd, 0, SEEK_END);
      bytes.Resize(static_cast<std::size_t>(size));
      if (::pread(fd, bytes.Data(), bytes.Size(), 0) != size) return 3;
      ::close(fd);
    }
    const auto t1 = Clock::now();
    image.LoadFromBytes(std::move(bytes));
    const TargetSize size = ComputeTargetSize(argv[2][0], argv[3], image.Width(), image.Height());
    const auto t2 = Clock::now();
    {
      TBitmap decoded;
      image.PlanStretch(size.NewWidth, size.NewHeight);
      decoded.Assign(image);
    }
    const auto t3 = Clock::now();
    path = image.LastDecode().reason;
    entropy = image.LastDecode().entropy;
    bug = bug || image.LastDecode().bug;
    const double reconstruction_ms = image.LastDecode().reconstruction_seconds * 1e3;
    ResizeJPEG(image, size.NewWidth, size.NewHeight);
    const auto t4 = Clock::now();
    const ByteBuffer& encoded = image.CompressedBytes();
    const auto t5 = Clock::now();
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (::write(out, encoded.Data(), encoded.Size()) != static_cast<ssize_t>(encoded.Size())) {
      return 3;
    }
    ::close(out);
    const auto t6 = Clock::now();
    times[0].push_back(Ms(t0, t1));
    times[1].push_back(Ms(t1, t2));
    times[2].push_back(Ms(t2, t3) - reconstruction_ms);
    times[3].push_back(reconstruction_ms);
    times[4].push_back(Ms(t3, t4));
    times[5].push_back(Ms(t4, t5));
    times[6].push_back(Ms(t5, t6));
  }
  ::unlink(out_path.c_str());
  double total = 0;
  for (int i = 0; i < kStages; ++i) total += Median(times[i]);
  if (path == PathReason::kSampled) {
    std::printf(
        "decode path: sampled (entropy decoding: %s, with libjpeg's reading of the "
        "markers)\n",
        EntropyDecoderName(entropy));
  } else {
    std::printf("decode path: %s%s (entropy decoding: all of libjpeg's decoding)\n",
                PathReasonName(path), bug ? ", by a bug of the sampled decode" : "");
  }
  std::printf("%-18s %10s %7s\n", "stage", "median ms", "share");
  for (int i = 0; i < kStages; ++i) {
    std::printf("%-18s %10.2f %6.1f%%\n", names[i], Median(times[i]),
                100 * Median(times[i]) / total);
  }
  std::printf("%-18s %10.2f\n", "sum of medians", total);
  return 0;
}
