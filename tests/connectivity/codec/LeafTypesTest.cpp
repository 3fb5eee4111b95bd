/*
 * Checks the codec's leaf values against fixed BER octets: integers, enumerations and booleans,
 * bit strings with and without trimming of trailing bits, and UTF-8 text. Most tests build a
 * value, compare its hex with a table entry, then decode that entry and compare again, so each row
 * covers both directions. MakeNumber and DecodeNumber map a Kind to a concrete MInt-derived class,
 * which lets one table cover three universal tags. Rows with non-minimal or malformed contents
 * check that decoding still accepts them and that writing back gives the minimal form.
 */
#include <gtest/gtest.h>

#include <memory>

#include "connectivity/codec/MBitstring.h"
#include "connectivity/codec/MInt.h"
#include "connectivity/codec/MUTF8String.h"
#include "tests/connectivity/codec/CodecTestSupport.h"
#include "tests/connectivity/codec/HostileEncodings.h"

namespace Orx::Codec::Testing {
namespace {

// Picks which number class a table row builds or decodes; the same uint64_t value gets a different
// universal tag for each kind.
enum class Kind { Integer, Enumerated, Boolean };

// Returns the value as the class for kind, held behind an MInt pointer. The trailing nullptr is
// reached only for a value outside the three enumerators.
std::unique_ptr<MInt> MakeNumber(Kind kind, uint64_t value) {
  switch (kind) {
    case Kind::Integer: return std::make_unique<MInt>(value);
    case Kind::Enumerated: return std::make_unique<OPCODE>(value);
    case Kind::Boolean: return std::make_unique<MBool>(value);
  }
  return nullptr;
}

// Decodes as the concrete class for kind, so that class's own universal tag is the one checked;
// valid is handed straight to DecodeOctets.
std::unique_ptr<MInt> DecodeNumber(Kind kind, const Octets& octets, bool* valid) {
  switch (kind) {
    case Kind::Integer: return DecodeOctets<MInt>(octets, valid);
    case Kind::Enumerated: return DecodeOctets<OPCODE>(octets, valid);
    case Kind::Boolean: return DecodeOctets<MBool>(octets, valid);
  }
  return nullptr;
}

// The rows show that INTEGER adds a leading 00 whenever the first content octet has its top bit
// set (0x80 gives 02 02 00 80, and ~0 needs nine octets). ENUMERATED and BOOLEAN write the plain
// unsigned octets (0x80 gives 0A 01 80). A boolean above 1 is kept as it is (0x100 gives 01 02 01
// 00).
TEST(LeafTypesTest, NumbersEncodeAndDecodeBack) {
  struct Case {
    Kind kind;
    uint64_t value;
    const char* encoding;
  };
  const Case cases[] = {
      {Kind::Integer, 0, "02 01 00"},
      {Kind::Integer, 0x7F, "02 01 7F"},
      {Kind::Integer, 0x80, "02 02 00 80"},
      {Kind::Integer, 0xFF, "02 02 00 FF"},
      {Kind::Integer, 0x100, "02 02 01 00"},
      {Kind::Integer, 0x2070000, "02 04 02 07 00 00"},
      {Kind::Integer, 0x80000000, "02 05 00 80 00 00 00"},
      {Kind::Integer, 0x123456789A, "02 05 12 34 56 78 9A"},
      {Kind::Integer, ~uint64_t{0}, "02 09 00 FF FF FF FF FF FF FF FF"},
      {Kind::Enumerated, 0, "0A 01 00"},
      {Kind::Enumerated, 0x7F, "0A 01 7F"},
      {Kind::Enumerated, 0x80, "0A 01 80"},
      {Kind::Enumerated, 0xFF, "0A 01 FF"},
      {Kind::Enumerated, 0x100, "0A 02 01 00"},
      {Kind::Enumerated, 503, "0A 02 01 F7"},
      {Kind::Enumerated, 0x80000000, "0A 04 80 00 00 00"},
      {Kind::Enumerated, ~uint64_t{0}, "0A 08 FF FF FF FF FF FF FF FF"},
      {Kind::Boolean, 0, "01 01 00"},
      {Kind::Boolean, 1, "01 01 01"},
      {Kind::Boolean, 0x80, "01 01 80"},
      {Kind::Boolean, 0xFF, "01 01 FF"},
      {Kind::Boolean, 0x100, "01 02 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    auto value = MakeNumber(c.kind, c.value);
    EXPECT_EQ(EncodeHex(*value), c.encoding);
    // A copy keeps its universal type.
    std::unique_ptr<MASNType> clone(value->Clone());
    EXPECT_EQ(EncodeHex(*clone), c.encoding);
    bool valid = false;
    // Decodes the table's octets rather than the encoder's own output, so an encoder fault cannot
    // be masked by a matching decoder fault.
    auto decoded = DecodeNumber(c.kind, FromHex(c.encoding), &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(decoded->getValue(), c.value);
    // The decoded value is compared by number, by IsEqual against the built object and by
    // re-encoding, so losing either the value or the tag fails.
    EXPECT_TRUE(decoded->IsEqual(*value));
    EXPECT_EQ(EncodeHex(*decoded), c.encoding);
  }
}

// Inside a constructed type the universal tag becomes a context tag, 0x80 ORed with the member
// number (index 3 gives 83). The content keeps its kind's rules: INTEGER 0x80 still gets its
// leading 00, while the OPCODE does not.
TEST(LeafTypesTest, NumbersAsMembers) {
  EXPECT_EQ(MemberHex(MInt(0x80), 0), "80 02 00 80");
  EXPECT_EQ(MemberHex(OPCODE(0x80), 1), "81 01 80");
  EXPECT_EQ(MemberHex(MBool(1), 3), "83 01 01");
  EXPECT_EQ(MemberHex(OPCODE(503), 1), "81 02 01 F7");
}

// Covers contents a peer may send in wider form than needed. An empty content reads as 0, and a
// redundant leading 00 is dropped on rewrite (0x12345678 goes from five octets to four). A
// twelve-octet content keeps only its low eight octets. The last row shows that an MInt decoder
// accepts a BOOLEAN tag and writes the value back as an INTEGER with a leading 00.
TEST(LeafTypesTest, ReceivedNumberContents) {
  struct Case {
    const char* encoding;
    uint64_t value;
    const char* written;
  };
  const Case cases[] = {
      {"02 00", 0, "02 01 00"},
      {"02 05 00 80 00 00 00", 0x80000000, "02 05 00 80 00 00 00"},
      {"02 05 00 12 34 56 78", 0x12345678, "02 04 12 34 56 78"},
      {"02 06 01 02 03 04 05 06", 0x010203040506, "02 06 01 02 03 04 05 06"},
      {"02 09 00 FF FF FF FF FF FF FF FF", ~uint64_t{0}, "02 09 00 FF FF FF FF FF FF FF FF"},
      {"02 0C 01 02 03 04 05 06 07 08 09 0A 0B 0C", 0x05060708090A0B0C, "02 08 05 06 07 08 09 0A 0B 0C"},
      {"01 01 FF", 0xFF, "02 02 00 FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    bool valid = false;
    auto value = DecodeHex<MInt>(c.encoding, &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(value->getValue(), c.value);
    EXPECT_EQ(EncodeHex(*value), c.written);
  }
  // An MBool keeps a received FF as 0xFF rather than folding it to 1.
  auto boolean = DecodeHex<MBool>("01 01 FF");
  EXPECT_EQ(boolean->getValue(), 0xFFu);
}

// Named bit lists with 13 bits allocated drop trailing clear bits, and the first content octet
// counts the unused bits of the last octet. Bit 1 alone gives 40 with 6 unused bits. Bits 1 and 11
// need two octets with 4 unused (0x10 is bit 11). With no bit set, only the 00 count octet is
// written.
TEST(LeafTypesTest, NamedBitLists) {
  struct Case {
    std::vector<int> bits;
    const char* encoding;
  };
  const Case cases[] = {
      {{}, "03 01 00"},
      {{1}, "03 02 06 40"},
      {{1, 11}, "03 03 04 40 10"},
      {{12}, "03 03 03 00 08"},
      {{0, 7}, "03 02 00 81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    DynamicConfig bits;
    // Allocate has to succeed before SetBit; on an unallocated string SetBit fails (see
    // BitBounds).
    ASSERT_TRUE(bits.Allocate(13));
    for (int bit : c.bits) EXPECT_TRUE(bits.SetBit(bit));
    EXPECT_EQ(EncodeHex(bits), c.encoding);
    // The decoded string holds only the bits that were sent, hence IsEqualNamed. GetBit on indices
    // past the received length reads false.
    auto decoded = DecodeHex<DynamicConfig>(c.encoding);
    EXPECT_TRUE(decoded->IsEqualNamed(bits));
    for (int bit = 0; bit < 13; ++bit)
      EXPECT_EQ(decoded->GetBit(bit), std::find(c.bits.begin(), c.bits.end(), bit) != c.bits.end()) << bit;
  }
}

// StaticConfig trims the same way. Setting bit 6 gives 7 bits: one octet 02 with 1 unused bit.
// Clearing it returns the encoding to the lone 00 count octet, while GetBitCount stays at the
// allocated 11.
TEST(LeafTypesTest, ClearingTheLastBitTrimsAgain) {
  StaticConfig bits;
  bits.Allocate(11);
  bits.SetBit(6);
  EXPECT_EQ(MemberHex(bits, 10), "8A 02 01 02");
  bits.ClearBit(6);
  EXPECT_EQ(MemberHex(bits, 10), "8A 01 00");
  EXPECT_EQ(bits.GetBitCount(), 11);
}

// Every row decodes as valid. An inconsistent unused-bit count reads as zero bits but keeps the
// data octets; this covers a missing count octet, a count with no data, and a count above 7 or
// larger than the data. With correct counts, 07 over two octets gives 16 - 7 = 9 bits.
TEST(LeafTypesTest, ReceivedBitStrings) {
  struct Case {
    const char* encoding;
    int bitCount;
    int dataLength;
  };
  const Case cases[] = {
      {"03 02 06 40", 2, 1},
      {"03 01 00", 0, 0},
      {"03 00", 0, 0},             // no unused-bits octet at all
      {"03 01 05", 0, 0},          // unused bits without data
      {"03 02 09 FF", 0, 1},       // more unused bits than data bits
      {"03 02 FF 80", 0, 1},
      {"03 03 07 80 00", 9, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    bool valid = false;
    auto bits = DecodeHex<MBitstring>(c.encoding, &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(bits->GetBitCount(), c.bitCount);
    EXPECT_EQ(bits->GetDataLength(), c.dataLength);
  }
  // Only two bits arrive, yet GetBit(12) reads false rather than failing.
  auto received = DecodeHex<DynamicConfig>("03 02 06 40");
  EXPECT_FALSE(received->GetBit(0));
  EXPECT_TRUE(received->GetBit(1));
  EXPECT_FALSE(received->GetBit(2));
  EXPECT_FALSE(received->GetBit(12));
}

// A peer's padding bits are no bits: they neither read as set nor come back
// as set bits once the value is written and read again.
TEST(LeafTypesTest, PaddingBitsAreNoBits) {
  // Lists which of bits 0 to 31 read as set, so expectations are plain index lists.
  const auto setBits = [](const MBitstring& bits) {
    std::vector<int> set;
    for (int bit = 0; bit < 32; ++bit)
      if (bits.GetBit(bit)) set.push_back(bit);
    return set;
  };
  // Each case is checked four ways: read as DynamicConfig and as plain MBitstring, and each of
  // those written and read again. Padding must therefore vanish on the first read and stay gone
  // after a round trip.
  for (const PaddedBits& c : PaddedBitCases()) {
    SCOPED_TRACE(c.name);
    bool valid = false;
    auto named = DecodeHex<DynamicConfig>(c.encoding, &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(setBits(*named), c.bits);
    // The rewrite is compared with the case's own written form, not with the received encoding.
    EXPECT_EQ(EncodeHex(*named), c.written);
    EXPECT_EQ(setBits(*DecodeOctets<DynamicConfig>(EncodeOctets(*named))), c.bits);
    auto plain = DecodeHex<MBitstring>(c.encoding);
    EXPECT_EQ(setBits(*plain), c.bits);
    EXPECT_EQ(setBits(*DecodeOctets<MBitstring>(EncodeOctets(*plain))), c.bits);
  }
}

// On an unallocated string every access fails or reads false, and Allocate(0) is refused. After
// Allocate(13), indices outside 0 to 12 are refused. Thirteen bits take two data octets (8 + 5).
TEST(LeafTypesTest, BitBounds) {
  DynamicConfig bits;
  EXPECT_FALSE(bits.SetBit(0));
  EXPECT_FALSE(bits.GetBit(0));
  EXPECT_FALSE(bits.Allocate(0));
  ASSERT_TRUE(bits.Allocate(13));
  EXPECT_FALSE(bits.SetBit(-1));
  EXPECT_FALSE(bits.SetBit(13));
  EXPECT_FALSE(bits.ClearBit(13));
  EXPECT_TRUE(bits.SetBit(12));
  EXPECT_FALSE(bits.GetBit(13));
  EXPECT_EQ(bits.GetDataLength(), 2);
}

// IsEqualNamed ignores trailing clear bits and allocated size: empty equals 13 clear bits, and bit
// 1 of 13 equals bit 1 of 8. Plain IsEqual compares allocated size and whether the string is a
// named list.
TEST(LeafTypesTest, BitStringEquality) {
  auto named = [](std::vector<int> set, int count) {
    DynamicConfig bits;
    // A count of 0 leaves the string unallocated, because Allocate(0) is refused.
    if (count) bits.Allocate(count);
    for (int bit : set) bits.SetBit(bit);
    return bits;
  };
  EXPECT_TRUE(named({}, 0).IsEqualNamed(named({}, 13)));
  EXPECT_TRUE(named({1}, 13).IsEqualNamed(named({1}, 8)));
  EXPECT_FALSE(named({1}, 13).IsEqualNamed(named({}, 0)));
  EXPECT_FALSE(named({1}, 13).IsEqualNamed(named({2}, 13)));
  // 13 bits with bit 1 set equal themselves decoded back (40 00 against 40).
  DynamicConfig thirteen = named({1}, 13);
  EXPECT_TRUE(DecodeOctets<DynamicConfig>(EncodeOctets(thirteen))->IsEqualNamed(thirteen));

  MBitstring plain;
  MBitstring other;
  EXPECT_TRUE(plain.IsEqual(other));
  plain.Allocate(8);
  EXPECT_FALSE(plain.IsEqual(other));
  other.Allocate(8);
  EXPECT_TRUE(plain.IsEqual(other));
  // Allocating other again, to 16 bits, changes its size, so the two differ once more.
  other.Allocate(16);
  EXPECT_FALSE(plain.IsEqual(other));
  DynamicConfig sameData;
  sameData.Allocate(8);
  EXPECT_FALSE(plain.IsEqual(sameData));  // the named flag differs
  EXPECT_TRUE(plain.IsNotEqual(&sameData));
}

// SetFromOctet puts the octet's low bits into bits in BER order: 0x05 sets bits 0 and 2, written
// as A0 with all 8 bits kept. GetAsOctet leaves the 0x10 already in out, giving 0x15.
TEST(LeafTypesTest, OctetMirrors) {
  MBitstring bits;
  bits.SetFromOctet(0x05);
  EXPECT_EQ(EncodeHex(bits), "03 02 00 A0");
  uint8_t out = 0x10;
  bits.GetAsOctet(out);
  EXPECT_EQ(out, 0x15);
}

// Lead octets up to FC with their full count of continuation octets are accepted, including five-
// and six-octet forms and an embedded 00. The test refuses a stray continuation, a truncated
// sequence, a non-continuation inside a sequence, and FE or FF. A refused text leaves the length
// at 0, both through setValue and through decoding.
TEST(LeafTypesTest, Utf8Validation) {
  struct Case {
    const char* octets;
    bool valid;
  };
  const Case cases[] = {
      {"41", true},
      {"C3 A9", true},
      {"E2 82 AC", true},
      {"F0 9F 98 80", true},
      {"F8 88 80 80 80", true},
      {"FC 84 80 80 80 80", true},
      {"41 00 42", true},
      {"80", false},
      {"41 BF", false},
      {"C3", false},
      {"E2 82", false},
      {"F0 9F 98", false},
      {"C3 41", false},
      {"E2 C2 AC", false},
      {"FE", false},
      {"FF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.octets);
    Octets text = FromHex(c.octets);
    MUTF8String value;
    // Passing an explicit length lets the embedded 00 count as part of the text.
    value.setValue(reinterpret_cast<const char*>(text.data()), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(value.GetLength(), c.valid ? text.size() : 0u);
    // Wraps the raw octets in a short-form 0C TLV by hand, so the decoder sees exactly these
    // contents; every case is under 128 octets.
    Octets encoding = {0x0C, static_cast<uint8_t>(text.size())};
    encoding.insert(encoding.end(), text.begin(), text.end());
    bool valid = false;
    auto decoded = DecodeOctets<MUTF8String>(encoding, &valid);
    EXPECT_TRUE(valid);  // a refused text is still moved past
    EXPECT_EQ(decoded->GetLength(), c.valid ? text.size() : 0u);
    // A refused setValue and a refused decode both leave an empty value, so the two compare equal.
    EXPECT_TRUE(decoded->IsEqual(value));
  }
}

// A text with an embedded 00 keeps all three octets through Clone, the copy constructor and
// re-encoding, so copies follow the stored length.
TEST(LeafTypesTest, Utf8CopiesKeepTheWholeContent) {
  auto decoded = DecodeHex<MUTF8String>("0C 03 41 00 42");
  ASSERT_EQ(decoded->GetLength(), 3u);
  std::unique_ptr<MASNType> clone(decoded->Clone());
  EXPECT_EQ(EncodeHex(*clone), "0C 03 41 00 42");
  EXPECT_TRUE(static_cast<MUTF8String&>(*clone).IsEqual(*decoded));
  MUTF8String copy(*decoded);
  EXPECT_EQ(copy.GetLength(), 3u);
}

// setValue given its own buffer keeps the text. An empty string, nullptr, or invalid UTF-8 all
// leave getValue returning nullptr, and that empty value encodes as 0C 00.
TEST(LeafTypesTest, Utf8SetValue) {
  MUTF8String text("serial-42");
  text.setValue(text.getValue());  // its own text
  EXPECT_STREQ(text.getValue(), "serial-42");
  text.setValue("");
  EXPECT_EQ(text.getValue(), nullptr);
  EXPECT_TRUE(text.IsEqual(MUTF8String()));
  EXPECT_EQ(EncodeHex(text), "0C 00");
  text.setValue("x");
  text.setValue(nullptr);
  EXPECT_EQ(text.getValue(), nullptr);
  text.setValue("\xC3");
  EXPECT_EQ(text.getValue(), nullptr);
  // An empty content leaves the value as it was.
  auto empty = DecodeHex<MUTF8String>("0C 00");
  EXPECT_EQ(empty->getValue(), nullptr);
}

// 128 is the first length that needs the long form: 81 says one length octet follows, then 80. The
// three header octets plus 128 content octets give 131.
TEST(LeafTypesTest, Utf8LongForm) {
  MUTF8String text(std::string(128, 'a').c_str());
  Octets encoding = EncodeOctets(text);
  ASSERT_EQ(encoding.size(), 131u);
  EXPECT_EQ(ToHex(encoding.data(), 3), "0C 81 80");
  EXPECT_TRUE(DecodeOctets<MUTF8String>(encoding)->IsEqual(text));
}

}  // namespace
}  // namespace Orx::Codec::Testing
