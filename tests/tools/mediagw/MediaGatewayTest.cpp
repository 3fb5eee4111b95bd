/*
 * Drives two MediaGateway instances over loopback UDP to check that paced playback reaches a peer
 * whose record sink sees every packet in order. It also checks that DescribePacket and the CSV
 * helpers cope with a datagram too short to parse. The receiver is opened first so that its bound
 * port can be the sender's remote endpoint, and both share one io_context that the test pumps by
 * hand.
 */
#include "tools/mediagw/MediaGateway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Orx::Tools {
namespace {

using udp = boost::asio::ip::udp;

const auto kLoopback = boost::asio::ip::make_address_v4("127.0.0.1");

TEST(MediaGatewayTest, PlaysPacedTransmissionThatThePeerRecordsInOrder) {
  boost::asio::io_context io;
  // Port 0 lets the system choose the receiver's port; nothing in this test plays from the
  // receiver, so its remote on port 9 is not used.
  MediaGateway receiver(io, MediaLayout::Jov, udp::endpoint(kLoopback, 0), udp::endpoint(kLoopback, 9));
  std::vector<PacketRecord> records;
  receiver.SetRecordSink([&](const PacketRecord& r) { records.push_back(r); });
  std::string error;
  ASSERT_TRUE(receiver.Open(&error)) << error;

  MediaGateway sender(io, MediaLayout::Jov, udp::endpoint(kLoopback, 0), receiver.LocalEndpoint());
  ASSERT_TRUE(sender.Open(&error)) << error;

  TransmissionPlan plan;
  plan.layout = MediaLayout::Jov;
  plan.sourceId = 2002;
  plan.targetId = 9;
  plan.voiceBursts = 6;
  std::size_t played = 0;
  const std::chrono::milliseconds pace{5};
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point finished;
  // Both transmissions are queued before the io_context runs, and played sums the counts both
  // completions report, eight packets each.
  sender.Play(BuildTransmission(plan), [&](std::size_t n) { played += n; }, pace);
  sender.Play(BuildTransmission(plan), [&](std::size_t n) {
    played += n;
    finished = std::chrono::steady_clock::now();
  }, pace);
  // Pumps the io_context in 10 ms slices until sixteen records arrive or about ten seconds pass.
  for (int i = 0; i < 1000 && records.size() < 16; ++i) io.run_for(std::chrono::milliseconds(10));

  EXPECT_EQ(played, 16u);
  // Timers never fire early: each transmission's eight packets take at least
  // seven paces.
  EXPECT_GE(finished - start, 14 * pace);
  ASSERT_EQ(records.size(), 16u);
  const std::string from = "127.0.0.1:" + std::to_string(sender.LocalEndpoint().port());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].from, from);
    EXPECT_EQ(records[i].length, 67u);
    EXPECT_EQ(records[i].sourceId, 2002u);
    if (i > 0) {
      // The loop spans the seam between the two transmissions, so sequence and timestamp must
      // carry on across Play calls; the cast makes a wrap from 65535 to 0 a step of 1.
      EXPECT_EQ(static_cast<uint16_t>(records[i].sequence - records[i - 1].sequence), 1);
      EXPECT_EQ(records[i].timestamp - records[i - 1].timestamp, 480u);
      EXPECT_GE(records[i].arrivalUs, records[i - 1].arrivalUs);
    }
  }
  // Record 0 is the first header, records 1 to 6 its voice bursts numbered from 0, and record 7
  // its terminator.
  EXPECT_EQ(records[0].kind, 9);
  EXPECT_EQ(records[1].voiceIndex, 0);
  EXPECT_EQ(records[6].voiceIndex, 5);
  EXPECT_EQ(records[7].kind, 7);
  EXPECT_EQ(ToCsv(records[1]).substr(ToCsv(records[1]).rfind(',') + 1), "0");
}

TEST(MediaGatewayTest, ShortDatagramIsRecordedByLengthOnly) {
  const uint8_t shortPacket[10] = {0x80};
  const PacketRecord r = DescribePacket(MediaLayout::Kyx, shortPacket, sizeof shortPacket);
  EXPECT_EQ(r.length, 10u);
  // Fields that ten bytes cannot hold come back as -1.
  EXPECT_EQ(r.callType, -1);
  EXPECT_EQ(r.voiceIndex, -1);
  const std::string header = CsvHeader();
  // Fifteen commas mean sixteen columns.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 15);
}

}  // namespace
}  // namespace Orx::Tools
