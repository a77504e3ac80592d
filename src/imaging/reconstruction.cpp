// What every form of the reconstruction shares (reconstruction_forms.h): the needed rows and
// entries of each plane, their ring of rows, the order in which picked rows become ready.
#include "imaging/reconstruction.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "imaging/raster_memory.h"
#include "imaging/reconstruction_forms.h"
#include "imaging/stretch.h"

namespace bildgroesse {
namespace {

// How one component comes to the picture's resolution, as the library picks it.
struct Upsampling {
  bool fancy_h = false;  // 3/4 nearer sample, 1/4 further one, across columns
  bool fancy_v = false;  // the same across rows (context rows)
};

Upsampling UpsamplingOf(const PlaneGeometry& plane) {
  Upsampling u;
  if (plane.h_ratio == 2 && plane.v_ratio == 2) {
    u.fancy_h = u.fancy_v = plane.width > 2;  // else box replication
  } else if (plane.h_ratio == 2) {
    u.fancy_h = plane.width > 2;
  } else if (plane.v_ratio == 2) {
    u.fancy_v = true;
  }
  return u;
}

Filter FilterOf(const Upsampling& up) {
  if (up.fancy_h) return up.fancy_v ? Filter::kH2v2 : Filter::kH2v1;
  return up.fancy_v ? Filter::kH1v2 : Filter::kCopy;
}

// The samples a picture position reads of a component of `samples` samples across at `ratio`
// (1 or 2): the nearest, and with the fancy filter (which only a ratio of 2 has) the next nearest,
// on the side of the position within its pair (the nearest itself at the component's edges, and
// without the filter).
struct Neighbours {
  int nearest, further;
};

Neighbours NeighboursOf(int position, int ratio, bool fancy, int samples) {
  const int nearest = ratio == 2 ? position / 2 : position;
  if (!fancy) return {nearest, nearest};
  return {nearest,
          position % 2 == 0 ? std::max(nearest - 1, 0) : std::min(nearest + 1, samples - 1)};
}

// The row taps of picked rows `picked` for a component of `samples` rows at `ratio`, and the
// sample rows they need, ascending, in `needed`.
std::vector<Tap> RowTapsOf(const std::vector<int>& picked, int ratio, bool fancy, int samples,
                           std::vector<int>& needed) {
  std::vector<int> slot_of(static_cast<std::size_t>(samples), -1);
  std::vector<Neighbours> wanted;
  wanted.reserve(picked.size());
  for (int position : picked) {
    const Neighbours rows = NeighboursOf(position, ratio, fancy, samples);
    slot_of[static_cast<std::size_t>(rows.nearest)] = 0;
    slot_of[static_cast<std::size_t>(rows.further)] = 0;
    wanted.push_back(rows);
  }
  needed.clear();
  for (int s = 0; s < samples; ++s) {
    if (slot_of[static_cast<std::size_t>(s)] == 0) {
      slot_of[static_cast<std::size_t>(s)] = static_cast<int>(needed.size());
      needed.push_back(s);
    }
  }
  std::vector<Tap> taps;
  taps.reserve(picked.size());
  for (std::size_t i = 0; i < picked.size(); ++i) {
    taps.push_back({slot_of[static_cast<std::size_t>(wanted[i].nearest)],
                    slot_of[static_cast<std::size_t>(wanted[i].further)], picked[i] % 2 == 0});
  }
  return taps;
}

// The sample column of each entry of a row, for picked columns `picked` of a component of
// `samples` columns at `ratio` (entries as PlaneSamples holds them).
std::vector<int> EntryColumnsOf(const std::vector<int>& picked, int ratio, bool fancy,
                                int samples) {
  std::vector<int> columns;
  columns.reserve(picked.size() * (fancy ? 2 : 1));
  for (int position : picked) {
    const Neighbours neighbours = NeighboursOf(position, ratio, fancy, samples);
    columns.push_back(neighbours.nearest);
    if (fancy) columns.push_back(neighbours.further);
  }
  return columns;
}

// Per picked column, the rounding of the filter across columns (PlaneSamples::bias).
std::vector<std::int16_t> ColumnBiasOf(const std::vector<int>& picked, Filter filter) {
  std::vector<std::int16_t> bias;
  bias.reserve(picked.size());
  for (int column : picked) {
    const bool first = column % 2 == 0;
    bias.push_back(
        static_cast<std::int16_t>(filter == Filter::kH2v2 ? (first ? 8 : 7) : (first ? 1 : 2)));
  }
  return bias;
}

// Per block row of `block_rows`, the slots of the needed rows `rows` (ascending) that lie in it.
std::vector<PlaneSamples::RowSpan> BlockRowSpansOf(const std::vector<int>& rows, int block_rows) {
  std::vector<PlaneSamples::RowSpan> spans(static_cast<std::size_t>(block_rows));
  for (int slot = 0; slot < static_cast<int>(rows.size()); ++slot) {
    const int row = rows[static_cast<std::size_t>(slot)];
    PlaneSamples::RowSpan& span = spans[static_cast<std::size_t>(row / 8)];
    if (span.wanted == 0) span.first = slot;
    span.end = slot + 1;
    span.wanted |= 1u << (row % 8);
  }
  return spans;
}

// The items of `s` (its entries ordered by their sample's column, entry e's being
// entry_columns[e]; entries of one column in their order) and the block columns that hold them.
void SetItems(PlaneSamples& s, const std::vector<int>& entry_columns) {
  std::vector<int> items(entry_columns.size());
  for (std::size_t e = 0; e < items.size(); ++e) items[e] = static_cast<int>(e);
  std::sort(items.begin(), items.end(), [&](int x, int y) {
    const int column_x = entry_columns[static_cast<std::size_t>(x)];
    const int column_y = entry_columns[static_cast<std::size_t>(y)];
    return column_x != column_y ? column_x < column_y : x < y;
  });
  for (int item = 0; item < static_cast<int>(items.size()); ++item) {
    const int entry = items[static_cast<std::size_t>(item)];
    const int column = entry_columns[static_cast<std::size_t>(entry)];
    const int block = column / 8;
    s.item_entry.push_back(entry);
    if (s.block_columns.empty() || s.block_columns.back().block != block) {
      s.block_columns.push_back({block, item, item + 1});
    } else {
      s.block_columns.back().end = item + 1;
    }
    s.item_column.push_back(column);
  }
}

// Per block row of `block_rows`, the slots of the needed rows `rows` (ascending) above its end.
std::vector<int> SlotsBeforeBlockRowEnds(const std::vector<int>& rows, int block_rows) {
  std::vector<int> slots(static_cast<std::size_t>(block_rows), 0);
  int slot = 0;
  for (int b = 0; b < block_rows; ++b) {
    while (slot < static_cast<int>(rows.size()) &&
           rows[static_cast<std::size_t>(slot)] < 8 * (b + 1)) {
      ++slot;
    }
    slots[static_cast<std::size_t>(b)] = slot;
  }
  return slots;
}

// Block rows of each component whose needed samples a streamed file holds at a time.
constexpr int kRingBlockRows = 4;

// The rows of `s`'s ring, once its needed rows and slots_before_block_row_end are known. A
// streamed file hands over the block rows of all components in step, an MCU row at a time, and
// the picked rows are upsampled as soon as their samples are final: the slots of a few block
// rows hold every row still needed (kRingBlockRows); other files, all of them.
int RingOf(const PlaneSamples& s, bool streamed) {
  const int all = std::max<int>(1, static_cast<int>(s.rows.size()));
  if (!streamed) return all;
  const std::vector<int>& ends = s.slots_before_block_row_end;
  int most = 0;
  for (std::size_t b = 0; b < ends.size(); ++b) {
    const int first = b >= kRingBlockRows ? ends[b - kRingBlockRows] : 0;
    most = std::max(most, ends[b] - first);
  }
  return std::min(all, most + 2);
}

RowSource SourceOf(const PlaneSamples& p, std::size_t i) {
  const Tap& ty = p.row_taps[i];
  return {p.filter, p.Row(ty.near_slot), p.Row(ty.far_slot), p.bias.data(), ty.first ? 1 : 2};
}

// Adds the time from its making to its end to *seconds, when there is one to add to.
class ReconstructionClock {
 public:
  explicit ReconstructionClock(double* seconds) : seconds_(seconds) {
    if (seconds_ != nullptr) start_ = std::chrono::steady_clock::now();
  }
  ~ReconstructionClock() {
    if (seconds_ == nullptr) return;
    *seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  ReconstructionClock(const ReconstructionClock&) = delete;
  ReconstructionClock& operator=(const ReconstructionClock&) = delete;

 private:
  double* seconds_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::vector<int> PickedIndices(int target_count, int source_count) {
  std::vector<int> picked(static_cast<std::size_t>(target_count));
  for (int i = 0; i < target_count; ++i) {
    picked[static_cast<std::size_t>(i)] = SourceIndexOf(i, target_count, source_count);
  }
  return picked;
}

SampledPicture::SampledPicture(const std::vector<PlaneGeometry>& planes, bool rgb,
                               std::vector<int> rows, std::vector<int> columns, bool streamed,
                               ReconstructionForms forms, double* seconds)
    : planes_(planes.size()),
      functions_(FunctionsOf(forms)),
      rgb_(rgb),
      rows_(std::move(rows)),
      columns_(std::move(columns)),
      seconds_(seconds) {
  for (std::size_t p = 0; p < planes.size(); ++p) {
    const PlaneGeometry& geometry = planes[p];
    const Upsampling up = UpsamplingOf(geometry);
    PlaneSamples& s = planes_[p];
    s.filter = FilterOf(up);
    s.row_taps = RowTapsOf(rows_, geometry.v_ratio, up.fancy_v, geometry.height, s.rows);
    const std::vector<int> entry_columns =
        EntryColumnsOf(columns_, geometry.h_ratio, up.fancy_h, geometry.width);
    s.pitch = (entry_columns.size() + 15) / 16 * 16;
    s.bias = ColumnBiasOf(columns_, s.filter);
    s.block_row_spans = BlockRowSpansOf(s.rows, geometry.block_rows);
    SetItems(s, entry_columns);
    functions_.prepare(s);
    s.slots_before_block_row_end = SlotsBeforeBlockRowEnds(s.rows, geometry.block_rows);
    s.ring = RingOf(s, streamed);
  }
  // Every entry is written before it is read (each needed row lies in a block row that is
  // reconstructed), so the memory needs no clearing. From the thread's kept raster memory, as the
  // rasters are, so that it is not fresh pages per photo.
  for (const PlaneSamples& s : planes_) memory_bytes_ += static_cast<std::size_t>(s.ring) * s.pitch;
  memory_ = AllocateRaster(memory_bytes_);
  if (memory_ == nullptr) throw std::bad_alloc();
  std::size_t offset = 0;
  for (PlaneSamples& s : planes_) {
    s.values = memory_ + offset;
    offset += static_cast<std::size_t>(s.ring) * s.pitch;
  }
}

SampledPicture::~SampledPicture() { FreeRaster(memory_, memory_bytes_); }

void SampledPicture::BlockRowDone(int plane, int block_row, const std::int16_t* blocks,
                                  const float* multipliers) noexcept {
  PlaneSamples& s = planes_[static_cast<std::size_t>(plane)];
  if (block_row < 0 || static_cast<std::size_t>(block_row) >= s.block_row_spans.size()) return;
  const ReconstructionClock clock(seconds_);
  const PlaneSamples::RowSpan& span = s.block_row_spans[static_cast<std::size_t>(block_row)];
  if (span.wanted != 0) {
    // The slots written must not come round to one that a row still to be written needs.
    if (next_row_ < rows_.size()) {
      const Tap& oldest = s.row_taps[next_row_];
      if (span.end - 1 - std::min(oldest.near_slot, oldest.far_slot) >= s.ring) overrun_ = true;
    }
    functions_.reconstruct_rows(s, span, blocks, multipliers);
  }
  s.ready = std::max(s.ready, s.slots_before_block_row_end[static_cast<std::size_t>(block_row)]);
  WriteReadyRows();
}

void SampledPicture::SetRaster(std::uint8_t* raster, std::size_t pitch) {
  raster_ = raster;
  pitch_ = pitch;
}

bool SampledPicture::Finish() {
  const ReconstructionClock clock(seconds_);
  WriteReadyRows();
  return next_row_ == rows_.size() && !overrun_;
}

void SampledPicture::WriteReadyRows() {
  while (next_row_ < rows_.size()) {
    for (const PlaneSamples& s : planes_) {
      const Tap& t = s.row_taps[next_row_];
      if (std::max(t.near_slot, t.far_slot) >= s.ready) return;
    }
    WriteRow(next_row_++);
  }
}

void SampledPicture::WriteRow(std::size_t i) {
  const RowSource source[3] = {SourceOf(planes_[0], i), SourceOf(planes_[1], i),
                               SourceOf(planes_[2], i)};
  functions_.write_row(source, rgb_, 0, columns_.size(), raster_ + pitch_ * i);
}

}  // namespace bildgroesse
