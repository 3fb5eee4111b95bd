// The socket service's error codes as Winsock gives them.

#include <gtest/gtest.h>

#include "tests/connectivity/client/socket/SocketTestSupport.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

// In both variants a 32769-octet datagram, then a 7-octet one, must give exactly one Winsock
// message-size error line, no beginRx line, and the 7-octet datagram last; the oversized one is
// never delivered.
TEST(WindowsQasWinServiceTest, OversizedDatagramFailsWithTheMessageSizeCode) {
  // Waiting while the owner holds the thread: the next post meets the
  // oversized datagram at once.
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "waiting" : "posted");
    // Built before the service and read after it is destroyed, so TakeAll also gets lines the
    // ended service thread wrote.
    SocketLines lines;
    {
      ServiceUnderTest sut;
      Peer peer;
      if (waiting) {
        sut.owner.HoldAt(1);
        peer.SendTo(sut.Port(), {1});
        ASSERT_TRUE(sut.owner.WaitForArrivals(1));
      }
      peer.SendTo(sut.Port(), Numbered(32769, 1));
      peer.SendTo(sut.Port(), Numbered(7, 2));
      // In the posted variant nothing is held, so Release only clears a count already 0.
      sut.owner.Release();
      // Waiting delivers the 1-octet hold datagram and the 7-octet one; posted delivers just the
      // 7-octet one.
      ASSERT_TRUE(sut.owner.WaitForArrivals(waiting ? 2 : 1));
      sut.Stop();
      EXPECT_EQ(sut.owner.Arrivals().back().bytes, Numbered(7, 2));
    }
    const std::string out = lines.TakeAll();
    EXPECT_EQ(CountLines(out, "procRx: rx failed: 10040"), 1u) << out;
    EXPECT_EQ(CountLines(out, "beginRx:"), 0u) << out;
  }
}

TEST(WindowsQasWinServiceTest, RefusedSendGivesTheAddressCode) {
  SocketLines lines;
  {
    ServiceUnderTest sut;
    const uint8_t byte = 1;
    // Address 0 and port 0 are each refused: -1 is returned and one address-unavailable line is
    // logged per call.
    EXPECT_EQ(sut.service->sendIP(0, 9, &byte, 1), -1);
    EXPECT_EQ(sut.service->sendIP(kLoopback, 0, &byte, 1), -1);
  }
  const std::string out = lines.TakeAll();
  EXPECT_EQ(CountLines(out, "sendIP: tx failed: err: 10049"), 2u) << out;
}

}  // namespace
}  // namespace zyl_test
