// Measures the operations whose speed matters to the page and prints one line per operation:
// "<name> <microseconds per operation>". bench/run.sh runs the native and WebAssembly builds.
#include <chrono>
#include <cstdio>
#include <functional>

#include "crypto/cipher_suite.h"
#include "crypto/hpke.h"
#include "crypto/primitives.h"
#include "framing.h"
#include "media/attachment_cipher.h"

using namespace mls;

static void measure(const char* name, int iterations, const std::function<bool()>& op) {
  op();  // warm-up
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    if (!op()) {
      std::printf("%s failed\n", name);
      return;
    }
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %.1f\n", name, us / iterations);
}

int main() {
  Bytes kib(1024, 0x5a);
  auto recipient = *hpke::generate_key_pair();
  auto sealed = *hpke::seal(recipient.public_key, to_bytes("info"), {}, kib);
  measure("hpke_seal_1KiB", 200, [&] { return bool(hpke::seal(recipient.public_key, to_bytes("info"), {}, kib)); });
  measure("hpke_open_1KiB", 200, [&] {
    return bool(hpke::open(recipient.private_key, sealed.enc, to_bytes("info"), {}, sealed.ciphertext));
  });

  Bytes seed = hash(to_bytes("bench signature key"));
  Bytes public_key = *crypto::ed25519_public_key(seed);
  Bytes signature = *crypto::ed25519_sign(seed, kib);
  measure("ed25519_sign_1KiB", 200, [&] { return bool(crypto::ed25519_sign(seed, kib)); });
  measure("ed25519_verify_1KiB", 200, [&] { return crypto::ed25519_verify(public_key, kib, signature); });

  GroupContext context;
  context.group_id = to_bytes("bench group");
  context.tree_hash = hash(to_bytes("tree"));
  context.confirmed_transcript_hash = hash(to_bytes("transcript"));
  Bytes encryption_secret = hash(to_bytes("encryption")), sender_data_secret = hash(to_bytes("sender data"));
  FramedContent content;
  content.group_id = context.group_id;
  content.sender = Sender{kSenderMember, 0};
  content.body = kib;
  // Sender and receiver ratchets advance together, one generation per message.
  SecretTree sender(encryption_secret, 2), receiver(encryption_secret, 2);
  PrivateMessage last;
  measure("private_message_protect_1KiB", 500, [&] {
    auto signed_content = sign_content(kWirePrivateMessage, content, seed, context);
    if (!signed_content) return false;
    auto message = protect_private(*signed_content, sender, sender_data_secret);
    if (!message) return false;
    last = *message;
    return true;
  });
  SecretTree sender2(encryption_secret, 2);
  std::vector<PrivateMessage> messages;
  auto signed_content = *sign_content(kWirePrivateMessage, content, seed, context);
  for (int i = 0; i < 501; ++i) messages.push_back(*protect_private(signed_content, sender2, sender_data_secret));
  size_t next = 0;
  measure("private_message_unprotect_1KiB", 500, [&] {
    auto opened = unprotect_private(messages[next++], receiver, sender_data_secret);
    return opened && verify_content(*opened, public_key, context);
  });

  Bytes ten_mib(10 * 1024 * 1024, 0x33);
  Bytes key(32, 0x11);
  measure("encrypt_media_10MiB", 3, [&] { return bool(media::encrypt_media(ten_mib, key)); });
  return 0;
}
