// The checks of one JPEG input that the JPEG fuzz targets share: the input resized twice, by the
// sampled decode where it takes the file and by the full decode, which must give the same bytes
// or the same failure; what the output keeps of the input read back the same from the output;
// and, where the tool's own entropy decoding takes the file, libjpeg's coefficients from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/target_size.h"
#include "imaging/decode_path.h"
#include "imaging/jpeg_codec.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture_metadata.h"
#include "imaging/resize_jpeg.h"
#include "runtime/failures.h"

namespace bildgroesse::fuzzing {

// Pictures above this many pixels are passed over before decoding, so that the fuzzer stays
// fast and memory noise does not hide real findings. The hostile-image tests cover large ones.
inline constexpr long long kMaxPixels = 4'000'000;

// What one resize of the input gave: the output's bytes, or the failure's class and text.
struct Outcome {
  bool done = false;  // false: passed over before decoding
  std::string bytes;
  std::string failure;
};

inline Outcome ResizeOnce(const std::uint8_t* data, std::size_t size, char SizeTag,
                          const std::string& SizeValue, bool full) {
  Outcome outcome;
  TJPEGImage image;
  // A bug of the sampled decode is not hidden behind the full decode: it escapes, a finding.
  DecodeSwitches switches;
  switches.full_decode = full;
  image.SetDecodeSwitches(switches);
  try {
    ByteBuffer bytes;
    if (!bytes.Resize(size)) return outcome;
    if (size > 0) std::memcpy(bytes.Data(), data, size);
    image.LoadFromBytes(std::move(bytes));
    const int OrigHeight = image.Height();
    const int OrigWidth = image.Width();
    if (static_cast<long long>(OrigWidth) * OrigHeight > kMaxPixels) return outcome;
    const TargetSize target = ComputeTargetSize(SizeTag, SizeValue, OrigWidth, OrigHeight);
    if (static_cast<long long>(target.NewWidth) * target.NewHeight > kMaxPixels) return outcome;
    outcome.done = true;
    ResizeJPEG(image, target.NewWidth, target.NewHeight);
    const ByteBuffer& encoded = image.CompressedBytes();
    if (target.NewWidth > 0 && target.NewHeight > 0 && encoded.Size() == 0) __builtin_trap();
    outcome.bytes.assign(reinterpret_cast<const char*>(encoded.Data()), encoded.Size());
    if (encoded.Size() > 0) {
      const PictureMetadata& kept = image.Metadata();
      ByteBuffer copy;
      if (!copy.Resize(encoded.Size())) return outcome;
      std::memcpy(copy.Data(), encoded.Data(), encoded.Size());
      TJPEGImage output;
      output.LoadFromBytes(std::move(copy));
      const PictureMetadata& read_back = output.Metadata();
      if (read_back.orientation != (kept.CarriesOrientation() ? kept.orientation : 0) ||
          read_back.icc_profile != kept.icc_profile) {
        __builtin_trap();
      }
    }
  } catch (const Exception& e) {
    // Every failure of a bad file is one of ours; anything else escapes and is a finding.
    outcome.failure = std::string(e.ClassName()) + " " + std::string(e.Message());
  }
  return outcome;
}

// How many inputs reached the comparison of the entropy decodings, baseline files and
// progressive ones apart: those the own decoding gave coefficients for, which were libjpeg's
// (else the run trapped), and those it stopped on or did not take, where nothing is compared.
// A libFuzzer run prints them as it ends.
struct EntropyCounts {
  long long compared[2] = {};
  long long left[2] = {};
#ifdef BG_LIBFUZZER
  ~EntropyCounts() {
    std::fprintf(stderr,
                 "entropy decodings: baseline %lld compared, %lld left to libjpeg; "
                 "progressive %lld compared, %lld left to libjpeg\n",
                 compared[0], left[0], compared[1], left[1]);
  }
#endif
};
inline EntropyCounts entropy_counts;

// The own entropy decoding stops or agrees with libjpeg's, coefficient for coefficient.
inline void CompareEntropyDecoders(const std::uint8_t* data, std::size_t size) {
  Coefficients own, library;
  int kind = 0;
  try {
    kind = ReadJpegHeader(data, size).layout.progressive ? 1 : 0;
    if (!OwnCoefficients(data, size, own)) {
      ++entropy_counts.left[kind];
      return;
    }
  } catch (const Exception&) {
    return;  // the header's own failure
  }
  try {
    library = LibraryCoefficients(data, size);
  } catch (const Exception&) {
    __builtin_trap();  // decoded where libjpeg fails
  }
  if (own != library) __builtin_trap();
  ++entropy_counts.compared[kind];
}

// Resizes the input to the side SizeValue (a height for SizeTag 'h', a width for 'b') both
// ways and compares the entropy decodings; a finding traps.
inline void CheckJpeg(const std::uint8_t* data, std::size_t size, char SizeTag,
                      const std::string& SizeValue) {
  const Outcome sampled = ResizeOnce(data, size, SizeTag, SizeValue, false);
  if (!sampled.done) return;
  CompareEntropyDecoders(data, size);
  const Outcome full = ResizeOnce(data, size, SizeTag, SizeValue, true);
  if (sampled.bytes != full.bytes || sampled.failure != full.failure) __builtin_trap();
}

}  // namespace bildgroesse::fuzzing
