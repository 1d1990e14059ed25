// Large buffers about to be filled at once are asked for in huge pages: a
// book of 100 MiB is 25,600 small-page faults otherwise, which costs more
// than the copy itself (several hundred milliseconds on a virtual machine).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace norva {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size)
// with huge pages when they are first touched. Only a hint: nothing changes
// in what the memory holds, and a kernel without them ignores it.
inline void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) * 1024 * 1024;
  if (data == nullptr) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + size) & ~(kHuge - 1);
  if (end <= first) return;
  // Offsets from the buffer itself, so the pointer keeps its provenance.
  ::madvise(static_cast<std::uint8_t*>(data) + (first - start), end - first, MADV_HUGEPAGE);
}

}  // namespace norva
