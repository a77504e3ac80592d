// The coefficients of a sampled decode, on the library's side of the boundary: the rows of
// blocks that take the place of the library's whole-image arrays and hand each block row to the
// reconstruction once it is final (CoefficientRows), and the fields of the first scan that the
// tool's own entropy decoding needs (OwnScan). Private to the codec's rooms, like
// jpeg_library.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/decode_path.h"
#include "imaging/entropy_baseline.h"
#include "imaging/jpeg_library.h"
#include "imaging/reconstruction.h"

namespace bildgroesse {

// The library's memory manager hands out whole-image coefficient arrays; a sampled decode
// replaces its three methods for them (request, realize, access), keeping to what they promise
// (rows zeroed before they are first used, the same checks and errors), with two differences:
// the memory comes from the thread's kept raster memory, so that it is not fresh pages per
// photo, and a sequential file, which writes every block row once and in order, gets only the
// rows of one access: the rows before are final then, and their picked samples are
// reconstructed at once. A progressive file (`whole`) keeps whole arrays. Made before
// jpeg_read_coefficients, it lives as long as the codec uses the arrays.
class CoefficientRows {
 public:
  CoefficientRows(jpeg_decompress_struct& codec, SampledPicture& picture, bool whole);
  ~CoefficientRows();
  CoefficientRows(const CoefficientRows&) = delete;
  CoefficientRows& operator=(const CoefficientRows&) = delete;

  // After the last scan: the rows not reconstructed yet, those never written as zeros.
  void Finish();

 private:
  struct BlockArray {
    int component = 0;
    JDIMENSION blocks_per_row = 0, rows = 0, max_access = 0;
    JBLOCKARRAY row_pointers = nullptr;  // every row, or the rows of one access
    std::uint8_t* memory = nullptr;
    std::size_t bytes = 0;
    JDIMENSION window_start = 0, window_rows = 0;  // sequential: the rows handed out last
    JDIMENSION first_undef_row = 0;                // progressive: rows never written from here
  };

  static CoefficientRows& Of(j_common_ptr codec);
  static jvirt_barray_ptr Request(j_common_ptr codec, int, boolean, JDIMENSION blocks_per_row,
                                  JDIMENSION rows, JDIMENSION max_access);
  static void Realize(j_common_ptr codec);
  static JBLOCKARRAY Access(j_common_ptr codec, jvirt_barray_ptr array, JDIMENSION start_row,
                            JDIMENSION num_rows, boolean writable);
  void Flush(BlockArray& a);
  void Done(BlockArray& a, JDIMENSION row, JBLOCKROW blocks);
  const float* Multipliers(int component);

  jpeg_decompress_struct& codec_;
  SampledPicture& picture_;
  const bool whole_;
  void (*library_realize_)(j_common_ptr) = nullptr;
  BlockArray arrays_[MAX_COMPONENTS];
  int count_ = 0;
  float multipliers_[MAX_COMPONENTS][DCTSIZE2] = {};
  bool have_multipliers_[MAX_COMPONENTS] = {};
};

// Whether the library would smooth the blocks of this progressive file: it may wherever a
// coefficient's scans are not complete, which the arrays of coefficient bits tell.
bool MaySmooth(const jpeg_decompress_struct& codec);

// The scan of a file whose entropy decoding the tool does itself (entropy_baseline.h): one baseline
// Huffman scan of 8-bit samples with every component interleaved, the spectral and
// approximation fields a sequential scan has, and its Huffman and quantization tables all
// given in the file (ChooseEntropyDecoder). Anything else, and whatever would make the library
// stop at the start of the scan, is left to the library. The scan points into the Huffman
// tables it holds.
struct OwnScan {
  BaselineScan scan;
  HuffmanTable dc_tables[NUM_HUFF_TBLS], ac_tables[NUM_HUFF_TBLS];
  const JQUANT_TBL* quant[MAX_COMPS_IN_SCAN] = {};
  const std::uint8_t* data = nullptr;  // the entropy-coded data, to the end of the file
  const std::uint8_t* end = nullptr;
};

// What the own entropy decodings share on the library's side: a Huffman table as the header
// read left it, the picture's MCUs, and the hand-over of their block rows to the reconstruction
// with each component's multipliers (the sink DecodeBaselineScan and DecodeProgressive take).
void CopyHuffmanTable(const JHUFF_TBL& from, HuffmanTable& to);
std::uint32_t McusWide(const jpeg_decompress_struct& codec);
std::uint32_t McusHigh(const jpeg_decompress_struct& codec);
class BlockRowsToPicture {
 public:
  BlockRowsToPicture(const JQUANT_TBL* const* quant, int components, SampledPicture& picture);
  void operator()(int component, int block_row, const std::int16_t* blocks) const {
    picture_.BlockRowDone(component, block_row, blocks, multipliers_[component]);
  }

 private:
  SampledPicture& picture_;
  float multipliers_[MAX_COMPS_IN_SCAN][DCTSIZE2] = {};
};

// After the header read: what the first scan's header says, for ChooseEntropyDecoder.
ScanLayout ScanLayoutOf(const jpeg_decompress_struct& codec, const JpegLayout& layout);
// The scan of a file ChooseEntropyDecoder gives to the own decoding (EntropyDecoder::kOwn).
void PrepareOwnScan(const jpeg_decompress_struct& codec, const JpegLayout& layout, OwnScan& own);

// The own entropy decoding of `own`, each block row handed to `picture` as it is final. False
// where it stopped: the rows handed over must then be thrown away.
bool DecodeOwnScan(const OwnScan& own, int components, SampledPicture& picture);

}  // namespace bildgroesse
