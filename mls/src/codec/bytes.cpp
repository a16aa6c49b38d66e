/*
 * Clears memory with the platform's own primitive and converts between bytes and hex, writing
 * lowercase but reading either case.
 */
#include "codec/bytes.h"

#ifdef __EMSCRIPTEN__
#include <string.h>
#else
#include <openssl/crypto.h>
#endif

namespace mls {

void secure_clear(void* data, size_t size) {
#ifdef __EMSCRIPTEN__
  explicit_bzero(data, size);  // a memset the compiler may not drop (a barrier follows it)
#else
  OPENSSL_cleanse(data, size);
#endif
}

std::string to_hex(ByteView data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool from_hex(std::string_view hex, Bytes& out) {
  if (hex.size() % 2) return false;
  // Runs after the length check, so odd-length input leaves out untouched, while a bad digit
  // leaves it holding the bytes decoded before it.
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For "a7", hi is 10 and lo is 7, giving 160 | 7 = 167.
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

}  // namespace mls
