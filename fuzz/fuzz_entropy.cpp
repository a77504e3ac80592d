// Fuzz target for the entropy-coded data alone: its inputs are JPEG files (the bases in
// seeds/entropy: baseline photos large enough for libjpeg's fast path, with and without restart
// intervals, and small progressive ones of every layout with varied scan scripts), and its
// mutator changes the data of one scan, any scan of the file, between its header and the marker
// after it: libFuzzer's own mutations there, single bits changed, the byte sequences libjpeg
// reads in more than one way or with a warning (fill bytes before a stuffed zero, a restart
// marker or the end, markers inside the data), restart markers in and out of turn, and data cut
// short. Now and then it changes the scan's spectral and approximation fields, drops, repeats or
// swaps whole scans or puts a restart interval before one, which is what breaks the rules of
// successive approximation, or changes the tables and intervals defined between two scans. Each
// input goes through the same checks as fuzz_jpeg's (jpeg_checks.h): the own entropy decoding
// must stop or give libjpeg's coefficients, and the sampled and the full decode the same output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

constexpr int kSos = 0xDA, kEoi = 0xD9, kRst0 = 0xD0, kRst7 = 0xD7;

bool IsRestart(int code) { return code >= kRst0 && code <= kRst7; }

// One scan of the input: where its header's marker stands, and where its entropy-coded data
// begins (just after the header) and ends (at the marker after it, or the end of the input).
struct Scan {
  std::size_t header = 0, begin = 0, end = 0;
};

// Walks the segments from the marker at `i` over everything that may stand between scans, to
// the next scan header: its place, or `size` for the end of the image (the input's last
// end-of-image marker) and for anything the walk cannot read.
std::size_t NextScanHeader(const std::uint8_t* data, std::size_t size, std::size_t i,
                           std::size_t last_eoi, bool& ends) {
  ends = false;
  while (i + 2 <= size && data[i] == 0xFF) {
    const int code = data[i + 1];
    if (code == 0xFF) {
      ++i;
    } else if (code == kEoi) {
      ends = i == last_eoi;
      return size;
    } else if (code == 0x01 || IsRestart(code) || code == 0xD8) {
      i += 2;
    } else if (code == 0x00 || i + 4 > size) {
      return size;
    } else if (code == kSos) {
      return i;
    } else {
      i += 2 + (std::size_t{data[i + 2]} << 8 | data[i + 3]);
    }
  }
  return size;
}

// The scans of the input in order. A scan's data ends at the first marker other than a restart
// marker from which the segments lead on to the next scan header or to the end of the image, so
// that a marker the mutations put inside the data stays part of it.
std::vector<Scan> FindScans(const std::uint8_t* data, std::size_t size) {
  std::size_t last_eoi = size;
  for (std::size_t j = size; j >= 2; --j) {
    if (data[j - 2] == 0xFF && data[j - 1] == kEoi) {
      last_eoi = j - 2;
      break;
    }
  }
  std::vector<Scan> scans;
  bool ends = false;
  std::size_t header = NextScanHeader(data, size, 2, last_eoi, ends);
  while (header + 4 <= size) {
    Scan scan{header, header + 2 + (std::size_t{data[header + 2]} << 8 | data[header + 3]), size};
    if (scan.begin > size) break;
    header = size;
    for (std::size_t j = scan.begin; j + 1 < size; ++j) {
      const int code = data[j + 1];
      if (data[j] != 0xFF || code == 0x00 || code == 0xFF || IsRestart(code)) continue;
      const std::size_t next = NextScanHeader(data, size, j, last_eoi, ends);
      if (next < size || ends) {
        scan.end = j;
        header = next;
        break;
      }
    }
    scans.push_back(scan);
  }
  return scans;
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

using Bytes = std::vector<std::uint8_t>;

// The mutations of one scan's data.
class ScanMutation {
 public:
  ScanMutation(Bytes& data, std::size_t room, std::minstd_rand& random)
      : data_(data), room_(room), random_(random) {}

  void LibFuzzer() {
    if (room_ == 0) return;  // nothing there, and no room for a byte
    const std::size_t used = data_.size();
    data_.resize(room_);
    data_.resize(LLVMFuzzerMutate(data_.data(), used, room_));
  }

  // One bit of the data changed, with a zero stuffed after a new 0xFF and taken away after one
  // no longer there, so that the rest of the data is read as before: the one change that most
  // often leaves the data decodable to the end, where the two decodings are compared.
  void FlipBit() {
    if (data_.empty()) return;
    const auto where = static_cast<std::size_t>(At(data_.size() - 1));
    const bool stuffed = data_[where] == 0xFF && where + 1 < data_.size() && data_[where + 1] == 0;
    data_[where] ^= static_cast<std::uint8_t>(1u << random_() % 8);
    const auto after = static_cast<std::ptrdiff_t>(where + 1);
    if (stuffed) data_.erase(data_.begin() + after);
    if (data_[where] == 0xFF) data_.insert(data_.begin() + after, 0x00);
  }

  void Sequence() {
    const std::string& s = kSequences[random_() % std::size(kSequences)];
    data_.insert(data_.begin() + At(data_.size()), s.begin(), s.end());
  }

  // Fill bytes before a 0xFF that is there: a stuffed zero or a restart marker.
  void FillBytes() {
    const std::vector<std::size_t> ffs = Places([](int) { return true; });
    const std::size_t where = ffs.empty() ? At(data_.size()) : ffs[random_() % ffs.size()];
    data_.insert(data_.begin() + static_cast<std::ptrdiff_t>(where), 1 + random_() % 3, 0xFF);
  }

  // A restart marker in turn at another place, one out of turn, one taken away, repeated or
  // renumbered.
  void RestartMarkers() {
    const std::vector<std::size_t> markers = Places(IsRestart);
    const auto insert = [&](std::size_t where, int code) {
      const std::uint8_t marker[2] = {0xFF, static_cast<std::uint8_t>(code)};
      data_.insert(data_.begin() + static_cast<std::ptrdiff_t>(where), marker, marker + 2);
    };
    const std::size_t pick = markers.empty() ? 0 : markers[random_() % markers.size()];
    switch (markers.empty() ? random_() % 2 : random_() % 5) {
      case 0: {  // the number the decoding expects next, early or late
        const std::size_t where = At(data_.size());
        std::size_t before = 0;
        while (before < markers.size() && markers[before] < where) ++before;
        insert(where, kRst0 + static_cast<int>(before % 8));
        break;
      }
      case 1:
        insert(At(data_.size()), kRst0 + static_cast<int>(random_() % 8));
        break;
      case 2:
        data_.erase(data_.begin() + static_cast<std::ptrdiff_t>(pick),
                    data_.begin() + static_cast<std::ptrdiff_t>(pick + 2));
        break;
      case 3:
        insert(pick, data_[pick + 1]);
        break;
      default:
        data_[pick + 1] = static_cast<std::uint8_t>(kRst0 + random_() % 8);
        break;
    }
  }

  void Cut() { data_.resize(At(data_.size())); }

 private:
  std::ptrdiff_t At(std::size_t n) { return static_cast<std::ptrdiff_t>(random_() % (n + 1)); }

  // Where a 0xFF stands whose next byte passes `code`.
  template <typename Code>
  std::vector<std::size_t> Places(Code code) const {
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i + 1 < data_.size(); ++i) {
      if (data_[i] == 0xFF && code(data_[i + 1])) places.push_back(i);
    }
    return places;
  }

  Bytes& data_;
  const std::size_t room_;
  std::minstd_rand& random_;
};

// A new value for a 4-bit or 8-bit field: one step away, or any.
std::uint8_t NewField(std::uint8_t value, unsigned limit, std::minstd_rand& random) {
  switch (random() % 3) {
    case 0:
      return static_cast<std::uint8_t>((value + 1) % (limit + 1));
    case 1:
      return static_cast<std::uint8_t>(value == 0 ? limit : value - 1);
    default:
      return static_cast<std::uint8_t>(random() % (limit + 1));
  }
}

// The scan header's Ss, Se, Ah or Al.
void MutateScanFields(Bytes& file, const Scan& scan, std::minstd_rand& random) {
  if (scan.header + 5 > scan.begin) return;
  const std::size_t fields = scan.header + 5 + 2 * std::size_t{file[scan.header + 4]};
  if (fields + 3 > scan.begin) return;
  switch (random() % 4) {
    case 0:
    case 1: {  // Ss or Se, within the block or (rarely) past it
      const unsigned limit = random() % 8 == 0 ? 255 : 63;
      std::uint8_t& field = file[fields + random() % 2];
      field = NewField(field, limit, random);
      break;
    }
    case 2:
      file[fields + 2] = static_cast<std::uint8_t>(
          NewField(file[fields + 2] >> 4, 15, random) << 4 | (file[fields + 2] & 0x0F));
      break;
    default:
      file[fields + 2] = static_cast<std::uint8_t>((file[fields + 2] & 0xF0) |
                                                   NewField(file[fields + 2] & 0x0F, 15, random));
      break;
  }
}

// Whole scans: one dropped, repeated after itself or a later scan, or swapped with the next, each
// with the segments before it (its tables), or a restart interval defined before it.
void MutateScans(Bytes& file, const std::vector<Scan>& scans, std::size_t pick,
                 std::minstd_rand& random) {
  const auto at = [&](std::size_t i) { return file.begin() + static_cast<std::ptrdiff_t>(i); };
  const std::size_t start = pick == 0 ? scans[0].header : scans[pick - 1].end;
  const std::size_t end = scans[pick].end;
  switch (random() % 4) {
    case 0:
      if (scans.size() > 1) file.erase(at(start), at(end));
      break;
    case 1: {  // after itself or a later scan
      const Bytes copy(at(start), at(end));
      const std::size_t after = pick + random() % (scans.size() - pick);
      file.insert(at(scans[after].end), copy.begin(), copy.end());
      break;
    }
    case 2:
      if (pick + 1 < scans.size()) std::rotate(at(start), at(end), at(scans[pick + 1].end));
      break;
    default: {
      const auto interval = static_cast<std::uint8_t>(random() % 24);
      const std::uint8_t dri[6] = {0xFF, 0xDD, 0x00, 0x04, 0x00, interval};
      file.insert(at(scans[pick].header), dri, dri + 6);
      break;
    }
  }
}

// The clean files of the corpus folders as the run starts, those the own decoding gives
// coefficients for. A quarter of the mutations start from one of them in place of the input, so
// that the fuzzer keeps meeting data with one change in it, which both decodings most often
// read to the end and compare, and not only inputs many changes deep, which the own decoding
// mostly stops on.
constexpr std::size_t kMaxBases = 4096;
std::vector<Bytes> bases;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc && bases.size() < kMaxBases; ++i) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator((*argv)[i], error)) {
      if (bases.size() == kMaxBases) break;
      std::ifstream in(entry.path(), std::ios::binary);
      Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Coefficients coefficients;
      try {
        if (!bytes.empty() && OwnCoefficients(bytes.data(), bytes.size(), coefficients)) {
          bases.push_back(std::move(bytes));
        }
      } catch (const Exception&) {
      }
    }
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::minstd_rand random(seed);
  if (!bases.empty() && random() % 4 == 0) {
    const Bytes& base = bases[random() % bases.size()];
    if (base.size() <= max_size) {
      std::memcpy(data, base.data(), base.size());
      size = base.size();
    }
  }
  const std::vector<Scan> scans = FindScans(data, size);
  if (scans.empty()) return LLVMFuzzerMutate(data, size, max_size);
  const std::size_t pick = random() % scans.size();
  const Scan& scan = scans[pick];
  Bytes file(data, data + size);
  const unsigned choice = random() % 17;
  if (choice == 14) {
    MutateScanFields(file, scan, random);
  } else if (choice == 15) {
    MutateScans(file, scans, pick, random);
  } else {
    // The part changed: the scan's data, or now and then the segments between the scan before
    // and this one's header (the tables and the restart interval the file defines there).
    const bool between = choice == 16 && pick > 0;
    const std::size_t from = between ? scans[pick - 1].end : scan.begin;
    const std::size_t to = between ? scan.header : scan.end;
    Bytes part(data + from, data + to);
    Bytes tail(data + to, data + size);
    ScanMutation mutation(part, max_size - (size - part.size()), random);
    if (choice < 4 || choice == 16) {
      mutation.LibFuzzer();
    } else if (choice < 7) {
      mutation.FlipBit();
    } else if (choice < 9) {
      mutation.Sequence();
    } else if (choice < 10) {
      mutation.FillBytes();
    } else if (choice < 12) {
      mutation.RestartMarkers();
    } else {
      // Data cut short, with the rest of the file after it, with only the end-of-image marker,
      // or with nothing.
      mutation.Cut();
      const unsigned rest = random() % 3;
      if (rest == 1) tail.assign({0xFF, kEoi});
      if (rest == 2) tail.clear();
    }
    file.resize(from);
    file.insert(file.end(), part.begin(), part.end());
    file.insert(file.end(), tail.begin(), tail.end());
  }
  if (file.size() > max_size) return size;
  std::memcpy(data, file.data(), file.size());
  return file.size();
}
#endif
