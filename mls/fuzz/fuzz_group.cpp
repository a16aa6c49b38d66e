// libFuzzer target: group processing. A device (Bob) in a small group receives fuzzed input the
// way the page hands it over, and must either accept it or refuse it with its storage and change
// log exactly as before. The first byte picks the road:
//   0: raw bytes to process          1: raw bytes to joinExternal
//   2: a Commit body, 3: a Proposal body, signed and encrypted by Alice, a member who holds every
//      key, so that the fuzzed content passes authentication and reaches the group's own checks.
// Seeds: real inputs of each road, written by LLVMFuzzerInitialize when VELMOR_FUZZ_SEEDS names a
// folder (the test script does), plus the public vectors' messages on road 0. VELMOR_FUZZ_LARGE_SEEDS
// names a folder for inputs of the largest size a message may have (run apart, with a memory limit
// that amplification would exceed).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/primitives.h"
#include "device/web_device.h"
#include "core/group.h"
#include "core/tree_math.h"
#include "support/nested_empties.h"

namespace {

using namespace mls;
using device::WebDevice;

const Bytes kGroup(16, 0x42);

struct World {
  Bytes alice_key;
  Group alice;  // at the epoch Bob joined
  Bytes bob_signature_key;
  std::vector<Bytes> bob_keys, bob_values;
  std::map<Bytes, Bytes> bob_storage;
};

World* world = nullptr;

std::map<Bytes, Bytes> storage_of(const WebDevice& d) {
  std::map<Bytes, Bytes> out;
  for (const auto& k : d.storage().keys_with_prefix({})) out[k] = *d.storage().get(k);
  return out;
}

Bytes sealed_by_alice(Group& alice, std::variant<Bytes, Proposal, Commit> body) {
  FramedContent content;
  content.group_id = kGroup;
  content.epoch = alice.epoch();
  content.sender = Sender{kSenderMember, alice.state.own_leaf};
  content.body = std::move(body);
  auto auth = sign_content(kWirePrivateMessage, content, world->alice_key, alice.state.context);
  if (!auth) std::abort();
  if (content.content_type() == kContentCommit) auth->auth.confirmation_tag = Bytes(32, 0);
  auto message = protect_private(*auth, alice.current.secret_tree, alice.current.sender_data_secret);
  if (!message) std::abort();
  return encode(MLSMessage{1, *message});
}

void write_seed(const char* folder, const std::string& name, uint8_t road, ByteView body) {
  std::string path = std::string(folder) + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fputc(road, f);
  std::fwrite(body.data(), 1, body.size(), f);
  std::fclose(f);
}

// Alice's group info with its tree widened to 1,024 leaves, mostly blank, `last` at the end (in a
// few kilobytes, so that the fuzzer mutates trees far wider than a real group's).
GroupInfo widened(GroupInfo gi, const LeafNode& last) {
  auto tree = tree_from_group_info(gi);
  if (!tree) std::abort();
  RatchetTreeNodes nodes = tree->to_nodes();
  nodes.resize(tree_math::node_width(1024));
  nodes.back() = Node{kNodeLeaf, last, {}};
  auto wide = RatchetTree::from_nodes(std::move(nodes));
  if (!wide) std::abort();
  for (auto& ext : gi.extensions)
    if (ext.extension_type == kExtensionRatchetTree) ext.extension_data = wide->encode_extension();
  gi.group_context.tree_hash = wide->tree_hash();
  auto signature = sign_with_label(world->alice_key, "GroupInfoTBS", gi.to_be_signed());
  if (!signature) std::abort();
  gi.signature = *signature;
  return gi;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World;
  world->alice_key = *crypto::random_bytes(32);
  auto alice = Group::create(kGroup, Credential::basic(to_bytes("alice")), world->alice_key);
  WebDevice bob = *WebDevice::create(to_bytes("bob"), std::nullopt, {}, {});
  WebDevice carol = *WebDevice::create(to_bytes("carol"), std::nullopt, {}, {});
  auto kp = decode_all<KeyPackage>(bob.key_packages(1)->at(0));
  auto carol_kp = decode_all<KeyPackage>(carol.key_packages(1)->at(0));
  auto add = alice->commit({*kp}, {}, world->alice_key, {});
  if (!alice || !kp || !add || !bob.join(encode(MLSMessage{1, *add->welcome}))) std::abort();
  world->alice = add->next;
  world->bob_signature_key = bob.signature_key();
  world->bob_storage = storage_of(bob);
  for (const auto& [k, v] : world->bob_storage) {
    world->bob_keys.push_back(k);
    world->bob_values.push_back(v);
  }
  if (const char* folder = std::getenv("VELMOR_FUZZ_SEEDS")) {
    Group a = world->alice;
    auto next = a.commit({*carol_kp}, {1}, world->alice_key, {});
    if (!next) std::abort();
    Commit commit;
    commit.proposals.push_back(ProposalOrRef{kProposalOrRefProposal, Proposal{Add{*carol_kp}}, {}});
    commit.proposals.push_back(ProposalOrRef{kProposalOrRefProposal, Proposal{Remove{1}}, {}});
    write_seed(folder, "commit", 2, encode(commit));
    write_seed(folder, "proposal-add", 3, encode(Proposal{Add{*carol_kp}}));
    write_seed(folder, "proposal-remove", 3, encode(Proposal{Remove{1}}));
    write_seed(folder, "group-info", 1, encode(MLSMessage{1, next->group_info}));
    write_seed(folder, "group-info-wide", 1, encode(MLSMessage{1, widened(next->group_info, carol_kp->leaf_node)}));
    Group b = world->alice;
    write_seed(folder, "application", 0, sealed_by_alice(b, to_bytes("hello")));
  }
  if (const char* folder = std::getenv("VELMOR_FUZZ_LARGE_SEEDS"))
    write_seed(folder, "nested-empties", 0, test::nested_empties(kGroup, world->alice.epoch(), device::kMaxMessageSize));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t road = data[0] % 4;
  ByteView input(data + 1, size - 1);
  auto bob = WebDevice::create(to_bytes("bob"), world->bob_signature_key, world->bob_keys, world->bob_values);
  if (!bob) std::abort();
  Group alice = world->alice;
  Bytes message(input.begin(), input.end());
  if (road == 2 || road == 3) {
    if (road == 2) {
      auto commit = decode_all<Commit>(input);
      if (!commit) return 0;
      message = sealed_by_alice(alice, std::move(*commit));
    } else {
      auto proposal = decode_all<Proposal>(input);
      if (!proposal) return 0;
      message = sealed_by_alice(alice, std::move(*proposal));
    }
  }
  bool accepted = road == 1 ? bool(bob->join_external(message)) : bool(bob->process(kGroup, message));
  if (!accepted) {
    // A refused input leaves the device exactly as it was.
    auto log = bob->take_changes();
    if (!log.put.empty() || !log.del.empty() || storage_of(*bob) != world->bob_storage) std::abort();
  }
  return 0;
}
