// Fuzz target for the entropy-coded data alone: its inputs are JPEG files (the bases in
// seeds/entropy are photos large enough for libjpeg's fast path, with and without restart
// intervals), and its mutator changes only the data of the first scan, between its header and
// the end-of-image marker: libFuzzer's own mutations there, and the byte sequences libjpeg reads
// in more than one way or with a warning (fill bytes before a stuffed zero, a restart marker or
// the end, markers inside the data, data cut short). Each input goes through the same checks as
// fuzz_jpeg's (jpeg_checks.h): the own entropy decoding must stop or give libjpeg's
// coefficients, and the sampled and the full decode the same output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jpeg_checks.h"

using namespace bildgroesse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A reduction to a height picked by the input's length: 1 to 255 lines.
  fuzzing::CheckJpeg(data, size, 'h', std::to_string(1 + (size % 128) * 2));
  return 0;
}

#ifdef BG_LIBFUZZER
namespace {

// Where the entropy-coded data of the first scan lies: from just after the scan header to the
// last end-of-image marker (or the end of the input).
bool FindEntropyData(const std::uint8_t* data, std::size_t size, std::size_t& begin,
                     std::size_t& end) {
  std::size_t i = 2;
  while (i + 4 <= size) {
    if (data[i] != 0xFF) return false;
    const int marker = data[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      i += 2;
      continue;
    }
    const std::size_t length = std::size_t{data[i + 2]} << 8 | data[i + 3];
    if (marker == 0xDA) {
      begin = i + 2 + length;
      if (begin > size) return false;
      end = size;
      for (std::size_t j = size; j >= begin + 2; --j) {
        if (data[j - 2] == 0xFF && data[j - 1] == 0xD9) {
          end = j - 2;
          break;
        }
      }
      return true;
    }
    i += 2 + length;
  }
  return false;
}

// Sequences that libjpeg reads in more than one way or with a warning.
const std::string kSequences[] = {
    std::string("\xFF", 1),
    std::string("\xFF\xFF", 2),
    std::string("\xFF\x00", 2),
    std::string("\xFF\xFF\x00", 3),
    std::string("\xFF\xFF\xFF\x00", 4),
    std::string("\xFF\xD0", 2),
    std::string("\xFF\xD3", 2),
    std::string("\xFF\xD7", 2),
    std::string("\xFF\xFF\xD1", 3),
    std::string("\xFF\xD9", 2),
    std::string("\xFF\xFF\xD9", 3),
    std::string("\xFF\xC4", 2),
    std::string("\xFF\xFE", 2),
    std::string("\xFF\x01", 2),
};

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::size_t begin = 0, end = 0;
  if (!FindEntropyData(data, size, begin, end)) return LLVMFuzzerMutate(data, size, max_size);
  std::minstd_rand random(seed);
  std::vector<std::uint8_t> scan(data + begin, data + end);
  std::vector<std::uint8_t> tail(data + end, data + size);
  const std::size_t room = max_size - (size - scan.size());
  const auto at = [&](std::size_t n) { return static_cast<std::size_t>(random() % (n + 1)); };
  switch (random() % 5) {
    case 0:
    case 1: {  // libFuzzer's own mutations, on the scan's data alone
      const std::size_t used = scan.size();
      scan.resize(room);
      scan.resize(LLVMFuzzerMutate(scan.data(), used, room));
      break;
    }
    case 2: {  // one of the sequences, anywhere
      const std::string& s = kSequences[random() % std::size(kSequences)];
      scan.insert(scan.begin() + static_cast<std::ptrdiff_t>(at(scan.size())), s.begin(), s.end());
      break;
    }
    case 3: {  // fill bytes before a 0xFF that is there: a stuffed zero or a restart marker
      std::vector<std::size_t> ffs;
      for (std::size_t i = 0; i < scan.size(); ++i) {
        if (scan[i] == 0xFF) ffs.push_back(i);
      }
      const std::size_t where = ffs.empty() ? at(scan.size()) : ffs[random() % ffs.size()];
      scan.insert(scan.begin() + static_cast<std::ptrdiff_t>(where), 1 + random() % 3, 0xFF);
      break;
    }
    default:  // the data cut short, with or without the end-of-image marker after it
      scan.resize(at(scan.size()));
      if (random() % 2 == 0) tail.clear();
      break;
  }
  if (begin + scan.size() + tail.size() > max_size) return size;
  std::memcpy(data + begin, scan.data(), scan.size());
  if (!tail.empty()) std::memcpy(data + begin + scan.size(), tail.data(), tail.size());
  return begin + scan.size() + tail.size();
}
#endif
