// The module's export conventions, shared by the export files. Byte arguments arrive as
// (pointer, length) pairs in this module's memory, allocated by the host with velmor_alloc.
// Every byte-returning export answers a pointer to a result block that the host reads and then
// releases with velmor_free:
//   u32 status (0 ok, 1 error) | u32 length | length bytes (the value, or the UTF-8 error text)
// Structured values travel as a field list: each field is a u32 length and its bytes.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/bytes.h"
#include "codec/result.h"

#define VELMOR_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

namespace mls::wasm {

// Memory the host and the module hand each other (arguments and result blocks) carries key
// material: each allocation remembers its size in front of it, so that it is cleared when freed.
inline void* allocate(size_t size) {
  auto* base = static_cast<uint8_t*>(std::malloc(size + 8));
  if (!base) std::abort();  // out of memory is fatal
  std::memcpy(base, &size, sizeof size);
  return base + 8;
}

inline void release(void* pointer) {
  if (!pointer) return;
  uint8_t* base = static_cast<uint8_t*>(pointer) - 8;
  size_t size;
  std::memcpy(&size, base, sizeof size);
  secure_clear(pointer, size);
  std::free(base);
}

inline uint8_t* result_block(uint32_t status, ByteView payload) {
  auto* block = static_cast<uint8_t*>(allocate(8 + payload.size()));
  std::memcpy(block, &status, 4);
  uint32_t length = uint32_t(payload.size());
  std::memcpy(block + 4, &length, 4);
  if (!payload.empty()) std::memcpy(block + 8, payload.data(), payload.size());
  return block;
}

inline uint8_t* answer_error(const Error& error) {
  const std::string& message = error.message;
  return result_block(1, ByteView(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
}

inline uint8_t* answer(const Result<Bytes>& result) {
  if (result) return result_block(0, *result);
  return answer_error(result.error());
}

inline ByteView view(const uint8_t* data, size_t length) { return ByteView(data, length); }

// Builds a field list.
class Fields {
 public:
  Fields& add(ByteView field) {
    uint32_t n = uint32_t(field.size());
    uint8_t le[4];
    std::memcpy(le, &n, 4);
    out_.insert(out_.end(), le, le + 4);
    out_.insert(out_.end(), field.begin(), field.end());
    return *this;
  }
  Fields& add_u32(uint32_t value) { return add(ByteView(reinterpret_cast<const uint8_t*>(&value), 4)); }
  Fields& add_number(double value) { return add(ByteView(reinterpret_cast<const uint8_t*>(&value), 8)); }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

// Reads a field list argument; false when it is malformed.
inline bool read_fields(ByteView data, std::vector<Bytes>& out) {
  size_t pos = 0;
  while (pos < data.size()) {
    if (data.size() - pos < 4) return false;
    uint32_t n;
    std::memcpy(&n, data.data() + pos, 4);
    pos += 4;
    if (data.size() - pos < n) return false;
    out.emplace_back(data.begin() + pos, data.begin() + pos + n);
    pos += n;
  }
  return true;
}

}  // namespace mls::wasm
