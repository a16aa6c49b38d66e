/*
 * Replaces the global operator new and delete, so that a test program counts its heap and can
 * search blocks as they are freed. The operators pass through allocate() and release(), which
 * share one State: allocate() stores the block's size ahead of the caller's part, and release()
 * reads it back to lower the count and to know how far to search.
 */
#include "support/heap_watch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace mls::test::heap {
namespace {

// Each block starts with its size; 16 bytes keep the caller's part aligned as malloc's is.
constexpr size_t kHeader = 16;

struct State {
  size_t live = 0;
  size_t peak = 0;
  bool watching = false;
  bool seen = false;
  char needle[64] = {};
  size_t needle_size = 0;
};
State state;  // no allocation of its own: it serves operator new

void* allocate(size_t n) {
  char* base = static_cast<char*>(std::malloc(n + kHeader));
  if (!base) std::abort();
  std::memcpy(base, &n, sizeof n);
  state.live += n;
  state.peak = std::max(state.peak, state.live);
  return base + kHeader;
}

void release(void* p) {
  if (!p) return;
  char* base = static_cast<char*>(p) - kHeader;
  size_t n = 0;
  std::memcpy(&n, base, sizeof n);
  // The search has to come before free(), while the bytes may still be read. An empty needle is
  // skipped, since std::search would find it in any block that has bytes.
  if (state.watching && state.needle_size) {
    const char* data = static_cast<const char*>(p);
    if (std::search(data, data + n, state.needle, state.needle + state.needle_size) != data + n) state.seen = true;
  }
  state.live -= n;
  std::free(base);
}

}  // namespace

size_t live() { return state.live; }
size_t peak() { return state.peak; }
void reset_peak() { state.peak = state.live; }

void watch_freed(std::string_view needle) {
  // At most 63 bytes are kept, so a longer needle is matched by its first 63 alone.
  state.needle_size = std::min(needle.size(), sizeof state.needle - 1);
  std::memcpy(state.needle, needle.data(), state.needle_size);
  state.seen = false;
  state.watching = true;
}

bool stop_watching() {
  state.watching = false;
  return state.seen;
}

}  // namespace mls::test::heap

using mls::test::heap::allocate;
using mls::test::heap::release;

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
