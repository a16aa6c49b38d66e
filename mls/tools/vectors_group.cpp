// Vector runners for groups: welcome, and the passive client kinds (passive-client-welcome,
// passive-client-handling-commit, passive-client-random share one format).
#include "crypto/cipher_suite.h"
#include "crypto/primitives.h"
#include "core/group.h"
#include "core/key_schedule.h"
#include "core/transcript_hash.h"
#include "vector_check.h"

namespace mls::vectors {
namespace {

// Decodes a whole MLSMessage and copies out its body as T. Both ways to fail, undecodable bytes
// and a body of another kind, are recorded on the check under the name in what, so a caller that
// gets nullopt only has to return.
template <class T>
std::optional<T> message_body(Check& c, const Bytes& bytes, const std::string& what) {
  auto message = decode_all<MLSMessage>(bytes);
  if (!c.ok(message, what)) return std::nullopt;
  if (auto* body = std::get_if<T>(&message->body)) return *body;
  c.fail(what + ": unexpected wire format");
  return std::nullopt;
}

}  // namespace

// Performs the steps of joining by hand instead of through Group::join, so a failure names the
// exact stage: group secrets, welcome secret, welcome key, group info, signature or confirmation
// tag.
void welcome_case(Check& c, const json& v) {
  auto kp = message_body<KeyPackage>(c, hex(c, v, "key_package"), "key_package");
  auto welcome = message_body<Welcome>(c, hex(c, v, "welcome"), "welcome");
  // Tested only after both decodes, so one run reports a bad key package and a bad welcome
  // together.
  if (!kp || !welcome) return;
  Bytes init_priv = hex(c, v, "init_priv");
  Bytes ref = kp->ref();
  for (const auto& egs : welcome->secrets) {
    // A welcome can carry secrets for several new members; the key package reference picks out the
    // entry meant for this one.
    if (egs.new_member != ref) continue;
    // The encrypted group info serves as the context of this decryption, so the secrets open only
    // alongside the exact group info they were sent with.
    auto gs_bytes = decrypt_with_label(init_priv, "Welcome", welcome->encrypted_group_info,
                                       egs.encrypted_group_secrets.kem_output, egs.encrypted_group_secrets.ciphertext);
    if (!c.ok(gs_bytes, "group secrets")) return;
    auto gs = decode_all<GroupSecrets>(*gs_bytes);
    if (!c.ok(gs, "group secrets")) return;
    Bytes member_secret = kdf_extract(gs->joiner_secret, Bytes(kHashLength, 0));
    auto welcome_secret = derive_secret(member_secret, "welcome");
    if (!c.ok(welcome_secret, "welcome secret")) return;
    auto wk = welcome_key(*welcome_secret);
    if (!c.ok(wk, "welcome key")) return;
    auto gi_bytes = crypto::aes_gcm_open(wk->key, wk->nonce, {}, welcome->encrypted_group_info);
    if (!c.ok(gi_bytes, "group info")) return;
    auto gi = decode_all<GroupInfo>(*gi_bytes);
    if (!c.ok(gi, "group info")) return;
    // The outcome is not tested here, so a bad signature is recorded and the key schedule is still
    // checked.
    c.expect(verify_with_label(hex(c, v, "signer_pub"), "GroupInfoTBS", gi->to_be_signed(), gi->signature),
             "group info signature");
    auto secrets = epoch_from_joiner(gs->joiner_secret, {}, gi->group_context);
    if (!c.ok(secrets, "key schedule")) return;
    c.expect(verify_confirmation_tag(secrets->confirmation_key, gi->group_context.confirmed_transcript_hash,
                                     gi->confirmation_tag),
             "confirmation tag");
    return;
  }
  c.fail("no group secrets for the key package");
}

// Joins from the welcome, then follows the group one commit at a time. Comparing the epoch
// authenticator after each step shows whether the key schedule still agrees with the vector.
void passive_client_case(Check& c, const json& v) {
  auto kp = message_body<KeyPackage>(c, hex(c, v, "key_package"), "key_package");
  auto welcome = message_body<Welcome>(c, hex(c, v, "welcome"), "welcome");
  if (!kp || !welcome) return;
  KeyPackageSecrets secrets{*kp, hex(c, v, "init_priv"), hex(c, v, "encryption_priv")};
  Bytes ref = kp->ref();

  std::map<Bytes, Bytes> external_psks;
  for (const json& p : field(c, v, "external_psks")) external_psks[hex(c, p, "psk_id")] = hex(c, p, "psk");
  // The psks callback captures this map and group_id by reference. Both are filled only after the
  // join, so a resumption key requested during the join is not found, while later commits see
  // every epoch recorded so far.
  std::map<uint64_t, Bytes> resumption;  // epoch -> resumption_psk of this group
  Bytes group_id;

  GroupOptions options;
  options.public_handshake = true;
  options.check_lifetimes = false;
  options.psks = [&](const PreSharedKeyID& id) -> Result<Bytes> {
    if (id.psktype == kPskExternal) {
      auto it = external_psks.find(id.psk_id);
      if (it != external_psks.end()) return it->second;
    } else if (id.psk_group_id == group_id) {
      auto it = resumption.find(id.psk_epoch);
      if (it != resumption.end()) return it->second;
    }
    return fail("unknown pre-shared key");
  };

  std::optional<RatchetTree> tree;
  const json& tree_field = field(c, v, "ratchet_tree");
  // When the field is not a string, tree stays empty and join receives no tree from outside.
  if (tree_field.is_string()) {
    auto decoded = RatchetTree::decode_extension(hex(c, v, "ratchet_tree"));
    if (!c.ok(decoded, "ratchet_tree")) return;
    tree = std::move(*decoded);
  }
  auto lookup = [&](ByteView wanted) -> std::optional<KeyPackageSecrets> {
    // Passing both end iterators makes a reference of another length compare unequal instead of
    // matching on a prefix.
    if (std::equal(wanted.begin(), wanted.end(), ref.begin(), ref.end())) return secrets;
    return std::nullopt;
  };
  auto joined = Group::join(*welcome, lookup, options, tree);
  if (!c.ok(joined, "join")) return;
  Group group = std::move(*joined);
  group_id = group.group_id();
  // Joining at epoch 5 stores key 5, and the commit leading to epoch 6 adds key 6 below, so a
  // later proposal can name either epoch.
  resumption[group.epoch()] = group.state.resumption_psk;
  c.equal(group.state.epoch_authenticator, hex(c, v, "initial_epoch_authenticator"), "initial epoch authenticator");

  size_t index = 0;
  for (const json& e : field(c, v, "epochs")) {
    std::string where = "epoch step " + std::to_string(index++);
    // Proposals are opened and stored before the commit is applied, because a commit may refer to
    // them by reference instead of containing them.
    for (const json& p : field(c, e, "proposals")) {
      Bytes bytes;
      from_hex(p.get<std::string>(), bytes);
      auto message = decode_all<MLSMessage>(bytes);
      if (!c.ok(message, where + " proposal")) return;
      auto content = group.open(*message, options);
      if (!c.ok(content, where + " proposal")) return;
      if (!c.ok(group.store_proposal(*content, options), where + " store proposal")) return;
    }
    auto message = decode_all<MLSMessage>(hex(c, e, "commit"));
    if (!c.ok(message, where + " commit")) return;
    auto content = group.open(*message, options);
    if (!c.ok(content, where + " commit")) return;
    auto next = group.apply_commit(*content, options);
    if (!c.ok(next, where + " apply commit")) return;
    // apply_commit hands back the next group as a separate result, so it replaces the current one
    // only once it has succeeded. The following messages must be opened with this new epoch's
    // state.
    group = std::move(*next);
    resumption[group.epoch()] = group.state.resumption_psk;
    c.equal(group.state.epoch_authenticator, hex(c, e, "epoch_authenticator"), where + " epoch authenticator");
  }
}

}  // namespace mls::vectors
