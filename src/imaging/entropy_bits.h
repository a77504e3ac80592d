// The entropy-coded bytes of a scan as a stream of bits, for the tool's own Huffman decodings.
//
// Most significant bit first, with the stuffed zero after each 0xFF data byte taken out. At a
// marker (or the end of the data) the reader supplies zero bits and counts them, so that a
// decode that used any of them shows (Overrun). The end of each entropy-coded segment (before a
// restart marker, or at the end of the scan) is met with EndSegment, which accepts nothing but
// the padding bits of the segment's last byte and the marker right after them.
#pragma once

#include <cstdint>
#include <cstring>

namespace bildgroesse {

class BitReader {
 public:
  BitReader(const std::uint8_t* data, const std::uint8_t* end) : next_(data), end_(end) {}

  // At least 32 bits are in the buffer afterwards (zeros past a marker).
  void Fill() {
    if (count_ >= 32) return;
    if (end_ - next_ >= 8 && !marker_) {
      std::uint64_t word;
      std::memcpy(&word, next_, 8);
      word = __builtin_bswap64(word);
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
  // left and a marker follows at once (after fill bytes); `code` is that marker's. The reader
  // then stands after the marker, empty.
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
          marker_ = true;
          marker_code_ = after < end_ ? *after : -1;
          after_marker_ = after < end_ ? after + 1 : end_;
          Pad();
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

  void Pad() {
    padding_ += 64 - count_;
    count_ = 64;
  }

  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  int count_ = 0;    // bits in the buffer, from the top
  int padding_ = 0;  // of those, the zeros supplied past the data's end (the lowest ones)
  bool marker_ = false;
  int marker_code_ = -1;
  const std::uint8_t* after_marker_ = nullptr;
};

}  // namespace bildgroesse
