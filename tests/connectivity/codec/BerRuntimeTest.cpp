/*
 * Checks the BER runtime helpers one at a time: writing and sizing length fields, reading lengths
 * and identifiers against the bound an AsnDecodeCursor holds, matching context tags, peeking
 * member [1] without a full decode, padding an encoding to a minimum size, and writing assignment
 * lines. Most tests are tables that read from position 0 of a zero-padded datagram, then check the
 * returned value, how far `pos` moved and the cursor's More and IsValid state.
 */
#include <gtest/gtest.h>

#include "connectivity/codec/AsnDecodeCursor.h"
#include "fuzz/codec/TestRecords.h"
#include "tests/connectivity/codec/CodecTestSupport.h"

namespace Orx::Codec::Testing {
namespace {

TEST(BerRuntimeTest, LengthFieldsForContentLengths) {
  struct Case {
    uint32_t length;
    const char* field;
  };
  // Up to 127 the length is one octet; above that a prefix 0x80 | n says n length octets follow,
  // e.g. 256 is 82 01 00. From 0xFFFFA7 upwards the table expects four octets with a leading zero,
  // although three would hold the value.
  const Case cases[] = {
      {0, "00"},           {127, "7F"},          {128, "81 80"},          {255, "81 FF"},
      {256, "82 01 00"},   {65535, "82 FF FF"},  {65536, "83 01 00 00"},  {0xFFFFA6, "83 FF FF A6"},
      {0xFFFFA7, "84 00 FF FF A7"}, {0xFFFFFF, "84 00 FF FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    uint8_t out[8] = {};
    uint8_t* pos = out;
    WriteLength(c.length, pos);
    EXPECT_EQ(ToHex(out, static_cast<size_t>(pos - out)), c.field);
    // LengthOctets must agree with however many octets WriteLength actually advanced `pos` by.
    EXPECT_EQ(LengthOctets(c.length), static_cast<uint32_t>(pos - out));
  }
}

TEST(BerRuntimeTest, ReadLengthAcceptsOnlyContentInsideTheDatagram) {
  struct Case {
    const char* name;
    const char* field;
    uint32_t datagramLength;  // the field at position 0, zeros after it
    uint32_t want;
    uint32_t wantPos;
    bool more;
    bool valid;
  };
  // A length is accepted only if the field and its content fit inside datagramLength. For "05", 1
  // + 5 = 6 fits exactly, but 5 does not. A refused length returns 0, leaves `pos` at 0 and clears
  // both More and IsValid. In the long form "81 80", 2 + 128 = 130.
  const Case cases[] = {
      {"short form", "05", 7, 5, 1, true, true},
      {"short form ending at the end", "05", 6, 5, 1, true, true},
      {"short form past the end", "05", 5, 0, 0, false, false},
      {"empty content at the end", "00", 1, 0, 1, true, true},
      {"indefinite form reads as empty", "80", 1, 0, 1, true, true},
      {"long form", "81 80", 130, 128, 2, true, true},
      {"long form past the end", "81 80", 129, 0, 0, false, false},
      {"two octets", "82 01 00", 259, 256, 3, true, true},
      {"cut in the length field", "82 01", 2, 0, 0, false, false},
      {"four GiB does not wrap", "84 FF FF FF FF", 10, 0, 0, false, false},
      {"a skip back onto itself does not wrap", "84 FF FF FF FA", 10, 0, 0, false, false},
      {"eight octets with leading zeros", "88 00 00 00 00 00 00 00 03", 12, 3, 9, true, true},
      {"eight octets with a 1 high up", "88 01 00 00 00 00 00 00 03", 12, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Octets datagram = FromHex(c.field);
    // The zeros after the field make the buffer exactly as long as the cursor's bound.
    datagram.resize(c.datagramLength);
    AsnDecodeCursor cursor(c.datagramLength);
    uint32_t pos = 0;
    EXPECT_EQ(ReadLength(datagram.data(), pos, cursor), c.want);
    EXPECT_EQ(pos, c.wantPos);
    EXPECT_EQ(cursor.More(), c.more);
    EXPECT_EQ(cursor.IsValid(), c.valid);
  }
}

// Once CheckEnd reports the position at the bound, every further read returns 0 without moving
// `pos` and without marking the cursor invalid.
TEST(BerRuntimeTest, ReadsOnceMoreIsClearGiveZeroAndStayValid) {
  Octets datagram = FromHex("02 01 05");
  AsnDecodeCursor cursor(3);
  EXPECT_FALSE(cursor.CheckEnd(3));
  uint32_t pos = 0;
  EXPECT_EQ(ReadIdentifier(datagram.data(), pos, cursor), 0u);
  EXPECT_EQ(ReadLength(datagram.data(), pos, cursor), 0u);
  EXPECT_EQ(pos, 0u);
  EXPECT_TRUE(cursor.IsValid());
}

TEST(BerRuntimeTest, ReadIdentifier) {
  struct Case {
    const char* octets;
    uint32_t want;
    uint32_t wantPos;
    bool valid;
  };
  // The identifier is packed big-endian into 32 bits, with the first octet on top. A high-tag form
  // (1F plus continuation octets) keeps at most four octets, so in the fifth case reading stops at
  // position 4. "1F 81" ends mid-tag and is invalid, with `pos` left at 2.
  const Case cases[] = {
      {"A1", 0xA1000000, 1, true},
      {"9F 81 01", 0x9F810100, 3, true},
      {"1F 05", 0x1F050000, 2, true},
      {"1F 81 82 03", 0x1F818203, 4, true},
      {"1F 81 82 83 04", 0x1F818283, 4, true},  // cut after the third; 04 is the length
      {"1F 81", 0, 2, false},
      {"", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.octets);
    Octets datagram = FromHex(c.octets);
    // The pushed zero gives even the empty case a real octet behind data().
    datagram.push_back(0);  // the cursor's bound is the text alone
    AsnDecodeCursor cursor(static_cast<uint32_t>(datagram.size() - 1));
    uint32_t pos = 0;
    EXPECT_EQ(ReadIdentifier(datagram.data(), pos, cursor), c.want);
    EXPECT_EQ(pos, c.wantPos);
    EXPECT_EQ(cursor.IsValid(), c.valid);
  }
}

// Only the low-tag form of context class number n matches, either primitive (0x81) or constructed
// (0xA1). A high-tag 0x9F identifier is refused even when n is 31.
TEST(BerRuntimeTest, ContextTagsMatchPrimitiveAndConstructedButNeverHighTagForms) {
  EXPECT_TRUE(IsContextTag(0xA1000000, 1));
  EXPECT_TRUE(IsContextTag(0x81000000, 1));
  EXPECT_FALSE(IsContextTag(0xA2000000, 1));
  EXPECT_FALSE(IsContextTag(0x01000000, 1));
  EXPECT_FALSE(IsContextTag(0x9F810100, 1));
  EXPECT_FALSE(IsContextTag(0x9F000000, 31));
}

// PeekContextTag1 gives member [1] of the leading member, or 0 for a SET, for a 28-octet datagram
// and for an outer length that overruns. The 28-octet case is well formed (0x1A + 2 = 28) and
// still reads 0.
TEST(BerRuntimeTest, PeekContextTag1) {
  LeafSequence pdu;
  pdu.m_leaves.m_text.setValue("long enough to be a PDU");
  pdu.m_leaves.m_enumerated.setValue(6);
  Octets six = EncodeOctets(pdu);
  pdu.m_leaves.m_enumerated.setValue(0);
  Octets zero = EncodeOctets(pdu);
  Octets asSet = six;
  asSet[0] = 0x31;
  Octets short28 = FromHex("30 1A A0 18 81 01 06");
  short28.resize(28);
  Octets cut = six;
  // Cutting to 5 and padding to 29 keeps only the headers; 0x7F then claims 127 content octets
  // where only 27 remain.
  cut.resize(5);
  cut.resize(29);
  cut[1] = 0x7F;  // the outer length claims more than the datagram
  struct Case {
    const char* name;
    Octets datagram;
    uint64_t want;
  };
  const Case cases[] = {
      {"member [1] of the leading member", six, 6},
      {"member [1] is 0", zero, 0},
      {"not a SEQUENCE", asSet, 0},
      {"28 octets", short28, 0},
      {"outer length past the end", cut, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsnDecodeCursor cursor(static_cast<uint32_t>(c.datagram.size()));
    EXPECT_EQ(PeekContextTag1(c.datagram.data(), cursor), c.want);
  }
}

// Encode's second argument is a minimum size: the three-octet INTEGER is followed by zeros up to
// six octets.
TEST(BerRuntimeTest, EncodeHonoursTheMinimumSizeWithZeros) {
  MInt value(5);
  uint32_t length = 0;
  AsnBuffer buffer = value.Encode(&length, 6);
  EXPECT_EQ(ToHex(buffer.get(), length), "02 01 05 00 00 00");
}

TEST(BerRuntimeTest, UnusedInterfaceQueriesAnswerFalse) {
  LeafSet set;
  EXPECT_FALSE(set.QueryMember(&set, 1, true));
  EXPECT_FALSE(set.m_list.QueryElement(nullptr, 0));
  EXPECT_FALSE(set.m_list.QueryElements(&set.m_list, true));
  EXPECT_EQ(set.GetOpcode(), 0u);
  EXPECT_EQ(set.GetDescriptor(), nullptr);
}

TEST(BerRuntimeTest, AssignmentLinesNameEveryLeaf) {
  SmallSet set;
  LeafSet leaves;
  uint32_t next = 0;
  // The counter makes each "random" choice predictable, and it carries on across the calls below,
  // so the expected values depend on the order of the calls.
  AsnRandom random = [&](uint32_t range) { return next++ % range; };
  std::string out;
  // Each assignment is written twice, once for `pdu` and once for `_pdu`; the first two draws give
  // 0 and 1.
  set.WriteAssignmentLines(out, "", "pdu", 5, random);
  EXPECT_EQ(out,
            "\tpdu.m_first.setValue(0x0);\n\t_pdu.m_first = 0x0;\n"
            "\tpdu.m_second.setValue(0x1);\n\t_pdu.m_second = 0x1;\n");
  out.clear();
  DynamicConfig bits;
  bits.WriteAssignmentLines(out, "pdu.", "m_namedBits", 5, random);
  EXPECT_EQ(out,
            "\tpdu.m_namedBits.Allocate(5);\n\t_pdu.m_namedBits.Allocate(5);\n"
            "\tpdu.m_namedBits.SetBit(2);\n\t_pdu.m_namedBits.SetBit(2);\n"
            "\tpdu.m_namedBits.SetBit(3);\n\t_pdu.m_namedBits.SetBit(3);\n");
  out.clear();
  leaves.m_list.WriteAssignmentLines(out, "pdu.", "m_list", 5, random);
  EXPECT_NE(out.find("\tpNode1.m_first.setValue("), std::string::npos);
  EXPECT_NE(out.find("\tpdu.m_list.addMember(pNode2);\n\t_pdu.m_list.append(_pNode2);\n"), std::string::npos);
  out.clear();
  MUTF8String text;
  text.WriteAssignmentLines(out, "unchanged", "m_text", 5, random);
  EXPECT_EQ(out, "unchanged");
}

}  // namespace
}  // namespace Orx::Codec::Testing
