// Leaf nodes and key packages (RFC 9420 sections 7.2 and 10): their wire format, signing and
// validation, including the lifetime this device gives the key packages it makes.
#pragma once

#include <optional>
#include <vector>

#include "codec/codec.h"
#include "core/credentials.h"

namespace mls {

struct Extension {
  uint16_t extension_type = 0;
  Bytes extension_data;
  MLS_FIELDS(extension_type, extension_data)
};

enum ExtensionType : uint16_t {
  kExtensionApplicationId = 1,
  kExtensionRatchetTree = 2,
  kExtensionRequiredCapabilities = 3,
  kExtensionExternalPub = 4,
  kExtensionExternalSenders = 5,
  kExtensionLastResort = 0x000A,
};

struct Capabilities {
  std::vector<uint16_t> versions;
  std::vector<uint16_t> cipher_suites;
  std::vector<uint16_t> extensions;
  std::vector<uint16_t> proposals;
  std::vector<uint16_t> credentials;
  MLS_FIELDS(versions, cipher_suites, extensions, proposals, credentials)

  // What this implementation supports: MLS 1.0, cipher suite 1, basic credentials.
  static Capabilities defaults();
};

struct Lifetime {
  uint64_t not_before = 0;
  uint64_t not_after = 0;
  MLS_FIELDS(not_before, not_after)
};

// Key packages and the creator's leaf are valid from an hour before creation (clock skew)
// until 84 days after it.
constexpr uint64_t kLifetimeMarginSeconds = 3600;
constexpr uint64_t kLifetimeSeconds = 7257600;
Lifetime lifetime_from(uint64_t now_seconds);
// How far another member's clock may be from ours: a key package that a committer found valid by
// its clock is still accepted when ours is off by up to this much (else the commit would freeze
// the group for us). Key packages we put in our own commits are held to our clock exactly.
constexpr uint64_t kClockSkewSeconds = 3600;

enum LeafNodeSource : uint8_t { kLeafSourceKeyPackage = 1, kLeafSourceUpdate = 2, kLeafSourceCommit = 3 };

struct LeafNode {
  Bytes encryption_key;
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  uint8_t leaf_node_source = kLeafSourceKeyPackage;
  Lifetime lifetime;  // key_package source
  Bytes parent_hash;  // commit source
  std::vector<Extension> extensions;
  Bytes signature;

  void encode(Writer& w) const;
  void decode(Reader& r);
  // LeafNodeTBS: group_id and leaf_index take part only for update and commit sources.
  Bytes to_be_signed(ByteView group_id, uint32_t leaf_index) const;
  Status sign(ByteView signature_private_key, ByteView group_id = {}, uint32_t leaf_index = 0);
  bool verify(ByteView group_id = {}, uint32_t leaf_index = 0) const;

 private:
  void encode_content(Writer& w) const;
};

struct KeyPackage {
  uint16_t version = 1;
  uint16_t cipher_suite = 1;
  Bytes init_key;
  LeafNode leaf_node;
  std::vector<Extension> extensions;
  Bytes signature;

  void encode(Writer& w) const;
  void decode(Reader& r);
  Bytes to_be_signed() const;
  // KeyPackageRef: RefHash("MLS 1.0 KeyPackage Reference", KeyPackage).
  Bytes ref() const;

 private:
  void encode_content(Writer& w) const;
};

// The one place this device's leaves are made: its credential and signature key, default
// capabilities, and for a key package's leaf (source key_package) the lifetime from `now_seconds`.
// The caller sets the encryption key (a commit's path writes its own) and signs.
LeafNode new_leaf(const Credential& credential, ByteView signature_public_key, uint8_t source, uint64_t now_seconds);

// A new key package and the private keys that stay with its owner.
struct KeyPackageBundle {
  KeyPackage key_package;
  Bytes init_private_key;
  Bytes encryption_private_key;
};

struct KeyPackageOptions {
  bool last_resort = false;
  uint64_t now_seconds = 0;  // 0: the current time
};

Result<KeyPackageBundle> create_key_package(const Credential& credential, ByteView signature_private_key,
                                            const KeyPackageOptions& options = {});

// Checks a received key package: protocol version and cipher suite, both signatures, the leaf
// (validate_leaf, with the group context extensions it must support), its lifetime at
// `now_seconds` (give or take `clock_skew_seconds`), and distinct init and encryption keys.
Status validate_key_package(const KeyPackage& key_package, uint64_t now_seconds,
                            const std::vector<Extension>& group_extensions = {}, uint64_t clock_skew_seconds = 0);

}  // namespace mls
