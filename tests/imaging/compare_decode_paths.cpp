// Compares the sampled decode with the full decode, byte for byte, over every *.jpg of the
// folders it is given: each file at h:1, h:37, h:600, b:500, b:(width - 1) and its own height,
// through the same calls the batch makes (load, ComputeTargetSize, ResizeJPEG, the encoding).
// The outcome of each is the encoded output or the failure's class, text and code position; the
// two paths must give the same, with the forms of the reconstruction the processor runs and
// again with the SSE2 forms where it has others. Then it says how many files and megapixels took
// which path (at h:600) and why. Exit status 1 when any outcome differs.
//
//   compare_decode_paths FOLDER...
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/target_size.h"
#include "imaging/decode_path.h"
#include "imaging/jpeg_image.h"
#include "imaging/reconstruction.h"
#include "runtime/failures.h"
#include "support/resize_both_ways.h"

using namespace bildgroesse;
using namespace bildgroesse::testing_support;

namespace {

std::string Content(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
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
  // The forms of the reconstruction the processor runs, and the SSE2 forms where it has others.
  std::vector<DecodeSwitches> forms = {DecodeSwitches()};
  DecodeSwitches sse2;
  sse2.sse2_forms = true;
  if (SelectForms(sse2) != SelectForms(DecodeSwitches())) forms.push_back(sse2);
  for (int a = 1; a < argc; ++a) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(argv[a])) {
      if (entry.is_regular_file() && IsJpgName(entry.path())) names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      ++files;
      const std::string content = Content(name);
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
        const TargetOf target = [tag = tag, value = value](int w, int h) {
          const TargetSize size = ComputeTargetSize(tag, value, w, h);
          return std::pair<int, int>(size.NewWidth, size.NewHeight);
        };
        for (const DecodeSwitches& switches : forms) {
          ++runs;
          const BothWays both = ResizeBothWays(content, target, switches);
          const ResizeOutcome& sampled = both.sampled;
          const ResizeOutcome& full = both.full;
          const char* form = switches.sse2_forms ? " with the SSE2 forms" : "";
          if (!sampled.SameAs(full)) {
            ++differences;
            std::printf("DIFFERENT %s %c:%s (%s)%s: %s / %s\n", name.string().c_str(), tag,
                        value.c_str(), PathReasonName(sampled.decode.reason), form,
                        sampled.failure.empty() ? "output" : sampled.failure.c_str(),
                        full.failure.empty() ? "output" : full.failure.c_str());
          }
          if (sampled.decode.reason == PathReason::kSampledFailed) {
            std::printf("sampled decode failed, full decode ran: %s %c:%s (%s)\n",
                        name.string().c_str(), tag, value.c_str(),
                        full.failure.empty() ? "output" : full.failure.c_str());
          }
          if (tag != 'h' || value != "600" || switches.sse2_forms) continue;
          const double megapixels = static_cast<double>(width) * height / 1e6;
          const DecodeReport& decode = sampled.decode;
          paths[decode.reason].first += 1;
          paths[decode.reason].second += megapixels;
          if (decode.reason == PathReason::kSampled) {
            entropy[decode.entropy].first += 1;
            entropy[decode.entropy].second += megapixels;
            if (decode.entropy != EntropyDecoder::kOwn) {
              std::printf("entropy decoded by %s: %s\n", EntropyDecoderName(decode.entropy),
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
