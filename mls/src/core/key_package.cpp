/*
 * Builds, serializes, signs and checks the key packages through which a device can be added to a
 * group, and the leaf nodes inside them. Encoding is split into content and signature, so the same
 * content writers feed both the wire form and the signed bytes. Creation signs from the inside
 * out: the leaf first, then the package that contains the signed leaf. Validation goes through the
 * received package and stops at the first failed check. Decoding only parses, so a package that
 * decodes well still has to be validated.
 */
#include "core/key_package.h"

#include <algorithm>

#include "crypto/cipher_suite.h"
#include "crypto/hpke.h"
#include "crypto/primitives.h"
#include "core/leaf_validation.h"

namespace mls {

Capabilities Capabilities::defaults() {
  return Capabilities{{kProtocolVersion}, {kCipherSuite}, {}, {}, {kCredentialBasic}};
}

// Both times are unsigned, so a clock earlier than the margin is clamped to 0 instead of wrapping
// to a huge not_before. With a margin of 3600, for example, now = 5000 gives 1400 and now = 100
// gives 0.
Lifetime lifetime_from(uint64_t now) {
  return Lifetime{now > kLifetimeMarginSeconds ? now - kLifetimeMarginSeconds : 0, now + kLifetimeSeconds};
}

void LeafNode::encode_content(Writer& w) const {
  mls::encode(w, encryption_key);
  mls::encode(w, signature_key);
  mls::encode(w, credential);
  mls::encode(w, capabilities);
  w.u8(leaf_node_source);
  // At most one of these two fields is written, chosen by the source byte before them; an update
  // leaf has neither. decode must branch the same way or every later field shifts.
  if (leaf_node_source == kLeafSourceKeyPackage) mls::encode(w, lifetime);
  if (leaf_node_source == kLeafSourceCommit) mls::encode(w, parent_hash);
  mls::encode(w, extensions);
}

void LeafNode::encode(Writer& w) const {
  encode_content(w);
  mls::encode(w, signature);
}

void LeafNode::decode(Reader& r) {
  mls::decode(r, encryption_key);
  mls::decode(r, signature_key);
  mls::decode(r, credential);
  mls::decode(r, capabilities);
  leaf_node_source = r.u8();
  if (leaf_node_source == kLeafSourceKeyPackage) {
    mls::decode(r, lifetime);
  } else if (leaf_node_source == kLeafSourceCommit) {
    mls::decode(r, parent_hash);
  } else if (leaf_node_source != kLeafSourceUpdate) {
    // Records the error on the reader without returning, so the reads below still run; the caller
    // has to check the reader before using the leaf.
    r.set_error("invalid leaf node source");
  }
  mls::decode(r, extensions);
  mls::decode(r, signature);
}

// Update and commit leaves also sign the group id and leaf index, which ties them to one place in
// one group. A key package leaf is made before its group is known, so both arguments are ignored
// for it.
Bytes LeafNode::to_be_signed(ByteView group_id, uint32_t leaf_index) const {
  return write_exactly([&](Writer& w) {
    encode_content(w);
    if (leaf_node_source == kLeafSourceUpdate || leaf_node_source == kLeafSourceCommit) {
      w.opaque(group_id);
      w.u32(leaf_index);
    }
  });
}

// Call it once all other fields are set, since a later change to the content invalidates the
// signature. On failure the old signature stays in place.
Status LeafNode::sign(ByteView signature_private_key, ByteView group_id, uint32_t leaf_index) {
  MLS_TRY_ASSIGN(sig, sign_with_label(signature_private_key, "LeafNodeTBS", to_be_signed(group_id, leaf_index)));
  signature = std::move(sig);
  return ok();
}

bool LeafNode::verify(ByteView group_id, uint32_t leaf_index) const {
  return verify_with_label(signature_key, "LeafNodeTBS", to_be_signed(group_id, leaf_index), signature);
}

void KeyPackage::encode(Writer& w) const {
  encode_content(w);
  mls::encode(w, signature);
}

// Takes any version and cipher suite; validate_key_package is what rejects unsupported ones.
void KeyPackage::decode(Reader& r) {
  version = r.u16();
  cipher_suite = r.u16();
  mls::decode(r, init_key);
  mls::decode(r, leaf_node);
  mls::decode(r, extensions);
  mls::decode(r, signature);
}

void KeyPackage::encode_content(Writer& w) const {
  w.u16(version);
  w.u16(cipher_suite);
  mls::encode(w, init_key);
  mls::encode(w, leaf_node);
  mls::encode(w, extensions);
}

Bytes KeyPackage::to_be_signed() const {
  return write_exactly([&](Writer& w) { encode_content(w); });
}

// Hashes the full encoding, signature included, so the reference is final only after signing.
Bytes KeyPackage::ref() const { return ref_hash("MLS 1.0 KeyPackage Reference", mls::encode(*this)); }

// Leaves encryption_key and signature empty for the caller to fill, in that order. The time
// matters only for the key package source.
LeafNode new_leaf(const Credential& credential, ByteView signature_public_key, uint8_t source, uint64_t now_seconds) {
  LeafNode leaf;
  leaf.signature_key = Bytes(signature_public_key.begin(), signature_public_key.end());
  leaf.credential = credential;
  leaf.capabilities = Capabilities::defaults();
  leaf.leaf_node_source = source;
  if (source == kLeafSourceKeyPackage) leaf.lifetime = lifetime_from(now_seconds);
  return leaf;
}

Result<KeyPackageBundle> create_key_package(const Credential& credential, ByteView signature_private_key,
                                            const KeyPackageOptions& options) {
  // Two separate pairs: the init key opens the welcome, the encryption key serves the leaf in the
  // tree. validate_key_package rejects a package where they are equal.
  MLS_TRY_ASSIGN(init, hpke::generate_key_pair());
  MLS_TRY_ASSIGN(encryption, hpke::generate_key_pair());
  MLS_TRY_ASSIGN(signature_public_key, crypto::ed25519_public_key(signature_private_key));

  KeyPackageBundle bundle;
  LeafNode& leaf = bundle.key_package.leaf_node;
  leaf = new_leaf(credential, signature_public_key, kLeafSourceKeyPackage,
                  options.now_seconds ? options.now_seconds : crypto::now_seconds());
  leaf.encryption_key = encryption.public_key;
  // The key package's own extensions are listed as supported, as receivers may check.
  if (options.last_resort) leaf.capabilities.extensions.push_back(kExtensionLastResort);
  // Has to come after the last change to the leaf and before the package is signed, because the
  // package's signed bytes include the leaf's signature.
  MLS_TRY(leaf.sign(signature_private_key));

  KeyPackage& kp = bundle.key_package;
  kp.init_key = init.public_key;
  if (options.last_resort) kp.extensions.push_back(Extension{kExtensionLastResort, {}});
  MLS_TRY_ASSIGN(sig, sign_with_label(signature_private_key, "KeyPackageTBS", kp.to_be_signed()));
  kp.signature = std::move(sig);
  bundle.init_private_key = std::move(init.private_key);
  bundle.encryption_private_key = std::move(encryption.private_key);
  return bundle;
}

Status validate_key_package(const KeyPackage& kp, uint64_t now, const std::vector<Extension>& group_extensions,
                            uint64_t skew) {
  if (kp.version != kProtocolVersion) return fail("unsupported protocol version");
  if (kp.cipher_suite != kCipherSuite) return fail("unsupported cipher suite");
  const LeafNode& leaf = kp.leaf_node;
  if (leaf.leaf_node_source != kLeafSourceKeyPackage) return fail("leaf node is not from a key package");
  if (!verify_with_label(leaf.signature_key, "KeyPackageTBS", kp.to_be_signed(), kp.signature))
    return fail("bad key package signature");
  MLS_TRY(validate_leaf(leaf, kLeafSourceKeyPackage, group_extensions, {}, 0));
  const Lifetime& life = leaf.lifetime;
  // Each comparison before a subtraction keeps the unsigned difference from wrapping. The skew
  // widens both ends, bounds included: for a lifetime of 1000 to 2000 and a skew of 60, times 940
  // to 2060 pass, while 939 and 2061 fail.
  if ((now < life.not_before && life.not_before - now > skew) || (now > life.not_after && now - life.not_after > skew))
    return fail("key package lifetime");
  if (kp.init_key.size() != crypto::kX25519KeySize) return fail("bad public key");
  if (kp.init_key == leaf.encryption_key) return fail("init key equals encryption key");
  return ok();
}

}  // namespace mls
