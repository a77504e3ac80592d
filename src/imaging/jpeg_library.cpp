/*
 * Supplies the callbacks through which libjpeg reports errors and writes its output. A fatal error
 * is recorded in the ErrorManager and jumps to the setjmp in RunGuarded, which has
 * ThrowCodecFailure turn the record into an exception. Compressed output goes straight into a
 * ByteBuffer's spare capacity, and the buffer's size is set only when the library finishes.
 */
#include "imaging/jpeg_library.h"

#include "runtime/messages.h"

namespace bildgroesse {
namespace {

// Jumps instead of throwing, because an exception would have to unwind the library's C frames. The
// jump target must still be live, so calls that can fail belong inside RunGuarded.
[[noreturn]] void OnFatalError(j_common_ptr codec) {
  auto* errors = reinterpret_cast<ErrorManager*>(codec->err);
  errors->failure.msg_code = codec->err->msg_code;
  std::longjmp(errors->jump, 1);
}

// The library's standard handler counts warnings here; with this one num_warnings does not tell
// whether the data was damaged.
void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}
void IgnoreFormat(j_common_ptr, char* buffer) { buffer[0] = '\0'; }
void ResetErrors(j_common_ptr codec) {
  codec->err->msg_code = 0;
  codec->err->num_warnings = 0;
}

constexpr std::size_t kInitialOutputCapacity = 64 * 1024;

// Does not return, since error_exit jumps away; the callers go on as if their Reserve had
// succeeded.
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
  // The library calls this when the buffer is full, so the whole capacity counts as written. From
  // 65536 bytes it grows to at least 131072, and writing resumes at offset 65536.
  const std::size_t used = buffer.Capacity();
  // The limit is 1073741823: doubling a capacity of 1073741824 would pass the signed 32-bit range.
  if (used > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 2 ||
      !buffer.Reserve(used * 2)) {
    FailToGrow(codec);
  }
  // Growing may move the block, so the pointer is taken afresh.
  destination->pub.next_output_byte = buffer.Data() + used;
  destination->pub.free_in_buffer = buffer.Capacity() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr codec) {
  auto* destination = reinterpret_cast<MemoryDestination*>(codec->dest);
  ByteBuffer& buffer = *destination->buffer;
  // A capacity of 131072 with 31072 bytes free gives a size of 100000.
  buffer.Resize(buffer.Capacity() - destination->pub.free_in_buffer);
}

}  // namespace

void InstallErrorManager(ErrorManager& errors) {
  // Fills in every handler, so it must come before the replacements below.
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnFatalError;
  errors.pub.emit_message = IgnoreMessage;
  errors.pub.output_message = IgnoreOutput;
  errors.pub.format_message = IgnoreFormat;
  errors.pub.reset_error_mgr = ResetErrors;
}

void ThrowCodecFailure(const CodecFailure& failure, const RaiseSite& site) {
  // Tested first: this failure sets no message code of its own.
  if (failure.buffer_cannot_grow) throw EStreamError(messages::kStreamCannotGrow, site);
  if (failure.msg_code == JERR_OUT_OF_MEMORY || failure.msg_code == JERR_NO_BACKING_STORE) {
    RaiseOutOfMemory(site);
  }
  throw EJPEG(messages::kJpegError, {failure.msg_code}, site);
}

void ReadHeader(jpeg_decompress_struct& codec, const std::uint8_t* data, std::size_t size,
                bool keep_metadata) {
  // The library reads from data in place, so the bytes must outlive the codec's use of them.
  jpeg_mem_src(&codec, data, static_cast<unsigned long>(size));
  if (keep_metadata) {
    // Must precede jpeg_read_header, which passes these segments. The limit exceeds the longest
    // possible payload, so they are kept whole.
    jpeg_save_markers(&codec, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&codec, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(&codec, TRUE);
}

// Stores pointers only: destination and output must live until the compression ends.
void UseMemoryDestination(jpeg_compress_struct& codec, MemoryDestination& destination,
                          ByteBuffer& output) {
  destination.pub.init_destination = InitDestination;
  destination.pub.empty_output_buffer = GrowDestination;
  destination.pub.term_destination = TermDestination;
  destination.buffer = &output;
  codec.dest = &destination.pub;
}

}  // namespace bildgroesse
