/*
 * Tests how constructed values from TestRecords (SETs, SEQUENCEs and SEQUENCE OF lists) encode and
 * decode. It covers encoding at defaults, list order and equality, how SET members are decoded,
 * erasing and deep copying, and refusing members or elements that run past the value holding them.
 * Decoding goes through DecodeHex or DecodeOctets, which read from an exact-size copy and report
 * the cursor's verdict.
 */
#include <gtest/gtest.h>

#include "fuzz/codec/TestRecords.h"
#include "tests/connectivity/codec/CodecTestSupport.h"
#include "tests/connectivity/codec/HostileEncodings.h"

namespace Orx::Codec::Testing {
namespace {

// Returns a heap element for addMember; the erase and clear test expects the list to delete its
// elements.
SmallSet* Element(uint64_t first, uint64_t second) {
  auto* element = new SmallSet;
  element->m_first.setValue(first);
  element->m_second.setValue(second);
  return element;
}

std::vector<uint64_t> Firsts(const SmallSetList& list) {
  std::vector<uint64_t> out;
  for (const auto& element : list) out.push_back(element->m_first.getValue());
  return out;
}

// SET 31 with length 0x13 = 19: five one-octet members [0]..[4] at three octets each make 15, plus
// an empty text 85 00 and an empty list A6 00.
constexpr const char* kDefaultLeafSet = "31 13 80 01 00 81 01 00 82 01 00 83 01 00 84 01 00 85 00 A6 00";

TEST(ConstructedTest, EveryMemberIsWrittenAtItsDefault) {
  LeafSet set;
  EXPECT_EQ(EncodeHex(set), kDefaultLeafSet);
  LeafSequence sequence;
  // The sequence holds the default set as [0] (A0 13) and an empty list as [1] (A1 00): 21 + 2 =
  // 0x17.
  EXPECT_EQ(EncodeHex(sequence), "30 17 A0 13 80 01 00 81 01 00 82 01 00 83 01 00 84 01 00 85 00 A6 00 A1 00");
  EXPECT_EQ(EncodeHex(sequence), EncodeHex(sequence));
  EXPECT_EQ(EncodeHex(SmallSetList()), "30 00");
  // As member [12] the list takes the constructed context identifier 0xA0 | 12 = 0xAC.
  EXPECT_EQ(MemberHex(SmallSetList(), 12), "AC 00");
}

TEST(ConstructedTest, ListElementsKeepTheirOrder) {
  SmallSetList list;
  list.addMember(Element(1, 0));
  list.addMember(Element(2, 1));
  // Each element is a SET of six octets holding m_first as [1] and m_second as [2]; two of them
  // give 0x10.
  EXPECT_EQ(EncodeHex(list), "30 10 31 06 81 01 01 82 01 00 31 06 81 01 02 82 01 01");
  bool valid = false;
  auto decoded = DecodeOctets<SmallSetList>(EncodeOctets(list), &valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(Firsts(*decoded), (std::vector<uint64_t>{1, 2}));
  EXPECT_TRUE(decoded->IsEqual(list));

  SmallSetList reversed;
  reversed.addMember(Element(2, 1));
  reversed.addMember(Element(1, 0));
  // IsEqual compares elements in order and also checks the lengths, in both directions.
  EXPECT_FALSE(reversed.IsEqual(list));
  SmallSetList shorter;
  shorter.addMember(Element(1, 0));
  EXPECT_FALSE(shorter.IsEqual(list));
  EXPECT_FALSE(list.IsEqual(shorter));
  EXPECT_TRUE(SmallSetList().IsEqual(SmallSetList()));
}

TEST(ConstructedTest, ListElementsWithOtherIdentifiersDecodeAllTheSame) {
  bool valid = false;
  // Elements identified as 04, as high-tag 9F 81 01 or as SEQUENCE 30 are all decoded as SmallSet.
  // Only the first carries [1] = 7; the others keep the default 0, and each keeps the identifier
  // it was read with.
  auto list = DecodeHex<SmallSetList>("30 0B 04 03 81 01 07 9F 81 01 00 30 00", &valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(Firsts(*list), (std::vector<uint64_t>{7, 0, 0}));
  EXPECT_EQ(list->at(0)->GetIdentifier(), 0x04000000u);
}

TEST(ConstructedTest, DecodingAppendsToTheList) {
  // The [6] wrapper A6, as in LeafSet, is accepted at top level, and decoding adds after the
  // element already there.
  Octets encoding = FromHex("A6 05 31 03 81 01 09");
  SmallSetList list;
  list.addMember(Element(1, 0));
  AsnDecodeCursor cursor(static_cast<uint32_t>(encoding.size()));
  list.DecodeFrom(encoding.data(), cursor);
  EXPECT_TRUE(cursor.IsValid());
  EXPECT_EQ(Firsts(list), (std::vector<uint64_t>{1, 9}));
}

TEST(ConstructedTest, EraseAndClearDeleteElements) {
  SmallSetList list;
  for (uint64_t i = 1; i <= 4; ++i) list.addMember(Element(i, 0));
  // erase takes an index: 1 removes the second element, and an index out of range (7) changes
  // nothing. EraseIf returns how many it removed, here 3 and 4.
  list.erase(1);
  EXPECT_EQ(Firsts(list), (std::vector<uint64_t>{1, 3, 4}));
  list.erase(7);
  EXPECT_EQ(list.count(), 3u);
  EXPECT_EQ(list.EraseIf([](const SmallSet& e) { return e.m_first.getValue() > 2; }), 2u);
  EXPECT_EQ(Firsts(list), (std::vector<uint64_t>{1}));
  list.clear();
  EXPECT_TRUE(list.empty());
  // at past the end returns nullptr rather than failing.
  EXPECT_EQ(list.at(0), nullptr);
}

TEST(ConstructedTest, CopiesAreDeep) {
  LeafSet set;
  set.m_list.addMember(Element(1, 1));
  set.m_text.setValue("a");
  // Both the copy constructor and Clone copy the list elements and the text, so changing the copy
  // leaves the original as it was.
  LeafSet copy(set);
  copy.m_list.at(0)->m_first.setValue(5);
  copy.m_text.setValue("b");
  EXPECT_EQ(set.m_list.at(0)->m_first.getValue(), 1u);
  EXPECT_STREQ(set.m_text.getValue(), "a");
  EXPECT_FALSE(copy.IsEqual(set));
  std::unique_ptr<LeafSet> clone(static_cast<LeafSet*>(set.Clone()));
  EXPECT_TRUE(clone->IsEqual(set));
  EXPECT_EQ(EncodeHex(*clone), EncodeHex(set));
}

TEST(ConstructedTest, SetTolerance) {
  LeafSet want;
  want.m_integer.setValue(5);
  want.m_boolean.setValue(1);
  want.m_text.setValue("hi");
  struct Case {
    const char* name;
    const char* encoding;
  };
  // Every encoding must decode to `want`. Members may come in any order, and unknown, high-tag and
  // universal members are skipped. When a member repeats, its last value is kept, and A0 01 05 is
  // read as [0] = 5 despite the constructed bit.
  const Case cases[] = {
      {"in order", "31 0C 80 01 05 82 01 01 85 02 68 69 A6 00"},
      {"reordered", "31 0A 85 02 68 69 82 01 01 80 01 05"},
      {"unknown context tag", "31 0D 89 01 FF 80 01 05 82 01 01 85 02 68 69"},
      {"unknown constructed tag", "31 0E AA 02 80 00 80 01 05 82 01 01 85 02 68 69"},
      {"high-tag member", "31 0F 9F 81 01 01 FF 80 01 05 82 01 01 85 02 68 69"},
      {"universal member", "31 0D 02 01 07 80 01 05 82 01 01 85 02 68 69"},
      {"duplicate, later wins", "31 0D 80 01 09 80 01 05 82 01 01 85 02 68 69"},
      {"constructed form of a primitive tag", "31 0A A0 01 05 82 01 01 85 02 68 69"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool valid = false;
    auto set = DecodeHex<LeafSet>(c.encoding, &valid);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(set->IsEqual(want));
  }
}

TEST(ConstructedTest, RepeatedListMembersAccumulate) {
  // Both [6] members add their elements: 1, then 2 and an empty SET that reads as 0.
  auto set = DecodeHex<LeafSet>("31 10 A6 05 31 03 81 01 01 A6 07 31 03 81 01 02 31 00");
  EXPECT_EQ(Firsts(set->m_list), (std::vector<uint64_t>{1, 2, 0}));
}

TEST(ConstructedTest, EndingAtTheDatagramEnd) {
  struct Case {
    const char* name;
    const char* encoding;
    bool valid;
  };
  // A sequence that ends after its first member is valid, with [1] left at its default; octets
  // after the value but still inside the datagram are accepted.
  const Case cases[] = {
      {"last member ends the datagram", "31 03 80 01 05", true},
      {"sequence whose content ends after its first member", "30 05 A0 03 80 01 05", true},
      {"sequence whose length claims more", "30 07 A0 03 80 01 05", false},
      {"member cut", "31 03 80 02 05", false},
      {"datagram longer than the value", "31 03 80 01 05 00 00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the opposite verdict makes the check fail if decoding never writes `valid`.
    bool valid = !c.valid;
    auto value = c.encoding[1] == '0' ? std::unique_ptr<MASNType>(DecodeHex<LeafSequence>(c.encoding, &valid))
                                      : std::unique_ptr<MASNType>(DecodeHex<LeafSet>(c.encoding, &valid));
    EXPECT_EQ(valid, c.valid);
  }
}

TEST(ConstructedTest, ProperPrefixesAreInvalid) {
  LeafSequence sequence;
  sequence.m_leaves.m_text.setValue("text");
  sequence.m_leaves.m_namedBits.Allocate(13);
  sequence.m_leaves.m_namedBits.SetBit(3);
  sequence.m_list.addMember(Element(3, 1));
  Octets encoding = EncodeOctets(sequence);
  // Every proper prefix, from empty up to one octet short, must be refused; only the whole
  // encoding round-trips.
  for (size_t k = 0; k < encoding.size(); ++k) {
    SCOPED_TRACE(k);
    bool valid = true;
    DecodeOctets<LeafSequence>(Octets(encoding.begin(), encoding.begin() + static_cast<ptrdiff_t>(k)), &valid);
    EXPECT_FALSE(valid);
  }
  bool valid = false;
  auto decoded = DecodeOctets<LeafSequence>(encoding, &valid);
  EXPECT_TRUE(valid);
  EXPECT_TRUE(decoded->IsEqual(sequence));
}

// Each member and element is read within the value that holds it: one that
// runs past is refused, one that ends early leaves the rest at its defaults,
// and the next element is never taken for part of the one before.
TEST(ConstructedTest, MembersAndElementsStayInsideWhatHoldsThem) {
  for (const Nesting& c : NestingCases()) {
    SCOPED_TRACE(c.name);
    bool valid = !c.valid;
    switch (c.holder) {
      case Holder::SequenceList: {
        auto list = DecodeHex<SequenceList>(c.encoding, &valid);
        std::vector<std::vector<uint64_t>> sequences;
        for (const auto& sequence : *list) {
          std::vector<uint64_t> integers{sequence->m_leaves.m_integer.getValue()};
          for (const auto& element : sequence->m_list) integers.push_back(element->m_first.getValue());
          sequences.push_back(integers);
        }
        // Element contents are compared only where the table expects a valid decode.
        if (c.valid) {
          EXPECT_EQ(sequences, c.sequences);
        }
        break;
      }
      case Holder::LeafSequence: DecodeHex<LeafSequence>(c.encoding, &valid); break;
      case Holder::LeafSet: DecodeHex<LeafSet>(c.encoding, &valid); break;
      case Holder::SmallSetList: DecodeHex<SmallSetList>(c.encoding, &valid); break;
    }
    EXPECT_EQ(valid, c.valid);
  }
}

// Lengths must be refused rather than let the position wrap past 32 bits. In the second case the
// unknown member's header ends at 8, and 8 + 0xFFFFFFFA wraps to 2, which would step back into the
// set.
TEST(ConstructedTest, WrappingLengthsAreRefused) {
  struct Case {
    const char* name;
    const char* encoding;
  };
  const Case cases[] = {
      {"leaf claiming 4 GiB", "31 07 89 84 FF FF FF FF 00"},
      {"unknown member skipping back", "31 08 89 84 FF FF FF FA 80 00"},
      {"list element claiming 4 GiB", "30 07 31 84 FF FF FF FF 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool valid = true;
    // The second hex digit picks the type: "30" is read as a list, and "31" as a set.
    if (c.encoding[1] == '0')
      DecodeHex<SmallSetList>(c.encoding, &valid);
    else
      DecodeHex<LeafSet>(c.encoding, &valid);
    EXPECT_FALSE(valid);
  }
}

}  // namespace
}  // namespace Orx::Codec::Testing
