// mls_cross MODE [KEYHEX]: reads standard input, writes the result to standard output, so the
// native and WebAssembly builds can decrypt each other's output.
//   media-encrypt KEYHEX | media-decrypt KEYHEX: the attachment cipher
//   private-protect | private-unprotect: an application PrivateMessage of a fixed two-member
//     test epoch (sender leaf 1), signed and verified with a fixed test key
#include <cstdio>
#include <string>

#include "crypto/cipher_suite.h"
#include "crypto/primitives.h"
#include "core/framing.h"
#include "media/attachment_cipher.h"

using namespace mls;

namespace {

Bytes read_stdin() {
  Bytes out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

int emit(const Result<Bytes>& result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.message().c_str());
    return 1;
  }
  std::fwrite(result->data(), 1, result->size(), stdout);
  return 0;
}

// A fixed epoch both builds derive identically; nothing secret about it.
struct TestEpoch {
  GroupContext context;
  Bytes encryption_secret = hash(to_bytes("cross-check encryption secret"));
  Bytes sender_data_secret = hash(to_bytes("cross-check sender data secret"));
  Bytes signature_seed = hash(to_bytes("cross-check signature key"));
  TestEpoch() {
    context.group_id = to_bytes("cross-check group");
    context.epoch = 7;
    context.tree_hash = hash(to_bytes("tree"));
    context.confirmed_transcript_hash = hash(to_bytes("transcript"));
  }
};

Result<Bytes> protect(ByteView plaintext) {
  TestEpoch e;
  FramedContent content;
  content.group_id = e.context.group_id;
  content.epoch = e.context.epoch;
  content.sender = Sender{kSenderMember, 1};
  content.body = Bytes(plaintext.begin(), plaintext.end());
  MLS_TRY_ASSIGN(signed_content, sign_content(kWirePrivateMessage, content, e.signature_seed, e.context));
  SecretTree tree(e.encryption_secret, 2);
  MLS_TRY_ASSIGN(message, protect_private(signed_content, tree, e.sender_data_secret));
  return encode(MLSMessage{1, message});
}

Result<Bytes> unprotect(ByteView bytes) {
  TestEpoch e;
  MLS_TRY_ASSIGN(message, decode_all<MLSMessage>(bytes));
  auto* priv = std::get_if<PrivateMessage>(&message.body);
  if (!priv) return fail("not a private message");
  SecretTree tree(e.encryption_secret, 2);
  MLS_TRY_ASSIGN(content, unprotect_private(*priv, tree, e.sender_data_secret));
  MLS_TRY_ASSIGN(public_key, crypto::ed25519_public_key(e.signature_seed));
  if (!verify_content(content, public_key, e.context)) return fail("bad signature");
  auto* data = std::get_if<Bytes>(&content.content.body);
  if (!data) return fail("not application data");
  return *data;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  Bytes key;
  if (mode.rfind("media-", 0) == 0 && (argc != 3 || !from_hex(argv[2], key))) {
    std::fprintf(stderr, "usage: mls_cross media-encrypt|media-decrypt KEYHEX\n");
    return 2;
  }
  Bytes input = read_stdin();
  if (mode == "media-encrypt") return emit(media::encrypt_media(input, key));
  if (mode == "media-decrypt") return emit(media::decrypt_media(input, key));
  if (mode == "private-protect") return emit(protect(input));
  if (mode == "private-unprotect") return emit(unprotect(input));
  std::fprintf(stderr, "usage: mls_cross media-encrypt|media-decrypt KEYHEX | private-protect|private-unprotect\n");
  return 2;
}
