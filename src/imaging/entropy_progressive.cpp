// The decoding of the scans a row of MCUs at a time, once entropy_progressive_scans.h has read
// them ahead: each scan's bit reader, end-of-band run and restart count kept between rows, and
// the blocks of each kind of scan, the refinement scans' on the bit work of
// entropy_refinement.h.
#include "imaging/entropy_progressive.h"

#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/entropy_bits.h"
#include "imaging/entropy_progressive_scans.h"
#include "imaging/entropy_refinement.h"

namespace bildgroesse {
namespace {

using namespace refinement;

// The next Huffman symbol's run (upper half) and size (lower half), with the size's extra bits
// decoded into `value` when the look-up holds them (then `size` is 0 and `value` nonzero).
// False for a bit pattern that is no code.
inline bool DecodeSymbol(BitReader& reader, const DecodeTable& table, unsigned& run, unsigned& size,
                         int& value) {
  reader.Fill();
  const std::uint32_t entry = table.lookup[reader.Peek(kLookupBits)];
  if (EntryUsed(entry) != 0) {
    reader.Drop(static_cast<int>(EntryUsed(entry)));
    run = EntryRun(entry);
    size = EntryExtra(entry);
    value = EntryValue(entry);
    return true;
  }
  unsigned symbol;
  if (!DecodeLongCode(reader, table, symbol)) return false;
  run = symbol >> 4;
  size = symbol & 15;
  value = 0;
  return true;
}

// A coefficient as a first scan stores it: shifted up by the scan's point transform and cut to
// 16 bits, as libjpeg's LEFT_SHIFT and JCOEF cast do.
inline std::int16_t Scaled(int value, int al) {
  return static_cast<std::int16_t>(static_cast<unsigned>(value) << al);
}

// Where a scan's decoding stands between two rows of MCUs.
struct ScanProgress {
  explicit ScanProgress(const PlannedScan& scan, const std::uint8_t* end)
      // libjpeg's progressive decoder reads only on its slow path, where fill bytes before a
      // stuffed zero make one data byte.
      : reader(scan.data, end, FillBeforeZero::kDataByte), restarts(scan.restart_interval) {}
  BitReader reader;
  int prediction[kMaxScanComponents] = {};
  unsigned eob_run = 0;
  RestartIntervals restarts;
};

}  // namespace

class ProgressiveDecoder::Scans {
 public:
  Scans(const ProgressiveFrame& frame, const ProgressiveScanHeader& first, const std::uint8_t* data,
        const std::uint8_t* end)
      : frame_(frame), scans_(frame, first, data, end) {
    if (!scans_.Ready() || !LayOutRow()) return;
    progress_.reserve(scans_.Scans().size());
    for (const PlannedScan& scan : scans_.Scans()) progress_.emplace_back(scan, end);
    ready_ = true;
  }

  bool Ready() const { return ready_; }

  bool DecodeMcuRow() {
    std::memset(rows_.data(), 0, rows_.size() * sizeof(std::int16_t));
    std::memset(nonzero_.data(), 0, nonzero_.size() * sizeof(std::uint64_t));
    for (std::size_t s = 0; s < progress_.size(); ++s) {
      if (!DecodeRow(scans_.Scans()[s], progress_[s])) return false;
    }
    ++mcu_row_;
    return true;
  }

  std::size_t BlockRows() const { return block_rows_.size(); }

  BlockRow Row(std::size_t i) const {
    const RowPlace& place = block_rows_[i];
    return {place.component, static_cast<int>(mcu_row_ - 1) * place.v + place.y,
            rows_.data() + place.start};
  }

  // Each scan's data must end where the reading ahead found its end.
  bool Finish() {
    for (std::size_t s = 0; s < progress_.size(); ++s) {
      int code;
      if (!progress_[s].reader.EndSegment(code) ||
          !scans_.EndsAsRead(scans_.Scans()[s], code, progress_[s].reader.Position())) {
        return false;
      }
    }
    return true;
  }

  bool Complete() const { return scans_.Complete(); }

 private:
  struct RowPlace {
    int component;      // in the frame
    int v;              // its block rows per row of MCUs
    int y;              // this one's among them
    std::size_t start;  // its first coefficient in rows_
  };

  // The blocks of one row of MCUs, every component's rows of it one after the other.
  bool LayOutRow() {
    std::size_t start = 0;
    for (std::size_t c = 0; c < frame_.components.size(); ++c) {
      const ProgressiveFrame::Component& component = frame_.components[c];
      if (component.v < 1 || std::uint64_t{frame_.mcus_high} * static_cast<unsigned>(component.v) !=
                                 component.blocks_high) {
        return false;
      }
      const std::size_t row = std::size_t{component.blocks_wide} * 64;
      row_start_[c] = start;
      for (int y = 0; y < component.v; ++y) {
        block_rows_.push_back(
            {static_cast<int>(c), component.v, y, start + row * static_cast<unsigned>(y)});
      }
      start += row * static_cast<unsigned>(component.v);
    }
    rows_.resize(start);
    nonzero_.resize(start / 64);
    return true;
  }

  // The scan's blocks of the current row of MCUs, its state kept between rows; the kernels below
  // work on the members that hold it meanwhile.
  bool DecodeRow(const PlannedScan& plan, ScanProgress& progress) {
    BitReader reader = progress.reader;  // in registers for the row
    std::memcpy(prediction_, progress.prediction, sizeof prediction_);
    eob_run_ = progress.eob_run;
    restarts_ = progress.restarts;
    const bool clean = Decode(plan, reader) && !reader.Overrun();
    progress.reader = reader;
    std::memcpy(progress.prediction, prediction_, sizeof prediction_);
    progress.eob_run = eob_run_;
    progress.restarts = restarts_;
    return clean;
  }

  bool Decode(const PlannedScan& plan, BitReader& reader) {
    const ProgressiveScanHeader& scan = plan.header;
    const int al = scan.al;
    const int p1 = 1 << al;
    ss_ = scan.ss;
    se_ = scan.se;
    if (scan.ss == 0 && scan.ah == 0) {
      return EachBlock(scan, reader, [&](int i, std::int16_t* block) {
        return FirstDc(reader, *plan.tables[i], prediction_[i], al, block[0]);
      });
    }
    if (scan.ss == 0) {
      // One bit per block, as often 1 as 0: taken without a branch on it.
      return EachBlock(scan, reader, [&](int, std::int16_t* block) {
        reader.Fill();
        block[0] = static_cast<std::int16_t>(block[0] | static_cast<int>(reader.Take(1)) << al);
        return true;
      });
    }
    const DecodeTable& table = *plan.tables[0];
    if (scan.ah == 0) {
      return EachBlock(scan, reader, [&](int, std::int16_t* block) {
        return FirstAc(reader, table, al, block, NonzeroOf(block));
      });
    }
    const std::uint64_t band = From(scan.ss) & (~std::uint64_t{0} >> (63 - scan.se));
    return EachBlock(scan, reader, [&](int, std::int16_t* block) {
      return Refine(reader, table, band, p1, block, NonzeroOf(block));
    });
  }

  // Hands each block of the scan in the current row of MCUs in its order to `block(component in
  // the scan, its coefficients)`, with the restart markers between intervals. A function of its
  // own for each kind of scan, so that the compiler keeps each kind's block decoding inside its
  // loop, with the reader in registers.
  template <typename Block>
  [[gnu::noinline]] bool EachBlock(const ProgressiveScanHeader& scan, BitReader& reader,
                                   Block&& block) {
    auto interval = [&] {
      return !restarts_.Active() || restarts_.BeforeMcu(reader, [&] {
        std::memset(prediction_, 0, sizeof prediction_);
        eob_run_ = 0;
      });
    };

    if (scan.count == 1) {
      // One component: its blocks inside the picture, row by row, as libjpeg walks its rows
      // of MCUs.
      const auto c_index = static_cast<std::size_t>(scan.component[0]);
      const ProgressiveFrame::Component& c = frame_.components[c_index];
      const std::size_t row = std::size_t{c.blocks_wide} * 64;
      const int rows = mcu_row_ + 1 < frame_.mcus_high ? c.v : LastRowHeight(c);
      for (int y = 0; y < rows; ++y) {
        std::int16_t* blocks = rows_.data() + row_start_[c_index] + row * static_cast<unsigned>(y);
        for (std::uint32_t x = 0; x < c.width_in_blocks; ++x) {
          if (!interval() || !block(0, blocks + std::size_t{64} * x)) return false;
        }
      }
      return true;
    }

    // Interleaved: every block of each MCU, padding blocks included.
    struct Place {
      int component;       // in the scan
      std::size_t offset;  // from the MCU's first block of that component
    };
    Place places[kMaxMcuBlocks];
    int blocks = 0;
    std::int16_t* start[kMaxScanComponents];
    std::size_t step[kMaxScanComponents];
    for (int i = 0; i < scan.count; ++i) {
      const auto c_index = static_cast<std::size_t>(scan.component[i]);
      const ProgressiveFrame::Component& c = frame_.components[c_index];
      const std::size_t row = std::size_t{c.blocks_wide} * 64;
      start[i] = rows_.data() + row_start_[c_index];
      step[i] = std::size_t{64} * static_cast<unsigned>(c.h);
      for (int y = 0; y < c.v; ++y) {
        for (int x = 0; x < c.h; ++x) {
          places[blocks++] = {i, row * static_cast<unsigned>(y) + 64 * static_cast<unsigned>(x)};
        }
      }
    }
    for (std::uint32_t mcu = 0; mcu < frame_.mcus_wide; ++mcu) {
      if (!interval()) return false;
      for (int b = 0; b < blocks; ++b) {
        const Place& place = places[b];
        if (!block(place.component,
                   start[place.component] + step[place.component] * mcu + place.offset)) {
          return false;
        }
      }
    }
    return true;
  }

  // A DC first scan's block: the difference added to the prediction, which libjpeg refuses to
  // take past an int.
  static bool FirstDc(BitReader& reader, const DecodeTable& table, int& prediction, int al,
                      std::int16_t& dc) {
    unsigned run, size;
    int difference;
    if (!DecodeSymbol(reader, table, run, size, difference)) return false;
    if (size != 0) difference = Extend(reader.Take(static_cast<int>(size)), size);
    const long long sum = static_cast<long long>(prediction) + difference;
    if (sum > INT_MAX || sum < INT_MIN) return false;
    prediction = static_cast<int>(sum);
    dc = Scaled(prediction, al);
    return true;
  }

  // An AC first scan's block: inside an end-of-band run nothing, else the band's coefficients
  // up to its end or the next end of band.
  bool FirstAc(BitReader& reader, const DecodeTable& table, int al, std::int16_t* block,
               std::uint64_t& nonzero) {
    if (eob_run_ > 0) {
      --eob_run_;
      return true;
    }
    for (int k = ss_; k <= se_;) {
      unsigned run, size;
      int value;
      if (!DecodeSymbol(reader, table, run, size, value)) return false;
      if (value == 0 && size == 0) {
        if (run == 15) {  // sixteen zeros
          k += 16;
          continue;
        }
        // The end of this band and of 2^run - 1 + the extra bits more.
        eob_run_ = (1u << run) - 1;
        if (run != 0) eob_run_ += reader.Take(static_cast<int>(run));
        return true;
      }
      k += static_cast<int>(run);
      if (k > se_) return false;  // libjpeg would store it outside the band
      if (value == 0) value = Extend(reader.Take(static_cast<int>(size)), size);
      const std::int16_t coefficient = Scaled(value, al);
      block[kNaturalOrder[k]] = coefficient;
      // Cut to 16 bits, a coefficient may be zero after all; a band sent again may overwrite one.
      nonzero = (nonzero & ~(std::uint64_t{1} << k)) | std::uint64_t{coefficient != 0} << k;
      ++k;
    }
    return true;
  }

  // An AC refinement scan's block: each code places a new coefficient of magnitude p1 after
  // `run` zeros of the band, and every nonzero coefficient passed on the way (and, after an end
  // of band, every one left in the band) takes a correction bit.
  bool Refine(BitReader& reader, const DecodeTable& table, std::uint64_t band, int p1,
              std::int16_t* block, std::uint64_t& nonzero_mask) {
    const std::uint64_t nonzero = nonzero_mask & band;
    const std::uint64_t zeros = ~nonzero & band;
    const int se = se_;
    int k = ss_;
    if (eob_run_ == 0) {
      std::uint64_t raised = 0;
      while (k <= se) {
        // Enough for a code the look-up holds with its sign bit and the correction bits it may
        // take below: the buffer is filled less often than before each code.
        reader.Fill(kLookupBits + 7);
        const std::uint32_t entry = table.lookup[reader.Peek(kLookupBits)];
        unsigned run = EntryRun(entry);
        int value = EntryValue(entry);
        if (value != 0) {
          // The look-up gave the new coefficient (ForRefinement).
          reader.Drop(static_cast<int>(EntryUsed(entry)));
        } else {
          unsigned size;
          if (!DecodeSymbol(reader, table, run, size, value)) return false;
          if (size != 0) {
            if (size != 1) return false;
            value = reader.Take(1) != 0 ? p1 : -p1;
          } else if (run != 15) {
            eob_run_ = 1u << run;
            if (run != 0) eob_run_ += reader.Take(static_cast<int>(run));
            break;
          }
        }
        // The zero after `run` zeros from k on: the new coefficient's place, mostly among the
        // next eight positions.
        const std::uint64_t ahead = ~std::uint64_t{0} << k;  // k is at most 63 here
        const auto next = static_cast<unsigned>(zeros >> k & 0xFF);
        int place = kByteSelect.position[next][run];
        if (place < 8) {
          // The nonzero coefficients passed on the way, at most seven, take the next bits
          // without a branch on how many (the buffer holds at least 7 bits after the code); the
          // ones are applied at the block's end.
          const auto passed = static_cast<unsigned>(nonzero >> k) & ((1u << place) - 1);
          raised |= static_cast<std::uint64_t>(kBitDeposit.of[passed][reader.Peek(7)]) << k;
          reader.Drop(place - static_cast<int>(run));
          place += k;
        } else {
          place = NthSetBit(zeros & ahead, run);
          if (place == 64) {
            if (value != 0) return false;  // libjpeg would store it past the band
            Correct(reader, block, nonzero & ahead, p1);
            break;
          }
          Correct(reader, block, nonzero & ahead & ((std::uint64_t{1} << place) - 1), p1);
        }
        // For sixteen zeros (value 0) the place stays zero.
        block[kNaturalOrder[place]] = static_cast<std::int16_t>(value);
        nonzero_mask |= std::uint64_t{value != 0} << place;
        k = place + 1;
      }
      Raise(block, raised, p1);
    }
    if (eob_run_ > 0) {
      Correct(reader, block, nonzero & From(k), p1);
      --eob_run_;
    }
    return true;
  }

  // The mask over code order of a block's nonzero AC coefficients, which the scans keep as they
  // write them.
  std::uint64_t& NonzeroOf(const std::int16_t* block) {
    return nonzero_[static_cast<std::size_t>(block - rows_.data()) / 64];
  }

  const ProgressiveFrame& frame_;
  const ProgressiveScans scans_;
  bool ready_ = false;
  std::vector<ScanProgress> progress_;
  // The blocks of the current row of MCUs, and where each component's begin.
  std::vector<std::int16_t> rows_;
  std::vector<std::uint64_t> nonzero_;  // a mask for each block of rows_
  std::size_t row_start_[kMaxScanComponents] = {};
  std::vector<RowPlace> block_rows_;
  std::uint32_t mcu_row_ = 0;  // the next row of MCUs
  // The scan being decoded: its state while DecodeRow runs.
  int prediction_[kMaxScanComponents] = {};
  unsigned eob_run_ = 0;
  RestartIntervals restarts_{0};
  int ss_ = 0, se_ = 0;
};

ProgressiveDecoder::ProgressiveDecoder(const ProgressiveFrame& frame,
                                       const ProgressiveScanHeader& first, const std::uint8_t* data,
                                       const std::uint8_t* end)
    : scans_(std::make_unique<Scans>(frame, first, data, end)) {}

ProgressiveDecoder::~ProgressiveDecoder() = default;

bool ProgressiveDecoder::Ready() const { return scans_->Ready(); }
bool ProgressiveDecoder::DecodeMcuRow() { return scans_->DecodeMcuRow(); }
std::size_t ProgressiveDecoder::BlockRows() const { return scans_->BlockRows(); }
BlockRow ProgressiveDecoder::Row(std::size_t i) const { return scans_->Row(i); }
bool ProgressiveDecoder::Finish() { return scans_->Finish(); }
bool ProgressiveDecoder::Complete() const { return scans_->Complete(); }

}  // namespace bildgroesse
