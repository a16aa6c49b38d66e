/*
 * Encodes and decodes framed messages, and moves content between its signed form and the two forms
 * it travels in. On the way out sign_content makes an AuthenticatedContent, which protect_public
 * or protect_private turns into a message; on the way in unprotect_public or unprotect_private
 * gives the AuthenticatedContent back. Signatures and membership tags are both computed over the
 * bytes of write_tbs, so sender and receiver must feed it the same wire format, content and group
 * context. A commit needs its confirmation tag set after signing and before protecting, because
 * the protected message carries it.
 */
#include "core/framing.h"

#include "crypto/cipher_suite.h"
#include "crypto/primitives.h"

namespace mls {

// ---- wire format ----------------------------------------------------------------------------

void Sender::encode(Writer& w) const {
  // The index exists on the wire for two sender types only: a member at leaf 5 takes five bytes
  // (type, then the index), a new member's commit takes one.
  w.u8(sender_type);
  if (sender_type == kSenderMember || sender_type == kSenderExternal) w.u32(index);
}

void Sender::decode(Reader& r) {
  sender_type = r.u8();
  if (sender_type == kSenderMember || sender_type == kSenderExternal) {
    // For the two new-member types the index keeps the value it had before decoding, since the
    // wire carries none.
    index = r.u32();
  } else if (sender_type != kSenderNewMemberProposal && sender_type != kSenderNewMemberCommit) {
    r.set_error("invalid sender type");
  }
}

// Writes no type byte. encode() puts one just before the body, while a private message holds it in
// its unencrypted content_type field, so decode_body has to be told the type.
void FramedContent::encode_body(Writer& w) const {
  std::visit([&](const auto& inner) { mls::encode(w, inner); }, body);
}

// Replaces the body only for a known type. After an invalid one the old alternative stays, so
// content_type() means nothing until the reader is known to be ok.
void FramedContent::decode_body(Reader& r, uint8_t type) {
  if (type == kContentApplication) {
    Bytes data;
    mls::decode(r, data);
    body = std::move(data);
  } else if (type == kContentProposal) {
    Proposal proposal;
    mls::decode(r, proposal);
    body = std::move(proposal);
  } else if (type == kContentCommit) {
    Commit commit;
    mls::decode(r, commit);
    body = std::move(commit);
  } else {
    r.set_error("invalid content type");
  }
}

void FramedContent::encode(Writer& w) const {
  mls::encode(w, group_id);
  w.u64(epoch);
  mls::encode(w, sender);
  mls::encode(w, authenticated_data);
  w.u8(content_type());
  encode_body(w);
}

void FramedContent::decode(Reader& r) {
  mls::decode(r, group_id);
  epoch = r.u64();
  mls::decode(r, sender);
  mls::decode(r, authenticated_data);
  uint8_t type = r.u8();
  // The type byte counts only if everything up to it was read; otherwise the body is left alone
  // and the reader's error stands.
  if (r.ok()) decode_body(r, type);
}

void FramedContentAuthData::encode(Writer& w, uint8_t content_type) const {
  w.opaque(signature);
  // Nothing on the wire marks an absent confirmation tag. The content type alone decides whether
  // one follows, so encode and decode must be given the type of the content this data belongs to.
  if (content_type == kContentCommit) w.opaque(confirmation_tag);
}

void FramedContentAuthData::decode(Reader& r, uint8_t content_type) {
  signature = r.opaque();
  if (content_type == kContentCommit) confirmation_tag = r.opaque();
}

// The wire format leads the encoding, so the same content signed for public and for private travel
// gives different bytes. Group::store_proposal hashes this encoding to get a proposal's reference.
void AuthenticatedContent::encode(Writer& w) const {
  w.u16(wire_format);
  mls::encode(w, content);
  auth.encode(w, content.content_type());
}

void AuthenticatedContent::decode(Reader& r) {
  wire_format = r.u16();
  mls::decode(r, content);
  // content_type() looks at the body just decoded, so this step must follow the content and is
  // skipped if the content failed.
  if (r.ok()) auth.decode(r, content.content_type());
}

void PublicMessage::encode(Writer& w) const {
  mls::encode(w, content);
  auth.encode(w, content.content_type());
  // For other senders the tag is left out even if the field holds bytes, which matches what decode
  // expects.
  if (content.sender.sender_type == kSenderMember) w.opaque(membership_tag);
}

void PublicMessage::decode(Reader& r) {
  mls::decode(r, content);
  if (!r.ok()) return;
  auth.decode(r, content.content_type());
  if (content.sender.sender_type == kSenderMember) membership_tag = r.opaque();
}

template <size_t I>
static void decode_wire_body(Reader& r, MLSMessage& m) {
  std::variant_alternative_t<I, decltype(m.body)> inner{};
  mls::decode(r, inner);
  m.body = std::move(inner);
}

void MLSMessage::encode(Writer& w) const {
  w.u16(version);
  w.u16(wire_format());
  std::visit([&](const auto& inner) { mls::encode(w, inner); }, body);
}

void MLSMessage::decode(Reader& r) {
  version = r.u16();
  if (r.ok() && version != kProtocolVersion) return r.set_error("unsupported protocol version");
  switch (r.u16()) {
    case kWirePublicMessage: return decode_wire_body<0>(r, *this);
    case kWirePrivateMessage: return decode_wire_body<1>(r, *this);
    case kWireWelcome: return decode_wire_body<2>(r, *this);
    case kWireGroupInfo: return decode_wire_body<3>(r, *this);
    case kWireKeyPackage: return decode_wire_body<4>(r, *this);
    default: r.set_error("unsupported wire format");
  }
}

// ---- authentication -------------------------------------------------------------------------

static void write_tbs(Writer& w, uint16_t wire_format, const FramedContent& content, const GroupContext& context) {
  w.u16(kProtocolVersion);
  w.u16(wire_format);
  mls::encode(w, content);
  uint8_t type = content.sender.sender_type;
  // These two sender types sign over the group context, which ties the signature to one state of
  // one group. External senders and new-member proposals are signed without it, so the context
  // argument has no effect for them.
  if (type == kSenderMember || type == kSenderNewMemberCommit) mls::encode(w, context);
}

Bytes framed_content_tbs(uint16_t wire_format, const FramedContent& content, const GroupContext& context) {
  return write_exactly([&](Writer& w) { write_tbs(w, wire_format, content, context); });
}

Result<AuthenticatedContent> sign_content(uint16_t wire_format, FramedContent content,
                                          ByteView signature_private_key, const GroupContext& context) {
  AuthenticatedContent out;
  out.wire_format = wire_format;
  out.content = std::move(content);
  // The callback reads out.content because the parameter has already been moved from. The
  // signature leaves out the confirmation tag, which cannot exist yet: it depends on a transcript
  // hash that takes in this signature.
  MLS_TRY_ASSIGN(signature, sign_with_label(signature_private_key, "FramedContentTBS", [&](Writer& w) {
                   write_tbs(w, wire_format, out.content, context);
                 }));
  out.auth.signature = std::move(signature);
  return out;
}

// Takes the parts one by one, so a PublicMessage can be verified in place without first being
// assembled into an AuthenticatedContent.
static bool verify_framed(uint16_t wire_format, const FramedContent& content, const FramedContentAuthData& auth,
                          ByteView signature_public_key, const GroupContext& context) {
  return verify_with_label(
      signature_public_key, "FramedContentTBS", [&](Writer& w) { write_tbs(w, wire_format, content, context); },
      auth.signature);
}

bool verify_content(const AuthenticatedContent& content, ByteView signature_public_key, const GroupContext& context) {
  return verify_framed(content.wire_format, content.content, content.auth, signature_public_key, context);
}

// ---- PublicMessage ------------------------------------------------------------------------

// Over AuthenticatedContentTBM, written once.
static Bytes membership_tag(ByteView membership_key, const FramedContent& content, const FramedContentAuthData& auth,
                            const GroupContext& context) {
  // The tag covers the signature and the confirmation tag besides the content, so both must be
  // final before this runs.
  return mac(membership_key, write_exactly([&](Writer& w) {
               write_tbs(w, kWirePublicMessage, content, context);
               auth.encode(w, content.content_type());
             }));
}

Result<PublicMessage> protect_public(const AuthenticatedContent& content, const GroupContext& context,
                                     ByteView membership_key) {
  // The wire format is among the signed bytes, so content signed for the private form would fail
  // signature verification at the receiver.
  if (content.wire_format != kWirePublicMessage) return fail("content was not signed for a public message");
  if (content.content.content_type() == kContentApplication)
    return fail("application data must be sent as a private message");
  PublicMessage out{content.content, content.auth, {}};
  // The key is used for member senders only, which lets Group::join_external pass an empty one.
  if (content.content.sender.sender_type == kSenderMember)
    out.membership_tag = membership_tag(membership_key, content.content, content.auth, context);
  return out;
}

Result<AuthenticatedContent> unprotect_public(const PublicMessage& message, const GroupContext& context,
                                              ByteView membership_key, ByteView signature_public_key) {
  // Checked where it lies: a copy of what may be a crafted message is made only once it is authentic.
  if (message.content.content_type() == kContentApplication)
    return fail("application data in a public message");
  // For non-members neither the tag nor the key is looked at; their message rests on the signature
  // alone. The comparison takes constant time so that its duration does not tell how many bytes
  // matched.
  if (message.content.sender.sender_type == kSenderMember &&
      !constant_time_equal(membership_tag(membership_key, message.content, message.auth, context),
                           message.membership_tag))
    return fail("bad membership tag");
  if (!verify_framed(kWirePublicMessage, message.content, message.auth, signature_public_key, context))
    return fail("bad signature");
  return AuthenticatedContent{kWirePublicMessage, message.content, message.auth};
}

// ---- PrivateMessage -----------------------------------------------------------------------

namespace {

// What a receiver needs before it can open the content: whose ratchet to use, at which generation,
// and the guard to mix into the nonce.
struct SenderData {
  uint32_t leaf_index = 0;
  uint32_t generation = 0;
  std::array<uint8_t, 4> reuse_guard{};
  MLS_FIELDS(leaf_index, generation, reuse_guard)
};

Bytes sender_data_aad(ByteView group_id, uint64_t epoch, uint8_t content_type) {
  Writer w;
  w.opaque(group_id);
  w.u64(epoch);
  w.u8(content_type);
  return w.take();
}

// Reads the header fields of the message, so protect_private must fill them before it seals. If
// one differs on arrival, opening the content fails.
Bytes content_aad(const PrivateMessage& m) {
  Writer w;
  w.opaque(m.group_id);
  w.u64(m.epoch);
  w.u8(m.content_type);
  w.opaque(m.authenticated_data);
  return w.take();
}

// XORs the guard into the first four nonce bytes: a nonce starting 10 20 30 40 (hex) with guard 01
// 02 03 04 starts 11 22 33 44. The same call on the receiving side rebuilds the nonce. The nonce
// must be at least four bytes long.
Bytes guarded_nonce(ByteView nonce, const std::array<uint8_t, 4>& guard) {
  Bytes out(nonce.begin(), nonce.end());
  for (size_t i = 0; i < guard.size(); ++i) out[i] ^= guard[i];
  return out;
}

// Proposals and commits share one ratchet. An unknown type also lands there, and unprotect_private
// rejects it later in decode_body.
RatchetKind kind_of(uint8_t content_type) {
  return content_type == kContentApplication ? RatchetKind::kApplication : RatchetKind::kHandshake;
}

}  // namespace

Result<SenderDataKey> sender_data_key(ByteView sender_data_secret, ByteView ciphertext) {
  // The sample is the start of the content ciphertext, or all of it when it is shorter than
  // kHashLength. Key and nonce thus change with each content ciphertext.
  ByteView sample = ciphertext.first(std::min(ciphertext.size(), kHashLength));
  MLS_TRY_ASSIGN(key, expand_with_label(sender_data_secret, "key", sample, kAeadKeyLength));
  MLS_TRY_ASSIGN(nonce, expand_with_label(sender_data_secret, "nonce", sample, kAeadNonceLength));
  return SenderDataKey{std::move(key), std::move(nonce)};
}

Result<PrivateMessage> protect_private(const AuthenticatedContent& content, SecretTree& secret_tree,
                                       ByteView sender_data_secret, size_t padding_block) {
  const FramedContent& framed = content.content;
  if (content.wire_format != kWirePrivateMessage) return fail("content was not signed for a private message");
  if (framed.sender.sender_type != kSenderMember) return fail("only members send private messages");
  uint8_t type = framed.content_type();

  PrivateMessage out;
  out.group_id = framed.group_id;
  out.epoch = framed.epoch;
  out.content_type = type;
  out.authenticated_data = framed.authenticated_data;

  Writer plain;  // PrivateMessageContent
  framed.encode_body(plain);
  content.auth.encode(plain, type);
  Bytes plaintext = plain.take();
  // Zero-pads to a multiple of the block: with a block of 32, 45 bytes leave a remainder of 13 and
  // grow by 19 to 64, while 64 bytes stay as they are. A block of 0 or 1 turns padding off, which
  // also keeps the modulo away from zero.
  if (padding_block > 1) {
    size_t rem = plaintext.size() % padding_block;
    if (rem) plaintext.resize(plaintext.size() + padding_block - rem, 0);
  }

  // Takes the sender's next ratchet key and so advances the tree, even if a later step fails. The
  // key's generation goes into the sender data so that the receiver can ask for the same one.
  MLS_TRY_ASSIGN(key, secret_tree.next(framed.sender.index, kind_of(type)));
  MLS_TRY_ASSIGN(guard_bytes, crypto::random_bytes(4));
  SenderData sender_data{framed.sender.index, key.generation, {}};
  std::copy(guard_bytes.begin(), guard_bytes.end(), sender_data.reuse_guard.begin());

  MLS_TRY_ASSIGN(ciphertext, crypto::aes_gcm_seal(key.key, guarded_nonce(key.nonce, sender_data.reuse_guard),
                                                  content_aad(out), plaintext));
  out.ciphertext = std::move(ciphertext);

  // Must follow the sealing of the content, because the sender data key is derived from that
  // ciphertext.
  MLS_TRY_ASSIGN(sd_key, sender_data_key(sender_data_secret, out.ciphertext));
  MLS_TRY_ASSIGN(encrypted_sender_data,
                 crypto::aes_gcm_seal(sd_key.key, sd_key.nonce, sender_data_aad(out.group_id, out.epoch, type),
                                      encode(sender_data)));
  out.encrypted_sender_data = std::move(encrypted_sender_data);
  return out;
}

static Result<SenderData> open_sender_data(const PrivateMessage& message, ByteView sender_data_secret) {
  MLS_TRY_ASSIGN(sd_key, sender_data_key(sender_data_secret, message.ciphertext));
  auto sender_plain =
      crypto::aes_gcm_open(sd_key.key, sd_key.nonce,
                           sender_data_aad(message.group_id, message.epoch, message.content_type),
                           message.encrypted_sender_data);
  if (!sender_plain) return fail("sender data: " + sender_plain.message());
  auto sender_data = decode_all<SenderData>(*sender_plain);
  if (!sender_data) return fail("sender data: " + sender_data.message());
  return sender_data;
}

// Leaves the secret tree untouched, so no ratchet key is spent. The index is only what the message
// states until verify_content has passed for the opened content.
Result<uint32_t> private_message_sender(const PrivateMessage& message, ByteView sender_data_secret) {
  MLS_TRY_ASSIGN(sender_data, open_sender_data(message, sender_data_secret));
  return sender_data.leaf_index;
}

Result<AuthenticatedContent> unprotect_private(const PrivateMessage& message, SecretTree& secret_tree,
                                               ByteView sender_data_secret) {
  auto sender_data = open_sender_data(message, sender_data_secret);
  if (!sender_data) return sender_data.error();

  MLS_TRY_ASSIGN(key, secret_tree.get(sender_data->leaf_index, kind_of(message.content_type), sender_data->generation));
  auto plaintext = crypto::aes_gcm_open(key.key, guarded_nonce(key.nonce, sender_data->reuse_guard),
                                        content_aad(message), message.ciphertext);
  if (!plaintext) return fail("content: " + plaintext.message());

  AuthenticatedContent out;
  out.wire_format = kWirePrivateMessage;
  FramedContent& framed = out.content;
  framed.group_id = message.group_id;
  framed.epoch = message.epoch;
  // The sender comes from the decrypted sender data and the other fields from the header. Together
  // they rebuild the content that verify_content checks the signature over.
  framed.sender = Sender{kSenderMember, sender_data->leaf_index};
  framed.authenticated_data = message.authenticated_data;

  Reader r(*plaintext);
  // Body and authentication data are read in a row and the reader is checked once after both,
  // since its error persists.
  framed.decode_body(r, message.content_type);
  out.auth.decode(r, message.content_type);
  if (!r.ok()) return fail("content: " + r.error());
  // Whatever follows the authentication data is padding and must be zero; no length field for it
  // exists. Without padding the loop has nothing to check.
  for (uint8_t b : r.raw(r.remaining()))
    if (b != 0) return fail("content: nonzero padding");
  return out;
}

}  // namespace mls
