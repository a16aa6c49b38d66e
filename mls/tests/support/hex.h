// Test inputs written as hex text.
#pragma once

#include <gtest/gtest.h>

#include "codec/bytes.h"

namespace mls::test {

inline Bytes hex(const char* text) {
  Bytes out;
  EXPECT_TRUE(from_hex(text, out));
  return out;
}

}  // namespace mls::test
