/*
 * Every replaced operator new gets its block from malloc or aligned_alloc and hands it to Take,
 * which adds its size to `live` and lifts `peak` if needed; every replaced delete ends in Give,
 * which subtracts and frees. Both sides measure with malloc_usable_size, so the sums balance. In a
 * sanitized build the operators are left out and both counters stay at zero.
 */
#include "tests/support/live_bytes.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CAL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CAL_SANITIZED 1
#endif
#endif

namespace live_bytes {
namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

}  // namespace

#ifdef CAL_SANITIZED
bool Counting() { return false; }
#else
bool Counting() { return true; }

namespace {

void* Take(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  // fetch_add returns the total before the addition, so the size is added again to get this
  // thread's own new total.
  const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the loop ends once another thread has recorded a peak at
  // least as high. With peak 120 and `now` 140, it stores 140.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void Give(void* p) {
  if (p == nullptr) return;
  // The size must be read before free, while the block is still valid.
  live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

void* Aligned(std::size_t n, std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  // aligned_alloc is given a multiple of the alignment: 100 bytes at alignment 64 become 128.
  return Take(std::aligned_alloc(align, (n + align - 1) / align * align));
}

}  // namespace
#endif

std::size_t Live() { return live.load(); }
std::size_t Peak() { return peak.load(); }
void ResetPeak() { peak.store(live.load()); }

}  // namespace live_bytes

#ifndef CAL_SANITIZED
using live_bytes::Aligned;
using live_bytes::Give;
using live_bytes::Take;

// malloc(0) may return null, which Take would report as bad_alloc, so an empty request asks for
// one byte.
void* operator new(std::size_t n) { return Take(std::malloc(n == 0 ? 1 : n)); }
void* operator new[](std::size_t n) { return Take(std::malloc(n == 0 ? 1 : n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Take(std::malloc(n == 0 ? 1 : n));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) { return Aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return Aligned(n, a); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
#endif
