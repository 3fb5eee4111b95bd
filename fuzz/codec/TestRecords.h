#pragma once
// Records made only for testing the runtime: a SET of every leaf type and a
// list, a SEQUENCE holding it and a list, and the lists' small SET. The protocol's
// own records follow the same pattern.

#include "connectivity/codec/AsnRecord.h"
#include "connectivity/codec/MAsnSequenceOf.h"
#include "connectivity/codec/MBitstring.h"
#include "connectivity/codec/MInt.h"
#include "connectivity/codec/MUTF8String.h"

namespace Orx::Codec::Testing {

class SmallSet : public AsnRecord<SmallSet, kUniversalSet> {
 public:
  MInt m_first;
  MBool m_second;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(1, m_first), ORX_ASN_MEMBER(2, m_second)};
  }
};

using SmallSetList = MAsnSequenceOf<SmallSet>;

class LeafSet : public AsnRecord<LeafSet, kUniversalSet> {
 public:
  MInt m_integer;
  OPCODE m_enumerated;
  MBool m_boolean;
  MBitstring m_bits;
  DynamicConfig m_namedBits;
  MUTF8String m_text;
  SmallSetList m_list;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_integer), ORX_ASN_MEMBER(1, m_enumerated),
                      ORX_ASN_MEMBER(2, m_boolean), ORX_ASN_MEMBER(3, m_bits),
                      ORX_ASN_MEMBER(4, m_namedBits), ORX_ASN_MEMBER(5, m_text),
                      ORX_ASN_MEMBER(6, m_list)};
  }
};

class LeafSequence : public AsnRecord<LeafSequence, kUniversalSequence> {
 public:
  LeafSet m_leaves;
  SmallSetList m_list;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_leaves), ORX_ASN_MEMBER(1, m_list)};
  }
};

}  // namespace Orx::Codec::Testing
