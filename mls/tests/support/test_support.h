// Small helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include "codec/bytes.h"
#include "crypto/cipher_suite.h"
#include "codec/result.h"

namespace mls::test {

inline Bytes filled(size_t n, uint8_t value) { return Bytes(n, value); }

// A deterministic secret for a name.
inline Bytes secret(const char* name) { return hash(to_bytes(name)); }

template <class T>
T expect_ok(Result<T> result) {
  EXPECT_TRUE(result.ok()) << result.message();
  if (!result.ok()) return T{};
  return std::move(result).value();
}

template <class T>
void expect_failure(const Result<T>& result, const std::string& message) {
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), message);
}

}  // namespace mls::test
