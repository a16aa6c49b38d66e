// The signature key's stored text: the same bytes as ever (stored devices must load), and no
// copy of the private key's digits left behind in freed memory while it is written.
#include "crypto/primitives.h"
#include "device/signature_key.h"
#include "support/heap_watch.h"
#include "support/test_support.h"

namespace mls::device {
namespace {

using test::expect_ok;

TEST(SignatureKey, WritesTheStoredTextWithoutLeavingCopies) {
  Bytes seed;
  for (int i = 0; i < 32; ++i) seed.push_back(uint8_t(200 + i));  // three digits each: a long text
  SignatureKeyPair pair{seed, expect_ok(crypto::ed25519_public_key(seed))};
  std::string expected = "{\"private\":[";
  for (int i = 0; i < 32; ++i) expected += (i ? "," : "") + std::to_string(200 + i);
  expected += "],\"public\":[";
  for (size_t i = 0; i < pair.public_key.size(); ++i) expected += (i ? "," : "") + std::to_string(pair.public_key[i]);
  expected += "],\"signature_scheme\":\"ED25519\"}";

  test::heap::watch_freed("200,201,202,203");
  Bytes text = write_signature_key(pair);
  EXPECT_FALSE(test::heap::stop_watching()) << "the private key's text was freed uncleared";

  EXPECT_EQ(std::string(text.begin(), text.end()), expected);
  SignatureKeyPair back = expect_ok(read_signature_key(text));
  EXPECT_EQ(back.private_key, pair.private_key);
  EXPECT_EQ(back.public_key, pair.public_key);
}

}  // namespace
}  // namespace mls::device
