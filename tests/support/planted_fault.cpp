// Linked into a copy of the tool for the tests, on both systems: the linker hands every call of
// jpeg_read_header to the wrapper below (-Wl,--wrap), which reads the header and then, for a
// picture of one of these widths, fails inside the run on whichever thread reads it:
//   666  an integer division by zero        669  std::bad_alloc
//   667  a read of address 16               670  std::length_error, from a vector too large
//   668  an illegal instruction             671  an int, which is no exception class at all
// So does every picture encoded 333 pixels wide, with a division by zero as its encoding starts
// (jpeg_start_compress, wrapped the same way). The shipped tool has no way to provoke any of
// them, so only this copy does.
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

volatile int zero = 0;
volatile std::uintptr_t low_address = 16;

// The sanitizer build would catch the division itself; the processor is to see it here.
[[gnu::no_sanitize_undefined, gnu::noinline]] int Divide(int a, int b) { return a / b; }

}  // namespace

extern "C" int __real_jpeg_read_header(j_decompress_ptr cinfo, boolean require_image);

extern "C" int __wrap_jpeg_read_header(j_decompress_ptr cinfo, boolean require_image) {
  const int result = __real_jpeg_read_header(cinfo, require_image);
  switch (cinfo->image_width) {
    case 666:
      return Divide(result, zero);
    case 667:
      return *reinterpret_cast<volatile int*>(low_address);
    case 668:
      __builtin_trap();
    case 669:
      throw std::bad_alloc();
    case 670: {
      const std::vector<std::uint64_t> too_large(static_cast<std::size_t>(-1) / 4);
      return static_cast<int>(too_large.size());
    }
    case 671:
      throw 671;
  }
  return result;
}

extern "C" void __real_jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables);

extern "C" void __wrap_jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables) {
  if (cinfo->image_width == 333) zero = Divide(1, zero);
  __real_jpeg_start_compress(cinfo, write_all_tables);
}
