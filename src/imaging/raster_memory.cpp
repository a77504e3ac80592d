#include "imaging/raster_memory.h"

#include <atomic>
#include <cstdlib>

#include "platform/platform.h"

namespace bildgroesse {
namespace {

// Below this, malloc's own reuse serves well.
constexpr std::size_t kLargeRaster = 1 << 20;
// How much more than a raster needs a reused mapping may keep.
constexpr std::size_t kKeptSlack = std::size_t{64} << 20;

std::size_t RoundToPages(std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  return (bytes + kPage - 1) / kPage * kPage;
}

struct Mapping {
  std::uint8_t* memory = nullptr;
  std::size_t capacity = 0;  // bytes mapped; pages never touched cost no memory
};

// Per thread, because rasters never cross threads: the mappings lent out (kTrackedRasters), and
// up to two let go of and kept for the next ones (a batch needs a decoded and a target raster per
// file, the largest blocks of its decode and stretch). A kept mapping that is too small grows in
// place of a new one, so the pages it already has are not faulted in again; one that is much too
// large shrinks to the raster it serves. No destructor: a thread-local object with one is destroyed
// while its thread ends, and under Wine threads that ended so now and then never finished ending,
// which hung the batch. A worker gives its kept mappings back itself before it ends; the main
// thread's go with the process.
struct RasterMappings {
  Mapping lent[kTrackedRasters];
  Mapping kept[2];
};
thread_local RasterMappings mappings;

// What every thread has mapped for rasters, lent and kept.
std::atomic<std::size_t> mapped_bytes{0};

// The system's calls on mappings, counted.
std::uint8_t* Map(std::size_t capacity) {
  std::uint8_t* memory = platform::MapPages(capacity);
  if (memory != nullptr) mapped_bytes.fetch_add(capacity, std::memory_order_relaxed);
  return memory;
}
void Unmap(Mapping mapping) {
  platform::UnmapPages(mapping.memory, mapping.capacity);
  mapped_bytes.fetch_sub(mapping.capacity, std::memory_order_relaxed);
}
std::uint8_t* Shrink(Mapping mapping, std::size_t capacity) {
  std::uint8_t* memory = platform::ShrinkPages(mapping.memory, mapping.capacity, capacity);
  mapped_bytes.fetch_sub(mapping.capacity - (memory != nullptr ? capacity : 0),
                         std::memory_order_relaxed);
  return memory;
}
std::uint8_t* Grow(Mapping mapping, std::size_t capacity) {
  std::uint8_t* memory = platform::GrowPages(mapping.memory, mapping.capacity, capacity);
  if (memory != nullptr) {
    mapped_bytes.fetch_add(capacity - mapping.capacity, std::memory_order_relaxed);
  }
  return memory;
}

// Lends `mapping` out for a raster of `capacity` bytes (page-rounded, at most its size).
std::uint8_t* Lend(Mapping mapping, std::size_t capacity) {
  for (Mapping& slot : mappings.lent) {
    if (slot.memory == nullptr) {
      slot = mapping;
      return mapping.memory;
    }
  }
  // Not tracked: FreeRaster will know only the raster's own size, so the mapping must be no
  // larger, or its tail would stay mapped for good.
  if (mapping.capacity > capacity) return Shrink(mapping, capacity);
  return mapping.memory;
}

// A new mapping, lent out at once; nullptr when the memory cannot be had.
std::uint8_t* MapAndLend(std::size_t capacity) {
  std::uint8_t* memory = Map(capacity);
  if (memory == nullptr) return nullptr;
  return Lend({memory, capacity}, capacity);
}

}  // namespace

std::uint8_t* AllocateRaster(std::size_t bytes) {
  if (bytes < kLargeRaster) return static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
  const std::size_t capacity = RoundToPages(bytes);
  // The smallest kept mapping that fits, else the largest one, grown.
  Mapping* fitting = nullptr;
  Mapping* largest = nullptr;
  for (Mapping& m : mappings.kept) {
    if (m.memory == nullptr) continue;
    if (m.capacity >= capacity && (fitting == nullptr || m.capacity < fitting->capacity))
      fitting = &m;
    if (largest == nullptr || m.capacity > largest->capacity) largest = &m;
  }
  Mapping* best = fitting != nullptr ? fitting : largest;
  if (best != nullptr) {
    Mapping mapping = *best;
    *best = Mapping{};
    // Halved rather than doubled: twice a raster of 2 GiB wraps a 32-bit size_t.
    if (mapping.capacity / 2 > capacity && mapping.capacity - capacity > kKeptSlack) {
      // Far more than needed: the tail goes, so that a thread that once held a giant picture
      // does not keep its memory for small ones. Below that, the pages are worth more kept:
      // faulting them in again costs as much as a tenth of a decode.
      mapping = {Shrink(mapping, capacity), capacity};
      if (mapping.memory == nullptr) return nullptr;
    } else if (mapping.capacity < capacity) {
      std::uint8_t* grown = Grow(mapping, capacity);
      if (grown == nullptr) {
        Unmap(mapping);
        return MapAndLend(capacity);
      }
      mapping = {grown, capacity};
    }
    return Lend(mapping, capacity);
  }
  return MapAndLend(capacity);
}

std::size_t MappedRasterBytes() { return mapped_bytes.load(std::memory_order_relaxed); }

void ReleaseKeptRasterMemory() {
  for (Mapping& m : mappings.kept) {
    if (m.memory != nullptr) Unmap(m);
    m = Mapping{};
  }
}

void FreeRaster(std::uint8_t* memory, std::size_t bytes) {
  if (memory == nullptr) return;
  if (bytes < kLargeRaster) {
    std::free(memory);
    return;
  }
  Mapping mapping{memory, RoundToPages(bytes)};
  for (Mapping& slot : mappings.lent) {
    if (slot.memory == memory) {
      mapping = slot;
      slot = Mapping{};
      break;
    }
  }
  // Keep it in a free slot, or in place of a smaller kept one.
  Mapping* slot = nullptr;
  for (Mapping& m : mappings.kept) {
    if (m.memory == nullptr) {
      slot = &m;
      break;
    }
    if (m.capacity < mapping.capacity && (slot == nullptr || m.capacity < slot->capacity))
      slot = &m;
  }
  if (slot == nullptr) {
    Unmap(mapping);
    return;
  }
  if (slot->memory != nullptr) Unmap(*slot);
  *slot = mapping;
}

}  // namespace bildgroesse
