/*
 * Checks how framed content is signed, protected and opened again as private and public messages.
 * An Epoch supplies one group state; its content() builds a frame, sign_content signs it, and
 * protect_private or protect_public wraps it for the matching unprotect call. Private messages
 * need SecretTrees, which keep ratchet state, so sender and receiver each have their own, built
 * from the same secret. unprotect_private gets no public key, so the signature is checked apart
 * with verify_content, while unprotect_public checks both tag and signature.
 */
#include "core/framing.h"

#include "crypto/primitives.h"
#include "support/test_support.h"

namespace mls {
namespace {

using test::expect_failure;
using test::expect_ok;

// Fixed secrets and context for one epoch. Members are initialised in the order declared, so
// signature_seed must stay above signature_public, which is derived from it.
struct Epoch {
  GroupContext context;
  Bytes encryption_secret = test::secret("encryption");
  Bytes sender_data_secret = test::secret("sender data");
  Bytes membership_key = test::secret("membership");
  Bytes signature_seed = test::secret("signer");
  Bytes signature_public = *crypto::ed25519_public_key(signature_seed);

  Epoch() {
    context.group_id = to_bytes("group");
    context.epoch = 3;
    context.tree_hash = test::secret("tree");
    context.confirmed_transcript_hash = test::secret("transcript");
  }

  // The group id and epoch are copied from the context, so the frame agrees with it. The default
  // sender, leaf 1, is the second leaf of the two-leaf trees used below.
  FramedContent content(std::variant<Bytes, Proposal, Commit> body, uint32_t sender = 1) const {
    FramedContent c;
    c.group_id = context.group_id;
    c.epoch = context.epoch;
    c.sender = Sender{kSenderMember, sender};
    c.authenticated_data = to_bytes("aad");
    c.body = std::move(body);
    return c;
  }
};

Proposal remove_proposal(uint32_t leaf) { return Proposal{Remove{leaf}}; }

TEST(PrivateMessage, RoundTripsAndPadsTo32Bytes) {
  Epoch e;
  for (size_t size : {0, 1, 31, 32, 1000}) {
    auto signed_content = expect_ok(sign_content(kWirePrivateMessage, e.content(test::filled(size, 7)), e.signature_seed, e.context));
    SecretTree sender(e.encryption_secret, 2), receiver(e.encryption_secret, 2);
    auto message = expect_ok(protect_private(signed_content, sender, e.sender_data_secret));
    // The 16 bytes taken off are the AEAD tag; what remains is the padded plaintext.
    EXPECT_EQ((message.ciphertext.size() - 16) % 32, 0u) << size;
    auto opened = expect_ok(unprotect_private(message, receiver, e.sender_data_secret));
    EXPECT_EQ(std::get<Bytes>(opened.content.body), test::filled(size, 7));
    EXPECT_EQ(opened.content.sender.index, 1u);
    EXPECT_EQ(opened.content.authenticated_data, to_bytes("aad"));
    EXPECT_TRUE(verify_content(opened, e.signature_public, e.context));
  }
}

TEST(PrivateMessage, TamperingIsDetected) {
  Epoch e;
  auto signed_content = expect_ok(sign_content(kWirePrivateMessage, e.content(to_bytes("hello")), e.signature_seed, e.context));
  SecretTree sender(e.encryption_secret, 2);
  auto message = expect_ok(protect_private(signed_content, sender, e.sender_data_secret));

  // Each case changes one field of a good message and names the layer that must refuse it. Sender
  // data is opened first, since it tells which leaf's key the content needs, so damage there is
  // reported before the content is tried.
  struct Case {
    const char* name;
    std::function<void(PrivateMessage&)> change;
    const char* error;
  };
  const Case cases[] = {
      // The first 32 ciphertext bytes also key the sender data; later bytes only the content.
      {"ciphertext start", [](PrivateMessage& m) { m.ciphertext[0] ^= 1; }, "sender data: authentication failed"},
      {"ciphertext end", [](PrivateMessage& m) { m.ciphertext[40] ^= 1; }, "content: authentication failed"},
      {"sender data", [](PrivateMessage& m) { m.encrypted_sender_data[0] ^= 1; }, "sender data: authentication failed"},
      {"epoch", [](PrivateMessage& m) { m.epoch += 1; }, "sender data: authentication failed"},
      {"authenticated data", [](PrivateMessage& m) { m.authenticated_data = to_bytes("other"); }, "content: authentication failed"},
  };
  for (const auto& c : cases) {
    PrivateMessage changed = message;
    c.change(changed);
    // A fresh tree for each case, so that keys used up by an earlier attempt cannot be the cause
    // of the failure.
    SecretTree receiver(e.encryption_secret, 2);
    auto result = unprotect_private(changed, receiver, e.sender_data_secret);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.message(), c.error) << c.name;
  }
  // The right message with another epoch's secrets does not open either.
  SecretTree other(test::secret("another epoch"), 2);
  // sender_data_secret is still the right one, so the sender data opens and it is the content key
  // that does not fit.
  EXPECT_FALSE(unprotect_private(message, other, e.sender_data_secret).ok());
}

TEST(PrivateMessage, SignatureCoversTheGroupContext) {
  Epoch e;
  auto signed_content = expect_ok(sign_content(kWirePrivateMessage, e.content(to_bytes("x")), e.signature_seed, e.context));
  GroupContext later = e.context;
  // Only the context's epoch moves; the frame still says 3. Verification must fail because the
  // signature covers the context as well as the frame.
  later.epoch += 1;
  EXPECT_FALSE(verify_content(signed_content, e.signature_public, later));
  EXPECT_TRUE(verify_content(signed_content, e.signature_public, e.context));
}

TEST(PrivateMessage, HandshakeUsesItsOwnRatchet) {
  Epoch e;
  SecretTree sender(e.encryption_secret, 2), receiver(e.encryption_secret, 2);
  auto app = expect_ok(sign_content(kWirePrivateMessage, e.content(to_bytes("a")), e.signature_seed, e.context));
  auto proposal = expect_ok(sign_content(kWirePrivateMessage, e.content(remove_proposal(0)), e.signature_seed, e.context));
  auto m1 = expect_ok(protect_private(app, sender, e.sender_data_secret));
  auto m2 = expect_ok(protect_private(proposal, sender, e.sender_data_secret));
  // m2 is opened before m1: each is the first message of its own ratchet, so neither uses up or
  // skips the other's key.
  auto opened = expect_ok(unprotect_private(m2, receiver, e.sender_data_secret));
  EXPECT_EQ(std::get<Proposal>(opened.content.body).type(), kProposalRemove);
  EXPECT_TRUE(unprotect_private(m1, receiver, e.sender_data_secret).ok());
}

TEST(PublicMessage, VerifiesAndRejectsForgeries) {
  Epoch e;
  auto signed_content = expect_ok(sign_content(kWirePublicMessage, e.content(remove_proposal(0)), e.signature_seed, e.context));
  auto message = expect_ok(protect_public(signed_content, e.context, e.membership_key));
  auto wire = encode(MLSMessage{1, message});
  auto decoded = std::get<PublicMessage>(expect_ok(decode_all<MLSMessage>(wire)).body);
  EXPECT_TRUE(unprotect_public(decoded, e.context, e.membership_key, e.signature_public).ok());

  expect_failure(unprotect_public(decoded, e.context, test::secret("not a member"), e.signature_public),
                 "bad membership tag");
  Bytes other_key = *crypto::ed25519_public_key(test::secret("someone else"));
  // The membership key is right here, so the tag passes and the signature check is reached.
  expect_failure(unprotect_public(decoded, e.context, e.membership_key, other_key), "bad signature");
  PublicMessage altered = decoded;
  std::get<Proposal>(altered.content.body) = remove_proposal(1);
  // The change breaks both the tag and the signature; the tag is checked first, so its error is
  // the one reported.
  expect_failure(unprotect_public(altered, e.context, e.membership_key, e.signature_public), "bad membership tag");
}

TEST(PublicMessage, ApplicationDataIsNeverPublic) {
  Epoch e;
  auto signed_content = expect_ok(sign_content(kWirePublicMessage, e.content(to_bytes("secret")), e.signature_seed, e.context));
  // sign_content accepts application data for the public wire format; protect_public is the step
  // that refuses it.
  expect_failure(protect_public(signed_content, e.context, e.membership_key),
                 "application data must be sent as a private message");
}

}  // namespace
}  // namespace mls
