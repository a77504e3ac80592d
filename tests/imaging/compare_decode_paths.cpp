// Compares the sampled decode with the full decode, byte for byte, over every *.jpg of the
// folders it is given: each file at h:1, h:37, h:600, b:500, b:(width - 1) and its own height,
// through the same calls the batch makes (load, ComputeTargetSize, ResizeJPEG, the encoding).
// The outcome of each is the encoded output or the failure's class, text and code position; the
// two paths must give the same. Then it says how many files and megapixels took which path
// (at h:600) and why. Exit status 1 when any outcome differs.
//
//   compare_decode_paths FOLDER...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/target_size.h"
#include "imaging/decode_path.h"
#include "imaging/jpeg_image.h"
#include "imaging/resize_jpeg.h"
#include "runtime/failures.h"
#include "support/environment.h"

using namespace bildgroesse;

namespace {

struct Outcome {
  std::string bytes;    // the encoded output
  std::string failure;  // or the failure: class, message, code position
  PathReason path = PathReason::kNoReduction;
  EntropyDecoder entropy = EntropyDecoder::kOwn;  // of a sampled decode
  bool operator==(const Outcome& other) const {
    return bytes == other.bytes && failure == other.failure;
  }
};

std::string Describe(const Exception& e) {
  char position[16];
  std::snprintf(position, sizeof position, "%08x", e.CodePosition());
  return std::string(e.ClassName()) + " " + std::string(e.Message()) + " @" + position;
}

Outcome Run(const std::string& file, char tag, const std::string& value, bool full) {
  testing_support::SetEnvironment(kFullDecodeVariable, full ? "1" : nullptr);
  Outcome outcome;
  TJPEGImage image;
  try {
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    ByteBuffer bytes;
    if (!bytes.Resize(content.size())) throw EStreamError("no memory");
    std::copy(content.begin(), content.end(), bytes.Data());
    image.LoadFromBytes(std::move(bytes));
    const TargetSize target = ComputeTargetSize(tag, value, image.Width(), image.Height());
    ResizeJPEG(image, target.NewWidth, target.NewHeight);
    outcome.path = image.LastDecode().reason;
    outcome.entropy = image.LastDecode().entropy;
    const ByteBuffer& encoded = image.CompressedBytes();
    outcome.bytes.assign(reinterpret_cast<const char*>(encoded.Data()), encoded.Size());
  } catch (const Exception& e) {
    outcome.path = image.LastDecode().reason;
    outcome.failure = Describe(e);
  }
  testing_support::SetEnvironment(kFullDecodeVariable, nullptr);
  return outcome;
}

bool IsJpgName(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".jpg";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
    return 2;
  }
  std::map<PathReason, std::pair<int, double>> paths;        // at h:600: files, megapixels
  std::map<EntropyDecoder, std::pair<int, double>> entropy;  // of the sampled ones at h:600
  int files = 0, runs = 0, differences = 0;
  for (int a = 1; a < argc; ++a) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(argv[a])) {
      if (entry.is_regular_file() && IsJpgName(entry.path())) names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      ++files;
      int width = 0, height = 0;
      try {
        TJPEGImage header;
        header.LoadFromFile(name.string());
        width = header.Width();
        height = header.Height();
      } catch (const Exception&) {
      }
      const std::vector<std::pair<char, std::string>> sizes = {{'h', "1"},
                                                               {'h', "37"},
                                                               {'h', "600"},
                                                               {'b', "500"},
                                                               {'b', std::to_string(width - 1)},
                                                               {'h', std::to_string(height)}};
      for (const auto& [tag, value] : sizes) {
        ++runs;
        const Outcome sampled = Run(name.string(), tag, value, false);
        const Outcome full = Run(name.string(), tag, value, true);
        if (!(sampled == full)) {
          ++differences;
          std::printf("DIFFERENT %s %c:%s (%s): %s / %s\n", name.string().c_str(), tag,
                      value.c_str(), PathReasonName(sampled.path),
                      sampled.failure.empty() ? "output" : sampled.failure.c_str(),
                      full.failure.empty() ? "output" : full.failure.c_str());
        }
        if (sampled.path == PathReason::kSampledFailed) {
          std::printf("sampled decode failed, full decode ran: %s %c:%s (%s)\n",
                      name.string().c_str(), tag, value.c_str(),
                      full.failure.empty() ? "output" : full.failure.c_str());
        }
        if (tag == 'h' && value == "600") {
          const double megapixels = static_cast<double>(width) * height / 1e6;
          paths[sampled.path].first += 1;
          paths[sampled.path].second += megapixels;
          if (sampled.path == PathReason::kSampled) {
            entropy[sampled.entropy].first += 1;
            entropy[sampled.entropy].second += megapixels;
            if (sampled.entropy != EntropyDecoder::kOwn) {
              std::printf("entropy decoded by %s: %s\n", EntropyDecoderName(sampled.entropy),
                          name.string().c_str());
            }
          }
        }
      }
    }
  }
  std::printf("%d files, %d runs, %d different\n", files, runs, differences);
  std::printf("paths at h:600:\n");
  for (const auto& [reason, figures] : paths) {
    std::printf("  %-32s %5d files %9.1f MP\n", PathReasonName(reason), figures.first,
                figures.second);
  }
  std::printf("entropy decoding of the sampled ones at h:600:\n");
  for (const auto& [decoder, figures] : entropy) {
    std::printf("  %-32s %5d files %9.1f MP\n", EntropyDecoderName(decoder), figures.first,
                figures.second);
  }
  return differences == 0 ? 0 : 1;
}
