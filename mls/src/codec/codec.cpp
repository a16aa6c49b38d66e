/*
 * Writes and reads length prefixes, and holds the bounds-checked raw read that the Reader's
 * integers go through.
 */
#include "codec/codec.h"

#include <cstdlib>

namespace mls {

void Writer::varint(uint64_t n) {
  // MLS vectors cannot be longer than 2^30 - 1 bytes; writing one is a programming error.
  if (n > kMaxVectorLength) std::abort();
  if (n < 0x40) {
    put_be(n, 1);
  } else if (n < 0x4000) {
    // Length 300 (0x12c) becomes 0x412c.
    put_be(0x4000 | n, 2);
  } else {
    put_be(0x80000000u | (n & kMaxVectorLength), 4);
  }
}

ByteView Reader::raw(size_t n) {
  if (!ok()) return {};
  // Compares with what is left, since pos_ + n could wrap for a huge n.
  if (n > data_.size() - pos_) {
    set_error("truncated");
    return {};
  }
  ByteView view = data_.subspan(pos_, n);
  pos_ += n;
  return view;
}

uint64_t Reader::get_be(int n) {
  auto view = raw(size_t(n));
  uint64_t v = 0;
  for (uint8_t b : view) v = v << 8 | b;
  return v;
}

uint64_t Reader::varint() {
  if (!ok()) return 0;
  if (remaining() == 0) {
    set_error("truncated");
    return 0;
  }
  // Only peeked at: get_be reads this byte again as part of the value.
  uint8_t first = data_[pos_];
  int prefix = first >> 6;
  if (prefix == 3) {
    set_error("invalid length prefix");
    return 0;
  }
  int size = 1 << prefix;
  uint64_t v = get_be(size);
  if (!ok()) return 0;
  // Drops the two prefix bits: for 0x412c the mask is 0x3fff, giving 300 again.
  v &= (uint64_t(1) << (8 * size - 2)) - 1;
  // Each length has exactly one encoding: the shortest.
  if ((size == 2 && v < 0x40) || (size == 4 && v < 0x4000)) {
    set_error("non-minimal length");
    return 0;
  }
  return v;
}

}  // namespace mls
