// What one entry holds of the memory while a worker handles it ahead of its turn: the one
// place that knows the road of a photo in bytes. All in 64 bits, so that no estimate wraps in
// a 32-bit process, whatever sizes a file's header names.
#pragma once

#include <cstdint>

#include "app/target_size.h"
#include "imaging/jpeg_image.h"

namespace bildgroesse {

// From the file's opening until its header is read: what the load holds, by the file's size.
std::uint64_t LoadMemory(std::uint64_t file_bytes);

// From the header on until the worker has given its memory back: the compressed bytes, the
// decode and the target raster (as the imaging layer counts them), the encoded output, for
// `image` as loaded and `size`.
std::uint64_t WorkingMemory(const TJPEGImage& image, const TargetSize& size);

// What a worker thread holds of its own beside its entries: its stack and its signal stack.
std::uint64_t WorkerOwnMemory();

}  // namespace bildgroesse
