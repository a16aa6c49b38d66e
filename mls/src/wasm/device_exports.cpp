// The WebDevice exports. A device is a handle (its address in this module); the binding layer
// wraps it as the page's WebDevice class. Results use abi.h's field lists where a value has
// several parts; numbers travel as little-endian doubles or u32.
#include <cstring>

#include "device/web_device.h"
#include "wasm/abi.h"

using mls::Bytes;
using mls::ByteView;
using mls::Result;
using mls::device::WebDevice;
using mls::wasm::answer;
using mls::wasm::answer_error;
using mls::wasm::Fields;
using mls::wasm::view;

namespace {

uint8_t* answer_bytes(Result<Bytes> result) { return answer(result); }

// Turns a typed result into a result block, with to_bytes laying out the value; on failure
// to_bytes is not called and the error text is sent. The temporary that to_bytes returns lives
// until result_block has copied it.
template <class T, class F>
uint8_t* answer_with(Result<T> result, F&& to_bytes) {
  if (!result) return answer_error(result.error());
  return mls::wasm::result_block(0, to_bytes(*result));
}

// Success is a block with status 0 and length 0, which the host must still release with
// velmor_free.
uint8_t* answer_status(const mls::Status& status) {
  if (!status) return answer_error(status.error());
  return mls::wasm::result_block(0, {});
}

// Copies each field out of the argument; a cut length or field fails the whole list, and an empty
// argument is an empty list.
Result<std::vector<Bytes>> list_argument(const uint8_t* data, size_t length) {
  std::vector<Bytes> out;
  if (!mls::wasm::read_fields(view(data, length), out)) return mls::fail("malformed list argument");
  return out;
}

// The handle must come from webdevice_new and not yet have been given to webdevice_free. Its 32
// bits hold a whole address only while the module's pointers are 32 bits wide.
WebDevice& device(uint32_t handle) { return *reinterpret_cast<WebDevice*>(uintptr_t(handle)); }

}  // namespace

// Builds a device from its stored records: keys and values are two field lists matched by
// position. has_signature_key tells a missing key from an empty one, since both could arrive with
// length 0.
VELMOR_EXPORT(webdevice_new)
uint8_t* webdevice_new(const uint8_t* identity, size_t identity_len, uint32_t has_signature_key,
                       const uint8_t* signature_key, size_t signature_key_len, const uint8_t* keys, size_t keys_len,
                       const uint8_t* values, size_t values_len) {
  auto key_list = list_argument(keys, keys_len);
  auto value_list = list_argument(values, values_len);
  if (!key_list) return answer_error(key_list.error());
  if (!value_list) return answer_error(value_list.error());
  std::optional<Bytes> sig;
  if (has_signature_key) sig = Bytes(signature_key, signature_key + signature_key_len);
  auto created = WebDevice::create(view(identity, identity_len), sig, *key_list, *value_list);
  if (!created) return answer_error(created.error());
  // The device lives on the heap until webdevice_free. Releasing the result block with velmor_free
  // frees only the copy of the handle, not the device.
  auto* d = new WebDevice(std::move(*created));
  return answer_with(Result<uint32_t>(uint32_t(reinterpret_cast<uintptr_t>(d))),
                     [](uint32_t h) { return Fields().add_u32(h).take(); });
}

// Takes the handle itself, not a result block. Handle 0 becomes a null pointer, for which delete
// does nothing.
VELMOR_EXPORT(__wbg_webdevice_free) void webdevice_free(uint32_t handle) {
  delete reinterpret_cast<WebDevice*>(uintptr_t(handle));
}

VELMOR_EXPORT(webdevice_publicKey) uint8_t* webdevice_publicKey(uint32_t h) {
  return answer_bytes(device(h).public_key());
}

VELMOR_EXPORT(webdevice_signatureKey) uint8_t* webdevice_signatureKey(uint32_t h) {
  return answer_bytes(device(h).signature_key());
}

// Flattens the change log into one field list: the number of puts, a key and a value for each put,
// then the deleted keys up to the end. Two puts and one deletion make 1 + 4 + 1 = 6 fields; the
// count tells the host where the deletions start.
VELMOR_EXPORT(webdevice_takeChanges) uint8_t* webdevice_takeChanges(uint32_t h) {
  auto log = device(h).take_changes();
  Fields f;
  f.add_u32(uint32_t(log.put.size()));
  for (const auto& [k, v] : log.put) f.add(k).add(v);
  for (const auto& k : log.del) f.add(k);
  return mls::wasm::result_block(0, f.take());
}

VELMOR_EXPORT(webdevice_keyPackages) uint8_t* webdevice_keyPackages(uint32_t h, uint32_t count) {
  return answer_with(device(h).key_packages(count), [](const std::vector<Bytes>& list) {
    Fields f;
    // No count is sent: the host reads fields until the block ends.
    for (const auto& kp : list) f.add(kp);
    return f.take();
  });
}

VELMOR_EXPORT(webdevice_lastResortKeyPackage) uint8_t* webdevice_lastResortKeyPackage(uint32_t h) {
  return answer_bytes(device(h).last_resort_key_package());
}

VELMOR_EXPORT(webdevice_hasGroup) uint8_t* webdevice_hasGroup(uint32_t h, const uint8_t* g, size_t gn) {
  // The answer is a single raw byte, not a field list.
  return answer_with(device(h).has_group(view(g, gn)), [](bool has) { return Bytes{uint8_t(has ? 1 : 0)}; });
}

VELMOR_EXPORT(webdevice_epoch) uint8_t* webdevice_epoch(uint32_t h, const uint8_t* g, size_t gn) {
  // A double holds whole epochs exactly up to 2^53.
  return answer_with(device(h).epoch(view(g, gn)), [](uint64_t e) { return Fields().add_number(double(e)).take(); });
}

VELMOR_EXPORT(webdevice_ownIndex) uint8_t* webdevice_ownIndex(uint32_t h, const uint8_t* g, size_t gn) {
  return answer_with(device(h).own_index(view(g, gn)), [](uint32_t i) { return Fields().add_u32(i).take(); });
}

VELMOR_EXPORT(webdevice_members) uint8_t* webdevice_members(uint32_t h, const uint8_t* g, size_t gn) {
  return answer_with(device(h).members(view(g, gn)), [](const std::vector<mls::device::Member>& list) {
    Fields f;
    // Each member takes three fields. The index is sent because removed members can leave blank
    // leaves, so a position in this list need not be the leaf index.
    for (const auto& m : list) f.add_u32(m.index).add(m.identity).add(m.signature_key);
    return f.take();
  });
}

VELMOR_EXPORT(webdevice_createGroup) uint8_t* webdevice_createGroup(uint32_t h, const uint8_t* g, size_t gn) {
  return answer_status(device(h).create_group(view(g, gn)));
}

// The two lists differ in form: kps is a field list, while removes is a packed array of u32 leaf
// indexes, so 8 bytes name two leaves.
VELMOR_EXPORT(webdevice_commit)
uint8_t* webdevice_commit(uint32_t h, const uint8_t* g, size_t gn, const uint8_t* kps, size_t kps_len,
                          const uint8_t* removes, size_t removes_len) {
  auto key_packages = list_argument(kps, kps_len);
  if (!key_packages) return answer_error(key_packages.error());
  if (removes_len % 4 != 0) return answer_error(mls::fail("malformed list argument"));
  std::vector<uint32_t> leaves(removes_len / 4);
  // Copied rather than cast, as the host's bytes need not be aligned; skipped when empty, when
  // removes may be null.
  if (!leaves.empty()) std::memcpy(leaves.data(), removes, leaves.size() * 4);
  return answer_with(device(h).commit(view(g, gn), *key_packages, leaves), [](const mls::device::CommitOutput& out) {
    Fields f;
    // The optional welcome comes last, so the first two fields keep their places: two fields mean
    // no welcome, three mean there is one.
    f.add(out.commit).add(out.group_info);
    if (out.welcome) f.add(*out.welcome);
    return f.take();
  });
}

VELMOR_EXPORT(webdevice_mergePending) uint8_t* webdevice_mergePending(uint32_t h, const uint8_t* g, size_t gn) {
  return answer_status(device(h).merge_pending(view(g, gn)));
}

VELMOR_EXPORT(webdevice_clearPending) uint8_t* webdevice_clearPending(uint32_t h, const uint8_t* g, size_t gn) {
  return answer_status(device(h).clear_pending(view(g, gn)));
}

VELMOR_EXPORT(webdevice_deleteGroup) uint8_t* webdevice_deleteGroup(uint32_t h, const uint8_t* g, size_t gn) {
  return answer_status(device(h).delete_group(view(g, gn)));
}

// The page always names the group it means to join (its chat's); any other is refused.
VELMOR_EXPORT(webdevice_join)
uint8_t* webdevice_join(uint32_t h, const uint8_t* w, size_t wn, const uint8_t* g, size_t gn) {
  return answer_bytes(device(h).join(view(w, wn), view(g, gn)));
}

VELMOR_EXPORT(webdevice_joinExternal)
uint8_t* webdevice_joinExternal(uint32_t h, const uint8_t* gi, size_t n, const uint8_t* g, size_t gn) {
  return answer_with(device(h).join_external(view(gi, n), view(g, gn)), [](const mls::device::ExternalJoinOutput& out) {
    return Fields().add(out.group_id).add(out.commit).add(out.group_info).take();
  });
}

VELMOR_EXPORT(webdevice_encrypt)
uint8_t* webdevice_encrypt(uint32_t h, const uint8_t* g, size_t gn, const uint8_t* p, size_t pn) {
  return answer_bytes(device(h).encrypt(view(g, gn), view(p, pn)));
}

VELMOR_EXPORT(webdevice_process)
uint8_t* webdevice_process(uint32_t h, const uint8_t* g, size_t gn, const uint8_t* m, size_t mn) {
  return answer_with(device(h).process(view(g, gn), view(m, mn)), [](const mls::device::Processed& p) {
    Fields f;
    f.add(mls::to_bytes(p.kind)).add_number(double(p.epoch));
    // An absent sender or data adds no field, while an empty one adds a field of length 0.
    if (p.sender) f.add(*p.sender);
    if (p.data) f.add(*p.data);
    return f.take();
  });
}

// The result block holds a copy of the secret, which velmor_free clears when the host releases it.
VELMOR_EXPORT(webdevice_callSecret)
uint8_t* webdevice_callSecret(uint32_t h, const uint8_t* g, size_t gn, const uint8_t* c, size_t cn) {
  return answer_with(device(h).call_secret(view(g, gn), view(c, cn)), [](const mls::device::CallSecret& s) {
    return Fields().add_number(double(s.epoch)).add(s.secret).take();
  });
}
