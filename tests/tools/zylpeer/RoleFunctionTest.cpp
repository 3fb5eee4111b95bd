// The role-function stand-in: its answer rule, and the server on loopback
// answering assignments on base + 2, 3, 8, 9 with notifications to base + 1.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connectivity/codec/DecodePdu.h"
#include "connectivity/codec/RolePdus.h"
#include "tools/zylpeer/RoleFunction.h"

namespace {

using Bytes = std::vector<uint8_t>;
using udp = boost::asio::ip::udp;
using Orx::Tools::RoleFunctionRoles;

// The device id the role function is built with. Each assignment carries it as its source, and
// every expected notification carries it back.
constexpr uint32_t kDevice = 0x18220;

// Builds an encoded role assignment with protocol 1 and opcode 6. Bit 0 of a one-bit options field
// is set for site scope and left clear for system scope.
Bytes Assignment(uint32_t roleType, uint32_t action, bool site) {
  Orx::Codec::RoleAssignmentPDU pdu;
  pdu.m_descriptor.m_protocol.setValue(1);
  pdu.m_descriptor.m_opcode.setValue(6);
  pdu.m_descriptor.m_srcUniqueID.setValue(kDevice);
  pdu.m_rolePayload.m_action.setValue(action);
  pdu.m_rolePayload.m_roleType.setValue(roleType);
  pdu.m_rolePayload.m_options.Allocate(1);
  if (site) pdu.m_rolePayload.m_options.SetBit(0);
  uint32_t length = 0;
  const auto bytes = pdu.Encode(&length);
  return Bytes(bytes.get(), bytes.get() + length);
}

struct Note {
  uint32_t device, action, roleType;
  bool site;
  bool operator==(const Note&) const = default;
};

Note DecodeNote(const Bytes& bytes) {
  Orx::Codec::DecodedPdu decoded = Orx::Codec::DecodePdu(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const auto* note = decoded.As<Orx::Codec::RoleNotificationPDU>();
  // Bytes that are not a notification, including an empty answer, give {0, 99, 99, false}. No
  // expected Note has that value, so a missing answer shows up as a failed comparison rather than
  // a crash.
  if (note == nullptr) return {0, 99, 99, false};
  const auto& p = note->m_notifyPayload;
  return {static_cast<uint32_t>(p.m_quintuplet.getValue()), static_cast<uint32_t>(p.m_action.getValue()),
          static_cast<uint32_t>(p.m_roleType.getValue()), p.m_options.GetBit(0)};
}

TEST(RoleFunctionTest, EveryAssignmentIsAnsweredAlsoWhenNothingChanges) {
  RoleFunctionRoles roles(kDevice);
  struct Step {
    uint32_t roleType, action;
    bool site;
    Note answer;
    bool changed;
    const char* held;
  };
  // Action 0 takes a role and is answered with action 2; action 1 gives it up and is answered with
  // action 3. Repeating a take with the same scope is still answered but reports no change. Taking
  // a held role with the other scope switches its scope. Giving up a role that is not held is also
  // answered without a change.
  const Step steps[] = {
      {2, 0, true, {kDevice, 2, 2, true}, true, "roles gux1/site"},
      {2, 0, true, {kDevice, 2, 2, true}, false, "roles gux1/site"},
      {2, 0, false, {kDevice, 2, 2, false}, true, "roles gux1/system"},
      {1, 0, true, {kDevice, 2, 1, true}, true, "roles tc/site gux1/system"},
      {2, 1, false, {kDevice, 3, 2, false}, true, "roles tc/site"},
      {2, 1, true, {kDevice, 3, 2, true}, false, "roles tc/site"},
      {1, 1, true, {kDevice, 3, 1, true}, true, "roles"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.held);
    const Bytes assignment = Assignment(s.roleType, s.action, s.site);
    EXPECT_EQ(DecodeNote(roles.OnAssignment(assignment.data(), assignment.size())), s.answer);
    EXPECT_EQ(roles.ChangedByLast(), s.changed);
    EXPECT_EQ(roles.Describe(), s.held);
  }
  // An action other than 0 or 1, or a datagram cut to 10 bytes, gets an empty answer.
  const Bytes other = Assignment(2, 5, true);  // neither take nor give up
  EXPECT_TRUE(roles.OnAssignment(other.data(), other.size()).empty());
  const Bytes truncated(other.begin(), other.begin() + 10);
  EXPECT_TRUE(roles.OnAssignment(truncated.data(), truncated.size()).empty());
}

// Plays the zyl side on loopback: it sends assignments to the server's ports and collects the
// notifications the server sends to base + 1.
class ZylPort {
 public:
  explicit ZylPort(uint16_t port) : m_socket(m_io, udp::endpoint(boost::asio::ip::address_v4::loopback(), port)) {}
  void SendTo(uint16_t port, const Bytes& bytes) {
    m_socket.send_to(boost::asio::buffer(bytes), udp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  }
  // The datagrams that arrive within the wait.
  std::vector<Bytes> Receive(std::size_t most, std::chrono::milliseconds wait) {
    std::vector<Bytes> got;
    Bytes buffer(65536);
    udp::endpoint from;
    // Each completed receive arms the next one until `most` datagrams have arrived, and then the
    // context is stopped.
    std::function<void()> next = [&] {
      m_socket.async_receive_from(boost::asio::buffer(buffer), from, [&](const boost::system::error_code& e, std::size_t n) {
        // An error, such as the abort after cancel below, ends the chain without re-arming.
        if (e) return;
        got.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (got.size() < most) next();
        else m_io.stop();
      });
    };
    next();
    m_io.restart();
    m_io.run_for(wait);
    // If fewer than `most` arrived, a receive is still pending. Cancelling it and polling runs its
    // handler with an error now, while buffer, from and got still exist.
    m_socket.cancel();
    m_io.restart();
    m_io.poll();
    return got;
  }

 private:
  boost::asio::io_context m_io;
  udp::socket m_socket;
};

TEST(RoleFunctionTest, TheServerAnswersOnTheZylPortAndPrintsItsRoles) {
  const uint16_t base = 61600;
  // The zyl socket is bound before the server starts, so the server's ready notifications have
  // somewhere to arrive.
  ZylPort zyl(base + 1);
  std::mutex mutex;
  std::vector<std::string> lines;
  // The callback adds to lines under the mutex, and the test takes the same mutex before it reads
  // them.
  Orx::Tools::RoleFunctionServer server({base, kDevice}, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  });
  ASSERT_TRUE(server.Ok()) << server.Error();
  zyl.SendTo(base + 2, Assignment(0, 0, true));
  zyl.SendTo(base + 9, Assignment(3, 0, false));
  // The same role-3 assignment is sent twice. Both are answered, which makes three notes, but only
  // the first one prints a roles line.
  zyl.SendTo(base + 9, Assignment(3, 0, false));
  const auto notes = zyl.Receive(3, std::chrono::seconds(20));
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(DecodeNote(notes[0]), (Note{kDevice, 2, 0, true}));
  EXPECT_EQ(DecodeNote(notes[2]), (Note{kDevice, 2, 3, false}));
  EXPECT_EQ(server.Held(), (std::map<uint32_t, bool>{{0, true}, {3, false}}));
  std::lock_guard<std::mutex> lock(mutex);
  // After "ready" and the base port, a roles line appears only when the held roles change, with
  // roles listed in ascending role type.
  EXPECT_EQ(lines, (std::vector<std::string>{"ready 61600", "roles pov/site", "roles pov/site gux2/system"}));
}

TEST(RoleFunctionTest, DroppedAndDuplicatedNotifications) {
  struct Case {
    double drop, dup;
    std::size_t arriving;
  };
  const uint16_t base = 61620;
  // Drop 1.0 should let no notification through, and dup 1.0 should deliver the answer twice. Each
  // pass builds its own socket and server, and destroys them at the end of the pass so the ports
  // can be bound again.
  for (const Case& c : {Case{1.0, 0.0, 0}, Case{0.0, 1.0, 2}}) {
    ZylPort zyl(base + 1);
    Orx::Tools::RoleFunctionOptions options{base, kDevice, c.drop, c.dup, 50, 7};
    Orx::Tools::RoleFunctionServer server(options, nullptr);
    ASSERT_TRUE(server.Ok()) << server.Error();
    zyl.SendTo(base + 3, Assignment(1, 0, true));
    std::vector<Bytes> notes;
    // In the drop case nothing is awaited, which avoids waiting the full 20 s for notes that never
    // come.
    if (c.arriving > 0) notes = zyl.Receive(c.arriving, std::chrono::seconds(20));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polling AssignmentsReceived shows that the assignment reached the server even when every
    // answer was dropped.
    while (server.AssignmentsReceived() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.AssignmentsReceived(), 1u);
    // Nothing more comes after the answer and its copy.
    for (const Bytes& late : zyl.Receive(1, std::chrono::milliseconds(300))) notes.push_back(late);
    EXPECT_EQ(notes.size(), c.arriving);
  }
}

}  // namespace
