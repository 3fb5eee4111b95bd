#pragma once
// Odd but legal (or almost legal) encodings a peer may send, as tables shared
// by the codec's own tests and the tests that check them against openssl and
// dumpasn1.

#include <cstdint>
#include <vector>

#include "connectivity/codec/MAsnSequenceOf.h"
#include "fuzz/codec/TestRecords.h"

namespace Orx::Codec::Testing {

// Received bit strings whose padding bits (those at or past the bit count
// that the unused-bits octet gives) are not all zero.
struct PaddedBits {
  const char* name;
  const char* encoding;   // a top-level BIT STRING
  std::vector<int> bits;  // the bits set, as the bit count allows
  const char* written;    // the named form written back
  bool legal;             // unused-bits count 0 to 7, as X.690 allows
};

inline const std::vector<PaddedBits>& PaddedBitCases() {
  static const std::vector<PaddedBits> cases = {
      {"one bit, seven set padding bits", "03 02 07 FF", {0}, "03 02 07 80", true},
      {"two bits, padding set", "03 02 06 7F", {1}, "03 02 06 40", true},
      {"thirteen bits, the last octet's padding set", "03 03 03 00 0F", {12}, "03 03 03 00 08", true},
      {"twelve bits, 1 and 11, padding set", "03 03 04 40 1F", {1, 11}, "03 03 04 40 10", true},
      {"nine bits all set, padding set", "03 03 07 FF FF", {0, 1, 2, 3, 4, 5, 6, 7, 8}, "03 03 07 FF 80", true},
      {"only padding set", "03 02 03 07", {}, "03 01 00", true},
      {"eight bits, no padding", "03 02 00 FF", {0, 1, 2, 3, 4, 5, 6, 7}, "03 02 00 FF", true},
      {"more unused bits than data bits", "03 02 08 FF", {}, "03 01 00", false},
      {"unused-bits octet FF", "03 02 FF 80", {}, "03 01 00", false},
  };
  return cases;
}

// A SEQUENCE OF sequences, as a property-table list holds row PDUs.
using SequenceList = MAsnSequenceOf<LeafSequence>;

// Values whose members or elements end before, at or past the end of the
// value that holds them. A valid case gives the integers of the list's
// sequences (m_leaves.m_integer, then each m_list element's m_first).
enum class Holder { SequenceList, LeafSequence, LeafSet, SmallSetList };
struct Nesting {
  const char* name;
  Holder holder;
  const char* encoding;
  bool valid;
  std::vector<std::vector<uint64_t>> sequences;  // for Holder::SequenceList
};

inline const std::vector<Nesting>& NestingCases() {
  static const std::vector<Nesting> cases = {
      {"an element without its second member, then a whole one", Holder::SequenceList,
       "30 15 30 05 A0 03 80 01 05 30 0C A0 03 80 01 06 A1 05 31 03 81 01 07", true, {{5}, {6, 7}}},
      {"an element with a third member, then a whole one", Holder::SequenceList,
       "30 17 30 0A A0 03 80 01 05 A1 00 82 01 09 30 09 A0 03 80 01 06 A1 00 82 00", true, {{5}, {6}}},
      {"an element with only its first member's header", Holder::SequenceList,
       "30 0B 30 02 A0 00 30 05 A0 03 80 01 04", true, {{0}, {4}}},
      {"an element running past the list", Holder::SequenceList, "30 03 30 05 A0 03 80 01 05", false, {}},
      {"a first member running past its sequence", Holder::LeafSequence, "30 05 A0 05 80 01 05 A1 00", false, {}},
      {"a second member running past its sequence", Holder::LeafSequence, "30 07 A0 03 80 01 05 A1 02 31 00", false,
       {}},
      {"a member header cut by its sequence's end", Holder::LeafSequence, "30 06 A0 03 80 01 05 A1 00", false, {}},
      {"a trailing octet inside the sequence", Holder::LeafSequence, "30 08 A0 03 80 01 05 A1 00 82", false, {}},
      {"a member running past its set", Holder::LeafSet, "31 03 80 03 05 06 07", false, {}},
      {"a member header cut by its set's end", Holder::LeafSet, "31 01 80 01 05", false, {}},
      {"an unknown member running past its set", Holder::LeafSet, "31 05 80 01 05 89 02 00 00", false, {}},
      {"a set member running past its element", Holder::SmallSetList, "30 05 31 03 81 02 07 08", false, {}},
      {"an element running past its list", Holder::SmallSetList, "30 03 31 05 81 01 07 82 00", false, {}},
      {"members filling their values exactly", Holder::SmallSetList, "30 0A 31 03 81 01 07 31 03 82 01 01", true,
       {}},
  };
  return cases;
}

}  // namespace Orx::Codec::Testing
