// Linked into a copy of the tool for the tests: every picture 666 pixels wide raises a processor
// fault (an integer division by zero) while its header is read, on whichever thread reads it.
// The shipped tool has no way to provoke a fault, so only this copy does.
#include <dlfcn.h>

#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

volatile int zero = 0;

// The sanitizer build would catch the division itself; the processor is to see it here.
[[gnu::no_sanitize_undefined, gnu::noinline]] int Divide(int a, int b) { return a / b; }

}  // namespace

extern "C" int jpeg_read_header(j_decompress_ptr cinfo, boolean require_image) {
  using Real = int (*)(j_decompress_ptr, boolean);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "jpeg_read_header"));
  const int result = real(cinfo, require_image);
  if (cinfo->image_width == 666) return Divide(result, zero);
  return result;
}
