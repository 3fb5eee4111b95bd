/*
 * Tests the PDU text tool: DecodeDatagram turns a datagram from the codec fuzz corpus into a
 * verdict with printed lines, and BuildPdu turns such lines back into a PDU that can be encoded. A
 * decode report begins with a line naming the class and opcode, lists a line per member, and ends
 * with an encoding line. That lets decoding, rebuilding from the member lines and re-encoding be
 * checked against each other.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/pdutool/PduText.h"

namespace Orx::Tools {
namespace {

// Reads a corpus file under the source tree; a file that cannot be opened gives an empty vector,
// which the callers reject.
std::vector<uint8_t> ReadCorpus(const std::string& name) {
  std::ifstream in(std::filesystem::path(ORX_SOURCE_DIR) / "fuzz/codec/corpus" / name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// decode, then encode of the printed members, gives the printed encoding;
// for a canonical datagram that is the datagram itself.
TEST(PduToolTest, GoldenVectorsRoundTrip) {
  struct Case {
    const char* file;
    bool canonical;
  };
  // Non-canonical datagrams decode to an encoding that differs from their own bytes, so for them
  // only the rebuilt encoding is compared with the printed one.
  const Case cases[] = {
      {"pdu-bridge-row", true},        {"pdu-role-option", true},         {"pdu-role-no-option", true},
      {"pdu-vuz-response-503", true},  {"pdu-empty-client-list", true},   {"pdu-descriptor-only", false},
      {"pdu-row-with-7", false},       {"pdu-response-tagged-0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> datagram = ReadCorpus(c.file);
    ASSERT_FALSE(datagram.empty());
    DecodeReport report = DecodeDatagram(datagram.data(), static_cast<uint32_t>(datagram.size()));
    ASSERT_EQ(report.exitCode, 0);
    ASSERT_GE(report.lines.size(), 2u);
    const std::string& last = report.lines.back();
    ASSERT_EQ(last.rfind("encoding ", 0), 0u);
    if (c.canonical) {
      EXPECT_EQ(last.substr(9), ToLowerHex(datagram.data(), datagram.size()));
    }

    std::vector<std::string> input(report.lines.begin() + 1, report.lines.end() - 1);
    std::string header = report.lines.front();  // "valid CLASS opcode N"
    // Puts the class name alone first, cutting the six characters of "valid " and everything from
    // " opcode" on.
    input.insert(input.begin(), header.substr(6, header.find(" opcode") - 6));
    std::string error;
    auto pdu = BuildPdu(input, error);
    ASSERT_NE(pdu, nullptr) << error;
    uint32_t size = 0;
    auto encoding = pdu->Encode(&size, 0);
    EXPECT_EQ("encoding " + ToLowerHex(encoding.get(), size), last);
  }
}

TEST(PduToolTest, DecodeVerdicts) {
  // The opcode is printed in full as a 64-bit number, beyond the 32-bit range.
  std::vector<uint8_t> unknown = ReadCorpus("pdu-opcode-2-pow-32-plus-2");
  DecodeReport report = DecodeDatagram(unknown.data(), static_cast<uint32_t>(unknown.size()));
  EXPECT_EQ(report.exitCode, 2);
  EXPECT_EQ(report.lines, std::vector<std::string>{"unknown-opcode 4294967298"});
  std::vector<uint8_t> cut = ReadCorpus("pdu-bridge-row");
  // Dropping the last byte of a valid datagram must give exit code 1 and the single line invalid.
  cut.pop_back();
  report = DecodeDatagram(cut.data(), static_cast<uint32_t>(cut.size()));
  EXPECT_EQ(report.exitCode, 1);
  EXPECT_EQ(report.lines, std::vector<std::string>{"invalid"});
}

TEST(PduToolTest, MembersInAnyOrderWithTextsBitsAndListElements) {
  std::string error;
  // Lines may name members in any order and index list elements; element 1 gets only
  // m_serialNumber set, so its m_dynamicConfig prints as an empty bit field.
  auto pdu = BuildPdu(
      {"PropertyTableListPDU", "m_dptList[1].m_dptPayload.m_serialNumber = \"a\\\"b\\\\c\\xC3\\xA9\"",
       "m_descriptor.m_opcode = 4", "m_dptList[0].m_dptPayload.m_dynamicConfig = bits(13){1,11}",
       "m_redundancyList[0].m_serverID = 18446744073709551615"},
      error);
  ASSERT_NE(pdu, nullptr) << error;
  std::vector<std::string> lines = LeafLines(*pdu);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("m_descriptor.m_opcode = 4"));
  EXPECT_TRUE(has("m_dptList[0].m_dptPayload.m_dynamicConfig = bits(13){1,11}"));
  EXPECT_TRUE(has("m_dptList[1].m_dptPayload.m_serialNumber = \"a\\\"b\\\\c\\xC3\\xA9\""));
  EXPECT_TRUE(has("m_dptList[1].m_dptPayload.m_dynamicConfig = bits(0){}"));
  // The largest 64-bit value is accepted; one more is refused in the next test.
  EXPECT_TRUE(has("m_redundancyList[0].m_serverID = 18446744073709551615"));
}

TEST(PduToolTest, BadLinesAreRefused) {
  // Each input must be refused with a message: an unknown class, an unknown member, a non-numeric
  // value, a number past the 64-bit maximum, a bit value for m_options, an index on m_rolePayload,
  // text for m_ip, a line with no equals sign, and no lines at all.
  const std::vector<std::vector<std::string>> inputs = {
      {"NoSuchPDU"},
      {"RoleAssignmentPDU", "m_rolePayload.m_nothing = 1"},
      {"RoleAssignmentPDU", "m_rolePayload.m_action = x"},
      {"RoleAssignmentPDU", "m_rolePayload.m_action = 18446744073709551616"},
      {"RoleAssignmentPDU", "m_rolePayload.m_options = bits(1){1}"},
      {"RoleAssignmentPDU", "m_rolePayload[0].m_action = 1"},
      {"ConnectedClientsListPDU", "m_payload[0].m_ip = \"text\""},
      {"ConnectedClientsListPDU", "m_payload[0] 1"},
      {},
  };
  for (const auto& input : inputs) {
    std::string error;
    EXPECT_EQ(BuildPdu(input, error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace Orx::Tools
