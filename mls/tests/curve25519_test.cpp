// The in-module X25519 and Ed25519: the RFC test vectors, and (in the native build, where the
// primitives are OpenSSL's) agreement with OpenSSL on random keys and messages.
#include "crypto/curve25519.h"

#include "crypto/primitives.h"
#include "crypto/sha512.h"
#include "test_support.h"

namespace mls::crypto {
namespace {

// A bad hex string is reported but does not stop the test, because EXPECT_TRUE carries on and the
// function returns what it has. ASSERT_TRUE would not compile here, as it needs a function
// returning void.
Bytes unhex(const char* hex) {
  Bytes out;
  EXPECT_TRUE(from_hex(hex, out));
  return out;
}

// The hex must not decode to more bytes than a Key holds, since the copy has no bound of its own.
// Shorter input leaves zeros at the end.
curve25519::Key key(const char* hex) {
  Bytes b = unhex(hex);
  curve25519::Key k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

std::array<uint8_t, 64> signature(const Bytes& b) {
  std::array<uint8_t, 64> s{};
  std::copy(b.begin(), b.end(), s.begin());
  return s;
}

TEST(Curve25519, Sha512KnownAnswers) {
  Sha512 empty;
  auto d = empty.finish();
  EXPECT_EQ(to_hex(d), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  Sha512 abc;  // two blocks of padding
  // The text is 112 bytes. Padding adds at least a marker byte and a 16-byte length, 129 in all,
  // which is one more than a 128-byte block holds, so the padding spills into a second block.
  Bytes text = to_bytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu");
  abc.update(text);
  EXPECT_EQ(to_hex(abc.finish()), "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
}

TEST(Curve25519, X25519Rfc7748) {
  // The scalar comes first, then the point. This scalar begins with 0xa5, whose low three bits are
  // not clear, so the function has to clamp it itself: 0xa5 & 0xf8 = 0xa0.
  auto out = curve25519::x25519(key("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                                key("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  EXPECT_EQ(to_hex(out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  auto alice_pub = curve25519::x25519_base(key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  EXPECT_EQ(to_hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(Curve25519, Ed25519Rfc8032) {
  struct Case {
    const char* seed;
    const char* pub;
    const char* message;
    const char* sig;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    auto pub = curve25519::ed25519_public_key(key(c.seed));
    EXPECT_EQ(to_hex(pub), c.pub);
    Bytes message = unhex(c.message);
    // Ed25519 signing is deterministic, so the signature can be compared byte for byte.
    auto sig = curve25519::ed25519_sign(key(c.seed), message);
    EXPECT_EQ(to_hex(sig), c.sig);
    EXPECT_TRUE(curve25519::ed25519_verify(pub, message, sig));
    auto bad = sig;
    // Byte 5 lies in the first half of the signature, the encoded point R; the scalar S in bytes
    // 32 to 63 is unchanged.
    bad[5] ^= 1;
    EXPECT_FALSE(curve25519::ed25519_verify(pub, message, bad));
    Bytes other = message;
    // Even a zero byte at the end must count. For the empty message this compares no bytes with
    // one zero byte.
    other.push_back(0);
    EXPECT_FALSE(curve25519::ed25519_verify(pub, other, sig));
  }
}

TEST(Curve25519, StrictVerification) {
  auto seed = key("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pub = curve25519::ed25519_public_key(seed);
  auto sig = curve25519::ed25519_sign(seed, {});
  // S + L is the same scalar but not canonical.
  const uint8_t l[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  auto high = sig;
  int carry = 0;
  // Adds L to S, both little-endian, from the lowest byte up. Here S starts with 0x5f, so the
  // first step gives 0x5f + 0xed = 0x14c: 0x4c is stored and 1 carried. The sum still fits in 32
  // bytes. It satisfies the same curve equation, so only a range check on S can refuse it; without
  // one, a message would have a second valid signature.
  for (int i = 0; i < 32; ++i) {
    int v = high[32 + i] + l[i] + carry;
    high[32 + i] = uint8_t(v);
    carry = v >> 8;
  }
  EXPECT_FALSE(curve25519::ed25519_verify(pub, {}, high));
  // A public key whose y is not below p.
  curve25519::Key noncanonical;
  // Little-endian, this is 2^255 - 1, which is 18 above p = 2^255 - 19. The top bit of the last
  // byte holds the sign of x and stays clear.
  noncanonical.fill(0xff);
  noncanonical[31] = 0x7f;
  EXPECT_FALSE(curve25519::ed25519_verify(noncanonical, {}, sig));
}

TEST(Curve25519, AgreesWithThePrimitivesBackend) {
  for (int i = 0; i < 20; ++i) {
    // Message lengths run from 0 to 19 * 13 = 247 bytes, so the hashed input falls on both sides
    // of a 128-byte block.
    Bytes seed = *random_bytes(32), other = *random_bytes(32), message = *random_bytes(size_t(i * 13));
    curve25519::Key s{}, o{};
    std::copy(seed.begin(), seed.end(), s.begin());
    std::copy(other.begin(), other.end(), o.begin());
    auto pub = curve25519::ed25519_public_key(s);
    // Unqualified calls go to the primitives and those with curve25519:: to the in-module code, so
    // each comparison sets one against the other.
    EXPECT_EQ(Bytes(pub.begin(), pub.end()), *ed25519_public_key(seed));
    auto sig = curve25519::ed25519_sign(s, message);
    EXPECT_EQ(Bytes(sig.begin(), sig.end()), *ed25519_sign(seed, message));
    EXPECT_TRUE(ed25519_verify(Bytes(pub.begin(), pub.end()), message, Bytes(sig.begin(), sig.end())));
    auto o_pub = curve25519::x25519_base(o);
    EXPECT_EQ(Bytes(o_pub.begin(), o_pub.end()), *x25519_public_key(other));
    auto shared = curve25519::x25519(s, o_pub);
    // The Ed25519 seed serves again as an X25519 scalar, as any 32 bytes will do for both.
    EXPECT_EQ(Bytes(shared.begin(), shared.end()), *x25519(seed, Bytes(o_pub.begin(), o_pub.end())));
  }
}

}  // namespace
}  // namespace mls::crypto
