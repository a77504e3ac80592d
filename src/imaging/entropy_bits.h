// The entropy-coded bytes of a scan as a stream of bits, for the tool's own Huffman decodings.
//
// Most significant bit first, with the stuffed zero after each 0xFF data byte taken out. At a
// marker (or the end of the data) the reader supplies zero bits and counts them, so that a
// decode that used any of them shows (Overrun). The end of each entropy-coded segment (before a
// restart marker, or at the end of the scan) is met with EndSegment, which accepts nothing but
// the padding bits of the segment's last byte and the marker right after them.
//
// How it reads each byte sequence, beside libjpeg-turbo's two readers (jdhuff.c: the slow
// path's jpeg_fill_bit_buffer, which every decoding of a scan with a restart interval and every
// progressive scan uses; and the fast path's GET_BYTE, which decode_mcu chooses for an MCU of a
// scan without a restart interval while no marker has been read and at least 512 bytes a block
// are left in the source's buffer, i.e. with the tool's memory source, up to the file's end):
//
//   FF 00             one 0xFF data byte, as on both paths.
//   FF FF.. 00        (fill bytes before a stuffed zero) the slow path reads one 0xFF data byte;
//                     the fast path takes FF FF for a marker, fills the MCU with zero bits and
//                     then decodes the MCU again on the slow path into the same blocks, keeping
//                     any coefficient the first attempt wrote and the second did not. Which MCU
//                     that strikes depends on the library's buffering, so the reader reads one
//                     0xFF data byte only where the caller says that the slow path alone reads
//                     the data (FillBeforeZero::kDataByte); otherwise it stops there
//                     (kStop): the data ends with no marker, and the decoding leaves the file.
//   FF FF.. xx        (fill bytes before a marker xx) the marker xx on both paths.
//   FF at the end     the end of the data with no marker (libjpeg supplies one, with a warning).
//
// A marker and the end of the data are where the reader stops: it supplies zero bits and the
// decoding must not use them (Overrun).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace bildgroesse {

// Whether fill bytes before a stuffed zero are read as one 0xFF data byte or stop the reader.
enum class FillBeforeZero { kDataByte, kStop };

// The code EndSegment gives where the data ends with no marker or the reader stopped.
inline constexpr int kNoMarker = -1;

class BitReader {
 public:
  BitReader(const std::uint8_t* data, const std::uint8_t* end, FillBeforeZero fill)
      : next_(data), end_(end), fill_(fill) {}

  // At least `least` bits (at most 57) are in the buffer afterwards (zeros past a marker).
  void Fill(int least = 32) {
    if (count_ >= least) return;
    if (end_ - next_ >= 8 && !marker_) {
      std::uint64_t word;
      std::memcpy(&word, next_, 8);
      // The first byte the most significant, whatever the processor's byte order.
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      const std::uint64_t inverted = ~word;
      // No 0xFF among the next eight bytes: take as many whole bytes as the buffer holds.
      if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
        const int bytes = (63 - count_) >> 3;
        bits_ |= word >> (64 - 8 * bytes) << (64 - 8 * bytes - count_);
        next_ += bytes;
        count_ += 8 * bytes;
        return;
      }
    }
    FillSlowly();
  }

  unsigned Peek(int n) const { return static_cast<unsigned>(bits_ >> (64 - n)); }
  void Drop(int n) {
    bits_ <<= n;
    count_ -= n;
  }
  unsigned Take(int n) {
    const unsigned value = Peek(n);
    Drop(n);
    return value;
  }

  // Whether a decode has used bits that the data does not have.
  bool Overrun() const { return count_ < padding_; }

  // The end of an entropy-coded segment: true when only the padding bits of its last byte are
  // left and a marker follows at once (after fill bytes); `code` is that marker's, or
  // kNoMarker. The reader then stands after the marker, empty.
  bool EndSegment(int& code) {
    if (count_ < padding_ || count_ - padding_ >= 8) return false;
    if (!marker_) {
      FillSlowly();
      if (!marker_ || count_ - padding_ >= 8) return false;
    }
    code = marker_code_;
    next_ = after_marker_;
    bits_ = 0;
    count_ = padding_ = 0;
    marker_ = false;
    return true;
  }

  // Where the reader stands in the data: after EndSegment, just after the marker.
  const std::uint8_t* Position() const { return next_; }

  // The restart marker that ends an interval: true when the segment ends cleanly in restart
  // marker `next` (0..7), which then moves on to the one after it.
  bool Restart(int& next) {
    int code;
    if (!EndSegment(code) || code != 0xD0 + next) return false;
    next = (next + 1) & 7;
    return true;
  }

 private:
  void FillSlowly() {
    while (count_ <= 56) {
      if (marker_ || next_ >= end_) {
        Pad();
        return;
      }
      unsigned byte = *next_;
      if (byte == 0xFF) {
        const std::uint8_t* after = next_ + 1;
        while (after < end_ && *after == 0xFF) ++after;
        if (after >= end_ || *after != 0) {
          // A marker (or data that ends in fill bytes, where libjpeg supplies one).
          Stop(after < end_ ? *after : kNoMarker, after < end_ ? after + 1 : end_);
          return;
        }
        if (after > next_ + 1 && fill_ == FillBeforeZero::kStop) {
          Stop(kNoMarker, end_);
          return;
        }
        next_ = after + 1;
      } else {
        ++next_;
      }
      bits_ |= static_cast<std::uint64_t>(byte) << (56 - count_);
      count_ += 8;
    }
  }

  void Stop(int code, const std::uint8_t* after_marker) {
    marker_ = true;
    marker_code_ = code;
    after_marker_ = after_marker;
    Pad();
  }

  void Pad() {
    padding_ += 64 - count_;
    count_ = 64;
  }

  const std::uint8_t* next_;
  const std::uint8_t* end_;
  FillBeforeZero fill_;
  std::uint64_t bits_ = 0;
  int count_ = 0;    // bits in the buffer, from the top
  int padding_ = 0;  // of those, the zeros supplied past the data's end (the lowest ones)
  bool marker_ = false;
  int marker_code_ = kNoMarker;
  const std::uint8_t* after_marker_ = nullptr;
};

// The restart intervals of a scan, counted in MCUs (0: none), on the reader of its data.
class RestartIntervals {
 public:
  explicit RestartIntervals(unsigned interval) : interval_(interval), to_restart_(interval) {}

  // Whether the scan has restart intervals; asked apart, so that a decoding's loop over its MCUs
  // can leave out the count where it has none.
  bool Active() const { return interval_ != 0; }

  // Before each MCU of a scan that has them: where an interval ended with the MCU before, the
  // reader must stand at the restart marker in turn, which it passes, and `reset()` starts
  // afresh what an interval starts afresh (the DC predictions, an end-of-band run). False where
  // that marker is not there.
  template <typename Reset>
  bool BeforeMcu(BitReader& reader, Reset&& reset) {
    if (to_restart_ == 0) {
      if (!reader.Restart(next_)) return false;
      reset();
      to_restart_ = interval_;
    }
    --to_restart_;
    return true;
  }

 private:
  unsigned interval_;
  unsigned to_restart_;  // MCUs left in the current interval
  int next_ = 0;         // the number of the next restart marker, 0..7
};

}  // namespace bildgroesse
