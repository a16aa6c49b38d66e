// Proposals and commits (RFC 9420 section 12): their wire format.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "codec/codec.h"
#include "core/key_package.h"
#include "core/tree_nodes.h"

namespace mls {

// Defines what a commit carries: a list of ProposalOrRef entries, each a whole proposal or a
// reference to one, and an optional path. Proposal keeps its body in a variant and computes its
// wire tag from the position held there. Structs with a fixed layout list their fields through
// MLS_FIELDS, while those whose layout depends on a tag have their own encode and decode.
enum PskType : uint8_t { kPskExternal = 1, kPskResumption = 2 };

// psktype decides which fields count: psk_id for external, usage, group id and epoch for
// resumption. The nonce goes with both.
struct PreSharedKeyID {
  uint8_t psktype = kPskExternal;
  Bytes psk_id;  // external
  uint8_t usage = 1;  // resumption: application(1), reinit(2), branch(3)
  Bytes psk_group_id;
  uint64_t psk_epoch = 0;
  Bytes psk_nonce;

  void encode(Writer& w) const;
  void decode(Reader& r);
};

struct Add {
  KeyPackage key_package;
  MLS_FIELDS(key_package)
};
struct Update {
  LeafNode leaf_node;
  MLS_FIELDS(leaf_node)
};
struct Remove {
  uint32_t removed = 0;
  MLS_FIELDS(removed)
};
struct PreSharedKey {
  PreSharedKeyID psk;
  MLS_FIELDS(psk)
};
struct ReInit {
  Bytes group_id;
  uint16_t version = 1;
  uint16_t cipher_suite = 1;
  std::vector<Extension> extensions;
  MLS_FIELDS(group_id, version, cipher_suite, extensions)
};
struct ExternalInit {
  Bytes kem_output;
  MLS_FIELDS(kem_output)
};
struct GroupContextExtensions {
  std::vector<Extension> extensions;
  MLS_FIELDS(extensions)
};

// The values must stay consecutive from 1 and in the order of Proposal's variant, because type()
// computes them: ExternalInit at index 5 gives 6.
enum ProposalType : uint16_t {
  kProposalAdd = 1,
  kProposalUpdate = 2,
  kProposalRemove = 3,
  kProposalPsk = 4,
  kProposalReInit = 5,
  kProposalExternalInit = 6,
  kProposalGroupContextExtensions = 7,
};

struct Proposal {
  // The alternative's position plus one is its ProposalType.
  std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions> body;

  uint16_t type() const { return uint16_t(body.index() + 1); }
  void encode(Writer& w) const;
  void decode(Reader& r);
};

enum ProposalOrRefType : uint8_t { kProposalOrRefProposal = 1, kProposalOrRefReference = 2 };

// Only the member named by type is written, so set both together.
struct ProposalOrRef {
  uint8_t type = kProposalOrRefProposal;
  Proposal proposal;
  Bytes reference;

  void encode(Writer& w) const;
  void decode(Reader& r);
};

// A commit carries at most this many proposals, and one epoch's queue holds at most this many.
constexpr size_t kMaxProposals = 1000;
template <>
inline constexpr size_t kMaxElements<ProposalOrRef> = kMaxProposals;

struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;
  MLS_FIELDS(proposals, path)
};

}  // namespace mls
