// Crafted input for tests and fuzzers: a message that is small on the wire and large decoded.
#pragma once

#include "core/framing.h"
#include "crypto/cipher_suite.h"

namespace mls::test {

// A public commit from a device joining by itself (checked by its signature alone) that adds key packages whose credentials list thousands of empty
// certificates each: one byte on the wire, a whole byte string in memory, filling `size` bytes.
inline Bytes nested_empties(ByteView group_id, uint64_t epoch, size_t size) {
  constexpr size_t kCertificates = 32000;
  Writer w;
  w.u16(kProtocolVersion);
  w.u16(kWirePublicMessage);
  w.opaque(group_id);
  w.u64(epoch);
  w.u8(kSenderNewMemberCommit);
  w.varint(0);  // authenticated data
  w.u8(kContentCommit);
  Writer add;  // one ProposalOrRef: an Add by value
  add.u8(kProposalOrRefProposal);
  add.u16(kProposalAdd);
  add.u16(kProtocolVersion);
  add.u16(kCipherSuite);
  add.varint(0);  // init key
  add.varint(0);  // encryption key
  add.varint(0);  // signature key
  add.u16(kCredentialX509);
  add.varint(kCertificates);
  for (size_t i = 0; i < kCertificates; ++i) add.u8(0);
  for (int i = 0; i < 5; ++i) add.varint(0);  // capabilities
  add.u8(kLeafSourceKeyPackage);
  add.u64(0);
  add.u64(0);
  add.varint(0);  // leaf extensions
  add.varint(0);  // leaf signature
  add.varint(0);  // key package extensions
  add.varint(0);  // key package signature
  const size_t tail = 1 + 2 * 65;  // no path; signature and confirmation tag
  const size_t adds = (size - w.bytes().size() - 4 - tail) / add.bytes().size();
  w.varint(adds * add.bytes().size());
  for (size_t i = 0; i < adds; ++i) w.raw(add.bytes());
  w.u8(0);
  for (int i = 0; i < 2; ++i) w.opaque(Bytes(64, 1));
  return w.take();
}

}  // namespace mls::test
