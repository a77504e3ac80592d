// The tool's own entropy decodings against libjpeg's, coefficient for coefficient, for the tests
// of both decodings.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/jpeg_codec.h"
#include "runtime/failures.h"
#include "support/jpeg_maker.h"

namespace bildgroesse::testing_support {

inline const std::uint8_t* Bytes(const std::string& file) {
  return reinterpret_cast<const std::uint8_t*>(file.data());
}

// What the own decoding made of `file`: "stopped", "same" as libjpeg, or what differs.
inline std::string OwnAgainstLibrary(const std::string& file) {
  Coefficients own;
  if (!OwnCoefficients(Bytes(file), file.size(), own)) return "stopped";
  Coefficients library;
  try {
    library = LibraryCoefficients(Bytes(file), file.size());
  } catch (const Exception& e) {
    return "libjpeg failed: " + std::string(e.Message());
  }
  if (own.size() != library.size()) return "other components";
  for (std::size_t c = 0; c < own.size(); ++c) {
    for (std::size_t i = 0; i < own[c].size(); ++i) {
      if (own[c][i] != library[c][i]) {
        return "component " + std::to_string(c) + " block " + std::to_string(i / 64) +
               " coefficient " + std::to_string(i % 64) + ": " + std::to_string(own[c][i]) +
               " for " + std::to_string(library[c][i]);
      }
    }
  }
  return "same";
}

// Where the header of scan `scan` (from 0) starts; the file's size when it has fewer scans.
inline std::size_t ScanHeader(const std::string& file, int scan) {
  for (const Segment& s : ParseSegments(file)) {
    if (s.marker == 0xDA && scan-- == 0) return s.offset;
  }
  return file.size();
}

// Where the entropy-coded data of scan `scan` starts: after its header.
inline std::size_t ScanData(const std::string& file, int scan = 0) {
  const std::size_t header = ScanHeader(file, scan);
  if (header + 4 > file.size()) return file.size();
  return header + 2 +
         (static_cast<std::size_t>(static_cast<std::uint8_t>(file[header + 2])) << 8 |
          static_cast<std::uint8_t>(file[header + 3]));
}

// Every byte of `file` from `first` on, but the last two, damaged in turn three ways (0x00, 0xFF,
// and flipped by 0x5A): the own decoding must stop or agree with libjpeg, whatever the damage
// makes of the codes; and both must happen.
inline void ExpectSameOrStoppedForEveryDamage(const std::string& file, std::size_t first) {
  int same = 0, stopped = 0;
  for (std::size_t i = first; i + 2 < file.size(); ++i) {
    for (const std::uint8_t value :
         {std::uint8_t{0x00}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(file[i] ^ 0x5A)}) {
      const std::string result = OwnAgainstLibrary(ChangeByte(file, i, value));
      if (result == "same") {
        ++same;
      } else if (result == "stopped") {
        ++stopped;
      } else {
        ADD_FAILURE() << "byte " << i << " set to " << int{value} << ": " << result;
      }
    }
  }
  EXPECT_GT(same, 0);
  EXPECT_GT(stopped, 0);
}

}  // namespace bildgroesse::testing_support
