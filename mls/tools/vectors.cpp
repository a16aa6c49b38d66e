/*
 * Runs JSON test vectors against the MLS implementation. run() picks a runner by kind, parses the
 * text and hands cases to it, each with a new Check; a case passes when its Check ends with no
 * problem. The runners read inputs and expected outputs through field(), hex(), number() and
 * text(), which record a missing or malformed field and return an empty value, so a runner can go
 * on without testing for it. A Result is tested before it is dereferenced, because a failed one
 * has no value to compare.
 */
#include "vectors.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "vector_check.h"

#include "codec/codec.h"
#include "crypto/cipher_suite.h"
#include "crypto/primitives.h"
#include "core/framing.h"
#include "core/group.h"
#include "core/group_info.h"
#include "core/key_schedule.h"
#include "core/tree_nodes.h"
#include "core/secret_tree.h"
#include "core/transcript_hash.h"
#include "core/tree_math.h"

namespace mls::vectors {
namespace {

// ---- crypto-basics --------------------------------------------------------------------------

void crypto_basics(Check& c, const json& v) {
  // run() has already skipped cases that name another suite, so this mainly stops a case with no
  // cipher_suite field, for which number() returns 0.
  if (number(c, v, "cipher_suite") != kCipherSuite) return c.fail("unsupported cipher suite");
  {
    const json& t = field(c, v, "ref_hash");
    c.equal(ref_hash(text(c, t, "label"), hex(c, t, "value")), hex(c, t, "out"), "ref_hash");
  }
  {
    const json& t = field(c, v, "expand_with_label");
    auto out = expand_with_label(hex(c, t, "secret"), text(c, t, "label"), hex(c, t, "context"),
                                 number(c, t, "length"));
    if (c.ok(out, "expand_with_label")) c.equal(*out, hex(c, t, "out"), "expand_with_label");
  }
  {
    const json& t = field(c, v, "derive_secret");
    auto out = derive_secret(hex(c, t, "secret"), text(c, t, "label"));
    if (c.ok(out, "derive_secret")) c.equal(*out, hex(c, t, "out"), "derive_secret");
  }
  {
    const json& t = field(c, v, "derive_tree_secret");
    auto out = derive_tree_secret(hex(c, t, "secret"), text(c, t, "label"), uint32_t(number(c, t, "generation")),
                                  number(c, t, "length"));
    if (c.ok(out, "derive_tree_secret")) c.equal(*out, hex(c, t, "out"), "derive_tree_secret");
  }
  {
    const json& t = field(c, v, "sign_with_label");
    Bytes priv = hex(c, t, "priv"), pub = hex(c, t, "pub"), content = hex(c, t, "content");
    std::string label = text(c, t, "label");
    c.expect(verify_with_label(pub, label, content, hex(c, t, "signature")), "sign_with_label: given signature");
    // Our own signature is checked by verifying it, not by comparing bytes, which shows that the
    // two functions agree with each other. The check above ties verification to the vector's
    // signature.
    auto own = sign_with_label(priv, label, content);
    if (c.ok(own, "sign_with_label"))
      c.expect(verify_with_label(pub, label, content, *own), "sign_with_label: own signature");
  }
  {
    const json& t = field(c, v, "encrypt_with_label");
    Bytes priv = hex(c, t, "priv"), pub = hex(c, t, "pub"), context = hex(c, t, "context");
    Bytes plaintext = hex(c, t, "plaintext");
    std::string label = text(c, t, "label");
    // HPKE draws a new ephemeral key for each encryption, so our ciphertext cannot be compared
    // with the vector's. The given ciphertext is opened first, which tests decryption on its own;
    // then a fresh one is made and opened the same way.
    auto opened = decrypt_with_label(priv, label, context, hex(c, t, "kem_output"), hex(c, t, "ciphertext"));
    if (c.ok(opened, "decrypt_with_label")) c.equal(*opened, plaintext, "decrypt_with_label");
    auto sealed = encrypt_with_label(pub, label, context, plaintext);
    if (c.ok(sealed, "encrypt_with_label")) {
      auto again = decrypt_with_label(priv, label, context, sealed->kem_output, sealed->ciphertext);
      if (c.ok(again, "encrypt_with_label round trip")) c.equal(*again, plaintext, "encrypt_with_label round trip");
    }
  }
}

// ---- psk_secret ----------------------------------------------------------------------------

// External PSKs: their ids, values and nonces; psk_secret over them in the given order.
void psk_secret_case(Check& c, const json& v) {
  if (number(c, v, "cipher_suite") != kCipherSuite) return c.fail("unsupported cipher suite");
  std::vector<PreSharedKeyID> ids;
  // Values are found by psk_id alone. The nonce is no part of the key, so if an id comes twice,
  // both entries resolve to the value read last.
  std::map<Bytes, Bytes> values;
  for (const auto& p : field(c, v, "psks")) {
    PreSharedKeyID id;
    id.psktype = kPskExternal;
    id.psk_id = hex(c, p, "psk_id");
    id.psk_nonce = hex(c, p, "psk_nonce");
    values[id.psk_id] = hex(c, p, "psk");
    ids.push_back(std::move(id));
  }
  PskLookup lookup = [&](const PreSharedKeyID& id) -> Result<Bytes> {
    auto it = values.find(id.psk_id);
    if (it == values.end()) return fail("unknown pre-shared key");
    return it->second;
  };
  // The ids keep the order of the file, and the result depends on it, since each PSK is chained
  // onto the ones before.
  auto secret = psk_secret(ids, lookup);
  if (c.ok(secret, "psk_secret")) c.equal(*secret, hex(c, v, "psk_secret"), "psk_secret");
}

// ---- tree-math ------------------------------------------------------------------------------

void tree_math_case(Check& c, const json& v) {
  uint32_t n = uint32_t(number(c, v, "n_leaves"));
  // For four leaves the tree array has 7 nodes, with the leaves at even indices, and its root is
  // node 3.
  c.expect(tree_math::node_width(n) == number(c, v, "n_nodes"), "n_nodes");
  c.expect(tree_math::root(n) == number(c, v, "root"), "root");
  using Fn = std::function<std::optional<uint32_t>(uint32_t)>;
  const std::pair<const char*, Fn> relations[] = {
      {"left", [](uint32_t x) { return tree_math::left(x); }},
      {"right", [](uint32_t x) { return tree_math::right(x); }},
      {"parent", [n](uint32_t x) { return tree_math::parent(x, n); }},
      {"sibling", [n](uint32_t x) { return tree_math::sibling(x, n); }},
  };
  for (const auto& [name, fn] : relations) {
    const json& list = field(c, v, name);
    if (!list.is_array()) continue;
    for (uint32_t i = 0; i < list.size(); ++i) {
      auto got = fn(i);
      // A null entry means that the node has no such relative, and the function must then return
      // an empty optional. A present 0 is a real answer: left(1) is node 0, and !got is false for
      // an optional that holds 0. The expected number is read as 64 bits, so one that is too large
      // cannot wrap round to a match.
      bool same = list[i].is_null() ? !got : (got && list[i].is_number_unsigned() && *got == list[i].get<uint64_t>());
      if (!same) c.fail(std::string(name) + "[" + std::to_string(i) + "]");
    }
  }
}

// ---- secret-tree ----------------------------------------------------------------------------

void secret_tree_case(Check& c, const json& v) {
  const json& sd = field(c, v, "sender_data");
  auto key = sender_data_key(hex(c, sd, "sender_data_secret"), hex(c, sd, "ciphertext"));
  if (c.ok(key, "sender data key")) {
    c.equal(key->key, hex(c, sd, "key"), "sender data key");
    c.equal(key->nonce, hex(c, sd, "nonce"), "sender data nonce");
  }
  const json& leaves = field(c, v, "leaves");
  if (!leaves.is_array()) return;
  // The leaf count fixes the tree's shape, and with it the path from encryption_secret down to
  // each leaf, so it has to be the full number of listed leaves, even when one of them lists no
  // generations.
  SecretTree tree(hex(c, v, "encryption_secret"), uint32_t(leaves.size()));
  for (uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
    for (const json& g : leaves[leaf]) {
      uint32_t generation = uint32_t(number(c, g, "generation"));
      std::string where = "leaf " + std::to_string(leaf) + " generation " + std::to_string(generation);
      // A leaf has two separate ratchets, one for handshake messages and one for application data,
      // so the same generation number is looked up in both and gives two unrelated keys.
      auto hs = tree.get(leaf, RatchetKind::kHandshake, generation);
      if (c.ok(hs, where)) {
        c.equal(hs->key, hex(c, g, "handshake_key"), where + " handshake key");
        c.equal(hs->nonce, hex(c, g, "handshake_nonce"), where + " handshake nonce");
      }
      auto app = tree.get(leaf, RatchetKind::kApplication, generation);
      if (c.ok(app, where)) {
        c.equal(app->key, hex(c, g, "application_key"), where + " application key");
        c.equal(app->nonce, hex(c, g, "application_nonce"), where + " application nonce");
      }
    }
  }
}

// ---- key-schedule ---------------------------------------------------------------------------

void key_schedule_case(Check& c, const json& v) {
  Bytes group_id = hex(c, v, "group_id");
  // Chained from epoch to epoch: the file gives only the first init_secret, and each later epoch
  // starts from the one derived before it, so an error in one epoch shows up in those that follow.
  Bytes init_secret = hex(c, v, "initial_init_secret");
  const json& epochs = field(c, v, "epochs");
  if (!epochs.is_array()) return;
  for (uint64_t epoch = 0; epoch < epochs.size(); ++epoch) {
    const json& e = epochs[epoch];
    std::string where = "epoch " + std::to_string(epoch);
    GroupContext context;
    context.cipher_suite = uint16_t(number(c, v, "cipher_suite"));
    context.group_id = group_id;
    // The position in the list is the epoch number, so the first entry is epoch 0.
    context.epoch = epoch;
    context.tree_hash = hex(c, e, "tree_hash");
    context.confirmed_transcript_hash = hex(c, e, "confirmed_transcript_hash");
    // The context goes into the derivations below, so comparing its encoding first tells an
    // encoding error from a wrong derivation.
    c.equal(encode(context), hex(c, e, "group_context"), where + " group_context");

    auto s = advance_epoch(init_secret, hex(c, e, "commit_secret"), hex(c, e, "psk_secret"), context);
    // Without this epoch's secrets there is no init_secret for the next one, so the rest of the
    // case is left out.
    if (!c.ok(s, where)) return;
    const std::pair<const char*, const Bytes*> outputs[] = {
        {"joiner_secret", &s->joiner_secret},
        {"welcome_secret", &s->welcome_secret},
        {"init_secret", &s->init_secret},
        {"sender_data_secret", &s->sender_data_secret},
        {"encryption_secret", &s->encryption_secret},
        {"exporter_secret", &s->exporter_secret},
        {"epoch_authenticator", &s->epoch_authenticator},
        {"external_secret", &s->external_secret},
        {"confirmation_key", &s->confirmation_key},
        {"membership_key", &s->membership_key},
        {"resumption_psk", &s->resumption_psk},
    };
    for (const auto& [name, value] : outputs) c.equal(*value, hex(c, e, name), where + " " + name);

    auto external_pub = external_public_key(s->external_secret);
    if (c.ok(external_pub, where + " external_pub")) c.equal(*external_pub, hex(c, e, "external_pub"), where + " external_pub");

    const json& x = field(c, e, "exporter");
    auto exported = mls_exporter(s->exporter_secret, to_bytes(text(c, x, "label")), hex(c, x, "context"), number(c, x, "length"));
    if (c.ok(exported, where + " exporter")) c.equal(*exported, hex(c, x, "secret"), where + " exporter");
    init_secret = s->init_secret;
  }
}

// ---- message-protection ---------------------------------------------------------------------

// Decodes bytes as an MLSMessage and checks that it carries the expected alternative.
template <class T>
std::optional<T> decode_as(Check& c, ByteView bytes, const std::string& what) {
  auto m = decode_all<MLSMessage>(bytes);
  if (!c.ok(m, what)) return std::nullopt;
  if (!std::holds_alternative<T>(m->body)) {
    c.fail(what + ": unexpected wire format");
    return std::nullopt;
  }
  return std::get<T>(m->body);
}

// For each body the case gives the raw content and its protected forms. Each form is opened with
// the case's keys and compared, then the content is signed and protected again: a public message
// must come out byte for byte the same, while a private one only has to be readable again.
void message_protection_case(Check& c, const json& v) {
  GroupContext context;
  context.cipher_suite = uint16_t(number(c, v, "cipher_suite"));
  context.group_id = hex(c, v, "group_id");
  context.epoch = number(c, v, "epoch");
  context.tree_hash = hex(c, v, "tree_hash");
  context.confirmed_transcript_hash = hex(c, v, "confirmed_transcript_hash");
  Bytes sig_priv = hex(c, v, "signature_priv"), sig_pub = hex(c, v, "signature_pub");
  Bytes encryption_secret = hex(c, v, "encryption_secret");
  Bytes sender_data_secret = hex(c, v, "sender_data_secret");
  Bytes membership_key = hex(c, v, "membership_key");
  constexpr uint32_t kLeaves = 2;  // the sender is leaf 1 of a two-member group

  for (const char* name : {"proposal", "commit", "application"}) {
    std::string n = name;
    Bytes raw = hex(c, v, name);
    // The raw body must match what each protected form carries.
    auto body_bytes = [](const FramedContent& content) {
      // Application data is given as the bare payload, proposals and commits as structures.
      if (auto* data = std::get_if<Bytes>(&content.body)) return *data;
      Writer w;
      content.encode_body(w);
      return w.take();
    };

    // MLS sends application data only as a PrivateMessage, so there is no public form to read for
    // it.
    if (n != "application") {
      Bytes pub_bytes = hex(c, v, (n + "_pub").c_str());
      if (auto pub = decode_as<PublicMessage>(c, pub_bytes, n + "_pub")) {
        auto content = unprotect_public(*pub, context, membership_key, sig_pub);
        if (c.ok(content, n + "_pub unprotect")) {
          c.equal(body_bytes(content->content), raw, n + "_pub content");
          // Ed25519 is deterministic, so signing the same content again must give the same message.
          auto resigned = sign_content(kWirePublicMessage, content->content, sig_priv, context);
          if (c.ok(resigned, n + " sign")) {
            // sign_content() is given nothing from which to make a confirmation tag, and this case
            // reads no confirmation key. Without the copy a commit would be protected without its
            // original tag, and the bytes would differ.
            resigned->auth.confirmation_tag = content->auth.confirmation_tag;
            auto again = protect_public(*resigned, context, membership_key);
            if (c.ok(again, n + " protect public"))
              c.equal(encode(MLSMessage{1, *again}), pub_bytes, n + " protect public");
          }
        }
      }
    }

    Bytes priv_bytes = hex(c, v, (n + "_priv").c_str());
    if (auto priv = decode_as<PrivateMessage>(c, priv_bytes, n + "_priv")) {
      // A new tree for each message, so no ratchet state carries over from one body to the next.
      SecretTree receiver(encryption_secret, kLeaves);
      auto content = unprotect_private(*priv, receiver, sender_data_secret);
      if (c.ok(content, n + "_priv unprotect")) {
        c.equal(body_bytes(content->content), raw, n + "_priv content");
        // The sender's leaf index travels encrypted in the message, so this also shows that the
        // sender data was opened correctly.
        c.expect(content->content.sender.index == 1, n + "_priv sender");
        // unprotect_private() is given no public key, so the signature needs a check of its own,
        // whereas unprotect_public() takes sig_pub.
        c.expect(verify_content(*content, sig_pub, context), n + "_priv signature");
        // Protect the same content ourselves and read it back with an independent tree.
        auto resigned = sign_content(kWirePrivateMessage, content->content, sig_priv, context);
        if (c.ok(resigned, n + " sign")) {
          resigned->auth.confirmation_tag = content->auth.confirmation_tag;
          // A private message carries a random reuse guard, so its bytes cannot be matched with
          // the vector's. Sender and reader each start from encryption_secret, so the reader has
          // to derive the key for the generation named in the message instead of sharing the
          // sender's state.
          SecretTree sender(encryption_secret, kLeaves), reader(encryption_secret, kLeaves);
          auto own = protect_private(*resigned, sender, sender_data_secret);
          if (c.ok(own, n + " protect private")) {
            auto decoded = decode_all<MLSMessage>(encode(MLSMessage{1, *own}));
            // A decoding error is wrapped in a Result of the same type, so that ok() below reports
            // it like a failure to decrypt.
            auto back = decoded ? unprotect_private(std::get<PrivateMessage>(decoded->body), reader, sender_data_secret)
                                : Result<AuthenticatedContent>(decoded.error());
            if (c.ok(back, n + " own private round trip")) {
              c.equal(body_bytes(back->content), raw, n + " own private content");
              c.expect(verify_content(*back, sig_pub, context), n + " own private signature");
            }
          }
        }
      }
    }
  }
}

// ---- transcript-hashes ----------------------------------------------------------------------

void transcript_hashes_case(Check& c, const json& v) {
  auto content = decode_all<AuthenticatedContent>(hex(c, v, "authenticated_content"));
  if (!c.ok(content, "authenticated_content")) return;
  if (content->content.content_type() != kContentCommit) return c.fail("authenticated_content is not a commit");
  Bytes confirmation_key = hex(c, v, "confirmation_key");
  Bytes confirmed_after = hex(c, v, "confirmed_transcript_hash_after");
  // The tag is a MAC over the confirmed transcript hash. It is checked against the file's hash and
  // not ours, so this result does not depend on update_transcript().
  c.expect(verify_confirmation_tag(confirmation_key, confirmed_after, content->auth.confirmation_tag),
           "confirmation tag");
  // The new confirmed hash builds on the interim hash from before the commit, and the new interim
  // hash adds the confirmation tag to it, which is why one call yields both.
  auto hashes = update_transcript(hex(c, v, "interim_transcript_hash_before"), *content);
  c.equal(hashes.confirmed, confirmed_after, "confirmed_transcript_hash_after");
  c.equal(hashes.interim, hex(c, v, "interim_transcript_hash_after"), "interim_transcript_hash_after");
}

// ---- deserialization ------------------------------------------------------------------------

void deserialization_case(Check& c, const json& v) {
  Bytes header = hex(c, v, "vlbytes_header");
  uint64_t length = number(c, v, "length");
  Reader r(header);
  uint64_t got = r.varint();
  // The header is a length prefix without the bytes it announces, so the reader must have nothing
  // left after it.
  c.expect(r.ok() && r.empty() && got == length, "decode length " + std::to_string(length));
  Writer w;
  // MLS allows only the shortest encoding of a length, which is what makes the byte comparison
  // valid: 63 is the single byte 3f, while 64 is 40 40, where the top two bits say that the prefix
  // takes two bytes.
  w.varint(length);
  c.equal(w.bytes(), header, "encode length " + std::to_string(length));
}

// ---- messages -------------------------------------------------------------------------------

template <class T>
void round_trip(Check& c, const json& v, const char* name) {
  // A field that is absent or null is passed over without a problem, so a case may carry just some
  // of them.
  if (!v.contains(name) || v[name].is_null()) return;
  Bytes bytes = hex(c, v, name);
  auto decoded = decode_all<T>(bytes);
  // Re-encoding catches what decoding alone would miss, such as a field that is read but then lost
  // or written in another order.
  if (c.ok(decoded, name)) c.equal(encode(*decoded), bytes, std::string(name) + " re-encoding");
}

void messages_case(Check& c, const json& v) {
  round_trip<MLSMessage>(c, v, "mls_welcome");
  round_trip<MLSMessage>(c, v, "mls_group_info");
  round_trip<MLSMessage>(c, v, "mls_key_package");
  round_trip<RatchetTreeNodes>(c, v, "ratchet_tree");
  round_trip<GroupSecrets>(c, v, "group_secrets");
  round_trip<Add>(c, v, "add_proposal");
  round_trip<Update>(c, v, "update_proposal");
  round_trip<Remove>(c, v, "remove_proposal");
  round_trip<PreSharedKey>(c, v, "pre_shared_key_proposal");
  round_trip<ReInit>(c, v, "re_init_proposal");
  round_trip<ExternalInit>(c, v, "external_init_proposal");
  round_trip<GroupContextExtensions>(c, v, "group_context_extensions_proposal");
  round_trip<Commit>(c, v, "commit");
  round_trip<MLSMessage>(c, v, "public_message_application");
  round_trip<MLSMessage>(c, v, "public_message_proposal");
  round_trip<MLSMessage>(c, v, "public_message_commit");
  round_trip<MLSMessage>(c, v, "private_message");
  // The wire format of each wrapped message must be the one its name says.
  const std::pair<const char*, uint16_t> formats[] = {
      {"mls_welcome", kWireWelcome},
      {"mls_group_info", kWireGroupInfo},
      {"mls_key_package", kWireKeyPackage},
      {"public_message_commit", kWirePublicMessage},
      {"private_message", kWirePrivateMessage},
  };
  for (const auto& [name, format] : formats) {
    if (!v.contains(name)) continue;
    auto m = decode_all<MLSMessage>(hex(c, v, name));
    // A failure to decode is not recorded again here, since round_trip() has read the same fields
    // above and reported it.
    if (m) c.expect(m->wire_format() == format, std::string(name) + " wire format");
  }
}

}  // namespace

Summary run(std::string_view kind, std::string_view json_text) {
  static const std::map<std::string, std::function<void(Check&, const json&)>, std::less<>> kRunners = {
      {"crypto-basics", crypto_basics},
      {"psk_secret", psk_secret_case},
      {"tree-math", tree_math_case},
      {"secret-tree", secret_tree_case},
      {"key-schedule", key_schedule_case},
      {"message-protection", message_protection_case},
      {"transcript-hashes", transcript_hashes_case},
      {"deserialization", deserialization_case},
      {"messages", messages_case},
      {"tree-operations", tree_operations_case},
      {"tree-validation", tree_validation_case},
      {"treekem", treekem_case},
      {"welcome", welcome_case},
      {"passive-client-welcome", passive_client_case},
      {"passive-client-handling-commit", passive_client_case},
      {"passive-client-random", passive_client_case},
  };
  Summary summary;
  auto runner = kRunners.find(kind);
  if (runner == kRunners.end()) {
    // Counted as one failure, so that a misspelled kind cannot look like a run with nothing to
    // report.
    summary.failed = 1;
    summary.log = "unknown vector kind " + std::string(kind) + "\n";
    return summary;
  }
  json cases = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (cases.is_discarded() || !cases.is_array()) {
    summary.failed = 1;
    summary.log = "not a JSON array of test cases\n";
    return summary;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    Check check;
    if (!cases[i].is_object()) {
      check.fail("case is not an object");
    } else if (cases[i].contains("cipher_suite") && cases[i]["cipher_suite"] != kCipherSuite) {
      // Such a case counts as neither passed nor failed. A file with no case for our suite ends at
      // 0 and 0, and mls_vectors_main.cpp then exits with 1, because it wants at least one pass.
      continue;  // another cipher suite: not ours to run
    } else {
      runner->second(check, cases[i]);
    }
    if (check.problems.empty()) {
      ++summary.passed;
    } else {
      // The totals count cases, not problems: a case with three problems adds one here and three
      // lines to the log.
      ++summary.failed;
      for (const auto& p : check.problems) summary.log += "case " + std::to_string(i) + ": " + p + "\n";
    }
  }
  return summary;
}

}  // namespace mls::vectors
