// The group context and the messages that bring new members in (RFC 9420 sections 8.1 and
// 12.4.3): GroupInfo, GroupSecrets and Welcome.
#pragma once

#include <optional>
#include <vector>

#include "codec/codec.h"
#include "core/key_package.h"
#include "core/proposals.h"
#include "core/tree_nodes.h"

namespace mls {

// The MLS_FIELDS order is the RFC's struct order. GroupInfo signs these bytes, so reordering or
// adding a field breaks signatures shared with other clients.
struct GroupContext {
  uint16_t version = 1;
  uint16_t cipher_suite = 1;
  Bytes group_id;
  uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  std::vector<Extension> extensions;
  MLS_FIELDS(version, cipher_suite, group_id, epoch, tree_hash, confirmed_transcript_hash, extensions)
};

struct GroupInfo {
  GroupContext group_context;
  std::vector<Extension> extensions;
  Bytes confirmation_tag;
  // Leaf index of the member that signed; its signature key in the ratchet tree checks the
  // signature.
  uint32_t signer = 0;
  Bytes signature;
  MLS_FIELDS(group_context, extensions, confirmation_tag, signer, signature)

  // GroupInfoTBS: everything but the signature.
  void write_tbs(Writer& w) const {
    // Must stay in step with the MLS_FIELDS list above, minus signature; a field added only there
    // would travel unsigned.
    mls::encode(w, group_context);
    mls::encode(w, extensions);
    mls::encode(w, confirmation_tag);
    w.u32(signer);
  }
  Bytes to_be_signed() const {
    return write_exactly([&](Writer& w) { write_tbs(w); });
  }
};

struct PathSecret {
  Bytes path_secret;
  MLS_FIELDS(path_secret)
};

struct GroupSecrets {
  Bytes joiner_secret;
  // Absent when the commit carried no UpdatePath, as then there is no path secret to hand to the
  // new member.
  std::optional<PathSecret> path_secret;
  std::vector<PreSharedKeyID> psks;
  MLS_FIELDS(joiner_secret, path_secret, psks)
};

struct EncryptedGroupSecrets {
  Bytes new_member;  // KeyPackageRef
  HPKECiphertext encrypted_group_secrets;
  MLS_FIELDS(new_member, encrypted_group_secrets)
};

struct Welcome {
  uint16_t cipher_suite = 1;
  std::vector<EncryptedGroupSecrets> secrets;
  // Its key derives from joiner_secret and the PSKs, so a joiner must first open its own entry in
  // secrets.
  Bytes encrypted_group_info;
  MLS_FIELDS(cipher_suite, secrets, encrypted_group_info)
};

}  // namespace mls
