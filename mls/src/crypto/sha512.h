// SHA-512 (FIPS 180-4), which Ed25519 needs inside the WebAssembly module.
#pragma once

#include <array>

#include "../bytes.h"

namespace mls::crypto {

class Sha512 {
 public:
  Sha512();
  void update(ByteView data);
  std::array<uint8_t, 64> finish();

 private:
  void block(const uint8_t* p);
  uint64_t h_[8];
  uint8_t buffer_[128];
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

}  // namespace mls::crypto
