// Memory for rasters and the other large blocks of one file's decode and stretch: the decoded
// (or sampled) raster and the target raster, and in a sampled decode its coefficient rows and
// the samples of the reconstruction. Large blocks come from their own mappings, and the two
// largest a thread has let go of are kept for its next ones, so a batch of photos of similar
// size touches fresh pages only for its first file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bildgroesse {

// How many large blocks a thread can have lent at once and still know each one's mapping (a
// kept mapping larger than the block stays with it). The most one file needs: the sampled
// raster, the whole coefficient arrays of a progressive file's three components and the
// samples of the reconstruction, five; the decoded and the target raster of the stretch, two.
// Blocks beyond that are lent as mappings of their own size.
inline constexpr int kTrackedRasters = 8;

// `bytes` of raster memory, contents undefined; nullptr when it cannot be had.
std::uint8_t* AllocateRaster(std::size_t bytes);
// Gives back memory from AllocateRaster of the same size, on the thread that took it: what a
// thread keeps and lends is its own.
void FreeRaster(std::uint8_t* memory, std::size_t bytes);

// Lets go of the memory the calling thread keeps for its next rasters. A thread that has used
// rasters calls it before it ends: nothing else gives that memory back.
void ReleaseKeptRasterMemory();

// The bytes every thread has mapped for rasters now, lent out and kept: what the tests see of
// the memory a thread keeps.
std::size_t MappedRasterBytes();

}  // namespace bildgroesse
