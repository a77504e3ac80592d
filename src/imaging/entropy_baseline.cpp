#include "imaging/entropy_baseline.h"

#include <cstring>

namespace bildgroesse {
namespace {

// A JPEG scan holds at most 4 components, and an MCU of an interleaved scan at most 10 blocks.
constexpr std::size_t kMaxScanComponents = 4;
constexpr std::size_t kMaxMcuBlocks = 10;

// One block: the DC difference added to the component's prediction (an int that wraps as
// libjpeg's does, stored cut to 16 bits), then the AC coefficients into their natural places.
inline bool DecodeBlock(BitReader& reader, const DecodeTable& dc, const DecodeTable& ac,
                        unsigned& prediction, std::int16_t* block) {
  reader.Fill();
  std::uint32_t entry = dc.lookup[reader.Peek(kLookupBits)];
  int difference;
  if (EntryUsed(entry) != 0) {
    reader.Drop(static_cast<int>(EntryUsed(entry)));
    const unsigned size = EntryExtra(entry);
    difference = size == 0 ? EntryValue(entry) : Extend(reader.Take(static_cast<int>(size)), size);
  } else {
    unsigned size;
    if (!DecodeLongCode(reader, dc, size)) return false;
    difference = size == 0 ? 0 : Extend(reader.Take(static_cast<int>(size)), size);
  }
  prediction += static_cast<unsigned>(difference);
  block[0] = static_cast<std::int16_t>(prediction);

  for (int k = 1; k < 64;) {
    reader.Fill();
    entry = ac.lookup[reader.Peek(kLookupBits)];
    unsigned run, size;
    if (EntryUsed(entry) != 0) {
      reader.Drop(static_cast<int>(EntryUsed(entry)));
      run = EntryRun(entry);
      if ((entry >> 16) != 0) {  // the value came with the code
        k += static_cast<int>(run);
        block[kNaturalOrder[k]] = static_cast<std::int16_t>(EntryValue(entry));
        ++k;
        continue;
      }
      size = EntryExtra(entry);
    } else {
      unsigned symbol;
      if (!DecodeLongCode(reader, ac, symbol)) return false;
      run = symbol >> 4;
      size = symbol & 15;
    }
    if (size == 0) {
      if (run != 15) break;  // end of block
      k += 16;
      continue;
    }
    k += static_cast<int>(run);
    block[kNaturalOrder[k]] =
        static_cast<std::int16_t>(Extend(reader.Take(static_cast<int>(size)), size));
    ++k;
  }
  return true;
}

}  // namespace

BaselineDecoder::BaselineDecoder(const BaselineScan& scan, const std::uint8_t* data,
                                 const std::uint8_t* end)
    : scan_(scan),
      // Only the slow path of libjpeg reads a scan with restart intervals (entropy_bits.h).
      reader_(data, end,
              scan.restart_interval != 0 ? FillBeforeZero::kDataByte : FillBeforeZero::kStop),
      restarts_(scan.restart_interval) {
  const std::size_t count = scan.components.size();
  if (count == 0 || count > kMaxScanComponents || scan.mcus_wide == 0 || scan.mcus_high == 0) {
    return;
  }

  // The tables, each built once however many components use it.
  std::vector<const HuffmanTable*> sources;
  tables_.resize(2 * count);
  auto table_of = [&](const HuffmanTable* source, bool dc) -> const DecodeTable* {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (sources[i] == source) return &tables_[i];
    }
    if (!BuildDecodeTable(*source, dc, tables_[sources.size()])) return nullptr;
    sources.push_back(source);
    return &tables_[sources.size() - 1];
  };
  std::size_t start = 0;
  for (std::size_t c = 0; c < count; ++c) {
    const ScanComponent& component = scan.components[c];
    if (component.dc == nullptr || component.ac == nullptr ||
        std::uint64_t{scan.mcus_wide} * static_cast<unsigned>(component.h) !=
            component.blocks_wide) {
      return;
    }
    const DecodeTable* dc = table_of(component.dc, true);
    const DecodeTable* ac = table_of(component.ac, false);
    if (dc == nullptr || ac == nullptr) return;
    const std::size_t row = std::size_t{component.blocks_wide} * 64;
    for (int y = 0; y < component.v; ++y) {
      const std::size_t row_start = start + row * static_cast<unsigned>(y);
      block_rows_.push_back({component.component, component.v, y, row_start});
      for (int x = 0; x < component.h; ++x) {
        mcu_.push_back({dc, ac, static_cast<int>(c), row_start + 64 * static_cast<unsigned>(x),
                        64 * static_cast<std::size_t>(component.h)});
      }
    }
    start += row * static_cast<unsigned>(component.v);
  }
  if (mcu_.size() > kMaxMcuBlocks) return;
  rows_.resize(start);
  ready_ = true;
}

bool BaselineDecoder::DecodeMcuRow() {
  // The reader's state and the restart count stay in registers for the row.
  BitReader reader = reader_;
  RestartIntervals restarts = restarts_;
  std::memset(rows_.data(), 0, rows_.size() * sizeof(std::int16_t));
  auto decode = [&] {
    for (std::uint32_t mcu_column = 0; mcu_column < scan_.mcus_wide; ++mcu_column) {
      if (restarts.Active()) {
        if (!restarts.BeforeMcu(reader, [&] { std::memset(prediction_, 0, sizeof prediction_); })) {
          return false;
        }
      }
      for (const McuBlock& b : mcu_) {
        if (!DecodeBlock(reader, *b.dc, *b.ac, prediction_[b.component],
                         rows_.data() + b.first + b.step * mcu_column)) {
          return false;
        }
      }
    }
    return !reader.Overrun();
  };
  const bool clean = decode();
  reader_ = reader;
  restarts_ = restarts;
  ++mcu_row_;
  return clean;
}

BlockRow BaselineDecoder::Row(std::size_t i) const {
  const RowPlace& place = block_rows_[i];
  return {place.component, static_cast<int>(mcu_row_ - 1) * place.v + place.y,
          rows_.data() + place.start};
}

bool BaselineDecoder::Finish() {
  // Some encoders close the last interval with a restart marker too; libjpeg passes over it.
  int code;
  if (!reader_.EndSegment(code)) return false;
  while (code >= 0xD0 && code <= 0xD7) {
    if (!reader_.EndSegment(code)) return false;
  }
  return code == 0xD9;
}

}  // namespace bildgroesse
