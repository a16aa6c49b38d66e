/*
 * Puts a tag in front of each body and reads it back first, since the tag alone decides which
 * fields follow. A tag that decode does not know sets the reader's error; nothing is returned, so
 * callers must ask the reader whether the value is usable.
 */
#include "core/proposals.h"

namespace mls {

void PreSharedKeyID::encode(Writer& w) const {
  w.u8(psktype);
  if (psktype == kPskExternal) {
    mls::encode(w, psk_id);
  } else {
    // Every type but external takes this form, while decode accepts only the two known types.
    w.u8(usage);
    mls::encode(w, psk_group_id);
    w.u64(psk_epoch);
  }
  mls::encode(w, psk_nonce);
}

void PreSharedKeyID::decode(Reader& r) {
  psktype = r.u8();
  if (psktype == kPskExternal) {
    mls::decode(r, psk_id);
  } else if (psktype == kPskResumption) {
    usage = r.u8();
    mls::decode(r, psk_group_id);
    psk_epoch = r.u64();
  } else {
    r.set_error("invalid psk type");
  }
  mls::decode(r, psk_nonce);
}

void Proposal::encode(Writer& w) const {
  w.u16(type());
  std::visit([&](const auto& inner) { mls::encode(w, inner); }, body);
}

template <size_t I>
static void decode_alternative(Reader& r, Proposal& p) {
  // The index picks both the type to read and the variant's slot, so it must be the ProposalType
  // less one: kProposalRemove is 3 and reads alternative 2.
  std::variant_alternative_t<I, decltype(p.body)> inner{};
  mls::decode(r, inner);
  p.body = std::move(inner);
}

void Proposal::decode(Reader& r) {
  switch (r.u16()) {
    case kProposalAdd: return decode_alternative<0>(r, *this);
    case kProposalUpdate: return decode_alternative<1>(r, *this);
    case kProposalRemove: return decode_alternative<2>(r, *this);
    case kProposalPsk: return decode_alternative<3>(r, *this);
    case kProposalReInit: return decode_alternative<4>(r, *this);
    case kProposalExternalInit: return decode_alternative<5>(r, *this);
    case kProposalGroupContextExtensions: return decode_alternative<6>(r, *this);
    default: r.set_error("unsupported proposal type");
  }
}

void ProposalOrRef::encode(Writer& w) const {
  w.u8(type);
  if (type == kProposalOrRefProposal) {
    mls::encode(w, proposal);
  } else {
    mls::encode(w, reference);
  }
}

void ProposalOrRef::decode(Reader& r) {
  type = r.u8();
  // The member that the tag does not select keeps whatever it held before.
  if (type == kProposalOrRefProposal) {
    mls::decode(r, proposal);
  } else if (type == kProposalOrRefReference) {
    mls::decode(r, reference);
  } else {
    r.set_error("invalid proposal or reference type");
  }
}

}  // namespace mls
