// The TLS presentation language as RFC 9420 uses it: big-endian integers, vectors with a
// variable-length (QUIC-style) length prefix, optionals with a one-byte presence flag.
//
// Structs opt in with MLS_FIELDS(...), listing their members in wire order; structs with a
// type tag or other logic provide their own encode(Writer&)/decode(Reader&) members.
// Decoding never crashes: a Reader remembers its first error and every later read is a no-op.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "codec/bytes.h"
#include "codec/result.h"

namespace mls {

// The largest length an MLS vector may carry (30 bits).
constexpr uint64_t kMaxVectorLength = (uint64_t(1) << 30) - 1;

class Writer {
 public:
  Writer() = default;
  // A writer that only counts what would be written: encodings are sized first and then written
  // once into a buffer of their exact size, so that a large one is never regrown or copied.
  static Writer counter() {
    Writer w;
    w.counting_ = true;
    return w;
  }

  void u8(uint8_t v) {
    if (counting_) {
      ++count_;
    } else {
      out_.push_back(v);
    }
  }
  void u16(uint16_t v) { put_be(v, 2); }
  void u32(uint32_t v) { put_be(v, 4); }
  void u64(uint64_t v) { put_be(v, 8); }
  void raw(ByteView data) {
    if (counting_) {
      count_ += data.size();
    } else {
      out_.insert(out_.end(), data.begin(), data.end());
    }
  }
  void varint(uint64_t length);
  // opaque<V>: length prefix then the bytes.
  void opaque(ByteView data) {
    varint(data.size());
    raw(data);
  }
  size_t size() const { return counting_ ? count_ : out_.size(); }
  void reserve(size_t n) {
    if (!counting_) out_.reserve(out_.size() + n);
  }
  const Bytes& bytes() const& { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  void put_be(uint64_t v, int n) {
    if (counting_) {
      count_ += size_t(n);
      return;
    }
    for (int i = n - 1; i >= 0; --i) out_.push_back(uint8_t(v >> (8 * i)));
  }
  Bytes out_;
  bool counting_ = false;
  size_t count_ = 0;
};

// The bytes `write` writes, in one buffer of exactly their size (`write` runs twice: to count, to write).
template <class F>
Bytes write_exactly(F&& write) {
  Writer counter = Writer::counter();
  write(counter);
  Writer w;
  w.reserve(counter.size());
  write(w);
  return w.take();
}

// How much memory decoding one input may take, as the Reader counts it (the storage of decoded
// vectors and byte strings): a fixed allowance plus a small multiple of the input's size. Caps
// on single vectors do not bound nested ones (a one-byte element can decode into dozens of bytes,
// inside an element that is itself one of thousands), so the whole input shares one budget.
constexpr size_t kDecodeBudgetBase = size_t(1) << 20;
constexpr size_t kDecodeBudgetPerInputByte = 2;
// What one heap allocation costs beyond its bytes (the allocator's own bookkeeping), as counted.
constexpr size_t kAllocationOverhead = 16;
constexpr size_t kUnlimitedBudget = SIZE_MAX;

constexpr size_t decode_budget(size_t input_size) {
  return kDecodeBudgetBase + kDecodeBudgetPerInputByte * input_size;
}

class Reader {
 public:
  // A reader over one input, with that input's decoding budget.
  explicit Reader(ByteView data) : Reader(data, decode_budget(data.size())) {}
  Reader(ByteView data, size_t budget) : data_(data), own_budget_(budget) {}
  // A reader over one of several inputs that share `budget` (it must outlive the reader).
  Reader(ByteView data, size_t* budget) : data_(data), own_budget_(0), shared_budget_(budget) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  size_t remaining() const { return ok() ? data_.size() - pos_ : 0; }
  bool empty() const { return remaining() == 0; }
  void set_error(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  uint8_t u8() { return uint8_t(get_be(1)); }
  uint16_t u16() { return uint16_t(get_be(2)); }
  uint32_t u32() { return uint32_t(get_be(4)); }
  uint64_t u64() { return get_be(8); }
  // n bytes as they are (fixed-size fields).
  ByteView raw(size_t n);
  uint64_t varint();
  Bytes opaque() {
    auto view = opaque_view();
    if (!view.empty() && !charge(view.size() + kAllocationOverhead)) return {};
    return Bytes(view.begin(), view.end());
  }
  ByteView opaque_view() {
    uint64_t n = varint();
    return raw(size_t(n));
  }
  // A reader over the next vector's body, sharing this reader's budget; this reader moves past it.
  Reader sub_vector() {
    Reader sub(opaque_view(), size_t{0});
    sub.shared_budget_ = &budget();
    if (!ok()) sub.set_error(error_);
    return sub;
  }
  // Merges a sub-reader's failure into this one.
  void absorb(const Reader& sub) {
    if (!sub.ok()) set_error(sub.error());
  }
  // Counts memory that decoding is about to take; fails once the input's budget is spent.
  bool charge(size_t bytes) {
    if (!ok()) return false;
    size_t& left = budget();
    if (left == kUnlimitedBudget) return true;
    if (bytes > left) {
      set_error("input too complex");
      return false;
    }
    left -= bytes;
    return true;
  }

 private:
  uint64_t get_be(int n);
  size_t& budget() { return shared_budget_ ? *shared_budget_ : own_budget_; }
  ByteView data_;
  size_t pos_ = 0;
  std::string error_;
  size_t own_budget_;
  size_t* shared_budget_ = nullptr;
};

// ---- generic encoding -------------------------------------------------------------------

#define MLS_FIELDS(...)                                             \
  auto fields() { return std::tie(__VA_ARGS__); }                   \
  auto fields() const { return std::tie(__VA_ARGS__); }

template <class T>
concept HasFields = requires(T t) { t.fields(); };
template <class T>
concept HasCodec = requires(const T t, Writer w, T u, Reader r) {
  t.encode(w);
  u.decode(r);
};

template <class T>
void encode(Writer& w, const T& value);
template <class T>
void decode(Reader& r, T& value);

inline void encode_one(Writer& w, uint8_t v) { w.u8(v); }
inline void encode_one(Writer& w, uint16_t v) { w.u16(v); }
inline void encode_one(Writer& w, uint32_t v) { w.u32(v); }
inline void encode_one(Writer& w, uint64_t v) { w.u64(v); }
inline void decode_one(Reader& r, uint8_t& v) { v = r.u8(); }
inline void decode_one(Reader& r, uint16_t& v) { v = r.u16(); }
inline void decode_one(Reader& r, uint32_t& v) { v = r.u32(); }
inline void decode_one(Reader& r, uint64_t& v) { v = r.u64(); }

inline void encode_one(Writer& w, const Bytes& v) { w.opaque(v); }
inline void decode_one(Reader& r, Bytes& v) { v = r.opaque(); }

template <size_t N>
void encode_one(Writer& w, const std::array<uint8_t, N>& v) {
  w.raw(v);
}
template <size_t N>
void decode_one(Reader& r, std::array<uint8_t, N>& v) {
  auto view = r.raw(N);
  if (r.ok()) std::copy(view.begin(), view.end(), v.begin());
}

template <class T>
void encode_one(Writer& w, const std::vector<T>& list) {
  // The body is counted first so that it is written in place, after its length.
  Writer body = Writer::counter();
  for (const auto& item : list) encode(body, item);
  w.varint(body.size());
  for (const auto& item : list) encode(w, item);
}
// How many elements a decoded vector may hold: a one-byte element can decode into hundreds of bytes
// of memory, so counts are capped before anything is authenticated. Types with a tighter bound
// specialize this.
template <class T>
inline constexpr size_t kMaxElements = 32768;

// Makes room for one more element, counting the vector's new storage against the input's budget.
template <class T>
bool grow_for_one(Reader& r, std::vector<T>& list) {
  if (list.size() < list.capacity()) return true;
  size_t more = std::max<size_t>(list.capacity(), 1);
  if (!r.charge(more * sizeof(T) + kAllocationOverhead)) return false;
  list.reserve(list.capacity() + more);
  return true;
}

template <class T>
void decode_one(Reader& r, std::vector<T>& list) {
  list.clear();
  Reader body = r.sub_vector();
  while (body.ok() && !body.empty()) {
    if (list.size() >= kMaxElements<T>) {
      body.set_error("too many elements");
      break;
    }
    T item{};
    decode(body, item);
    if (body.ok() && grow_for_one(body, list)) list.push_back(std::move(item));
  }
  r.absorb(body);
}

template <class T>
void encode_one(Writer& w, const std::optional<T>& v) {
  w.u8(v ? 1 : 0);
  if (v) encode(w, *v);
}
template <class T>
void decode_one(Reader& r, std::optional<T>& v) {
  uint8_t present = r.u8();
  if (present == 0) {
    v.reset();
  } else if (present == 1) {
    T inner{};
    decode(r, inner);
    v = std::move(inner);
  } else {
    r.set_error("invalid optional flag");
  }
}

template <class T>
void encode(Writer& w, const T& value) {
  if constexpr (HasCodec<T>) {
    value.encode(w);
  } else if constexpr (HasFields<T>) {
    std::apply([&](const auto&... f) { (encode(w, f), ...); }, value.fields());
  } else {
    encode_one(w, value);
  }
}

template <class T>
void decode(Reader& r, T& value) {
  if (!r.ok()) return;
  if constexpr (HasCodec<T>) {
    value.decode(r);
  } else if constexpr (HasFields<T>) {
    std::apply([&](auto&... f) { (decode(r, f), ...); }, value.fields());
  } else {
    decode_one(r, value);
  }
}

template <class T>
Bytes encode(const T& value) {
  return write_exactly([&](Writer& w) { encode(w, value); });
}

// Decodes a whole byte string within `budget` (its own, or one shared with other inputs):
// trailing bytes are an error.
template <class T, class Budget>
Result<T> decode_all(ByteView data, Budget budget) {
  Reader r(data, budget);
  T value{};
  decode(r, value);
  if (r.ok() && !r.empty()) r.set_error("trailing bytes");
  if (!r.ok()) return fail(r.error());
  return value;
}

// Decodes a whole input from outside, within its decoding budget.
template <class T>
Result<T> decode_all(ByteView data) {
  return decode_all<T>(data, decode_budget(data.size()));
}

// Decodes what this device stored itself (its records were made from checked values, and must load).
template <class T>
Result<T> decode_stored(ByteView data) {
  return decode_all<T>(data, kUnlimitedBudget);
}

template <class T>
bool operator_equal_fields(const T& a, const T& b) {
  return a.fields() == b.fields();
}

}  // namespace mls
