// Measures the operations whose speed matters to the page and prints one line per operation:
// "<name> <microseconds per operation>". bench/run.sh runs the native and WebAssembly builds.
#include <algorithm>
#include <chrono>
#include <string>
#include <cstdio>
#include <functional>

#include "crypto/cipher_suite.h"
#include "device/web_device.h"
#include "crypto/hpke.h"
#include "crypto/primitives.h"
#include "core/framing.h"
#include "core/group.h"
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

// Like measure, with untimed preparation before each run.
static void measure_prepared(const char* name, int iterations, const std::function<void()>& prepare,
                             const std::function<bool()>& op) {
  double total = 0;
  for (int i = 0; i < iterations; ++i) {
    prepare();
    auto start = std::chrono::steady_clock::now();
    if (!op()) {
      std::printf("%s failed\n", name);
      return;
    }
    total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("%s %.1f\n", name, total / iterations);
}

// Bytes one operation hands the page to persist (keys and values of its change log).
static size_t written(device::WebDevice& d) {
  size_t n = 0;
  auto log = d.take_changes();
  for (const auto& [k, v] : log.put) n += k.size() + v.size();
  for (const auto& k : log.del) n += k.size();
  return n;
}

static void report_bytes(const char* name, size_t bytes) { std::printf("bytes %s %zu\n", name, bytes); }

// Devices and groups of the page's size: key packages, commits adding 1, 10 and 100 members,
// processing such a commit, joining a 100-member group, and 1 KiB messages.
static void bench_devices() {
  using device::WebDevice;
  const Bytes group(16, 0x42);
  auto make = [](const std::string& name) { return *WebDevice::create(to_bytes(name), std::nullopt, {}, {}); };
  auto reopen = [](const WebDevice& d, const std::string& name) {
    std::vector<Bytes> keys, values;
    for (const auto& k : d.storage().keys_with_prefix({})) {
      keys.push_back(k);
      values.push_back(*d.storage().get(k));
    }
    return *WebDevice::create(to_bytes(name), d.signature_key(), keys, values);
  };

  WebDevice maker = make("maker");
  measure("device_key_package", 50, [&] { return bool(maker.key_packages(1)); });
  maker.take_changes();
  (void)maker.key_packages(1);
  report_bytes("key_package", written(maker));

  // One key package per device: a group's leaves need distinct signature keys.
  std::vector<WebDevice> members;
  std::vector<Bytes> kps;
  for (int i = 0; i < 101; ++i) {
    members.push_back(make("member" + std::to_string(i)));
    kps.push_back(members.back().key_packages(1)->at(0));
  }
  WebDevice alice = make("alice");
  for (size_t n : {size_t(1), size_t(10), size_t(100)}) {
    std::vector<Bytes> adds(kps.begin(), kps.begin() + n);
    std::string name = "commit_add_" + std::to_string(n);
    measure_prepared(name.c_str(), n == 100 ? 5 : 20, [&] { (void)alice.create_group(group); alice.take_changes(); },
                     [&] { return bool(alice.commit(group, adds, {})); });
    report_bytes(name.c_str(), written(alice));
  }

  // A member processing a commit that adds 100.
  WebDevice bob = make("bob");
  Bytes bob_kp = bob.key_packages(1)->at(0);
  WebDevice bob_joined;
  device::CommitOutput add100;
  measure_prepared(
      "process_commit_add_100", 5,
      [&] {
        (void)alice.create_group(group);
        auto first = alice.commit(group, {bob_kp}, {});
        (void)alice.merge_pending(group);
        bob_joined = reopen(bob, "bob");
        (void)bob_joined.join(*first->welcome);
        add100 = *alice.commit(group, std::vector<Bytes>(kps.begin(), kps.begin() + 100), {});
        (void)alice.merge_pending(group);
        bob_joined.take_changes();
      },
      [&] { return bool(bob_joined.process(group, add100.commit)); });
  report_bytes("process_commit_add_100", written(bob_joined));

  // Joining the group of 102 from the welcome of the commit that added 100.
  WebDevice joiner;
  measure_prepared(
      "welcome_join_100", 5, [&] { joiner = reopen(members[0], "member0"); },
      [&] { return bool(joiner.join(*add100.welcome)); });
  report_bytes("welcome_join_100", written(joiner));

  Bytes kib(1024, 0x5a);
  std::vector<Bytes> sent;
  alice.take_changes();
  measure("device_encrypt_1KiB", 200, [&] {
    auto m = alice.encrypt(group, kib);
    if (m) sent.push_back(*m);
    return bool(m);
  });
  alice.take_changes();
  sent.push_back(*alice.encrypt(group, kib));
  report_bytes("encrypt_1KiB", written(alice));
  size_t next = 0;
  measure("device_decrypt_1KiB", 200, [&] { return bool(bob_joined.process(group, sent[next++])); });
  bob_joined.take_changes();
  (void)bob_joined.process(group, sent[next++]);
  report_bytes("decrypt_1KiB", written(bob_joined));
}

// Whether our commits that only add keep their UpdatePath: one member added to the group of 101 that
// commit_add_100 made (whose tree has blank parents, so the path is encrypted to many nodes), with
// the path and without it; and what a member who receives each pays.
static void bench_add_only_path() {
  Bytes key = *crypto::random_bytes(32);
  auto kp_of = [](const char* name) {
    return create_key_package(Credential::basic(to_bytes(name)), *crypto::random_bytes(32))->key_package;
  };
  Group group = *Group::create(Bytes(16, 0x43), Credential::basic(to_bytes("alice")), key);
  std::vector<KeyPackage> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(kp_of("member"));
  KeyPackageBundle bob = *create_key_package(Credential::basic(to_bytes("bob")), *crypto::random_bytes(32));
  hundred[0] = bob.key_package;
  auto first = *group.commit(hundred, {}, key, {});
  group = first.next;
  KeyPackageSecrets bob_secrets{bob.key_package, bob.init_private_key, bob.encryption_private_key};
  auto lookup = [&](ByteView) -> std::optional<KeyPackageSecrets> { return bob_secrets; };
  Group bob_group = *Group::join(*first.welcome, lookup, {});
  KeyPackage newcomer = kp_of("newcomer");
  for (bool path : {true, false}) {
    GroupOptions options;
    options.path_for_adds = path;
    std::string name = path ? "add_1_to_101_with_path" : "add_1_to_101_without_path";
    CommitResult last = *group.commit({newcomer}, {}, key, options);
    measure(name.c_str(), 10, [&] {
      auto result = group.commit({newcomer}, {}, key, options);
      if (result) last = *result;
      return bool(result);
    });
    std::printf("bytes %s %zu\n", name.c_str(), encode(last.commit).size());
    Group receiver = bob_group;
    auto content = receiver.open(last.commit, {});
    measure_prepared((path ? "process_add_1_with_path" : "process_add_1_without_path"), 5,
                     [&] { receiver = bob_group; }, [&] {
                       auto opened = receiver.open(last.commit, {});
                       return opened && bool(receiver.apply_commit(*opened, {}));
                     });
    (void)content;
  }
}

// Joining the largest group a device accepts: 16,384 members with the joiner, by external commit
// (the joiner validates every leaf's signature and every parent hash of the tree).
static void bench_largest_join() {
  Bytes key = *crypto::random_bytes(32);
  Group group = *Group::create(Bytes(16, 0x44), Credential::basic(to_bytes("creator")), key);
  std::vector<KeyPackage> adds;
  for (uint32_t i = 0; i + 2 < kMaxTreeLeaves; ++i)
    adds.push_back(create_key_package(Credential::basic(to_bytes("m" + std::to_string(i))), *crypto::random_bytes(32))
                       ->key_package);
  GroupOptions options;
  options.path_for_adds = false;
  for (size_t begin = 0; begin < adds.size(); begin += kMaxProposals) {  // a commit adds 1,000 at most
    std::vector<KeyPackage> part(adds.begin() + begin, adds.begin() + std::min(adds.size(), begin + kMaxProposals));
    group = group.commit(part, {}, key, options)->next;
  }
  Bytes info = encode(MLSMessage{1, *group.group_info(key)});
  std::printf("bytes group_info_16383 %zu\n", info.size());
  device::WebDevice joiner;
  measure_prepared(
      "external_join_16384", 1, [&] { joiner = *device::WebDevice::create(to_bytes("joiner"), std::nullopt, {}, {}); },
      [&] { return bool(joiner.join_external(info)); });
}

// "largest-join" measures only the join of the largest group (it takes a while to build); without
// an argument everything else.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "largest-join") {
    bench_largest_join();
    return 0;
  }
  bench_devices();
  bench_add_only_path();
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
