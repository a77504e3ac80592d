#include "imaging/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "imaging/entropy_baseline.h"
#include "imaging/raster_memory.h"
#include "runtime/failures.h"
#include "runtime/messages.h"

namespace bildgroesse {
namespace {

// The codec may use at most this much working memory; a codec that needs more fails as out of
// memory (the library then asks for backing store, which this build does not have).
constexpr long kMaxCodecMemory = std::numeric_limits<std::int32_t>::max();

// What went wrong inside the library, recorded before the jump.
struct CodecFailure {
  int msg_code = 0;
  bool buffer_cannot_grow = false;  // our own destination could not grow its buffer
};

struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  CodecFailure failure;
};

[[noreturn]] void OnFatalError(j_common_ptr codec) {
  auto* errors = reinterpret_cast<ErrorManager*>(codec->err);
  errors->failure.msg_code = codec->err->msg_code;
  std::longjmp(errors->jump, 1);
}

// Warnings, trace messages and their output are ignored: nothing ever reaches stderr.
void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}
void IgnoreFormat(j_common_ptr, char* buffer) { buffer[0] = '\0'; }
void ResetErrors(j_common_ptr codec) {
  codec->err->msg_code = 0;
  codec->err->num_warnings = 0;
}

void InstallErrorManager(ErrorManager& errors) {
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnFatalError;
  errors.pub.emit_message = IgnoreMessage;
  errors.pub.output_message = IgnoreOutput;
  errors.pub.format_message = IgnoreFormat;
  errors.pub.reset_error_mgr = ResetErrors;
}

// The one mapping from a recorded failure to a failure class. The failure is raised at the
// site of the guarded stretch it came from, so each stretch has its own code position.
[[noreturn]] void ThrowCodecFailure(const CodecFailure& failure, const RaiseSite& site) {
  if (failure.buffer_cannot_grow) throw EStreamError(messages::kStreamCannotGrow, site);
  if (failure.msg_code == JERR_OUT_OF_MEMORY || failure.msg_code == JERR_NO_BACKING_STORE) {
    RaiseOutOfMemory(site);
  }
  throw EJPEG(messages::kJpegError, {failure.msg_code}, site);
}

// Runs one stretch of libjpeg calls. If the library gives up, control comes back here by long
// jump and leaves as one of our failures. The step must not keep objects with destructors
// alive: the jump would skip them.
template <typename Step>
void RunGuarded(ErrorManager& errors, Step&& step, RaiseSite site = RaiseSite()) {
  if (setjmp(errors.jump) != 0) ThrowCodecFailure(errors.failure, site);
  step();
}

void CreateDecompressor(jpeg_decompress_struct* codec) { jpeg_create_decompress(codec); }
void DestroyDecompressor(jpeg_decompress_struct* codec) { jpeg_destroy_decompress(codec); }
void CreateCompressor(jpeg_compress_struct* codec) { jpeg_create_compress(codec); }
void DestroyCompressor(jpeg_compress_struct* codec) { jpeg_destroy_compress(codec); }

// Owns one codec object of either direction with its error manager. Creation runs guarded (it
// can fail too); the codec is destroyed only if it was created, on every path. Neither copyable
// nor movable: libjpeg keeps pointers into it.
template <typename Codec, void (*Create)(Codec*), void (*Destroy)(Codec*)>
class CodecGuard {
 public:
  CodecGuard() {
    InstallErrorManager(errors_);
    codec_.err = &errors_.pub;
    RunGuarded(errors_, [this] { Create(&codec_); });
    created_ = true;
    codec_.mem->max_memory_to_use = kMaxCodecMemory;
  }
  ~CodecGuard() {
    if (created_) Destroy(&codec_);
  }
  CodecGuard(const CodecGuard&) = delete;
  CodecGuard& operator=(const CodecGuard&) = delete;

  Codec& Get() { return codec_; }
  ErrorManager& Errors() { return errors_; }

 private:
  Codec codec_{};
  ErrorManager errors_{};
  bool created_ = false;
};

using Decompressor = CodecGuard<jpeg_decompress_struct, CreateDecompressor, DestroyDecompressor>;
using Compressor = CodecGuard<jpeg_compress_struct, CreateCompressor, DestroyCompressor>;

// The header part shared by the load and the decode: the memory source over the compressed
// bytes and jpeg_read_header with an image required. An empty buffer is the library's
// empty-input error; a buffer that runs out gives a warning and a synthetic end-of-image. With
// `keep_metadata` the library keeps the APP1 and APP2 segments, where the EXIF orientation and
// the colour profile are; the decode needs neither.
void ReadHeader(jpeg_decompress_struct& codec, const std::uint8_t* data, std::size_t size,
                bool keep_metadata = false) {
  jpeg_mem_src(&codec, data, static_cast<unsigned long>(size));
  if (keep_metadata) {
    jpeg_save_markers(&codec, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&codec, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(&codec, TRUE);
}

// The orientation of the first EXIF segment among the kept ones; 0 when there is none.
int FirstExifOrientation(const jpeg_decompress_struct& codec) {
  for (jpeg_saved_marker_ptr marker = codec.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && IsExifPayload(marker->data, marker->data_length)) {
      return ExifOrientation(marker->data, marker->data_length);
    }
  }
  return 0;
}

// jpeg_read_icc_profile hands over a block from malloc.
struct FreeBlock {
  void operator()(JOCTET* block) const { std::free(block); }
};

// Destination that writes into a ByteBuffer, doubling it when full. It never throws: a buffer
// that cannot grow fails through error_exit like the library's own errors.
struct MemoryDestination {
  jpeg_destination_mgr pub;  // first member
  ByteBuffer* buffer;
};

constexpr std::size_t kInitialOutputCapacity = 64 * 1024;

void FailToGrow(j_compress_ptr codec) {
  reinterpret_cast<ErrorManager*>(codec->err)->failure.buffer_cannot_grow = true;
  (*codec->err->error_exit)(reinterpret_cast<j_common_ptr>(codec));
}

void InitDestination(j_compress_ptr codec) {
  auto* destination = reinterpret_cast<MemoryDestination*>(codec->dest);
  ByteBuffer& buffer = *destination->buffer;
  if (!buffer.Reserve(kInitialOutputCapacity)) FailToGrow(codec);
  destination->pub.next_output_byte = buffer.Data();
  destination->pub.free_in_buffer = buffer.Capacity();
}

boolean GrowDestination(j_compress_ptr codec) {
  auto* destination = reinterpret_cast<MemoryDestination*>(codec->dest);
  ByteBuffer& buffer = *destination->buffer;
  const std::size_t used = buffer.Capacity();
  if (used > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 2 ||
      !buffer.Reserve(used * 2)) {
    FailToGrow(codec);
  }
  destination->pub.next_output_byte = buffer.Data() + used;
  destination->pub.free_in_buffer = buffer.Capacity() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr codec) {
  auto* destination = reinterpret_cast<MemoryDestination*>(codec->dest);
  ByteBuffer& buffer = *destination->buffer;
  buffer.Resize(buffer.Capacity() - destination->pub.free_in_buffer);
}

// Four-component output is CMYK (YCCK arrives converted to it). Files with an Adobe marker
// store the values inverted, as Photoshop writes them.
void CmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    bgr[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
    bgr[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    bgr[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
  }
}

constexpr int kMaxRowsPerCall = 16;

JDIMENSION RoundUp(JDIMENSION value, int multiple) {
  const auto m = static_cast<JDIMENSION>(multiple);
  return (value + m - 1) / m * m;
}

JpegLayout LayoutOf(jpeg_decompress_struct& codec) {
  JpegLayout layout;
  constexpr std::pair<J_COLOR_SPACE, JpegLayout::Colour> kColours[] = {
      {JCS_GRAYSCALE, JpegLayout::Colour::kGray},
      {JCS_YCbCr, JpegLayout::Colour::kYCbCr},
      {JCS_RGB, JpegLayout::Colour::kRgb},
      {JCS_CMYK, JpegLayout::Colour::kCmyk},
      {JCS_YCCK, JpegLayout::Colour::kYcck}};
  for (const auto& [space, colour] : kColours) {
    if (codec.jpeg_color_space == space) layout.colour = colour;
  }
  layout.components = codec.num_components;
  layout.progressive = codec.progressive_mode == TRUE;
  layout.multiple_scans = jpeg_has_multiple_scans(&codec) == TRUE;
  layout.max_h = codec.max_h_samp_factor;
  layout.max_v = codec.max_v_samp_factor;
  for (int ci = 0; ci < codec.num_components; ++ci) {
    const jpeg_component_info& c = codec.comp_info[ci];
    JpegLayout::Component component;
    component.h = c.h_samp_factor;
    component.v = c.v_samp_factor;
    // The coefficient arrays are padded to whole MCUs, as the library pads them.
    component.blocks_wide = RoundUp(c.width_in_blocks, c.h_samp_factor);
    component.blocks_high = RoundUp(c.height_in_blocks, c.v_samp_factor);
    layout.component.push_back(component);
  }
  return layout;
}

// The float IDCT's multipliers as the library makes them from a quantization table: each entry
// times the AA&N scale factors of its row and column, in double, then cut to float. No table
// gives zeros, as the library's table starts.
void FloatMultipliers(const JQUANT_TBL* quant, float* table) {
  static const double kScale[DCTSIZE] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                         1.0, 0.785694958, 0.541196100, 0.275899379};
  for (int row = 0, i = 0; row < DCTSIZE; ++row) {
    for (int col = 0; col < DCTSIZE; ++col, ++i) {
      table[i] = quant == nullptr ? 0.0f
                                  : static_cast<float>(static_cast<double>(quant->quantval[i]) *
                                                       kScale[row] * kScale[col]);
    }
  }
}

// The coefficient arrays of a sampled decode. The library's memory manager hands out
// whole-image arrays; a sampled decode replaces its three methods for them (request, realize,
// access), keeping to what they promise (rows zeroed before they are first used, the same checks
// and errors), with two differences: the memory comes from the thread's kept raster memory, so
// that it is not fresh pages per photo, and a sequential file, which writes every block row once
// and in order, gets only the rows of one access: the rows before are final then, and their
// picked samples are reconstructed at once. A progressive file keeps whole arrays.
struct BlockArray {
  int component = 0;
  JDIMENSION blocks_per_row = 0, rows = 0, max_access = 0;
  JBLOCKARRAY row_pointers = nullptr;  // every row, or the rows of one access
  std::uint8_t* memory = nullptr;
  std::size_t bytes = 0;
  JDIMENSION window_start = 0, window_rows = 0;  // sequential: the rows handed out last
  JDIMENSION first_undef_row = 0;                // progressive: rows never written from here
};

class SampledStore {
 public:
  SampledStore(jpeg_decompress_struct& codec, SampledPicture& picture, bool whole)
      : codec_(codec), picture_(picture), whole_(whole) {
    jpeg_memory_mgr& mem = *codec.mem;
    library_realize_ = mem.realize_virt_arrays;
    codec.client_data = this;
    mem.request_virt_barray = Request;
    mem.realize_virt_arrays = Realize;
    mem.access_virt_barray = Access;
  }
  ~SampledStore() {
    for (int i = 0; i < count_; ++i) FreeRaster(arrays_[i].memory, arrays_[i].bytes);
  }
  SampledStore(const SampledStore&) = delete;
  SampledStore& operator=(const SampledStore&) = delete;

  // After the last scan: the rows not reconstructed yet, those never written as zeros.
  void Finish() {
    for (int i = 0; i < count_; ++i) {
      BlockArray& a = arrays_[i];
      if (a.memory == nullptr) continue;
      const std::size_t row_bytes = static_cast<std::size_t>(a.blocks_per_row) * sizeof(JBLOCK);
      if (whole_) {
        for (JDIMENSION r = a.first_undef_row; r < a.rows; ++r) {
          std::memset(a.row_pointers[r], 0, row_bytes);
        }
        for (JDIMENSION r = 0; r < a.rows; ++r) Done(a, r, a.row_pointers[r]);
      } else {
        Flush(a);
        std::memset(a.row_pointers[0], 0, row_bytes);
        for (JDIMENSION r = a.window_start + a.window_rows; r < a.rows; ++r) {
          Done(a, r, a.row_pointers[0]);
        }
      }
    }
  }

 private:
  static SampledStore& Of(j_common_ptr codec) {
    return *static_cast<SampledStore*>(codec->client_data);
  }

  static jvirt_barray_ptr Request(j_common_ptr codec, int, boolean, JDIMENSION blocks_per_row,
                                  JDIMENSION rows, JDIMENSION max_access) {
    SampledStore& store = Of(codec);
    if (store.count_ == MAX_COMPONENTS) ERREXIT(codec, JERR_BAD_VIRTUAL_ACCESS);
    BlockArray& a = store.arrays_[store.count_];
    a.component = store.count_++;
    a.blocks_per_row = blocks_per_row;
    a.rows = rows;
    a.max_access = max_access;
    return reinterpret_cast<jvirt_barray_ptr>(&a);
  }

  static void Realize(j_common_ptr codec) {
    SampledStore& store = Of(codec);
    store.library_realize_(codec);  // arrays of the library's own, if any
    for (int i = 0; i < store.count_; ++i) {
      BlockArray& a = store.arrays_[i];
      if (a.memory != nullptr) continue;
      const JDIMENSION held = store.whole_ ? a.rows : a.max_access;
      const std::uint64_t bytes = std::uint64_t{held} * a.blocks_per_row * sizeof(JBLOCK);
      if (held == 0 || a.blocks_per_row == 0 ||
          bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        ERREXIT(codec, JERR_OUT_OF_MEMORY);
      }
      a.row_pointers = static_cast<JBLOCKARRAY>(
          (*codec->mem->alloc_small)(codec, JPOOL_IMAGE, held * sizeof(JBLOCKROW)));
      a.bytes = static_cast<std::size_t>(bytes);
      a.memory = AllocateRaster(a.bytes);
      if (a.memory == nullptr) ERREXIT(codec, JERR_OUT_OF_MEMORY);
      for (JDIMENSION r = 0; r < held; ++r) {
        a.row_pointers[r] =
            reinterpret_cast<JBLOCKROW>(a.memory) + static_cast<std::size_t>(r) * a.blocks_per_row;
      }
    }
  }

  static JBLOCKARRAY Access(j_common_ptr codec, jvirt_barray_ptr array, JDIMENSION start_row,
                            JDIMENSION num_rows, boolean writable) {
    SampledStore& store = Of(codec);
    BlockArray& a = *reinterpret_cast<BlockArray*>(array);
    const JDIMENSION end_row = start_row + num_rows;
    if (end_row > a.rows || num_rows > a.max_access || a.memory == nullptr) {
      ERREXIT(codec, JERR_BAD_VIRTUAL_ACCESS);
    }
    const std::size_t row_bytes = static_cast<std::size_t>(a.blocks_per_row) * sizeof(JBLOCK);
    if (store.whole_) {
      if (a.first_undef_row < end_row) {
        JDIMENSION undef_row = a.first_undef_row;
        if (undef_row < start_row) {
          if (writable) ERREXIT(codec, JERR_BAD_VIRTUAL_ACCESS);
          undef_row = start_row;
        }
        if (writable) a.first_undef_row = end_row;
        for (; undef_row < end_row; ++undef_row)
          std::memset(a.row_pointers[undef_row], 0, row_bytes);
      }
      return a.row_pointers + start_row;
    }
    // Sequential: the next rows, written once; the ones handed out before are final.
    if (!writable || start_row != a.window_start + a.window_rows) {
      ERREXIT(codec, JERR_BAD_VIRTUAL_ACCESS);
    }
    store.Flush(a);
    a.window_start = start_row;
    a.window_rows = num_rows;
    for (JDIMENSION r = 0; r < num_rows; ++r) std::memset(a.row_pointers[r], 0, row_bytes);
    return a.row_pointers;
  }

  void Flush(BlockArray& a) {
    for (JDIMENSION r = 0; r < a.window_rows; ++r) Done(a, a.window_start + r, a.row_pointers[r]);
  }

  void Done(BlockArray& a, JDIMENSION row, JBLOCKROW blocks) {
    picture_.BlockRowDone(a.component, static_cast<int>(row), &blocks[0][0],
                          Multipliers(a.component));
  }

  // The float IDCT's multipliers of the quantization table latched for the component (none
  // yet: zeros, as the library's table starts).
  const float* Multipliers(int component) {
    float* table = multipliers_[component];
    if (have_multipliers_[component]) return table;
    const JQUANT_TBL* quant = codec_.comp_info[component].quant_table;
    FloatMultipliers(quant, table);
    have_multipliers_[component] = quant != nullptr;
    return table;
  }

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
bool MaySmooth(const jpeg_decompress_struct& codec) {
  if (!codec.progressive_mode) return false;
  if (codec.coef_bits == nullptr) return true;
  for (int ci = 0; ci < codec.num_components; ++ci) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (codec.coef_bits[ci][k] != 0) return true;
    }
  }
  return false;
}

// The scan of a file whose entropy decoding the tool does itself (entropy_baseline.h): one baseline
// Huffman scan of 8-bit samples with every component interleaved, the spectral and
// approximation fields a sequential scan has, and its Huffman and quantization tables all
// given in the file. Anything else, and whatever would make the library stop at the start of
// the scan, is left to the library. The scan points into the Huffman tables it holds.
struct OwnScan {
  BaselineScan scan;
  HuffmanTable dc_tables[NUM_HUFF_TBLS], ac_tables[NUM_HUFF_TBLS];
  const JQUANT_TBL* quant[MAX_COMPS_IN_SCAN] = {};
  const std::uint8_t* data = nullptr;  // the entropy-coded data, to the end of the file
  const std::uint8_t* end = nullptr;
};

EntropyDecoder PrepareOwnScan(const jpeg_decompress_struct& codec, const JpegLayout& layout,
                              OwnScan& own) {
  if (std::getenv(kLibraryEntropyVariable) != nullptr) return EntropyDecoder::kSwitchedOff;
  if (codec.progressive_mode) return EntropyDecoder::kProgressive;
  if (codec.comps_in_scan != codec.num_components) return EntropyDecoder::kScans;
  if (codec.arith_code || codec.data_precision != 8 || codec.num_components < 2 ||
      codec.num_components > MAX_COMPS_IN_SCAN || codec.Ss != 0 || codec.Se != DCTSIZE2 - 1 ||
      codec.Ah != 0 || codec.Al != 0) {
    return EntropyDecoder::kCoding;
  }
  const auto mcu_width = static_cast<std::uint64_t>(codec.max_h_samp_factor) * DCTSIZE;
  const auto mcu_height = static_cast<std::uint64_t>(codec.max_v_samp_factor) * DCTSIZE;
  own.scan.mcus_wide = static_cast<std::uint32_t>((codec.image_width + mcu_width - 1) / mcu_width);
  own.scan.mcus_high =
      static_cast<std::uint32_t>((codec.image_height + mcu_height - 1) / mcu_height);
  own.scan.restart_interval = codec.restart_interval;
  for (int i = 0; i < codec.comps_in_scan; ++i) {
    const jpeg_component_info& c = *codec.cur_comp_info[i];
    const int dc = c.dc_tbl_no, ac = c.ac_tbl_no, q = c.quant_tbl_no;
    if (dc < 0 || dc >= NUM_HUFF_TBLS || ac < 0 || ac >= NUM_HUFF_TBLS || q < 0 ||
        q >= NUM_QUANT_TBLS || codec.dc_huff_tbl_ptrs[dc] == nullptr ||
        codec.ac_huff_tbl_ptrs[ac] == nullptr || codec.quant_tbl_ptrs[q] == nullptr) {
      return EntropyDecoder::kCoding;
    }
    const JpegLayout::Component& frame =
        layout.component[static_cast<std::size_t>(c.component_index)];
    if (std::uint64_t{own.scan.mcus_high} * static_cast<unsigned>(c.v_samp_factor) !=
        frame.blocks_high) {
      return EntropyDecoder::kCoding;
    }
    HuffmanTable& dc_table = own.dc_tables[dc];
    HuffmanTable& ac_table = own.ac_tables[ac];
    std::memcpy(dc_table.counts, codec.dc_huff_tbl_ptrs[dc]->bits, sizeof dc_table.counts);
    std::memcpy(dc_table.symbols, codec.dc_huff_tbl_ptrs[dc]->huffval, sizeof dc_table.symbols);
    std::memcpy(ac_table.counts, codec.ac_huff_tbl_ptrs[ac]->bits, sizeof ac_table.counts);
    std::memcpy(ac_table.symbols, codec.ac_huff_tbl_ptrs[ac]->huffval, sizeof ac_table.symbols);
    own.quant[c.component_index] = codec.quant_tbl_ptrs[q];
    own.scan.components.push_back({c.component_index, c.h_samp_factor, c.v_samp_factor, &dc_table,
                                   &ac_table, frame.blocks_wide});
  }
  own.data = codec.src->next_input_byte;
  own.end = own.data + codec.src->bytes_in_buffer;
  return EntropyDecoder::kOwn;
}

thread_local EntropyDecoder last_entropy_decoder = EntropyDecoder::kOwn;

}  // namespace

EntropyDecoder LastEntropyDecoder() { return last_entropy_decoder; }

JpegHeader ReadJpegHeader(const std::uint8_t* data, std::size_t size) {
  Decompressor decompressor;
  jpeg_decompress_struct& codec = decompressor.Get();
  JpegHeader header;
  JOCTET* profile = nullptr;
  unsigned int profile_size = 0;
  RunGuarded(decompressor.Errors(), [&] {
    ReadHeader(codec, data, size, true);
    header.width = static_cast<int>(codec.image_width);
    header.height = static_cast<int>(codec.image_height);
    header.has_multiple_scans = jpeg_has_multiple_scans(&codec) == TRUE;
    header.layout = LayoutOf(codec);
    header.metadata.orientation = FirstExifOrientation(codec);
    // A profile describes the samples as stored: it still fits the output only when they
    // decode to three-component colour, not after a grey or a CMYK conversion. Chunks that are
    // missing, repeated or out of range give no profile (and a warning, which is ignored).
    if (codec.out_color_space == JCS_RGB) jpeg_read_icc_profile(&codec, &profile, &profile_size);
  });
  const std::unique_ptr<JOCTET, FreeBlock> owned_profile(profile);
  if (profile != nullptr && IsRgbProfile(profile, profile_size)) {
    header.metadata.icc_profile.assign(profile, profile + profile_size);
  }
  return header;
}

void DecodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeSettings& settings,
                TBitmap& bitmap) {
  Decompressor decompressor;
  jpeg_decompress_struct& codec = decompressor.Get();
  ErrorManager& errors = decompressor.Errors();

  bool eight_bit = false;
  RunGuarded(errors, [&] {
    ReadHeader(codec, data, size);
    // Decompression parameters; everything not set here keeps the value the header gave it
    // (fancy upsampling on, buffered-image mode off).
    codec.scale_num = 1;
    codec.scale_denom = 1u << settings.scale;
    codec.do_block_smoothing = settings.smoothing ? TRUE : FALSE;
    if (settings.grayscale) {
      codec.out_color_space = JCS_GRAYSCALE;
    } else if (codec.out_color_space == JCS_RGB) {
      codec.out_color_space = JCS_EXT_BGR;  // rows arrive in the bitmap's blue, green, red order
    }
    eight_bit = settings.eight_bit || codec.out_color_space == JCS_GRAYSCALE;
    if (eight_bit) {
      codec.quantize_colors = TRUE;
      codec.desired_number_of_colors = 236;
    }
    codec.dct_method = settings.best_speed ? JDCT_IFAST : JDCT_FLOAT;
    if (settings.best_speed) {
      codec.two_pass_quantize = FALSE;
      codec.dither_mode = JDITHER_ORDERED;
    }
  });

  bitmap.SetPixelFormat(eight_bit ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
  RunGuarded(errors, [&] { jpeg_start_decompress(&codec); });

  // Five or more components of no known colour space would come out with more samples per
  // pixel than a 24-bit row holds.
  const bool cmyk = codec.out_color_space == JCS_CMYK && !eight_bit;
  if (!cmyk && codec.out_color_components > (eight_bit ? 1 : 3)) {
    throw EJPEG(messages::kJpegError, {static_cast<int>(JERR_CONVERSION_NOTIMPL)});
  }
  const JDIMENSION width = codec.output_width;
  bitmap.SetSize(static_cast<int>(width), static_cast<int>(codec.output_height));
  if (codec.quantize_colors && codec.colormap != nullptr) {
    TBitmapImage& image = *bitmap.MutableImage();
    image.Palette.resize(static_cast<std::size_t>(codec.actual_number_of_colors));
    const bool gray = codec.out_color_components == 1;
    for (int i = 0; i < codec.actual_number_of_colors; ++i) {
      TRGBQuad& entry = image.Palette[static_cast<std::size_t>(i)];
      entry.red = codec.colormap[gray ? 0 : 2][i];
      entry.green = codec.colormap[gray ? 0 : 1][i];
      entry.blue = codec.colormap[0][i];
      entry.reserved = 0;
    }
  }

  const bool inverted = codec.saw_Adobe_marker == TRUE;
  std::vector<JSAMPLE> cmyk_rows;
  if (cmyk) cmyk_rows.resize(static_cast<std::size_t>(width) * 4 * kMaxRowsPerCall);
  std::uint8_t* const raster = bitmap.MutableRow(0);
  const std::size_t pitch = bitmap.Image()->Pitch();
  const int rows_per_call =
      codec.rec_outbuf_height < kMaxRowsPerCall ? codec.rec_outbuf_height : kMaxRowsPerCall;

  RunGuarded(errors, [&] {
    JSAMPROW rows[kMaxRowsPerCall];
    while (codec.output_scanline < codec.output_height) {
      const JDIMENSION first = codec.output_scanline;
      JDIMENSION count = codec.output_height - first;
      if (count > static_cast<JDIMENSION>(rows_per_call)) count = rows_per_call;
      for (JDIMENSION i = 0; i < count; ++i) {
        rows[i] = cmyk ? cmyk_rows.data() + static_cast<std::size_t>(width) * 4 * i
                       : raster + pitch * (first + i);
      }
      const JDIMENSION got = jpeg_read_scanlines(&codec, rows, count);
      if (got == 0) break;
      if (cmyk) {
        for (JDIMENSION i = 0; i < got; ++i) {
          CmykRowToBgr(rows[i], raster + pitch * (first + i), width, inverted);
        }
      }
    }
    jpeg_finish_decompress(&codec);
  });
}

bool DecodeJpegSampled(const std::uint8_t* data, std::size_t size, int new_width, int new_height,
                       TBitmap& bitmap, PathReason& reason) {
  Decompressor decompressor;
  jpeg_decompress_struct& codec = decompressor.Get();
  ErrorManager& errors = decompressor.Errors();
  RunGuarded(errors, [&] { ReadHeader(codec, data, size); });

  const JpegLayout layout = LayoutOf(codec);
  const int width = static_cast<int>(codec.image_width);
  const int height = static_cast<int>(codec.image_height);
  const PathChoice choice = ChooseDecodePath(layout, true, width, height, new_width, new_height);
  if (choice.path != DecodePath::kSampled) {
    reason = choice.reason;
    return false;
  }
  std::vector<PlaneGeometry> planes;
  for (int ci = 0; ci < codec.num_components; ++ci) {
    const jpeg_component_info& c = codec.comp_info[ci];
    PlaneGeometry plane;
    plane.h_ratio = codec.max_h_samp_factor / c.h_samp_factor;
    plane.v_ratio = codec.max_v_samp_factor / c.v_samp_factor;
    plane.width = static_cast<int>(c.downsampled_width);
    plane.height = static_cast<int>(c.downsampled_height);
    plane.block_rows = static_cast<int>(layout.component[static_cast<std::size_t>(ci)].blocks_high);
    planes.push_back(plane);
  }
  const bool rgb = layout.colour == JpegLayout::Colour::kRgb;
  const std::vector<int> rows = PickedIndices(new_height, height);
  const std::vector<int> columns = PickedIndices(new_width, width);
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSampledSize(width, height, new_width, new_height);

  // The commonest photo: its coefficients from the tool's own entropy decoding. Where that
  // stops short, the library decodes the file from its first scan on, as for any other.
  OwnScan own;
  last_entropy_decoder = PrepareOwnScan(codec, layout, own);
  if (last_entropy_decoder == EntropyDecoder::kOwn) {
    SampledPicture picture(planes, rgb, rows, columns, true);
    picture.SetRaster(bitmap.MutableRow(0), bitmap.Image()->Pitch());
    float multipliers[MAX_COMPS_IN_SCAN][DCTSIZE2];
    for (int ci = 0; ci < codec.num_components; ++ci)
      FloatMultipliers(own.quant[ci], multipliers[ci]);
    const bool decoded = DecodeBaselineScan(
        own.scan, own.data, own.end, [&](int component, int block_row, const std::int16_t* blocks) {
          picture.BlockRowDone(component, block_row, blocks, multipliers[component]);
        });
    if (decoded && picture.Finish()) {
      reason = PathReason::kSampled;
      return true;
    }
    last_entropy_decoder = EntropyDecoder::kStopped;
  }

  SampledPicture picture(planes, rgb, rows, columns, !layout.multiple_scans);
  picture.SetRaster(bitmap.MutableRow(0), bitmap.Image()->Pitch());
  SampledStore store(codec, picture, layout.progressive);
  RunGuarded(errors, [&] { jpeg_read_coefficients(&codec); });
  if (MaySmooth(codec)) {
    reason = PathReason::kBlockSmoothing;
    return false;
  }
  store.Finish();
  if (!picture.Finish()) {
    reason = PathReason::kSampledFailed;
    return false;
  }
  RunGuarded(errors, [&] { jpeg_finish_decompress(&codec); });
  reason = PathReason::kSampled;
  return true;
}

namespace {

// The coefficients of one component's whole array, counted so that it cannot wrap on 32 bits.
std::size_t PlaneCoefficients(const JpegLayout::Component& c) {
  const std::uint64_t count = std::uint64_t{c.blocks_wide} * c.blocks_high * DCTSIZE2;
  if (count > std::numeric_limits<std::int32_t>::max() / sizeof(JCOEF)) {
    throw std::length_error("coefficient arrays too large to copy");
  }
  return static_cast<std::size_t>(count);
}

}  // namespace

Coefficients LibraryCoefficients(const std::uint8_t* data, std::size_t size) {
  Decompressor decompressor;
  jpeg_decompress_struct& codec = decompressor.Get();
  Coefficients coefficients;
  jvirt_barray_ptr* arrays = nullptr;
  RunGuarded(decompressor.Errors(), [&] {
    ReadHeader(codec, data, size);
    arrays = jpeg_read_coefficients(&codec);
  });
  const JpegLayout layout = LayoutOf(codec);
  for (int ci = 0; ci < codec.num_components; ++ci) {
    const JpegLayout::Component& c = layout.component[static_cast<std::size_t>(ci)];
    std::vector<std::int16_t>& plane = coefficients.emplace_back();
    plane.resize(PlaneCoefficients(c));
    for (JDIMENSION row = 0; row < c.blocks_high; ++row) {
      JBLOCKARRAY blocks = nullptr;
      RunGuarded(decompressor.Errors(), [&] {
        blocks = (*codec.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&codec),
                                                  arrays[ci], row, 1, FALSE);
      });
      std::memcpy(plane.data() + std::size_t{row} * c.blocks_wide * DCTSIZE2, blocks[0],
                  std::size_t{c.blocks_wide} * sizeof(JBLOCK));
    }
  }
  return coefficients;
}

bool OwnCoefficients(const std::uint8_t* data, std::size_t size, Coefficients& coefficients) {
  Decompressor decompressor;
  jpeg_decompress_struct& codec = decompressor.Get();
  RunGuarded(decompressor.Errors(), [&] { ReadHeader(codec, data, size); });
  const JpegLayout layout = LayoutOf(codec);
  OwnScan own;
  if (PrepareOwnScan(codec, layout, own) != EntropyDecoder::kOwn) return false;
  coefficients.clear();
  for (const JpegLayout::Component& c : layout.component) {
    coefficients.emplace_back(PlaneCoefficients(c));
  }
  return DecodeBaselineScan(
      own.scan, own.data, own.end, [&](int component, int block_row, const std::int16_t* blocks) {
        const JpegLayout::Component& c = layout.component[static_cast<std::size_t>(component)];
        const std::size_t row = std::size_t{c.blocks_wide} * DCTSIZE2;
        std::memcpy(coefficients[static_cast<std::size_t>(component)].data() +
                        row * static_cast<std::size_t>(block_row),
                    blocks, row * sizeof(std::int16_t));
      });
}

void EncodeJpeg(const TBitmap& bitmap, const EncodeSettings& settings,
                const PictureMetadata& metadata, ByteBuffer& output) {
  Compressor compressor;
  jpeg_compress_struct& codec = compressor.Get();
  output = ByteBuffer();
  MemoryDestination destination{};
  destination.pub.init_destination = InitDestination;
  destination.pub.empty_output_buffer = GrowDestination;
  destination.pub.term_destination = TermDestination;
  destination.buffer = &output;
  codec.dest = &destination.pub;
  if (!bitmap.HasRaster() || bitmap.Width() == 0 || bitmap.Height() == 0) return;

  // libjpeg reads 24-bit and 32-bit rows in their blue, green, red (unused) order directly, so
  // only an 8-bit raster needs a 24-bit copy.
  TBitmap converted;
  const TBitmap* rows_from = &bitmap;
  if (bitmap.Image()->BitsPerPixel() == 8) {
    converted.Assign(bitmap);
    converted.SetPixelFormat(TPixelFormat::pf24bit);
    rows_from = &converted;
  }
  const TBitmapImage& image = *rows_from->Image();
  const bool four_bytes = image.BitsPerPixel() == 32;
  std::vector<JSAMPROW> rows(static_cast<std::size_t>(image.Height()));
  for (int y = 0; y < image.Height(); ++y) {
    rows[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(image.RowStart(y));
  }
  const auto orientation = OrientationPayload(metadata.orientation);
  const bool carry_profile = !metadata.icc_profile.empty() && !settings.grayscale;

  RunGuarded(compressor.Errors(), [&] {
    codec.image_width = static_cast<JDIMENSION>(image.Width());
    codec.image_height = static_cast<JDIMENSION>(image.Height());
    codec.input_components = four_bytes ? 4 : 3;
    codec.in_color_space = four_bytes ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&codec);
    codec.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&codec, settings.quality, TRUE);  // force baseline tables
    if (settings.grayscale) jpeg_set_colorspace(&codec, JCS_GRAYSCALE);
    if (settings.progressive) jpeg_simple_progression(&codec);
    jpeg_start_compress(&codec, TRUE);  // writes the start of image and the JFIF segment
    if (metadata.CarriesOrientation()) {
      jpeg_write_marker(&codec, JPEG_APP0 + 1, orientation.data(), orientation.size());
    }
    if (carry_profile) {
      jpeg_write_icc_profile(&codec, metadata.icc_profile.data(),
                             static_cast<unsigned int>(metadata.icc_profile.size()));
    }
    while (codec.next_scanline < codec.image_height) {
      const JDIMENSION done = codec.next_scanline;
      if (jpeg_write_scanlines(&codec, rows.data() + done, codec.image_height - done) == 0) break;
    }
    jpeg_finish_compress(&codec);
  });
}

}  // namespace bildgroesse
