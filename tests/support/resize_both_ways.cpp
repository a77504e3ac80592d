/*
 * Puts one file through load, choice of size, resize and encoding, and turns the result into an
 * outcome that can be compared: the encoded bytes, or the failure as text when an Exception is
 * thrown. The pair of runs uses a separate image for each, so neither sees the other's state, and
 * only full_decode is forced on in the second.
 */
#include "support/resize_both_ways.h"

#include <algorithm>
#include <cstdio>

#include "imaging/resize_jpeg.h"
#include "runtime/failures.h"

namespace bildgroesse::testing_support {

ResizeOutcome ResizeOnce(const std::string& file, const TargetOf& target,
                         const DecodeSwitches& switches,
                         const std::function<void(TJPEGSettings&)>& settings) {
  ResizeOutcome outcome;
  TJPEGImage image;
  image.SetDecodeSwitches(switches);
  if (settings) settings(image.Settings());
  try {
    ByteBuffer bytes;
    if (!bytes.Resize(file.size())) throw EStreamError("no memory");
    std::copy(file.begin(), file.end(), bytes.Data());
    image.LoadFromBytes(std::move(bytes));
    const auto [width, height] = target(image.Width(), image.Height());
    ResizeJPEG(image, width, height);
    outcome.decode = image.LastDecode();
    const ByteBuffer& encoded = image.CompressedBytes();
    outcome.bytes.assign(reinterpret_cast<const char*>(encoded.Data()), encoded.Size());
  } catch (const Exception& e) {
    // The report is taken here too, so a failed run still tells how it decoded. The bytes are
    // assigned last in the try block, so they are still empty.
    outcome.decode = image.LastDecode();
    char position[16];
    std::snprintf(position, sizeof position, "%08x", e.CodePosition());
    outcome.failure = std::string(e.ClassName()) + " " + std::string(e.Message()) + " @" + position;
  }
  return outcome;
}

BothWays ResizeBothWays(const std::string& file, const TargetOf& target,
                        const DecodeSwitches& switches,
                        const std::function<void(TJPEGSettings&)>& settings) {
  DecodeSwitches full = switches;
  full.full_decode = true;
  return {ResizeOnce(file, target, switches, settings), ResizeOnce(file, target, full, settings)};
}

}  // namespace bildgroesse::testing_support
