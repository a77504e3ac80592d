// The libjpeg boundary's private header, and the only file of the tool that includes jpeglib.h:
// what the codec's rooms share of the library. Its failures leave the library by a long jump to
// a C++ frame (RunGuarded) and are thrown there as ours: EJPEG with the library's message code,
// EOutOfMemory for exhausted or capped codec memory, EStreamError when the output buffer cannot
// grow. Every codec object has an RAII owner (Decompressor, Compressor).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "imaging/decode_path.h"
#include "runtime/byte_buffer.h"
#include "runtime/failures.h"

// Three of the library's internal module interfaces, as libjpeg-turbo 2 declares them in
// jpegint.h, which is not installed (jpeglib.h only names them): the tool puts its own float DCTs
// (jpeg_float_dct.h) and its own progressive entropy coding (entropy_encode.h) in place of the
// library's through them. The same for the encoder's Huffman tables as jchuff.h declares them,
// and the two functions of jchuff.c that make them, which the library exports. Another major
// version's must be read before the tool is built against it.
static_assert(LIBJPEG_TURBO_VERSION_NUMBER >= 2000000 && LIBJPEG_TURBO_VERSION_NUMBER < 3000000,
              "the layouts of jpeg_forward_dct, jpeg_inverse_dct, jpeg_entropy_encoder and "
              "c_derived_tbl are libjpeg-turbo 2's");
struct jpeg_forward_dct {
  void (*start_pass)(j_compress_ptr cinfo);
  void (*forward_DCT)(j_compress_ptr cinfo, jpeg_component_info* compptr, JSAMPARRAY sample_data,
                      JBLOCKROW coef_blocks, JDIMENSION start_row, JDIMENSION start_col,
                      JDIMENSION num_blocks);
};
struct jpeg_inverse_dct {
  void (*start_pass)(j_decompress_ptr cinfo);
  void (*inverse_DCT[MAX_COMPONENTS])(j_decompress_ptr cinfo, jpeg_component_info* compptr,
                                      JCOEFPTR coef_block, JSAMPARRAY output_buf,
                                      JDIMENSION output_col);
};
struct jpeg_entropy_encoder {
  void (*start_pass)(j_compress_ptr cinfo, boolean gather_statistics);
  boolean (*encode_mcu)(j_compress_ptr cinfo, JBLOCKROW* MCU_data);
  void (*finish_pass)(j_compress_ptr cinfo);
};
struct c_derived_tbl {
  unsigned int ehufco[256];  // the code of each symbol
  char ehufsi[256];          // its length; 0 for a symbol without code
};
extern "C" {
void jpeg_make_c_derived_tbl(j_compress_ptr cinfo, boolean isDC, int tblno, c_derived_tbl** pdtbl);
void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);
}

namespace bildgroesse {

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

// Fatal errors jump back to the guarded stretch; warnings, trace messages and their output are
// ignored: nothing ever reaches stderr.
void InstallErrorManager(ErrorManager& errors);

// The one mapping from a recorded failure to a failure class. The failure is raised at the
// site of the guarded stretch it came from, so each stretch has its own code position.
[[noreturn]] void ThrowCodecFailure(const CodecFailure& failure, const RaiseSite& site);

// Runs one stretch of libjpeg calls. If the library gives up, control comes back here by long
// jump and leaves as one of our failures. The step must not keep objects with destructors
// alive: the jump would skip them.
template <typename Step>
void RunGuarded(ErrorManager& errors, Step&& step, RaiseSite site = RaiseSite()) {
  if (setjmp(errors.jump) != 0) ThrowCodecFailure(errors.failure, site);
  step();
}

inline void CreateDecompressor(jpeg_decompress_struct* codec) { jpeg_create_decompress(codec); }
inline void DestroyDecompressor(jpeg_decompress_struct* codec) { jpeg_destroy_decompress(codec); }
inline void CreateCompressor(jpeg_compress_struct* codec) { jpeg_create_compress(codec); }
inline void DestroyCompressor(jpeg_compress_struct* codec) { jpeg_destroy_compress(codec); }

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

// The memory source over the compressed bytes and jpeg_read_header with an image required. An
// empty buffer is the library's empty-input error; a buffer that runs out gives a warning and a
// synthetic end-of-image. With `keep_metadata` the library keeps the APP1 and APP2 segments,
// where the EXIF orientation and the colour profile are; the decode needs neither. Runs inside
// a guarded stretch.
void ReadHeader(jpeg_decompress_struct& codec, const std::uint8_t* data, std::size_t size,
                bool keep_metadata = false);

// What the header read says about how the picture is coded (jpeg_header.cpp).
JpegLayout LayoutOf(jpeg_decompress_struct& codec);

// Destination that writes into a ByteBuffer, doubling it when full. It never throws: a buffer
// that cannot grow fails through error_exit like the library's own errors.
struct MemoryDestination {
  jpeg_destination_mgr pub;  // first member
  ByteBuffer* buffer;
};

// Makes `destination` the codec's destination, writing into `output`.
void UseMemoryDestination(jpeg_compress_struct& codec, MemoryDestination& destination,
                          ByteBuffer& output);

}  // namespace bildgroesse
