// Message framing (RFC 9420 section 6): the content a member sends, its authentication, and the
// two ways it travels: PublicMessage (signed, with a membership tag) and PrivateMessage
// (encrypted with the sender's ratchet key, sender data encrypted separately, reuse guard,
// zero padding). MLSMessage wraps every message that goes over the wire.
#pragma once

#include <variant>

#include "codec/codec.h"
#include "core/group_info.h"
#include "core/key_package.h"
#include "core/proposals.h"
#include "core/secret_tree.h"

namespace mls {

enum SenderType : uint8_t {
  kSenderMember = 1,
  kSenderExternal = 2,
  kSenderNewMemberProposal = 3,
  kSenderNewMemberCommit = 4,
};

struct Sender {
  uint8_t sender_type = kSenderMember;
  uint32_t index = 0;  // leaf index of a member, or index of an external sender

  void encode(Writer& w) const;
  void decode(Reader& r);
};

enum ContentType : uint8_t { kContentApplication = 1, kContentProposal = 2, kContentCommit = 3 };

enum WireFormat : uint16_t {
  kWirePublicMessage = 1,
  kWirePrivateMessage = 2,
  kWireWelcome = 3,
  kWireGroupInfo = 4,
  kWireKeyPackage = 5,
};

struct FramedContent {
  Bytes group_id;
  uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  // Application data, a proposal or a commit; the alternative's position plus one is the ContentType.
  std::variant<Bytes, Proposal, Commit> body;

  uint8_t content_type() const { return uint8_t(body.index() + 1); }
  void encode(Writer& w) const;
  void decode(Reader& r);
  // The body alone, as PrivateMessageContent carries it.
  void encode_body(Writer& w) const;
  void decode_body(Reader& r, uint8_t content_type);
};

struct FramedContentAuthData {
  Bytes signature;
  Bytes confirmation_tag;  // commits only

  void encode(Writer& w, uint8_t content_type) const;
  void decode(Reader& r, uint8_t content_type);
};

struct AuthenticatedContent {
  uint16_t wire_format = kWirePublicMessage;
  FramedContent content;
  FramedContentAuthData auth;

  void encode(Writer& w) const;
  void decode(Reader& r);
};

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  Bytes membership_tag;  // member senders only

  void encode(Writer& w) const;
  void decode(Reader& r);
};

struct PrivateMessage {
  Bytes group_id;
  uint64_t epoch = 0;
  uint8_t content_type = kContentApplication;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;
  MLS_FIELDS(group_id, epoch, content_type, authenticated_data, encrypted_sender_data, ciphertext)
};

struct MLSMessage {
  uint16_t version = 1;
  // The alternative's position plus one is the WireFormat.
  std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;

  uint16_t wire_format() const { return uint16_t(body.index() + 1); }
  void encode(Writer& w) const;
  void decode(Reader& r);
};

// ---- authentication -----------------------------------------------------------------------

// FramedContentTBS; the group context takes part for member and new-member-commit senders.
Bytes framed_content_tbs(uint16_t wire_format, const FramedContent& content, const GroupContext& context);
// Signs content as `wire_format`; a commit's confirmation tag is the caller's to set afterwards.
Result<AuthenticatedContent> sign_content(uint16_t wire_format, FramedContent content,
                                          ByteView signature_private_key, const GroupContext& context);
bool verify_content(const AuthenticatedContent& content, ByteView signature_public_key, const GroupContext& context);

// ---- PublicMessage ------------------------------------------------------------------------

// Application data never travels as a PublicMessage.
Result<PublicMessage> protect_public(const AuthenticatedContent& content, const GroupContext& context,
                                     ByteView membership_key);
// Checks the membership tag (member senders) and the signature with the sender's key.
Result<AuthenticatedContent> unprotect_public(const PublicMessage& message, const GroupContext& context,
                                              ByteView membership_key, ByteView signature_public_key);

// ---- PrivateMessage -----------------------------------------------------------------------

constexpr size_t kPaddingBlock = 32;

Result<PrivateMessage> protect_private(const AuthenticatedContent& content, SecretTree& secret_tree,
                                       ByteView sender_data_secret, size_t padding_block = kPaddingBlock);
// Decrypts sender data and content; the caller verifies the signature (verify_content) with the
// sending member's key, which only the group knows.
Result<AuthenticatedContent> unprotect_private(const PrivateMessage& message, SecretTree& secret_tree,
                                               ByteView sender_data_secret);

// The sending leaf of a private message, from its sender data alone.
Result<uint32_t> private_message_sender(const PrivateMessage& message, ByteView sender_data_secret);

struct SenderDataKey {
  Bytes key;
  Bytes nonce;
};
Result<SenderDataKey> sender_data_key(ByteView sender_data_secret, ByteView ciphertext);

}  // namespace mls
