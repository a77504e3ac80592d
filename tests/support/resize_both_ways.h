// One file resized in memory through the calls the batch makes (load, ResizeJPEG, the
// encoding), by the sampled decode where it takes the file and by the full decode, for the tests
// and compare_decode_paths that hold the two against each other.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "imaging/decode_path.h"
#include "imaging/jpeg_image.h"

namespace bildgroesse::testing_support {

struct ResizeOutcome {
  std::string bytes;    // the encoded output
  std::string failure;  // or the failure: class, message, code position
  DecodeReport decode;  // the last decode's path, reason and entropy decoder
  // The same output or the same failure.
  bool SameAs(const ResizeOutcome& other) const {
    return bytes == other.bytes && failure == other.failure;
  }
};

// The target's size for a picture of `width` x `height`.
using TargetOf = std::function<std::pair<int, int>(int width, int height)>;

// Resizes `file` onto the size `target` gives, with `switches`, and the image's settings as
// `settings` leaves them (when given).
ResizeOutcome ResizeOnce(const std::string& file, const TargetOf& target,
                         const DecodeSwitches& switches,
                         const std::function<void(TJPEGSettings&)>& settings = nullptr);

struct BothWays {
  ResizeOutcome sampled;  // with `switches`
  ResizeOutcome full;     // with `switches` and full_decode
};
BothWays ResizeBothWays(const std::string& file, const TargetOf& target,
                        const DecodeSwitches& switches = DecodeSwitches(),
                        const std::function<void(TJPEGSettings&)>& settings = nullptr);

}  // namespace bildgroesse::testing_support
