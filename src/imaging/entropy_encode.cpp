// Larger than most rooms because its one idea needs it: the four kinds of progressive scan share
// one coder (its bits and destination, the end-of-band run with its correction bits, the record
// of a statistics pass that its output pass writes), and both passes run through the same coding
// of each block; split, each part would need all of it.
#include "imaging/entropy_encode.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bildgroesse {
namespace {

constexpr int kMaxCoefficientBits = 10;  // of an AC coefficient; a DC difference has one more
constexpr unsigned kMaxEobRun = 0x7FFF;
// The correction bits the library buffers at most (its MAX_CORR_BITS): a block that could pass
// them once its own are added has the run written before it.
constexpr unsigned kMaxCorrectionBits = 1000;

OwnProgressiveEntropy& Own(j_compress_ptr codec) {
  return *reinterpret_cast<OwnProgressiveEntropy*>(codec->entropy);
}

int Magnitude(int value) { return value < 0 ? -value : value; }
int BitsOf(unsigned magnitude) { return std::bit_width(magnitude); }

// Over the band of a block in code order, bit k for its coefficient k: those that are not zero
// after the point transform, those that are one, and those that are odd.
struct Masks {
  std::uint64_t nonzero = 0;
  std::uint64_t ones = 0;
  std::uint64_t odd = 0;
};

Masks CodeOrderMasks(const JCOEF* block, int shift) {
  Masks masks;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int k = 0; k < DCTSIZE2; k += 16) {
    __m128i magnitudes[2];
    for (int half = 0; half < 2; ++half) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k + 8 * half));
      // The magnitude as an unsigned number, shifted without sign.
      magnitudes[half] = _mm_srl_epi16(_mm_max_epi16(c, _mm_sub_epi16(zero, c)), count);
    }
    const auto zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
        _mm_cmpeq_epi16(magnitudes[0], zero), _mm_cmpeq_epi16(magnitudes[1], zero))));
    const auto ones = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(magnitudes[0], one), _mm_cmpeq_epi16(magnitudes[1], one))));
    const auto odd = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(magnitudes[0], one), one),
                        _mm_cmpeq_epi16(_mm_and_si128(magnitudes[1], one), one))));
    masks.nonzero |= std::uint64_t{~zeros & 0xFFFFu} << k;
    masks.ones |= std::uint64_t{ones} << k;
    masks.odd |= std::uint64_t{odd} << k;
  }
#else
  for (int k = 0; k < DCTSIZE2; ++k) {
    const unsigned magnitude = static_cast<std::uint16_t>(Magnitude(block[k])) >> shift;
    masks.nonzero |= std::uint64_t{magnitude != 0} << k;
    masks.ones |= std::uint64_t{magnitude == 1} << k;
    masks.odd |= std::uint64_t{magnitude & 1} << k;
  }
#endif
  return masks;
}

// A recorded symbol of a table with its bits, or bits alone: the table + 1 (0 for none), the
// symbol, the number of bits and the bits, from the highest bit down.
std::uint32_t Entry(int table, int symbol, unsigned value, int size) {
  return static_cast<std::uint32_t>(table + 1) << 29 | static_cast<std::uint32_t>(symbol) << 21 |
         static_cast<std::uint32_t>(size) << 16 | (value & ((1u << size) - 1));
}
constexpr int kNoTable = -1;

// One MCU's coding, or a scan's last symbols, in either pass: a statistics pass counts and
// records the symbols, an output pass writes their codes and bits into the destination (a 0xFF
// byte with a stuffed zero after it). The coder holds the bits, the destination's place and the
// recording's while it runs, and gives them back with Done. No destructor: the library's
// failures jump past it.
template <bool kWrite>
class Coder {
 public:
  explicit Coder(j_compress_ptr codec)
      : codec_(codec), own_(Own(codec)), bits_(own_.bits), count_(own_.bit_count) {
    if (kWrite) {
      next_ = codec->dest->next_output_byte;
      free_ = codec->dest->free_in_buffer;
    } else {
      record_next_ = own_.record_next;
      record_end_ = own_.record_end;
    }
  }

  void Done() {
    if (!kWrite) {
      own_.record_next = record_next_;
      own_.record_end = record_end_;
      return;
    }
    own_.bits = bits_;
    own_.bit_count = count_;
    codec_->dest->next_output_byte = next_;
    codec_->dest->free_in_buffer = free_;
  }

  // The blocks of a DC first scan's MCU: each block's DC coefficient after the point
  // transform, as its difference to the last one of its component.
  void DcFirst(const JBLOCKROW* blocks) {
    for (int b = 0; b < codec_->blocks_in_MCU; ++b) {
      const int value = blocks[b][0][0] >> own_.shift;
      int& last = own_.last_dc[codec_->MCU_membership[b]];
      const int difference = value - last;
      last = value;
      const int size = BitsOf(static_cast<unsigned>(Magnitude(difference)));
      if (size > kMaxCoefficientBits + 1) ERREXIT(codec_, JERR_BAD_DCT_COEF);
      Symbol(own_.dc_table[b], size,
             static_cast<unsigned>(difference < 0 ? difference - 1 : difference), size);
    }
  }

  // Only the next bit of each DC coefficient; no symbol.
  void DcRefine(const JBLOCKROW* blocks) {
    for (int b = 0; b < codec_->blocks_in_MCU; ++b) {
      Bits(static_cast<unsigned>(blocks[b][0][0] >> own_.shift) & 1, 1);
    }
  }

  // The band of the MCU's one block (an AC scan has one component) in a first scan: each
  // coefficient that is not zero after the point transform as its run of zeros and size, with
  // sixteen zeros at a time before a longer run; a block that ends in zeros joins the
  // end-of-band run.
  void AcFirst(const JBLOCKROW* blocks) {
    const JCOEF* block = blocks[0][0];
    const JCOEF* band = block + own_.first;
    std::uint64_t nonzero = BandMasks(block).nonzero;
    if (nonzero != 0) EobRun();
    int last = -1;
    while (nonzero != 0) {
      const int k = std::countr_zero(nonzero);
      nonzero &= nonzero - 1;
      int run = k - last - 1;
      last = k;
      for (; run > 15; run -= 16) Symbol(own_.ac_table, 0xF0);
      const int magnitude = Magnitude(band[k]) >> own_.shift;
      const int size = BitsOf(static_cast<unsigned>(magnitude));
      if (size > kMaxCoefficientBits) ERREXIT(codec_, JERR_BAD_DCT_COEF);
      // A negative coefficient as its magnitude's complement.
      Symbol(own_.ac_table, (run << 4) + size,
             static_cast<unsigned>(band[k] < 0 ? ~magnitude : magnitude), size);
    }
    if (last < own_.band - 1 && ++own_.eob_run == kMaxEobRun) EobRun();
  }

  // The band of the MCU's one block in a refinement scan: a coefficient that was zero and is
  // one now (after the point transform) as its run of zeros and sign, each one that was nonzero
  // as a correction bit, written after the next symbol. Sixteen zeros go as one symbol only
  // where a newly nonzero coefficient comes after them; a block that ends otherwise joins the
  // end-of-band run with its correction bits.
  void AcRefine(const JBLOCKROW* blocks) {
    const JCOEF* block = blocks[0][0];
    const JCOEF* band = block + own_.first;
    const Masks masks = BandMasks(block);
    const std::uint64_t nonzero_before = masks.nonzero & ~masks.ones;
    std::uint64_t ones = masks.ones;
    int run = 0;
    int next = 0;               // the first coefficient not yet passed
    std::uint64_t pending = 0;  // the correction bits since the last symbol, first bit highest
    int pending_count = 0;
    const auto keep_bit = [&](int k) {
      pending = pending << 1 | (masks.odd >> k & 1);
      ++pending_count;
    };
    while (ones != 0) {
      const int k = std::countr_zero(ones);
      ones &= ones - 1;
      std::uint64_t passed = nonzero_before & ((std::uint64_t{1} << k) - 1) >> next << next;
      const std::uint64_t pending_before = pending;
      const int count_before = pending_count;
      for (std::uint64_t bits = passed; bits != 0; bits &= bits - 1) {
        keep_bit(std::countr_zero(bits));
      }
      const int zeros = k - next - (pending_count - count_before);
      if (run + zeros <= 15) {
        run += zeros;
      } else {
        // Sixteen zeros at a time, with the correction bits before them, at each nonzero
        // coefficient that comes after more than fifteen: the stretch once more, one by one.
        pending = pending_before;
        pending_count = count_before;
        for (passed |= std::uint64_t{1} << k; passed != 0; passed &= passed - 1) {
          const int j = std::countr_zero(passed);
          run += j - next;
          next = j + 1;
          for (; run > 15; run -= 16) {
            EobRun();
            Symbol(own_.ac_table, 0xF0);
            Bits(pending, pending_count);
            pending = 0;
            pending_count = 0;
          }
          if (j != k) keep_bit(j);
        }
      }
      EobRun();
      Symbol(own_.ac_table, (run << 4) + 1, band[k] >= 0 ? 1 : 0, 1);
      Bits(pending, pending_count);
      pending = 0;
      pending_count = 0;
      run = 0;
      next = k + 1;
    }
    // The band goes on after its last newly nonzero coefficient: its zeros and correction bits
    // join the end-of-band run.
    if (next < own_.band) {
      for (std::uint64_t bits = nonzero_before >> next << next; bits != 0; bits &= bits - 1) {
        keep_bit(std::countr_zero(bits));
      }
      ++own_.eob_run;
      KeepCorrection(pending, pending_count);
      if (own_.eob_run == kMaxEobRun || own_.correction_count > kMaxCorrectionBits - DCTSIZE2 + 1) {
        EobRun();
      }
    }
  }

  // The end-of-band run not yet coded, if any, with its blocks' correction bits.
  void EobRun() {
    if (own_.eob_run == 0) return;
    const int size = BitsOf(own_.eob_run) - 1;
    // The library checks the size too, though a run of at most kMaxEobRun never fails it.
    if (size > 14) ERREXIT(codec_, JERR_HUFF_MISSING_CODE);
    Symbol(own_.ac_table, size << 4, own_.eob_run, size);
    own_.eob_run = 0;
    const unsigned whole = own_.correction_count / 64;
    for (unsigned w = 0; w < whole; ++w) Bits(own_.correction[w], 64);
    const int rest = static_cast<int>(own_.correction_count % 64);
    if (rest > 0) Bits(own_.correction[whole] >> (64 - rest), rest);
    own_.correction_count = 0;
  }

  // The statistics pass's record of the scan.
  void Replay() {
    for (int c = 0; c <= own_.chunk; ++c) {
      const std::uint32_t* end = c == own_.chunk
                                     ? own_.record_next
                                     : own_.chunks[c] + OwnProgressiveEntropy::kChunkEntries;
      for (const std::uint32_t* entry = own_.chunks[c]; entry != end; ++entry) {
        const int table = static_cast<int>(*entry >> 29) - 1;
        const int size = *entry >> 16 & 31;
        if (table == kNoTable) {
          Put(*entry & 0xFFFF, size);
        } else {
          Symbol(table, *entry >> 21 & 0xFF, *entry & 0xFFFF, size);
        }
      }
    }
  }

  // The end of a scan's data: its last byte filled with ones.
  void Flush() {
    Put(0x7F, 7);
    WriteBytes();
    bits_ = 0;
    count_ = 0;
  }

 private:
  // The masks of the scan's band, bit 0 for its first coefficient.
  Masks BandMasks(const JCOEF* block) const {
    const Masks masks = CodeOrderMasks(block, own_.shift);
    const std::uint64_t band = (std::uint64_t{1} << own_.band) - 1;
    return {masks.nonzero >> own_.first & band, masks.ones >> own_.first & band,
            masks.odd >> own_.first & band};
  }

  // A symbol of `table` and `size` bits of `value` after its code.
  void Symbol(int table, int symbol, unsigned value = 0, int size = 0) {
    if (!kWrite) {
      ++own_.counts[table][symbol];
      Record(Entry(table, symbol, value, size));
      return;
    }
    const c_derived_tbl& codes = *own_.codes[table];
    const int length = codes.ehufsi[symbol];
    if (length == 0) ERREXIT(codec_, JERR_HUFF_MISSING_CODE);
    Put(codes.ehufco[symbol] << size | (value & ((1u << size) - 1)), length + size);
  }

  // Up to 64 bits without a symbol, no more than `size` of them set.
  void Bits(std::uint64_t value, int size) {
    if (kWrite) {
      if (size > 32) {
        Put(value >> 32, size - 32);
        value &= 0xFFFFFFFFu;
        size = 32;
      }
      Put(value, size);
      return;
    }
    for (; size > 16; size -= 16) {
      Record(Entry(kNoTable, 0, static_cast<unsigned>(value >> (size - 16)), 16));
    }
    if (size > 0) Record(Entry(kNoTable, 0, static_cast<unsigned>(value), size));
  }

  // Up to 32 bits, no more than `size` of them set.
  void Put(std::uint64_t value, int size) {
    bits_ = bits_ << size | value;
    count_ += size;
    if (count_ >= 32) WriteBytes();
  }

  void Record(std::uint32_t entry) {
    if (record_next_ == record_end_ && !NextChunk()) return;
    *record_next_++ = entry;
  }

  // Another chunk for the record, unless it has reached its limit: the output pass then codes
  // the blocks again.
  bool NextChunk() {
    if (!own_.recorded) return false;
    const int next = own_.chunk + 1;
    if (next >= own_.chunk_limit) {
      own_.recorded = false;
      return false;
    }
    if (next == own_.chunk_count) {
      own_.chunks[next] = static_cast<std::uint32_t*>(
          codec_->mem->alloc_large(reinterpret_cast<j_common_ptr>(codec_), JPOOL_IMAGE,
                                   OwnProgressiveEntropy::kChunkEntries * sizeof(std::uint32_t)));
      ++own_.chunk_count;
    }
    own_.chunk = next;
    record_next_ = own_.chunks[next];
    record_end_ = record_next_ + OwnProgressiveEntropy::kChunkEntries;
    return true;
  }

  // Appends a block's correction bits to those of the end-of-band run.
  void KeepCorrection(std::uint64_t pending, int pending_count) {
    if (pending_count > 0) {
      const unsigned used = own_.correction_count % 64;
      const unsigned word = own_.correction_count / 64;
      const std::uint64_t aligned = pending << (64 - pending_count);
      if (used == 0) {
        own_.correction[word] = aligned;
      } else {
        own_.correction[word] |= aligned >> used;
        if (used + static_cast<unsigned>(pending_count) > 64) {
          own_.correction[word + 1] = aligned << (64 - used);
        }
      }
    }
    own_.correction_count += static_cast<unsigned>(pending_count);
  }

  void WriteBytes() {
    while (count_ >= 8) {
      count_ -= 8;
      const auto byte = static_cast<JOCTET>(bits_ >> count_);
      Byte(byte);
      if (byte == 0xFF) Byte(0);
    }
  }

  void Byte(JOCTET byte) {
    *next_++ = byte;
    if (--free_ == 0) {
      if (!codec_->dest->empty_output_buffer(codec_)) ERREXIT(codec_, JERR_CANT_SUSPEND);
      next_ = codec_->dest->next_output_byte;
      free_ = codec_->dest->free_in_buffer;
    }
  }

  j_compress_ptr codec_;
  OwnProgressiveEntropy& own_;
  std::uint64_t bits_;
  int count_;
  JOCTET* next_ = nullptr;
  std::size_t free_ = 0;
  std::uint32_t* record_next_ = nullptr;
  std::uint32_t* record_end_ = nullptr;
};

// The library's encode_mcu for one kind of scan in one pass.
template <bool kWrite, void (Coder<kWrite>::*kCode)(const JBLOCKROW*)>
boolean EncodeMcu(j_compress_ptr codec, JBLOCKROW* blocks) {
  Coder<kWrite> coder(codec);
  (coder.*kCode)(blocks);
  coder.Done();
  return TRUE;
}

template <bool kWrite>
boolean (*McuCoder(bool dc, bool refine))(j_compress_ptr, JBLOCKROW*) {
  using C = Coder<kWrite>;
  if (dc) return refine ? EncodeMcu<kWrite, &C::DcRefine> : EncodeMcu<kWrite, &C::DcFirst>;
  return refine ? EncodeMcu<kWrite, &C::AcRefine> : EncodeMcu<kWrite, &C::AcFirst>;
}

// The Huffman table each component of the scan codes with, or -1 for none (a DC refinement).
int TableOf(j_compress_ptr codec, int ci) {
  const jpeg_component_info& component = *codec->cur_comp_info[ci];
  if (codec->Ss != 0) return component.ac_tbl_no;
  return codec->Ah != 0 ? -1 : component.dc_tbl_no;
}

// An output pass with the statistics pass's record: nothing to code until the end.
boolean SkipMcu(j_compress_ptr, JBLOCKROW*) { return TRUE; }

void FinishOutput(j_compress_ptr codec) {
  OwnProgressiveEntropy& own = Own(codec);
  Coder<true> coder(codec);
  if (own.recorded) {
    coder.Replay();
    own.recorded = false;
  } else {
    coder.EobRun();
  }
  coder.Flush();
  coder.Done();
}

// The library's tables from the counts, once for each table the scan codes with.
void FinishStatistics(j_compress_ptr codec) {
  OwnProgressiveEntropy& own = Own(codec);
  Coder<false> coder(codec);
  coder.EobRun();
  coder.Done();
  bool done[NUM_HUFF_TBLS] = {};
  for (int ci = 0; ci < codec->comps_in_scan; ++ci) {
    const int table = TableOf(codec, ci);
    if (table < 0 || done[table]) continue;
    JHUFF_TBL*& tables =
        codec->Ss == 0 ? codec->dc_huff_tbl_ptrs[table] : codec->ac_huff_tbl_ptrs[table];
    if (tables == nullptr) tables = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(codec));
    jpeg_gen_optimal_table(codec, tables, own.counts[table]);
    done[table] = true;
  }
}

void StartPass(j_compress_ptr codec, boolean gather_statistics) {
  OwnProgressiveEntropy& own = Own(codec);
  own.write = gather_statistics == FALSE;
  own.first = codec->Ss;
  own.band = codec->Se - codec->Ss + 1;
  own.shift = codec->Al;
  const bool dc = codec->Ss == 0;
  const bool refine = codec->Ah != 0;
  own.pub.encode_mcu = own.write ? McuCoder<true>(dc, refine) : McuCoder<false>(dc, refine);
  if (own.write && own.recorded) own.pub.encode_mcu = SkipMcu;
  own.pub.finish_pass = own.write ? FinishOutput : FinishStatistics;
  for (int ci = 0; ci < codec->comps_in_scan; ++ci) {
    own.last_dc[ci] = 0;
    const int table = TableOf(codec, ci);
    if (table < 0) continue;
    if (!dc) own.ac_table = table;
    if (own.write) {
      jpeg_make_c_derived_tbl(codec, dc, table, &own.codes[table]);
    } else {
      if (table >= NUM_HUFF_TBLS) ERREXIT1(codec, JERR_NO_HUFF_TABLE, table);
      std::memset(own.counts[table], 0, sizeof(own.counts[table]));
    }
  }
  for (int b = 0; dc && !refine && b < codec->blocks_in_MCU; ++b) {
    own.dc_table[b] = codec->cur_comp_info[codec->MCU_membership[b]]->dc_tbl_no;
  }
  if (!own.write) {
    own.recorded = true;
    own.chunk = -1;
    own.record_next = nullptr;
    own.record_end = nullptr;
  }
  own.eob_run = 0;
  own.correction_count = 0;
  own.bits = 0;
  own.bit_count = 0;
}

}  // namespace

void UseOwnProgressiveEntropy(jpeg_compress_struct& codec, OwnForwardDct& fdct,
                              OwnProgressiveEntropy& own) {
  if (codec.fdct != &fdct.pub || !codec.progressive_mode || codec.arith_code ||
      !codec.optimize_coding || codec.restart_interval != 0 || codec.data_precision != 8) {
    return;
  }
  fdct.code_order = true;
  own.pub.start_pass = StartPass;
  codec.entropy = &own.pub;
  StartPass(&codec, TRUE);
}

}  // namespace bildgroesse
