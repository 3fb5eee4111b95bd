// Sends from a chosen source address through the completion I/O: the
// datagram leaves from the source where the system takes it, and goes out
// from the routed address where the system refuses it.
#include "platform/CompletionIo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

namespace io = platform::io;

constexpr uint32_t kLoopback = 0x7F000001u;

bool IsLinux() { return std::string(platform::OsName()) == "linux"; }

// A socket bound to the wildcard address and a port of the system's choice,
// its completions on the port.
struct BoundSocket {
  explicit BoundSocket(io::CompletionPort* port) {
    uint32_t error = 0;
    socket = io::OpenUdpSocket(error);
    EXPECT_NE(socket, nullptr) << error;
    EXPECT_TRUE(io::BindSocket(socket, 0, error)) << error;
    EXPECT_TRUE(io::AssociateSocket(port, socket, 1, error)) << error;
  }
  ~BoundSocket() { io::CloseSocket(socket); }
  io::Socket* socket = nullptr;
};

// Waits for the completion of the record (others that come first are
// dropped); true when it succeeded.
bool CompletionOf(io::CompletionPort* port, const io::IoRecord& record) {
  for (;;) {
    uint32_t bytes = 0, error = 0;
    uintptr_t key = 0;
    void* pointer = nullptr;
    const bool ok = io::WaitCompletion(port, 20000, bytes, key, pointer, error);
    if (pointer == nullptr) {
      ADD_FAILURE() << "no completion: " << error;
      return false;
    }
    if (pointer == &record) return ok;
  }
}

TEST(CompletionIoTest, ASendFromAChosenSourceLeavesFromItOrFromTheRoutedAddressWhenRefused) {
  uint16_t version = 0;
  ASSERT_EQ(io::NetStartup(version), 0);
  uint32_t error = 0;
  io::CompletionPort* port = io::CreateCompletionPort(error);
  ASSERT_NE(port, nullptr) << error;
  {
    BoundSocket receiver(port), sender(port);
    struct Case {
      const char* name;
      uint32_t source;
      bool refused;  // on Linux
    };
    const Case cases[] = {
        // All of 127.0.0.0/8 is the host's own on Linux and Windows; the
        // routing picks 127.0.0.1 for a destination there.
        {"another loopback address of the host", 0x7F000002u, false},
        {"an address the host does not have", 0xC0000201u, true},  // 192.0.2.1
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      io::IoRecord receive{}, send{};
      io::ResetRecord(receive);
      io::ResetRecord(send);
      std::vector<uint8_t> in(64, 0);
      ASSERT_TRUE(io::PostReceiveFrom(receiver.socket, receive, in.data(), in.size(), error)) << error;
      const char out[] = "from a chosen source";
      uint32_t sourceError = 0;
      ASSERT_TRUE(io::PostSendFrom(sender.socket, send, out, sizeof out, c.source, kLoopback,
                                   io::BoundPort(receiver.socket), sourceError, error))
          << error;
      EXPECT_TRUE(CompletionOf(port, send));
      ASSERT_TRUE(CompletionOf(port, receive));
      uint32_t bytes = 0;
      ASSERT_TRUE(io::RecordResult(receive, bytes, error)) << error;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.data()), bytes), std::string(out, sizeof out));
      uint32_t from = 0;
      uint16_t fromPort = 0;
      io::ReceivedFrom(receive, from, fromPort);
      EXPECT_EQ(fromPort, io::BoundPort(sender.socket));
      // Where the system refused the source, the plain send went instead.
      if (sourceError != 0) {
        EXPECT_EQ(from, kLoopback);
      }
      // wine takes no source from a send's control data: every send leaves
      // from the routed address there, and none is refused.
      if (IsLinux()) {
        EXPECT_EQ(sourceError != 0, c.refused) << sourceError;
        EXPECT_EQ(from, c.refused ? kLoopback : c.source);
      }
    }
  }
  io::CloseCompletionPort(port);
  io::NetCleanup();
}

}  // namespace
