/*
 * Tests whole PDUs. Golden datagrams are built in code and must match octet for octet, decode
 * through DecodePdu to equal objects, and be refused when cut at any shorter length. Other tests
 * send received variants that must decode to the same bridge row, and check that DecodePdu picks
 * the class from the full opcode. They also check refusal when a number exceeds 64 bits or a
 * member runs past its holder. Join, Tlv and DescriptorWithOpcode assemble hex so that every
 * length follows its content.
 */
#include <gtest/gtest.h>

#include <functional>

#include "connectivity/codec/DecodePdu.h"
#include "connectivity/codec/DeviceRecords.h"
#include "connectivity/codec/RolePdus.h"
#include "tests/connectivity/codec/CodecTestSupport.h"

namespace Orx::Codec::Testing {
namespace {

// Descriptors of PDUs sent by device id 5 with version 0x2070000.
constexpr const char* kRowDescriptor =
    "A0 1B 80 01 01 81 01 02 82 01 05 83 01 00 84 01 00 85 01 00 86 04 02 07 00 00 87 01 00";
// Same as the row descriptor except the opcode under [1] is 06.
constexpr const char* kRoleDescriptor =
    "A0 1B 80 01 01 81 01 06 82 01 05 83 01 00 84 01 00 85 01 00 86 04 02 07 00 00 87 01 00";
// Protocol [0] is 00, and opcode 503 takes two octets, 01 F7, so the descriptor length grows to
// 1C.
constexpr const char* kResponseDescriptor =
    "A0 1C 80 01 00 81 02 01 F7 82 01 05 83 01 00 84 01 00 85 01 00 86 04 02 07 00 00 87 01 00";
// Protocol 0 with opcode 08.
constexpr const char* kClientsDescriptor =
    "A0 1B 80 01 00 81 01 08 82 01 05 83 01 00 84 01 00 85 01 00 86 04 02 07 00 00 87 01 00";

// The SEQUENCE holds the descriptor under [0] and the table under [1]. Its length 0x59 is 0x1D for
// the descriptor TLV plus 0x3C for the payload TLV. It encodes exactly what BridgeRow builds.
constexpr const char* kBridgeRowPdu =
    "30 59 A0 1B 80 01 01 81 01 02 82 01 05 83 01 00 84 01 00 85 01 00 86 04 02 07 00 00 87 01 00 "
    "A1 3A 81 01 0A 82 01 00 83 04 02 07 00 00 84 04 0A 00 00 01 85 03 00 FD E9 86 01 01 88 01 01 "
    "89 00 8A 01 00 8B 01 00 AC 00 AD 11 31 0F 81 01 01 82 01 00 83 01 00 87 01 00 88 01 01";

// Joins hex pieces with single spaces, with no separator before the first piece.
std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Sets what every golden descriptor shares: source 5 and kProtocolVersion under [6]. The remaining
// members stay at their defaults and are written as 00.
void SetDescriptor(Descriptor& d, uint64_t protocol, uint64_t opcode) {
  d.m_protocol.setValue(protocol);
  d.m_opcode.setValue(opcode);
  d.m_srcUniqueID.setValue(5);
  d.m_version.setValue(kProtocolVersion);
}

// Builds the object that kBridgeRowPdu encodes. 11 static and 13 dynamic bits are allocated but
// none set, and one attributes element is added. Port 65001 is FDE9 and is written 00 FD E9,
// because FD has its top bit set.
DevicePropertyTablePDU BridgeRow() {
  DevicePropertyTablePDU pdu;
  SetDescriptor(pdu.m_descriptor, 1, Opcode::kDevicePropertyTable);
  DevicePropertyTable& row = pdu.m_dptPayload;
  row.m_deviceType.setValue(10);
  row.m_deviceVersion.setValue(kProtocolVersion);
  row.m_wanIPAddress.setValue(0x0A000001);
  row.m_wanUDPPort.setValue(65001);
  row.m_systemID.setValue(1);
  row.m_deviceStatus.setValue(1);
  row.m_staticConfig.Allocate(11);
  row.m_dynamicConfig.Allocate(13);
  auto* bridge = new OrxAttributes;
  bridge->m_kyxConnectionStatus.setValue(1);
  bridge->m_orxOperationalStatus.setValue(1);
  row.m_orxAttributes.addMember(bridge);
  return pdu;
}

// Uses a one-bit options string. With the bit set the member is 82 02 07 80 (7 unused bits, bit 0
// set); without it, trimming leaves 82 01 00.
RoleAssignmentPDU Role(bool option) {
  RoleAssignmentPDU pdu;
  SetDescriptor(pdu.m_descriptor, 1, Opcode::kRoleAssignment);
  pdu.m_rolePayload.m_action.setValue(1);
  pdu.m_rolePayload.m_roleType.setValue(2);
  pdu.m_rolePayload.m_options.Allocate(1);
  if (option) pdu.m_rolePayload.m_options.SetBit(0);
  return pdu;
}

// One vector: a name, its hex, a builder of the expected object, and an equality that calls the
// concrete class's IsEqual.
struct Golden {
  const char* name;
  std::string hex;
  std::function<std::unique_ptr<MASNType>()> build;
  std::function<bool(const MASNType&, const MASNType&)> equal;
};

// Turns a builder that returns T by value into one that returns a heap copy behind MASNType. The
// static_casts in the equality rely on both arguments really being T.
template <class T>
Golden MakeGolden(const char* name, std::string hex, std::function<T()> build) {
  return {name, std::move(hex), [build] { return std::unique_ptr<MASNType>(new T(build())); },
          [](const MASNType& a, const MASNType& b) {
            return static_cast<const T&>(a).IsEqual(static_cast<const T&>(b));
          }};
}

template <class T>
std::unique_ptr<MASNType> DecodeAsClassOf(const MASNType&, const Octets& octets, bool* valid) {
  return DecodeOctets<T>(octets, valid);
}

// The descriptor-alone vector skips the two hex characters A0 of kRowDescriptor and puts 31 in
// their place, so the descriptor is written as a SET of its own.
std::vector<Golden> GoldenVectors() {
  return {
      MakeGolden<DevicePropertyTablePDU>("bridge row", kBridgeRowPdu, BridgeRow),
      MakeGolden<RoleAssignmentPDU>("role with option", Join({"30 29", kRoleDescriptor, "A1 0A 80 01 01 81 01 02 82 02 07 80"}),
                                    [] { return Role(true); }),
      MakeGolden<RoleAssignmentPDU>("role without option", Join({"30 28", kRoleDescriptor, "A1 09 80 01 01 81 01 02 82 01 00"}),
                                    [] { return Role(false); }),
      MakeGolden<VUZConnectionResponsePDU>("response 503", Join({"30 23", kResponseDescriptor, "A1 03 81 01 07"}), [] {
        VUZConnectionResponsePDU pdu;
        SetDescriptor(pdu.m_descriptor, 0, Opcode::kVuzConnectionResponse);
        pdu.m_payload.m_responseCode.setValue(7);
        return pdu;
      }),
      MakeGolden<ConnectedClientsListPDU>("empty client list", Join({"30 1F", kClientsDescriptor, "A1 00"}), [] {
        ConnectedClientsListPDU pdu;
        SetDescriptor(pdu.m_descriptor, 0, Opcode::kConnectedClientsList);
        return pdu;
      }),
      MakeGolden<Descriptor>("descriptor alone", std::string("31") + (kRowDescriptor + 2), [] {
        Descriptor d;
        SetDescriptor(d, 1, Opcode::kDevicePropertyTable);
        return d;
      }),
  };
}

// ToHex(FromHex(...)) normalises the spacing of the hex. Only objects that report a descriptor
// also go through DecodePdu; the bare Descriptor vector is checked for its encoding alone.
TEST(PduTest, GoldenVectorsBothWays) {
  for (const Golden& g : GoldenVectors()) {
    SCOPED_TRACE(g.name);
    std::unique_ptr<MASNType> built = g.build();
    EXPECT_EQ(EncodeHex(*built), ToHex(FromHex(g.hex)));
    // Each FromHex call yields a temporary whose data lives until the end of this full expression,
    // long enough for DecodePdu.
    DecodedPdu decoded = DecodePdu(FromHex(g.hex).data(), static_cast<uint32_t>(FromHex(g.hex).size()));
    if (built->GetDescriptor()) {
      ASSERT_EQ(decoded.status, DecodedPdu::Status::Valid);
      EXPECT_TRUE(g.equal(*decoded.pdu, *built));
    }
  }
}

// k runs from 0 to size - 1, so the empty input and every cut up to the last missing octet must
// all give Invalid.
TEST(PduTest, ProperPrefixesOfGoldenVectorsAreInvalid) {
  for (const Golden& g : GoldenVectors()) {
    SCOPED_TRACE(g.name);
    Octets octets = FromHex(g.hex);
    for (size_t k = 0; k < octets.size(); ++k) {
      Octets prefix(octets.begin(), octets.begin() + static_cast<ptrdiff_t>(k));
      std::unique_ptr<uint8_t[]> exact(new uint8_t[k + 1]);
      std::copy(prefix.begin(), prefix.end(), exact.get());
      EXPECT_EQ(DecodePdu(exact.get(), static_cast<uint32_t>(k)).status, DecodedPdu::Status::Invalid) << k;
    }
  }
}

// At their defaults, integers are written as 01 00, the serial number [9] as an empty 00, the bit
// strings [10] and [11] as a lone 00 count, and the constructed [12] and [13] as empty. Members
// [0] and [7] of the table do not appear.
TEST(PduTest, MembersAtTheirDefaults) {
  DevicePropertyTable row;
  EXPECT_EQ(EncodeHex(row),
            "31 21 81 01 00 82 01 00 83 01 00 84 01 00 85 01 00 86 01 00 88 01 00 89 00 8A 01 00 8B 01 00 AC 00 AD 00");
  StaticConfig config;
  config.Allocate(11);
  config.SetBit(6);
  EXPECT_EQ(MemberHex(config, 10), "8A 02 01 02");
  Descriptor descriptor;
  descriptor.m_opcode.setValue(Opcode::kVuzConnectionResponse);
  EXPECT_EQ(MemberHex(descriptor.m_opcode, 1), "81 02 01 F7");
  RoleNotificationPDU notification;
  // A default notification reports opcode 0. GetDescriptor points at its own descriptor member,
  // while the payload reports none.
  EXPECT_EQ(notification.GetOpcode(), 0u);
  EXPECT_EQ(notification.GetDescriptor(), &notification.m_descriptor);
  EXPECT_EQ(notification.m_notifyPayload.GetDescriptor(), nullptr);
  EXPECT_EQ(EncodeHex(notification.m_notifyPayload), "31 0C 80 01 00 81 01 00 82 01 00 83 01 00");
  EXPECT_EQ(EncodeHex(AlarmStatusPayload()), "31 09 80 01 00 81 01 00 82 01 00");
  EXPECT_EQ(EncodeHex(ConnectedClient()), "31 09 81 01 00 82 01 00 83 01 00");
  EXPECT_EQ(EncodeHex(VUZConnectionRequest()), "31 06 81 01 00 82 01 00");
  EXPECT_EQ(EncodeHex(VahtAttributes()), "31 1A 81 00 82 01 00 83 01 00 84 01 00 85 01 00 86 01 00 87 01 00 88 01 00 89 01 00");
  EXPECT_EQ(EncodeHex(RedundantIntermediaryInfo()), "31 09 81 01 00 82 01 00 83 01 00");
}

// Every variant must equal BridgeRow() and write back exactly kBridgeRowPdu. The variants cover
// descriptor members in any order, a missing descriptor [7], unknown context tags skipped, and the
// payload under 31 instead of A1. They also cover octets after the PDU ignored, a table [7]
// dropped, a repeated [8] where the later value wins, and a missing [11] or a non-UTF-8 serial
// read as empty.
TEST(PduTest, ReceivedVariantsDecodeToTheSameMembers) {
  const std::string row = kBridgeRowPdu;
  const std::string rowPayload = row.substr(row.find("A1 3A"));
  struct Case {
    const char* name;
    std::string hex;
    std::function<void(DevicePropertyTablePDU&)> expect;  // from the bridge row
  };
  const Case cases[] = {
      {"descriptor reordered",
       Join({"30 59 A0 1B 87 01 00 86 04 02 07 00 00 85 01 00 84 01 00 83 01 00 82 01 05 81 01 02 80 01 01", rowPayload}),
       nullptr},
      {"descriptor without [7]",
       Join({"30 56 A0 18 80 01 01 81 01 02 82 01 05 83 01 00 84 01 00 85 01 00 86 04 02 07 00 00", rowPayload}),
       nullptr},
      {"descriptor with unknown tags",
       Join({"30 5F A0 21 80 01 01 81 01 02 82 01 05 8D 01 09 83 01 00 84 01 00 85 01 00 86 04 02 07 00 00 87 01 00 "
             "AE 01 00",
             rowPayload}),
       nullptr},
      {"payload written 31", Join({"30 59", kRowDescriptor, "31", rowPayload.substr(3)}), nullptr},
      {"trailing octets", row + " 00 00 00", nullptr},
      {"row with [7]",
       Join({"30 5C", kRowDescriptor,
             "A1 3D 81 01 0A 82 01 00 83 04 02 07 00 00 84 04 0A 00 00 01 85 03 00 FD E9 86 01 01 87 01 63 88 01 01 "
             "89 00 8A 01 00 8B 01 00 AC 00 AD 11 31 0F 81 01 01 82 01 00 83 01 00 87 01 00 88 01 01"}),
       nullptr},
      {"duplicate status, later wins",
       Join({"30 5C", kRowDescriptor,
             "A1 3D 88 01 03 81 01 0A 82 01 00 83 04 02 07 00 00 84 04 0A 00 00 01 85 03 00 FD E9 86 01 01 88 01 01 "
             "89 00 8A 01 00 8B 01 00 AC 00 AD 11 31 0F 81 01 01 82 01 00 83 01 00 87 01 00 88 01 01"}),
       nullptr},
      {"row without [11] and with a serial number that is not UTF-8",
       Join({"30 57", kRowDescriptor,
             "A1 38 81 01 0A 82 01 00 83 04 02 07 00 00 84 04 0A 00 00 01 85 03 00 FD E9 86 01 01 88 01 01 "
             "89 01 FF 8A 01 00 AC 00 AD 11 31 0F 81 01 01 82 01 00 83 01 00 87 01 00 88 01 01"}),
       nullptr},
  };
  DevicePropertyTablePDU want = BridgeRow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool valid = false;
    auto pdu = DecodeHex<DevicePropertyTablePDU>(c.hex, &valid);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(pdu->IsEqual(want));
    EXPECT_EQ(EncodeHex(*pdu), ToHex(FromHex(kBridgeRowPdu)));
  }
}

// A response code under [0] rather than [1] is skipped as an unknown member; the code stays 0 and
// the PDU stays valid.
TEST(PduTest, ResponseMemberTaggedZeroIsSkipped) {
  bool valid = false;
  auto pdu = DecodeHex<VUZConnectionResponsePDU>(Join({"30 23", kResponseDescriptor, "A1 03 80 01 07"}), &valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(pdu->m_payload.m_responseCode.getValue(), 0u);
}

// Builds a PDU holding only a descriptor with the given opcode content under [1] and source 5
// under [2]. Each length is recomputed from the hex as a single octet, so every piece has to stay
// under 128 octets.
std::string DescriptorWithOpcode(const std::string& opcodeContent) {
  Octets content = FromHex(opcodeContent);
  std::string members = "80 01 00 81 " + ToHex(Octets{static_cast<uint8_t>(content.size())}) + " " + opcodeContent +
                        " 82 01 05 83 01 00 84 01 00 85 01 00 86 01 00 87 01 00";
  std::string descriptor = "A0 " + ToHex(Octets{static_cast<uint8_t>(FromHex(members).size())}) + " " + members;
  return "30 " + ToHex(Octets{static_cast<uint8_t>(FromHex(descriptor).size())}) + " " + descriptor;
}

// 3, 4, 5 and 9 all map to PropertyTableListPDU, and 502 and 503 need two octets. An unknown
// opcode, including 2^32 + 2 whose low octet is 02, gives UnknownOpcode with the opcode still
// filled in and no PDU.
TEST(PduTest, DecodePduChoosesTheClassByTheWholeOpcode) {
  struct Case {
    const char* opcode;
    DecodedPdu::Status status;
    uint64_t value;
    const char* className;
  };
  const Case cases[] = {
      {"02", DecodedPdu::Status::Valid, 2, "DevicePropertyTablePDU"},
      {"03", DecodedPdu::Status::Valid, 3, "PropertyTableListPDU"},
      {"04", DecodedPdu::Status::Valid, 4, "PropertyTableListPDU"},
      {"05", DecodedPdu::Status::Valid, 5, "PropertyTableListPDU"},
      {"06", DecodedPdu::Status::Valid, 6, "RoleAssignmentPDU"},
      {"07", DecodedPdu::Status::Valid, 7, "RoleNotificationPDU"},
      {"08", DecodedPdu::Status::Valid, 8, "ConnectedClientsListPDU"},
      {"09", DecodedPdu::Status::Valid, 9, "PropertyTableListPDU"},
      {"6A", DecodedPdu::Status::Valid, 106, "AlarmStatusPDU"},
      {"01 F6", DecodedPdu::Status::Valid, 502, "VUZConnectionRequestPDU"},
      {"01 F7", DecodedPdu::Status::Valid, 503, "VUZConnectionResponsePDU"},
      {"00", DecodedPdu::Status::UnknownOpcode, 0, nullptr},
      {"01", DecodedPdu::Status::UnknownOpcode, 1, nullptr},
      {"0A", DecodedPdu::Status::UnknownOpcode, 10, nullptr},
      {"01 00 00 00 02", DecodedPdu::Status::UnknownOpcode, (uint64_t{1} << 32) + 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    Octets datagram = FromHex(DescriptorWithOpcode(c.opcode));
    DecodedPdu decoded = DecodePdu(datagram.data(), static_cast<uint32_t>(datagram.size()));
    EXPECT_EQ(decoded.status, c.status);
    EXPECT_EQ(decoded.opcode, c.value);
    if (c.className) {
      ASSERT_NE(decoded.pdu, nullptr);
      EXPECT_EQ(FindPduClass(decoded.opcode)->name, std::string(c.className));
      EXPECT_EQ(decoded.pdu->GetOpcode(), c.value);
      EXPECT_EQ(decoded.pdu->GetDescriptor()->m_srcUniqueID.getValue(), 5u);
    } else {
      EXPECT_EQ(decoded.pdu, nullptr);
    }
  }
  // Each length here claims more octets than follow, and the opcode member [1] claims five with
  // only 02 left. The cut descriptor gives Invalid rather than UnknownOpcode.
  Octets broken = FromHex("30 0A A0 08 80 01 00 81 05 02");
  EXPECT_EQ(DecodePdu(broken.data(), static_cast<uint32_t>(broken.size())).status, DecodedPdu::Status::Invalid);
}

// An identifier and a content, with the content's length between them.
std::string Tlv(const std::string& identifier, const std::string& content) {
  // Uses the short form under 128, 81 plus one octet under 256, and otherwise 82 plus two octets.
  // For example, 200 content octets give 81 C8.
  const size_t n = FromHex(content).size();
  Octets length;
  if (n < 0x80)
    length = {static_cast<uint8_t>(n)};
  else if (n < 0x100)
    length = {0x81, static_cast<uint8_t>(n)};
  else
    length = {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  return Join({identifier, ToHex(length), content});
}

// A row without its payload ends where its own length says: the row after it
// in the list stays a row of its own.
TEST(PduTest, ARowWithoutItsPayloadKeepsTheNextRow) {
  DevicePropertyTablePDU second = BridgeRow();
  second.m_descriptor.m_srcUniqueID.setValue(6);
  // A row PDU that holds only its descriptor: 30 1D, then the 29 descriptor octets.
  const std::string bare = Tlv("30", kRowDescriptor);
  PropertyTableListPDU header;
  SetDescriptor(header.m_descriptor, 0, Opcode::kPropertyTableList4);
  // Places the header descriptor under [0], then under [1] the bare row followed by the full
  // second row, and leaves [2] empty.
  const std::string list =
      Tlv("30", Join({MemberHex(header.m_descriptor, 0), Tlv("A1", Join({bare, EncodeHex(second)})), "A2 00"}));
  Octets datagram = FromHex(list);
  DecodedPdu decoded = DecodePdu(datagram.data(), static_cast<uint32_t>(datagram.size()));
  ASSERT_EQ(decoded.status, DecodedPdu::Status::Valid);
  // The bare row keeps source 5 and a default table, and the next row keeps source 6.
  const auto& rows = decoded.As<PropertyTableListPDU>()->m_dptList;
  ASSERT_EQ(rows.count(), 2u);
  EXPECT_EQ(rows.at(0)->m_descriptor.m_srcUniqueID.getValue(), 5u);
  EXPECT_TRUE(rows.at(0)->m_dptPayload.IsEqual(DevicePropertyTable()));
  EXPECT_TRUE(rows.at(1)->IsEqual(second));

  // The same row claiming one octet more than its descriptor: refused.
  const std::string overlong = Tlv("30", Join({kRowDescriptor, "00"}));
  // Dropping the last three hex characters removes the extra 00. The row's length 1E then reaches
  // into the next row's 30 header, and the list is refused.
  const std::string cut = Tlv(
      "30", Join({MemberHex(header.m_descriptor, 0),
                  Tlv("A1", Join({overlong.substr(0, overlong.size() - 3), EncodeHex(second)})), "A2 00"}));
  datagram = FromHex(cut);
  EXPECT_EQ(DecodePdu(datagram.data(), static_cast<uint32_t>(datagram.size())).status, DecodedPdu::Status::Invalid);
}

// The codec holds numbers in 64 bits: a received number with more significant
// bits would be cut, so the PDU is refused; leading zero octets are no such bits.
TEST(PduTest, NumbersWiderThanSixtyFourBitsMakeThePduInvalid) {
  const std::string row = kBridgeRowPdu;
  const std::string payload = row.substr(row.find("A1 3A"));
  // Places the given content under source [2] of the bridge row; Tlv recomputes the descriptor and
  // outer lengths around it.
  const auto withSource = [&](const std::string& source) {
    const std::string descriptor = Tlv(
        "A0", Join({"80 01 01 81 01 02", Tlv("82", source), "83 01 00 84 01 00 85 01 00 86 04 02 07 00 00 87 01 00"}));
    return FromHex(Tlv("30", Join({descriptor, payload})));
  };
  struct Case {
    const char* source;
    DecodedPdu::Status status;
  };
  // Any number of leading 00 octets is allowed (ten octets holding 5), and 00 followed by eight FF
  // fits exactly in 64 bits. A 01 ahead of eight more octets, or an 80 top octet with ten more
  // octets, leaves over 64 significant bits and gives Invalid.
  const Case cases[] = {
      {"05", DecodedPdu::Status::Valid},
      {"00 00 00 00 00 00 00 00 00 05", DecodedPdu::Status::Valid},
      {"00 FF FF FF FF FF FF FF FF", DecodedPdu::Status::Valid},
      {"01 00 00 00 00 00 00 00 05", DecodedPdu::Status::Invalid},
      {"80 00 00 00 00 00 00 00 00 00 05", DecodedPdu::Status::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Octets datagram = withSource(c.source);
    EXPECT_EQ(DecodePdu(datagram.data(), static_cast<uint32_t>(datagram.size())).status, c.status);
  }
  // A nine-octet opcode whose low bits say 2 is no row PDU.
  Octets opcode = FromHex(DescriptorWithOpcode("01 00 00 00 00 00 00 00 02"));
  EXPECT_EQ(DecodePdu(opcode.data(), static_cast<uint32_t>(opcode.size())).status, DecodedPdu::Status::Invalid);
}

// Reads the opcode from descriptor member [1] with a cursor sized to the datagram, for both a
// one-octet opcode and the two-octet 503.
TEST(PduTest, PeekContextTag1GivesTheOpcodeWithoutDecoding) {
  Octets row = FromHex(kBridgeRowPdu);
  AsnDecodeCursor cursor(static_cast<uint32_t>(row.size()));
  EXPECT_EQ(PeekContextTag1(row.data(), cursor), Opcode::kDevicePropertyTable);
  Octets response = FromHex(Join({"30 23", kResponseDescriptor, "A1 03 81 01 07"}));
  AsnDecodeCursor responseCursor(static_cast<uint32_t>(response.size()));
  EXPECT_EQ(PeekContextTag1(response.data(), responseCursor), Opcode::kVuzConnectionResponse);
}

// A datagram holding only the row descriptor still decodes as a DevicePropertyTablePDU with a
// default table.
TEST(PduTest, DescriptorOnlyDatagramKeepsItsDescriptor) {
  Octets datagram = FromHex(Join({"30 1D", kRowDescriptor}));
  DecodedPdu decoded = DecodePdu(datagram.data(), static_cast<uint32_t>(datagram.size()));
  ASSERT_EQ(decoded.status, DecodedPdu::Status::Valid);
  auto* row = decoded.As<DevicePropertyTablePDU>();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->m_descriptor.m_srcUniqueID.getValue(), 5u);
  EXPECT_EQ(row->GetOpcode(), Opcode::kDevicePropertyTable);
  EXPECT_TRUE(row->m_dptPayload.IsEqual(DevicePropertyTable()));

  // The descriptor alone is read within the PDU's length too.
  for (const char* outer : {"30 1C", "30 05", "30 00"}) {
    SCOPED_TRACE(outer);
    Octets shorter = FromHex(Join({outer, kRowDescriptor}));
    AsnDecodeCursor cursor(static_cast<uint32_t>(shorter.size()));
    Descriptor descriptor;
    descriptor.DecodeLeadingMember(shorter.data(), cursor);
    EXPECT_FALSE(cursor.IsValid());
  }
}

// PDU equality includes the descriptor: a different sequence number makes the PDUs differ while
// their payloads still match.
TEST(PduTest, EqualityAndCopies) {
  DevicePropertyTablePDU a = BridgeRow();
  DevicePropertyTablePDU b = BridgeRow();
  b.m_descriptor.m_sequenceNumber.setValue(1);
  EXPECT_FALSE(a.IsEqual(b));
  EXPECT_TRUE(a.IsNotEqual(b));
  EXPECT_TRUE(a.m_dptPayload.IsEqual(b.m_dptPayload));

  // A row without member [11] equals one whose 13 bits are all clear.
  DevicePropertyTablePDU unallocated = BridgeRow();
  // A default-constructed DynamicConfig is unallocated, yet the row still equals one with 13 clear
  // bits, but not one with bit 4 set.
  unallocated.m_dptPayload.m_dynamicConfig = DynamicConfig();
  EXPECT_TRUE(unallocated.IsEqual(a));
  unallocated.m_dptPayload.m_dynamicConfig.Allocate(13);
  unallocated.m_dptPayload.m_dynamicConfig.SetBit(4);
  EXPECT_FALSE(unallocated.IsEqual(a));

  // A built row equals itself decoded, also with bits set.
  a.m_dptPayload.m_dynamicConfig.SetBit(1);
  a.m_dptPayload.m_serialNumber.setValue("SN-1");
  EXPECT_TRUE(DecodeOctets<DevicePropertyTablePDU>(EncodeOctets(a))->IsEqual(a));

  PropertyTableListPDU list;
  SetDescriptor(list.m_descriptor, 0, Opcode::kPropertyTableList4);
  list.m_dptList.addMember(NewDevicePropertyTablePDU(a));
  list.m_dptList.addMember(NewDevicePropertyTablePDU(b));
  // reversed starts as a copy of list, is cleared, and is refilled b then a, so only the row order
  // differs.
  PropertyTableListPDU reversed(list);
  reversed.m_dptList.clear();
  reversed.m_dptList.addMember(NewDevicePropertyTablePDU(b));
  reversed.m_dptList.addMember(NewDevicePropertyTablePDU(a));
  EXPECT_FALSE(reversed.IsEqual(list));
  auto decodedList = DecodeOctets<PropertyTableListPDU>(EncodeOctets(list));
  EXPECT_TRUE(decodedList->IsEqual(list));
  // Rows are written as whole PDUs, other elements as SETs.
  EXPECT_EQ(decodedList->m_dptList.at(0)->GetIdentifier(), 0x30000000u);
  EXPECT_EQ(decodedList->m_dptList.at(0)->m_dptPayload.m_orxAttributes.at(0)->GetIdentifier(), 0x31000000u);

  // The copy constructor copies the rows themselves: changing the copy's first row leaves the
  // original's systemID at 1.
  PropertyTableListPDU copy(list);
  copy.m_dptList.at(0)->m_dptPayload.m_systemID.setValue(9);
  EXPECT_EQ(list.m_dptList.at(0)->m_dptPayload.m_systemID.getValue(), 1u);
  std::unique_ptr<ConnectedClientsListPDU> clients(NewConnectedClientsListPDU(ConnectedClientsListPDU()));
  clients->m_payload.addMember(new ConnectedClient);
  // One added client is enough to make the list differ from an empty one.
  EXPECT_FALSE(clients->IsEqual(ConnectedClientsListPDU()));
}

}  // namespace
}  // namespace Orx::Codec::Testing
