/*
 * Moves a group from epoch to epoch: it creates groups, joins them by Welcome or external commit,
 * makes and applies commits, and seals and opens messages with the keys of the matching epoch.
 * Each way into a new epoch first settles the tree and group context, then derives the epoch
 * secrets, and ends in install_epoch. commit and apply_commit build the new epoch on a copy and
 * return it, so the caller decides when to adopt it. Received messages pass through open, which
 * checks signatures, before store_proposal or apply_commit gets them. Keys of earlier epochs stay
 * in a bounded list for late messages.
 */
#include "core/group.h"

#include <algorithm>
#include <map>

#include "crypto/cipher_suite.h"
#include "crypto/hpke.h"
#include "crypto/primitives.h"
#include "core/leaf_validation.h"
#include "core/proposal_validation.h"
#include "core/transcript_hash.h"
#include "core/tree_math.h"

namespace mls {
namespace {

// The joiner exports under this label in join_external and the members in apply_commit; both must
// use the same bytes or their init secrets differ.
constexpr std::string_view kExternalInitLabel = "MLS 1.0 external init secret";

// The content of the external-pub extension, written by group_info and read by join_external.
struct ExternalPub {
  Bytes external_pub;
  MLS_FIELDS(external_pub)
};

// The first match wins. The pointer leads into the list and is good only while that list is
// unchanged; null means the type is absent.
const Extension* find_extension(const std::vector<Extension>& list, uint16_t type) {
  for (const auto& e : list)
    if (e.extension_type == type) return &e;
  return nullptr;
}

// Fills the state's secrets and the current epoch's message keys from a new key schedule.
void install_epoch(Group& g, const EpochSecrets& s, ByteView confirmation_tag) {
  // The caller must have set the context, tree and own leaf of the new epoch already: the
  // transcript hash, the key pruning and the secret tree below are computed from them.
  GroupState& st = g.state;
  st.init_secret = s.init_secret;
  st.exporter_secret = s.exporter_secret;
  st.external_secret = s.external_secret;
  st.confirmation_key = s.confirmation_key;
  st.membership_key = s.membership_key;
  st.resumption_psk = s.resumption_psk;
  st.epoch_authenticator = s.epoch_authenticator;
  st.confirmation_tag = Bytes(confirmation_tag.begin(), confirmation_tag.end());
  st.interim_transcript_hash = interim_transcript_hash(st.context.confirmed_transcript_hash, confirmation_tag);
  // Cached proposals can be committed only in the epoch they were sent in, so none carry over.
  st.proposals.clear();
  st.keys.prune(st.tree);
  // Overwrites the current message keys; an epoch that is being left must be kept through archive.
  // The member table stays empty here because the tree answers for the current epoch.
  g.current = EpochKeys{st.context, st.own_leaf, s.sender_data_secret,
                        SecretTree(s.encryption_secret, st.tree.leaf_count()), {}};
}

// The current epoch's message keys, with the member table they need once the epoch is past.

// The LeafNode fields a member keeps when it writes a new leaf in a commit.
LeafNode leaf_template(const LeafNode& old) {
  // Encryption key, leaf source and signature are left out on purpose: a commit gives the leaf new
  // ones in prepare_path.
  LeafNode leaf;
  leaf.signature_key = old.signature_key;
  leaf.credential = old.credential;
  leaf.capabilities = old.capabilities;
  leaf.extensions = old.extensions;
  return leaf;
}

}  // namespace

// ---- shared helpers ------------------------------------------------------------------------

Result<Bytes> psk_secret(const std::vector<PreSharedKeyID>& ids, const PskLookup& lookup) {
  // Chains the keys in order, each step mixing the next key into the secret so far. With two ids
  // the labels are (id0, 0, 2) and (id1, 1, 2), so a different order or count gives another
  // secret. With no ids the result is kHashLength zero bytes.
  Bytes secret(kHashLength, 0);
  for (size_t i = 0; i < ids.size(); ++i) {
    // Tested inside the loop so that an empty lookup is a failure only when there is a key to look
    // up.
    if (!lookup) return fail("unknown pre-shared key");
    MLS_TRY_ASSIGN(psk, lookup(ids[i]));
    Bytes extracted = kdf_extract(Bytes(kHashLength, 0), psk);
    Writer label;  // PSKLabel
    mls::encode(label, ids[i]);
    label.u16(uint16_t(i));
    label.u16(uint16_t(ids.size()));
    MLS_TRY_ASSIGN(input, expand_with_label(extracted, "derived psk", label.bytes(), kHashLength));
    secret = kdf_extract(input, secret);
  }
  return secret;
}

// The tree is only decoded here; check_joined_tree must pass before anything relies on it.
Result<RatchetTree> tree_from_group_info(const GroupInfo& gi) {
  const Extension* ext = find_extension(gi.extensions, kExtensionRatchetTree);
  if (!ext) return fail("group info carries no ratchet tree");
  return RatchetTree::decode_extension(ext->extension_data);
}

// The signer's key is taken from the tree passed in. A signer index without a leaf yields false.
bool verify_group_info(const GroupInfo& gi, const RatchetTree& tree) {
  const LeafNode* signer = tree.leaf(gi.signer);
  return signer && verify_with_label(
                       signer->signature_key, "GroupInfoTBS", [&](Writer& w) { gi.write_tbs(w); }, gi.signature);
}

// The signature is checked with a key out of the tree itself, so it is the hash comparison after
// it that ties this tree to the signed group context. validate_tree then looks at the tree's
// content.
static Status check_joined_tree(const GroupInfo& gi, const RatchetTree& tree) {
  if (gi.group_context.version != kProtocolVersion || gi.group_context.cipher_suite != kCipherSuite)
    return fail("unsupported version or cipher suite");
  if (!verify_group_info(gi, tree)) return fail("bad group info signature");
  if (tree.tree_hash() != gi.group_context.tree_hash) return fail("tree hash does not match the group info");
  return validate_tree(tree, gi.group_context);
}

// ---- creation and joining ------------------------------------------------------------------

Result<Group> Group::create(ByteView group_id, const Credential& credential, ByteView signature_private_key) {
  MLS_TRY_ASSIGN(encryption, hpke::generate_key_pair());
  MLS_TRY_ASSIGN(signature_public_key, crypto::ed25519_public_key(signature_private_key));
  // A key-package leaf gets the current time here, while join_external passes 0 for its commit
  // leaf.
  LeafNode leaf = new_leaf(credential, signature_public_key, kLeafSourceKeyPackage, crypto::now_seconds());
  leaf.encryption_key = encryption.public_key;
  MLS_TRY(leaf.sign(signature_private_key));

  Group g;
  GroupState& st = g.state;
  st.own_leaf = st.tree.add_leaf(leaf);
  // The first leaf of an empty tree is leaf 0, which is also node 0, so no index conversion is
  // needed.
  st.keys.nodes[0] = TreePrivateKeys::Entry{encryption.private_key, encryption.public_key};
  st.context.group_id = Bytes(group_id.begin(), group_id.end());
  st.context.epoch = 0;
  // Taken after the leaf is added, since the key schedule below works from this context.
  st.context.tree_hash = st.tree.tree_hash();
  // Epoch 0 starts from a random init secret only the creator knows.
  MLS_TRY_ASSIGN(init, crypto::random_bytes(kHashLength));
  // Epoch 0 follows no commit, so the commit secret and the pre-shared key secret are passed
  // empty.
  MLS_TRY_ASSIGN(secrets, advance_epoch(init, {}, {}, st.context));
  install_epoch(g, secrets, confirmation_tag(secrets.confirmation_key, st.context.confirmed_transcript_hash));
  return g;
}

// Unwraps the Welcome in layers: the key package's private key opens the group secrets, these with
// the pre-shared keys give the welcome key, and that key opens the group info. The tree is then
// checked and the epoch derived from the joiner secret.
Result<Group> Group::join(const Welcome& welcome, const KeyPackageLookup& key_packages, const GroupOptions& options,
                          const std::optional<RatchetTree>& given_tree, Bytes* used_ref) {
  if (welcome.cipher_suite != kCipherSuite) return fail("unsupported cipher suite");
  std::optional<KeyPackageSecrets> mine;
  const EncryptedGroupSecrets* secrets_for_us = nullptr;
  for (const auto& egs : welcome.secrets) {
    // The assignment in the condition is intended: the lookup yields the secrets of a key package
    // of ours, or nothing. The first hit ends the search, and used_ref is set at once, so it is
    // filled even if the join fails later.
    if ((mine = key_packages(egs.new_member))) {
      secrets_for_us = &egs;
      if (used_ref) *used_ref = egs.new_member;
      break;
    }
  }
  if (!mine) return fail("no key package of this device is welcomed");
  const auto& ct = secrets_for_us->encrypted_group_secrets;
  // The encrypted group info serves as context, so group secrets taken from one Welcome do not
  // open next to the group info of another.
  MLS_TRY_ASSIGN(gs_bytes, decrypt_with_label(mine->init_private_key, "Welcome", welcome.encrypted_group_info,
                                              ct.kem_output, ct.ciphertext));
  MLS_TRY_ASSIGN(gs, decode_all<GroupSecrets>(gs_bytes));
  // Must come before the group info is opened, because the welcome key depends on the pre-shared
  // keys.
  MLS_TRY_ASSIGN(psk, psk_secret(gs.psks, options.psks));
  Bytes member_secret = kdf_extract(gs.joiner_secret, psk);
  MLS_TRY_ASSIGN(welcome_secret, derive_secret(member_secret, "welcome"));
  MLS_TRY_ASSIGN(wk, welcome_key(welcome_secret));
  MLS_TRY_ASSIGN(gi_bytes, crypto::aes_gcm_open(wk.key, wk.nonce, {}, welcome.encrypted_group_info));
  auto decoded = decode_all<GroupInfo>(gi_bytes);
  gi_bytes = Bytes();  // the group info may be megabytes: one decoded copy is enough
  MLS_TRY_ASSIGN(gi, std::move(decoded));

  RatchetTree tree;
  // A tree supplied by the caller takes precedence over the extension and goes through the same
  // checks.
  if (given_tree) {
    tree = *given_tree;
  } else {
    MLS_TRY_ASSIGN(from_info, tree_from_group_info(gi));
    tree = std::move(from_info);
  }
  MLS_TRY(check_joined_tree(gi, tree));

  Group g;
  GroupState& st = g.state;
  st.context = gi.group_context;
  // Our leaf is the one identical to our key package's.
  std::optional<uint32_t> own;
  // Compares whole encodings, so credential, keys and signature must all be equal, not just the
  // identity.
  const Bytes own_leaf = encode(mine->key_package.leaf_node);
  for (uint32_t i = 0; i < tree.leaf_count() && !own; ++i) {
    const LeafNode* leaf = tree.leaf(i);
    if (leaf && encode(*leaf) == own_leaf) own = i;
  }
  if (!own) return fail("the welcomed key package is not in the tree");
  st.own_leaf = *own;
  st.tree = std::move(tree);
  // Leaves sit at the even node numbers, so leaf 3 has its key at node 6.
  st.keys.nodes[tree_math::leaf_to_node(*own)] =
      TreePrivateKeys::Entry{mine->encryption_private_key, mine->key_package.leaf_node.encryption_key};
  // Present when the commit that added us had an update path. It gives us the private keys of the
  // ancestors we share with the committer; without it we start with our leaf key alone.
  if (gs.path_secret) MLS_TRY(keys_from_path_secret(st.tree, gi.signer, *own, gs.path_secret->path_secret, st.keys));

  MLS_TRY_ASSIGN(secrets, epoch_from_joiner(gs.joiner_secret, psk, st.context));
  // Shows that we derived the same epoch secrets as the committer; nothing is installed before it
  // passes.
  if (!verify_confirmation_tag(secrets.confirmation_key, st.context.confirmed_transcript_hash, gi.confirmation_tag))
    return fail("bad confirmation tag");
  install_epoch(g, secrets, gi.confirmation_tag);
  return g;
}

// Builds a commit from outside the group with only its group info. The secret exported to the
// group's external public key takes the place of the init secret, which a non-member does not
// have. On success the caller gets the joined group, the commit to send and a group info for the
// new epoch.
Result<ExternalJoinResult> Group::join_external(const GroupInfo& gi, const Credential& credential,
                                                ByteView signature_private_key, const GroupOptions& options) {
  MLS_TRY_ASSIGN(tree, tree_from_group_info(gi));
  MLS_TRY(check_joined_tree(gi, tree));
  const Extension* pub_ext = find_extension(gi.extensions, kExtensionExternalPub);
  if (!pub_ext) return fail("group info carries no external public key");
  MLS_TRY_ASSIGN(external_pub, decode_all<ExternalPub>(pub_ext->extension_data));
  // Gives two parts: enc travels in the ExternalInit proposal, and the secret later enters
  // advance_epoch. Members recover the same secret from enc in apply_commit.
  MLS_TRY_ASSIGN(exported, hpke::export_to(external_pub.external_pub, {}, to_bytes(kExternalInitLabel), kHashLength));

  // A device that comes back removes its own old leaf in the same commit.
  std::vector<Proposal> proposals{Proposal{ExternalInit{exported.enc}}};
  // Matches on credential type and identity, and adds a Remove for each leaf that fits.
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* leaf = tree.leaf(i);
    if (leaf && leaf->credential.credential_type == credential.credential_type &&
        leaf->credential.identity == credential.identity)
      proposals.push_back(Proposal{Remove{i}});
  }
  // Holds pointers into proposals, so that vector must not grow or be moved from until
  // apply_proposals is done. The senders are empty because the joiner has no leaf yet.
  std::vector<SentProposal> sent;
  for (const auto& p : proposals) sent.push_back({&p, std::nullopt});

  Group g;
  GroupState& st = g.state;
  st.context = gi.group_context;
  // Computed from the group info, as a joiner has no stored interim hash of the epoch it starts
  // from.
  Bytes interim = interim_transcript_hash(gi.group_context.confirmed_transcript_hash, gi.confirmation_tag);
  MLS_TRY_ASSIGN(applied, apply_proposals(tree, st.context, sent, std::nullopt, options));
  (void)applied;

  MLS_TRY_ASSIGN(signature_public_key, crypto::ed25519_public_key(signature_private_key));
  LeafNode leaf = new_leaf(credential, signature_public_key, kLeafSourceCommit, 0);
  // Added after the proposals are applied, so our old leaf is already gone, and before
  // prepare_path, which needs our place in the tree.
  st.own_leaf = tree.add_leaf(leaf);
  if (tree.leaf_count() > kMaxTreeLeaves) return fail("group too large");
  MLS_TRY_ASSIGN(prepared, prepare_path(tree, st.own_leaf, leaf, signature_private_key, st.context.group_id, st.keys));
  // The order is fixed: prepare_path changes the tree, its hash then goes into the provisional
  // context, and that context is what the path secrets are encrypted under.
  GroupContext provisional = st.context;
  provisional.epoch += 1;
  provisional.tree_hash = tree.tree_hash();
  MLS_TRY_ASSIGN(path, encrypt_path(tree, prepared, encode(provisional), {}));

  FramedContent content;
  content.group_id = st.context.group_id;
  content.epoch = st.context.epoch;
  // The index is not encoded for this sender type, so 0 is only a filler.
  content.sender = Sender{kSenderNewMemberCommit, 0};
  Commit commit;
  for (auto& p : proposals) commit.proposals.push_back(ProposalOrRef{kProposalOrRefProposal, std::move(p), {}});
  commit.path = std::move(path);
  content.body = std::move(commit);
  // Signed under the context of the epoch being left, which is the one the members hold when the
  // commit arrives.
  MLS_TRY_ASSIGN(auth, sign_content(kWirePublicMessage, std::move(content), signature_private_key, gi.group_context));

  // From here each value feeds the next: the signed commit enters the transcript hash, the hash
  // enters the context, the context enters the key schedule, and the confirmation key gives the
  // tag. The tag has to be in place before protect_public copies it.
  GroupContext next_context = provisional;
  next_context.confirmed_transcript_hash = confirmed_transcript_hash(interim, auth);
  MLS_TRY_ASSIGN(secrets, advance_epoch(exported.secret, prepared.commit_secret, {}, next_context));
  auth.auth.confirmation_tag = confirmation_tag(secrets.confirmation_key, next_context.confirmed_transcript_hash);
  MLS_TRY_ASSIGN(message, protect_public(auth, gi.group_context, {}));

  st.context = next_context;
  st.tree = std::move(tree);
  install_epoch(g, secrets, auth.auth.confirmation_tag);
  // Describes the new epoch, so it must come after install_epoch.
  MLS_TRY_ASSIGN(info, g.group_info(signature_private_key));
  MLSMessage out;
  out.body = std::move(message);
  return ExternalJoinResult{std::move(g), std::move(out), std::move(info)};
}

// ---- commits we make ----------------------------------------------------------------------

Result<CommitResult> Group::commit(const std::vector<KeyPackage>& adds, const std::vector<uint32_t>& removes,
                                   ByteView signature_private_key, const GroupOptions& options) {
  // Leaves this group in its epoch and returns the next one in the result. A private commit still
  // uses up a handshake key of the current secret tree, and that stays so if a later step fails.
  const uint32_t own = state.own_leaf;
  Commit commit;
  std::vector<SentProposal> sent;
  std::vector<Proposal> by_value;
  by_value.reserve(adds.size() + removes.size());
  std::vector<uint32_t> removed_once;
  for (uint32_t leaf : removes) {
    // A leaf listed twice is removed once: {3, 5, 3} gives Remove 3 and Remove 5.
    if (std::find(removed_once.begin(), removed_once.end(), leaf) != removed_once.end()) continue;
    removed_once.push_back(leaf);
    by_value.push_back(Proposal{Remove{leaf}});
  }
  for (const auto& kp : adds) by_value.push_back(Proposal{Add{kp}});
  std::vector<SentProposal> own_list, queued;
  // Keyed by the address of the cached proposal, which is how the loop over the chosen proposals
  // tells queued ones from our own. choose_proposals must therefore hand back the pointers it was
  // given.
  std::map<const Proposal*, const Bytes*> references;
  for (const auto& p : by_value) own_list.push_back({&p, own});
  for (const auto& cached : state.proposals) {
    queued.push_back({&cached.proposal, cached.sender});
    references[&cached.proposal] = &cached.ref;
  }
  sent = choose_proposals(state.tree, state.context, own_list, queued, own, options);
  // Others' proposals go in by reference, ours by value.
  for (const auto& p : sent) {
    auto ref = references.find(p.proposal);
    if (ref == references.end()) {
      commit.proposals.push_back(ProposalOrRef{kProposalOrRefProposal, *p.proposal, {}});
    } else {
      commit.proposals.push_back(ProposalOrRef{kProposalOrRefReference, {}, *ref->second});
    }
  }

  // state keeps the old tree while the changes go into tree, the copy. Both are needed below.
  Group next = *this;
  RatchetTree& tree = next.state.tree;
  MLS_TRY_ASSIGN(applied, apply_proposals(tree, state.context, sent, own, options, /*adds_checked=*/true));
  auto psk = psk_secret(applied.psks, options.psks);
  // Has its own error kind so that a caller can tell missing pre-shared keys from other failures.
  if (!psk) return fail("commit psks: " + psk.message(), ErrorKind::commit_psk);

  // A commit that only adds may leave out its UpdatePath (then it brings no fresh key material).
  const bool with_path = applied.path_required || options.path_for_adds;
  PreparedPath prepared;
  if (with_path) {
    // Reads our leaf from the old tree and puts the new private keys into the next state, so our
    // current keys stay usable if the commit is dropped.
    MLS_TRY_ASSIGN(fresh, prepare_path(tree, own, leaf_template(*state.tree.leaf(own)), signature_private_key,
                                       group_id(), next.state.keys));
    prepared = std::move(fresh);
  }
  GroupContext provisional = state.context;
  provisional.epoch += 1;
  // Must follow prepare_path, which changes our leaf and the nodes above it. encrypt_path then
  // uses the finished context.
  provisional.tree_hash = tree.tree_hash();
  if (applied.extensions) provisional.extensions = *applied.extensions;
  if (with_path) {
    // The new leaves are passed so that the path is not encrypted to them; they get their path
    // secret through the Welcome.
    MLS_TRY_ASSIGN(path, encrypt_path(tree, prepared, encode(provisional), applied.new_leaves));
    commit.path = std::move(path);
  }

  FramedContent content;
  content.group_id = group_id();
  content.epoch = epoch();
  content.sender = Sender{kSenderMember, own};
  content.body = std::move(commit);
  // Settled before signing, because the wire format is part of the signed bytes.
  uint16_t wire = options.public_handshake ? kWirePublicMessage : kWirePrivateMessage;
  MLS_TRY_ASSIGN(auth, sign_content(wire, std::move(content), signature_private_key, state.context));

  GroupContext next_context = provisional;
  next_context.confirmed_transcript_hash = confirmed_transcript_hash(state.interim_transcript_hash, auth);
  MLS_TRY_ASSIGN(secrets, advance_epoch(state.init_secret, prepared.commit_secret, *psk, next_context));
  // Set before the message is protected: the membership tag covers it in the public form, and the
  // encrypted content includes it in the private form.
  auth.auth.confirmation_tag = confirmation_tag(secrets.confirmation_key, next_context.confirmed_transcript_hash);

  MLSMessage message;
  if (options.public_handshake) {
    MLS_TRY_ASSIGN(pub, protect_public(auth, state.context, state.membership_key));
    message.body = std::move(pub);
  } else {
    MLS_TRY_ASSIGN(priv, protect_private(auth, current.secret_tree, current.sender_data_secret));
    message.body = std::move(priv);
  }

  // Comes after protect_private so that the archived secret tree has moved past the key just used.
  // Archived earlier, it could hand out that key again.
  next.archive(*this);
  next.state.context = next_context;
  install_epoch(next, secrets, auth.auth.confirmation_tag);
  MLS_TRY_ASSIGN(info, next.group_info(signature_private_key));

  std::optional<Welcome> welcome;
  if (!applied.new_leaves.empty()) {
    Welcome w;
    // Derived from the new epoch's secrets. The group info is sealed once for all joiners, and
    // each of them gets its own encrypted group secrets.
    MLS_TRY_ASSIGN(wk, welcome_key(secrets.welcome_secret));
    MLS_TRY_ASSIGN(encrypted_info, crypto::aes_gcm_seal(wk.key, wk.nonce, {}, encode(info)));
    w.encrypted_group_info = std::move(encrypted_info);
    // new_leaves and added run in parallel: entry i of one is the leaf of key package i of the
    // other.
    for (size_t i = 0; i < applied.new_leaves.size(); ++i) {
      GroupSecrets gs;
      gs.joiner_secret = secrets.joiner_secret;
      gs.psks = applied.psks;
      for (size_t s = 0; s < prepared.steps.size(); ++s) {
        // Finds the lowest node shared by us and the new leaf. If we are leaf 0 of four full
        // leaves and leaf 3 is new, step 0 covers leaf 1 and does not match, step 1 covers leaves
        // 2 and 3, so path_secrets[1] is sent. Without a path there are no steps and the field
        // stays unset.
        if (tree.has_leaf_in_subtree(prepared.steps[s].copath_child, applied.new_leaves[i])) {
          gs.path_secret = PathSecret{prepared.path_secrets[s]};
          break;
        }
      }
      const KeyPackage& kp = applied.added[i];
      // Uses the sealed group info as context, so that must be ready first; join passes the same
      // bytes when it decrypts.
      MLS_TRY_ASSIGN(ct, encrypt_with_label(kp.init_key, "Welcome", w.encrypted_group_info, encode(gs)));
      w.secrets.push_back(EncryptedGroupSecrets{kp.ref(), HPKECiphertext{std::move(ct.kem_output), std::move(ct.ciphertext)}});
    }
    welcome = std::move(w);
  }
  return CommitResult{std::move(message), std::move(welcome), std::move(info), std::move(next)};
}

// Signs and seals application data in the current epoch. Each call takes a key from our
// application ratchet, so the group must be stored or kept afterwards, not rolled back to an
// earlier copy.
Result<MLSMessage> Group::encrypt(ByteView plaintext, ByteView signature_private_key) {
  FramedContent content;
  content.group_id = group_id();
  content.epoch = epoch();
  content.sender = Sender{kSenderMember, state.own_leaf};
  content.body = Bytes(plaintext.begin(), plaintext.end());
  MLS_TRY_ASSIGN(auth, sign_content(kWirePrivateMessage, std::move(content), signature_private_key, state.context));
  MLS_TRY_ASSIGN(priv, protect_private(auth, current.secret_tree, current.sender_data_secret));
  MLSMessage out;
  out.body = std::move(priv);
  return out;
}

// ---- messages we receive ------------------------------------------------------------------

EpochKeys* Group::keys_for(uint64_t e) {
  // The pointer leads into current or past and must not be kept across a change of epoch. Null
  // means the epoch is neither the current one nor among those kept.
  if (e == epoch()) return &current;
  for (auto& k : past)
    if (k.context.epoch == e) return &k;
  return nullptr;
}

// The cast serves only to share the lookup, which changes nothing; the result is const again.
const EpochKeys* Group::keys_for(uint64_t e) const { return const_cast<Group*>(this)->keys_for(e); }

// Reads the sender data only, so no ratchet key is spent and open can still be called on the
// message.
Result<uint32_t> Group::private_sender(const PrivateMessage& message) const {
  const EpochKeys* keys = keys_for(message.epoch);
  if (!keys) return fail("no keys for epoch " + std::to_string(message.epoch));
  return private_message_sender(message, keys->sender_data_secret);
}

Result<Bytes> Group::sender_identity(uint64_t e, uint32_t leaf) const {
  if (e == epoch()) {
    const LeafNode* node = state.tree.leaf(leaf);
    if (!node) return fail("sender is not a member");
    return node->credential.identity;
  }
  const EpochKeys* keys = keys_for(e);
  // A past epoch is answered from its archived member table, because the leaf may by now be blank
  // or belong to someone else.
  if (keys) {
    for (const auto& m : keys->members)
      if (m.leaf == leaf) return m.identity;
  }
  return fail("sender is not a member");
}

Result<AuthenticatedContent> Group::open(const MLSMessage& message, const GroupOptions& options) {
  if (const auto* pub = std::get_if<PublicMessage>(&message.body)) {
    const FramedContent& fc = pub->content;
    // Public messages are checked against the current context and membership key, and these are
    // not looked up for past epochs.
    if (fc.epoch != epoch()) return fail("public message of another epoch");
    // A view into our tree or into the message; both outlive the call below.
    ByteView signature_key;
    if (fc.sender.sender_type == kSenderMember) {
      if (!options.public_handshake) return fail("handshake messages of members must be private");
      const LeafNode* leaf = state.tree.leaf(fc.sender.index);
      if (!leaf) return fail("sender is not a member");
      signature_key = leaf->signature_key;
    } else if (fc.sender.sender_type == kSenderNewMemberCommit) {
      // The joiner is not in the tree yet, so the key comes from the leaf inside its own commit.
      // That shows only that the commit and the leaf go together; apply_commit decides whether the
      // leaf may join.
      const Commit* commit = std::get_if<Commit>(&fc.body);
      if (!commit || !commit->path) return fail("external commit without an update path");
      signature_key = commit->path->leaf_node.signature_key;
    } else {
      return fail("unsupported sender type");
    }
    return unprotect_public(*pub, state.context, state.membership_key, signature_key);
  }
  const auto* priv = std::get_if<PrivateMessage>(&message.body);
  if (!priv) return fail("not a public or private message");
  EpochKeys* keys = keys_for(priv->epoch);
  if (!keys) return fail("no keys for epoch " + std::to_string(priv->epoch));
  // The sender is known only after decryption, so the signature key is looked up afterwards, and
  // the content is returned only once the signature has passed.
  MLS_TRY_ASSIGN(content, unprotect_private(*priv, keys->secret_tree, keys->sender_data_secret));
  uint32_t sender = content.content.sender.index;
  Bytes signature_key;
  // The current epoch has no member table, so the tree is asked; past epochs use their table.
  if (keys == &current) {
    const LeafNode* leaf = state.tree.leaf(sender);
    if (!leaf) return fail("sender is not a member");
    signature_key = leaf->signature_key;
  } else {
    for (const auto& m : keys->members)
      if (m.leaf == sender) signature_key = m.signature_key;
    if (signature_key.empty()) return fail("sender is not a member");
  }
  // Uses the context of the message's own epoch, which for a late message is not the one in state.
  if (!verify_content(content, signature_key, keys->context)) return fail("bad signature");
  return content;
}

Status Group::store_proposal(const AuthenticatedContent& content, const GroupOptions& options) {
  const auto* proposal = std::get_if<Proposal>(&content.content.body);
  if (!proposal) return fail("not a proposal");
  if (content.content.sender.sender_type != kSenderMember) return fail("proposals from non-members are not supported");
  // open also accepts private messages of past epochs, so the epoch has to be checked again here.
  if (content.content.epoch != epoch()) return fail("proposal of another epoch");
  uint32_t sender = content.content.sender.index;
  if (state.proposals.size() >= kMaxProposals) return fail("too many proposals");
  MLS_TRY(validate_queued_proposal(state.tree, state.context, *proposal, sender, options));
  // Hashed over the whole signed content, not just the proposal. A commit names the proposal by
  // this value, so each member must get it from the same encoding.
  Bytes ref = ref_hash("MLS 1.0 Proposal Reference", encode(content));
  state.proposals.push_back(CachedProposal{std::move(ref), *proposal, sender});
  return ok();
}

// Does not check the signature; it expects content that open has returned. The work happens on a
// copy, so a failure leaves this group as it was.
Result<Group> Group::apply_commit(const AuthenticatedContent& auth, const GroupOptions& options) const {
  const FramedContent& fc = auth.content;
  const auto* commit = std::get_if<Commit>(&fc.body);
  if (!commit) return fail("not a commit");
  if (fc.epoch != epoch()) return fail("commit of another epoch");
  bool external = fc.sender.sender_type == kSenderNewMemberCommit;
  if (!external && fc.sender.sender_type != kSenderMember) return fail("unsupported commit sender");
  // Stays empty for an external commit until the joiner has been given a leaf.
  std::optional<uint32_t> committer;
  if (!external) committer = fc.sender.index;

  std::vector<SentProposal> sent;
  for (const auto& por : commit->proposals) {
    if (por.type == kProposalOrRefProposal) {
      // A committer renews its own leaf through the update path, so an Update may only come from
      // someone else, by reference.
      if (por.proposal.type() == kProposalUpdate) return fail("update by value in a commit");
      sent.push_back({&por.proposal, committer});
      continue;
    }
    if (external) return fail("external commit with a proposal reference");
    auto it = std::find_if(state.proposals.begin(), state.proposals.end(),
                           [&](const CachedProposal& c) { return c.ref == por.reference; });
    if (it == state.proposals.end()) return fail("unknown proposal reference");
    // Keeps the original sender, not the committer, as the proposal's author. The pointer leads
    // into this group's cache, which lives on because only the copy is changed.
    sent.push_back({&it->proposal, it->sender});
  }

  Group next = *this;
  RatchetTree& tree = next.state.tree;
  MLS_TRY_ASSIGN(applied, apply_proposals(tree, state.context, sent, committer, options));
  if (applied.path_required && !commit->path) return fail("commit lacks a required update path");
  if (external) {
    // The one removal an external commit may carry is the joiner's own old leaf: same credential.
    const LeafNode& joiner = commit->path->leaf_node;
    for (uint32_t leaf : applied.removed) {
      // Looks in the old tree, since apply_proposals has already taken the leaf out of the new
      // one.
      if (!check_succession(*state.tree.leaf(leaf), joiner))
        return fail("external commit removes another member", ErrorKind::external_commit_removes_member);
    }
    // Checked before the joiner is added, so that it is compared with the other members and not
    // with itself.
    MLS_TRY(check_leaf_fits(tree, joiner, std::nullopt));
    committer = tree.add_leaf(joiner);
    if (tree.leaf_count() > kMaxTreeLeaves) return fail("group too large");
  }

  GroupContext provisional = state.context;
  provisional.epoch += 1;
  if (applied.extensions) provisional.extensions = *applied.extensions;
  Bytes commit_secret;
  if (commit->path) {
    MLS_TRY(merge_path(tree, *committer, *commit->path, provisional, external));
  }
  // Hashed after merge_path has put the committer's new public keys in place. decrypt_path needs
  // this finished context, as the committer encrypted under the same one.
  provisional.tree_hash = tree.tree_hash();
  GroupContext next_context = provisional;
  next_context.confirmed_transcript_hash = confirmed_transcript_hash(state.interim_transcript_hash, auth);
  next.state.context = next_context;
  next.archive(*this);
  if (!tree.leaf(state.own_leaf)) return next;  // we were removed: no keys for the new epoch

  if (commit->path) {
    // new_leaves tells which leaves the path was not encrypted to, so that ciphertexts are matched
    // to the right nodes.
    MLS_TRY_ASSIGN(secret, decrypt_path(tree, *committer, state.own_leaf, *commit->path, encode(provisional),
                                        applied.new_leaves, next.state.keys));
    commit_secret = std::move(secret);
  }
  MLS_TRY_ASSIGN(psk, psk_secret(applied.psks, options.psks));
  // A member's commit continues from our init secret. For an external commit it is replaced by the
  // secret exported from the joiner's ExternalInit, using the key pair derived from the external
  // secret, whose public half group_info publishes.
  Bytes init_secret = state.init_secret;
  if (external) {
    MLS_TRY_ASSIGN(external_keys, hpke::derive_key_pair(state.external_secret));
    MLS_TRY_ASSIGN(exported, hpke::export_from(external_keys.private_key, *applied.external_init, {},
                                               to_bytes(kExternalInitLabel), kHashLength));
    init_secret = std::move(exported);
  }
  MLS_TRY_ASSIGN(secrets, advance_epoch(init_secret, commit_secret, psk, next_context));
  // A mismatch means that our tree, transcript or secrets differ from the committer's. The copy is
  // then dropped and the group stays in the old epoch.
  if (!verify_confirmation_tag(secrets.confirmation_key, next_context.confirmed_transcript_hash,
                               auth.auth.confirmation_tag))
    return fail("bad confirmation tag");
  install_epoch(next, secrets, auth.auth.confirmation_tag);
  return next;
}

// ---- past epochs --------------------------------------------------------------------------

void Group::archive(const Group& leaving) {
  // Takes the leaving epoch's keys with their ratchets as they stand now, so it belongs after the
  // last use of those keys.
  EpochKeys keys = leaving.current;
  // Records who held which leaf, as the tree of that epoch is not kept. Blank leaves are skipped,
  // so entries are found by their leaf field and not by position.
  for (uint32_t i = 0; i < leaving.state.tree.leaf_count(); ++i) {
    if (const LeafNode* leaf = leaving.state.tree.leaf(i))
      keys.members.push_back({i, leaf->signature_key, leaf->credential.identity});
  }
  // Starts from the leaving group's list and appends to its end, so the oldest epoch is the first
  // to be dropped when the limit is passed.
  past = leaving.past;
  past.push_back(std::move(keys));
  while (past.size() > kPastEpochsKept) past.pop_front();
}

// ---- group info and exporter --------------------------------------------------------------

Result<GroupInfo> Group::group_info(ByteView signature_private_key) const {
  // Describes the installed epoch, with the tree and the external public key as extensions, so
  // that join_external can work from it alone.
  GroupInfo gi;
  gi.group_context = state.context;
  gi.extensions.push_back(Extension{kExtensionRatchetTree, state.tree.encode_extension()});
  MLS_TRY_ASSIGN(external, external_public_key(state.external_secret));
  gi.extensions.push_back(Extension{kExtensionExternalPub, encode(ExternalPub{external})});
  gi.confirmation_tag = state.confirmation_tag;
  gi.signer = state.own_leaf;
  // Signed last, once all other fields are set. The key must belong to our current leaf, because
  // verify_group_info takes the public key from the leaf named by signer.
  MLS_TRY_ASSIGN(signature,
                 sign_with_label(signature_private_key, "GroupInfoTBS", [&](Writer& w) { gi.write_tbs(w); }));
  gi.signature = std::move(signature);
  return gi;
}

// The result belongs to the current epoch, since install_epoch replaces the exporter secret.
// Members get equal output only in the same epoch and with equal label, context and length.
Result<Bytes> Group::exporter(ByteView label, ByteView context, size_t length) const {
  return mls_exporter(state.exporter_secret, label, context, length);
}

}  // namespace mls
