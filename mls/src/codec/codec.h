// The TLS presentation language as RFC 9420 uses it: big-endian integers, vectors with a
// variable-length (QUIC-style) length prefix, optionals with a one-byte presence flag.
//
// Structs opt in with MLS_FIELDS(...), listing their members in wire order; structs with a
// type tag or other logic provide their own encode(Writer&)/decode(Reader&) members.
// Decoding never crashes: a Reader remembers its first error and every later read is a no-op.
#pragma once

#include <array>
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
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { put_be(v, 2); }
  void u32(uint32_t v) { put_be(v, 4); }
  void u64(uint64_t v) { put_be(v, 8); }
  void raw(ByteView data) { out_.insert(out_.end(), data.begin(), data.end()); }
  void varint(uint64_t length);
  // opaque<V>: length prefix then the bytes.
  void opaque(ByteView data) {
    varint(data.size());
    raw(data);
  }
  const Bytes& bytes() const& { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  void put_be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(uint8_t(v >> (8 * i)));
  }
  Bytes out_;
};

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}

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
    return Bytes(view.begin(), view.end());
  }
  ByteView opaque_view() {
    uint64_t n = varint();
    return raw(size_t(n));
  }
  // A reader over the next vector's body; this reader moves past it.
  Reader sub_vector() {
    Reader sub(opaque_view());
    if (!ok()) sub.set_error(error_);
    return sub;
  }
  // Merges a sub-reader's failure into this one.
  void absorb(const Reader& sub) {
    if (!sub.ok()) set_error(sub.error());
  }

 private:
  uint64_t get_be(int n);
  ByteView data_;
  size_t pos_ = 0;
  std::string error_;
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
  Writer body;
  for (const auto& item : list) encode(body, item);
  w.opaque(body.bytes());
}
// How many elements a decoded vector may hold: a one-byte element can decode into hundreds of bytes
// of memory, so counts are capped before anything is authenticated. Types with a tighter bound
// specialize this.
template <class T>
inline constexpr size_t kMaxElements = 32768;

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
    if (body.ok()) list.push_back(std::move(item));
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
  Writer w;
  encode(w, value);
  return w.take();
}

// Decodes a whole byte string: trailing bytes are an error.
template <class T>
Result<T> decode_all(ByteView data) {
  Reader r(data);
  T value{};
  decode(r, value);
  if (r.ok() && !r.empty()) r.set_error("trailing bytes");
  if (!r.ok()) return fail(r.error());
  return value;
}

template <class T>
bool operator_equal_fields(const T& a, const T& b) {
  return a.fields() == b.fields();
}

}  // namespace mls
