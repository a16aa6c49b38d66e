// libFuzzer target: decoding of anything that arrives from the network. Every input must either
// fail with an error or decode to a value that re-encodes to exactly the same bytes.
#include <cstdint>
#include <cstdlib>

#include "core/framing.h"
#include "core/group_info.h"
#include "core/tree_nodes.h"
#include "core/leaf_validation.h"
#include "core/ratchet_tree.h"

namespace {

template <class T>
void check_round_trip(mls::ByteView data) {
  auto decoded = mls::decode_all<T>(data);
  if (!decoded) return;
  mls::Bytes again = mls::encode(*decoded);
  if (!std::equal(again.begin(), again.end(), data.begin(), data.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mls::ByteView input(data, size);
  check_round_trip<mls::MLSMessage>(input);
  check_round_trip<mls::RatchetTreeNodes>(input);
  check_round_trip<mls::GroupSecrets>(input);
  check_round_trip<mls::AuthenticatedContent>(input);
  // A ratchet tree from a group info: decoding keeps its shape, and the checks a joiner runs on
  // it, parent hashes included, fail cleanly whatever it holds, at any width (they cost about the
  // tree's size); filtered direct paths of the first leaves only, as a commit needs one.
  if (auto tree = mls::RatchetTree::decode_extension(input)) {
    if (tree->encode_extension() != mls::Bytes(input.begin(), input.end())) std::abort();
    (void)tree->tree_hash();
    (void)tree->verify_parent_hashes();
    (void)mls::validate_tree(*tree, mls::GroupContext{});
    for (uint32_t leaf = 0; leaf < tree->leaf_count() && leaf < 64; ++leaf) (void)tree->filtered_direct_path(leaf);
  }
  return 0;
}
