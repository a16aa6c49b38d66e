// Byte strings and the small helpers every part of the library shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mls {

// Overwrites memory with zeros in a way the compiler may not drop: OpenSSL's cleanse natively, the
// C library's explicit_bzero (a memset behind a compiler barrier) in WebAssembly.
void secure_clear(void* data, size_t size);

// An allocator whose memory is cleared before it is given back.
template <class T>
struct ClearingAllocator {
  using value_type = T;
  ClearingAllocator() = default;
  template <class U>
  ClearingAllocator(const ClearingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    secure_clear(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const ClearingAllocator<U>&) const { return true; }
};

// Every byte string of the library clears itself when it is dropped or grows: key material passes
// through encodings, derivations and the storage's rollback copies, and none of them may linger
// in freed memory. Secret names the role where a value is key material.
using Bytes = std::vector<uint8_t, ClearingAllocator<uint8_t>>;
using Secret = Bytes;
using ByteView = std::span<const uint8_t>;

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Compares without an early exit so that timing does not tell where two MACs differ.
inline bool constant_time_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

std::string to_hex(ByteView data);
// Returns false on odd length or a non-hex digit.
bool from_hex(std::string_view hex, Bytes& out);

}  // namespace mls
