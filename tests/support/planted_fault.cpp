// Linked into a copy of the tool for the tests, on both systems: the linker hands every call of
// jpeg_read_header to the wrapper below (-Wl,--wrap), which reads the header and then, for a
// picture of one of these widths, fails inside the run on whichever thread reads it:
//   666  an integer division by zero        669  std::bad_alloc
//   667  a read of address 16               670  std::length_error, from a vector too large
//   668  an illegal instruction             671  an int, which is no exception class at all
//   672  an integer division by zero with the allocator's lock held, after which every
//        allocation waits for ever, as when a thread faults inside malloc in a heap it found
//        corrupted
// So does every picture encoded 333 pixels wide, with a division by zero as its encoding starts
// (jpeg_start_compress, wrapped the same way). The shipped tool has no way to provoke any of
// them, so only this copy does.
//
// The allocator's lock is a stand-in: malloc, calloc, realloc and free of the tool's own code
// (and of the libraries linked statically, as in the Windows build) are wrapped to take it,
// and operator new and delete, which the C++ library's own code calls too, go through them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

volatile int zero = 0;
volatile std::uintptr_t low_address = 16;

// The sanitizer build would catch the division itself; the processor is to see it here.
[[gnu::no_sanitize_undefined, gnu::noinline]] int Divide(int a, int b) { return a / b; }

// A spin lock, so that taking it allocates nothing on any system.
std::atomic_flag heap_lock = ATOMIC_FLAG_INIT;

void LockHeap() {
  while (heap_lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}
void UnlockHeap() { heap_lock.clear(std::memory_order_release); }

struct HeapGuard {
  HeapGuard() { LockHeap(); }
  ~HeapGuard() { UnlockHeap(); }
  HeapGuard(const HeapGuard&) = delete;
  HeapGuard& operator=(const HeapGuard&) = delete;
};

// The fault with the allocator's lock held. First a pause, so that on several workers the
// thread that owns the console has started them all and waits for this first entry: starting
// a thread allocates too.
[[gnu::noinline]] int FaultInsideTheAllocator() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  LockHeap();
  return Divide(1, zero);
}

}  // namespace

extern "C" void* __real_malloc(std::size_t bytes);
extern "C" void* __real_calloc(std::size_t count, std::size_t bytes);
extern "C" void* __real_realloc(void* memory, std::size_t bytes);
extern "C" void __real_free(void* memory);

extern "C" void* __wrap_malloc(std::size_t bytes) {
  const HeapGuard guard;
  return __real_malloc(bytes);
}
extern "C" void* __wrap_calloc(std::size_t count, std::size_t bytes) {
  const HeapGuard guard;
  return __real_calloc(count, bytes);
}
extern "C" void* __wrap_realloc(void* memory, std::size_t bytes) {
  const HeapGuard guard;
  return __real_realloc(memory, bytes);
}
extern "C" void __wrap_free(void* memory) {
  const HeapGuard guard;
  __real_free(memory);
}

// The C++ library's other forms of new and delete (arrays, no-throw) call these.
void* operator new(std::size_t bytes) {
  if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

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
    case 672:
      return FaultInsideTheAllocator();
  }
  return result;
}

extern "C" void __real_jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables);

extern "C" void __wrap_jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables) {
  if (cinfo->image_width == 333) zero = Divide(1, zero);
  __real_jpeg_start_compress(cinfo, write_all_tables);
}
