/*
 * Stands in for the radio functions that take roles: four loopback UDP sockets receive datagrams,
 * RoleFunctionRoles decodes each as a role assignment and updates the held roles, and the answer
 * is a role notification sent from the first socket to base port + 1. Before sending, each
 * notification may be dropped, sent twice or delayed by a random amount drawn from a seeded
 * generator, and delayed ones keep their order. Receiving, scheduling, sending and the role state
 * all run on one io_context thread started by the constructor. Held posts onto that thread to copy
 * the roles. RunRoleFunctionCommand parses option pairs, prints sink lines under a mutex and then
 * sleeps forever.
 */
#include "tools/zylpeer/RoleFunction.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <random>

#include "connectivity/codec/DecodePdu.h"
#include "connectivity/codec/RolePdus.h"

namespace Orx::Tools {

namespace {

using udp = boost::asio::ip::udp;

// Offsets from the base port of the four listening sockets; notifications always leave from the
// first, base + 2.
constexpr uint16_t kListenOffsets[] = {2, 3, 8, 9};
// Assignments carry take or give up; notifications answer with taken or given up, and 0 from Apply
// means no answer.
constexpr uint32_t kActionTake = 0;
constexpr uint32_t kActionGiveUp = 1;
constexpr uint32_t kNoteTaken = 2;
constexpr uint32_t kNoteGivenUp = 3;

// Only role types 0 to 3 have names; any other prints as "role".
const char* RoleName(uint32_t roleType) {
  switch (roleType) {
    case 0:
      return "pov";
    case 1:
      return "tc";
    case 2:
      return "gux1";
    case 3:
      return "gux2";
    default:
      return "role";
  }
}

}  // namespace

// The device id fills both the descriptor and the quintuplet; a one-bit options field carries site
// in bit 0.
std::vector<uint8_t> EncodeRoleNotification(uint32_t deviceId, uint32_t roleType, uint32_t action, bool site) {
  Codec::RoleNotificationPDU note;
  Codec::SetDescriptor(note.m_descriptor, 1, Codec::Opcode::kRoleNotification, deviceId, Codec::kProtocolVersion);
  note.m_notifyPayload.m_quintuplet.setValue(deviceId);
  note.m_notifyPayload.m_action.setValue(action);
  note.m_notifyPayload.m_roleType.setValue(roleType);
  note.m_notifyPayload.m_options.Allocate(1);
  if (site) note.m_notifyPayload.m_options.SetBit(0);
  return Codec::EncodeToBytes(note);
}

// m_changed is reset first so a datagram that is no role assignment reports no change; an action
// Apply does not know gives an empty answer too.
std::vector<uint8_t> RoleFunctionRoles::OnAssignment(const uint8_t* data, std::size_t size) {
  m_changed = false;
  Codec::DecodedPdu decoded = Codec::DecodePdu(data, static_cast<uint32_t>(size));
  const auto* assignment = decoded.As<Codec::RoleAssignmentPDU>();
  if (assignment == nullptr) return {};
  const auto& payload = assignment->m_rolePayload;
  const auto roleType = static_cast<uint32_t>(payload.m_roleType.getValue());
  const bool site = payload.m_options.GetBit(0);
  const uint32_t note = Apply(roleType, static_cast<uint32_t>(payload.m_action.getValue()), site);
  if (note == 0) return {};
  return EncodeRoleNotification(m_deviceId, roleType, note, site);
}

// Taking role 1 with site while held as system sets m_changed and returns 2; the same take again
// returns 2 unchanged, and giving up an unheld role returns 3 with no change.
uint32_t RoleFunctionRoles::Apply(uint32_t roleType, uint32_t action, bool site) {
  m_changed = false;
  if (action == kActionTake) {
    const auto held = m_held.find(roleType);
    m_changed = held == m_held.end() || held->second != site;
    m_held[roleType] = site;
    return kNoteTaken;
  }
  if (action == kActionGiveUp) {
    m_changed = m_held.erase(roleType) != 0;
    return kNoteGivenUp;
  }
  return 0;
}

// Held {0: site, 1: system} gives "roles pov/site tc/system".
std::string RoleFunctionRoles::Describe() const {
  std::string line = "roles";
  for (const auto& [roleType, site] : m_held) {
    line += ' ';
    line += RoleName(roleType);
    line += site ? "/site" : "/system";
  }
  return line;
}

// ---------------------------------------------------------------- server

struct RoleFunctionServer::Impl {
  // received refers to the server's counter, which is declared before m_impl and so built first.
  Impl(const RoleFunctionOptions& o, LineSink s, std::atomic<uint64_t>& received)
      : options(o), sink(std::move(s)), roles(o.deviceId), random(o.seed), received(received) {}

  // Each completed receive handles the datagram and then re-arms, so the shared buffer is not
  // refilled while OnDatagram reads it; any error ends that socket's loop.
  void Receive(std::size_t index) {
    Socket& socket = sockets[index];
    socket.socket.async_receive_from(boost::asio::buffer(socket.buffer), socket.from,
                                     [this, index](const boost::system::error_code& error, std::size_t size) {
                                       if (error) return;
                                       OnDatagram(sockets[index].buffer.data(), size);
                                       Receive(index);
                                     });
  }

  // Counting and role changes happen before the drop draw, so a dropped notification still changed
  // the roles; the duplicate draw is separate.
  void OnDatagram(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> note = roles.OnAssignment(data, size);
    if (note.empty()) return;
    ++received;
    if (roles.ChangedByLast() && sink) sink(roles.Describe());
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (chance(random) < options.drop) return;
    const int copies = chance(random) < options.dup ? 2 : 1;
    for (int i = 0; i < copies; ++i) Schedule(note);
  }

  // Delayed notifications keep their order: each leaves no earlier than the one before.
  void Schedule(const std::vector<uint8_t>& note) {
    auto due = std::chrono::steady_clock::now();
    if (options.delayMs > 0) due += std::chrono::milliseconds(std::uniform_int_distribution<uint32_t>(0, options.delayMs)(random));
    if (!queue.empty() && due < queue.back().due) due = queue.back().due;
    queue.push_back({due, note});
    if (queue.size() == 1) Arm();
  }

  // Sends every due entry from the front, ignoring send errors, then waits again for the next; an
  // aborted wait returns without sending.
  void Arm() {
    timer.expires_at(queue.front().due);
    timer.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      while (!queue.empty() && queue.front().due <= std::chrono::steady_clock::now()) {
        boost::system::error_code ignored;
        sockets[0].socket.send_to(boost::asio::buffer(queue.front().bytes), zyl, 0, ignored);
        queue.pop_front();
      }
      if (!queue.empty()) Arm();
    });
  }

  struct Socket {
    explicit Socket(boost::asio::io_context& io) : socket(io) {}
    udp::socket socket;
    udp::endpoint from;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
  };
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::vector<uint8_t> bytes;
  };

  RoleFunctionOptions options;
  LineSink sink;
  RoleFunctionRoles roles;
  std::mt19937 random;
  std::atomic<uint64_t>& received;
  boost::asio::io_context io;
  // A deque keeps existing sockets in place as more are added, so pending receives keep valid
  // references to their socket and buffer.
  std::deque<Socket> sockets;
  boost::asio::steady_timer timer{io};
  std::deque<Pending> queue;
  udp::endpoint zyl;
  std::string error;
  std::thread thread;
};

// On a bind failure Error() is set and no receive or thread starts, so Held then reads the roles
// directly.
RoleFunctionServer::RoleFunctionServer(const RoleFunctionOptions& options, LineSink sink)
    : m_impl(std::make_unique<Impl>(options, std::move(sink), m_received)) {
  Impl& impl = *m_impl;
  const auto loopback = boost::asio::ip::address_v4::loopback();
  impl.zyl = udp::endpoint(loopback, static_cast<uint16_t>(options.basePort + 1));
  for (uint16_t offset : kListenOffsets) {
    const auto port = static_cast<uint16_t>(options.basePort + offset);
    Impl::Socket& socket = impl.sockets.emplace_back(impl.io);
    boost::system::error_code ec;
    socket.socket.open(udp::v4(), ec);
    if (!ec) socket.socket.bind(udp::endpoint(loopback, port), ec);
    if (ec) {
      impl.error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
      return;
    }
  }
  for (std::size_t i = 0; i < impl.sockets.size(); ++i) impl.Receive(i);
  if (impl.sink) impl.sink("ready " + std::to_string(options.basePort));
  impl.thread = std::thread([&impl] { impl.io.run(); });
}

// Stopping and joining first means no handler runs while Impl is destroyed.
RoleFunctionServer::~RoleFunctionServer() {
  m_impl->io.stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

bool RoleFunctionServer::Ok() const { return m_impl->error.empty(); }

const std::string& RoleFunctionServer::Error() const { return m_impl->error; }

// Blocks until the server thread has copied the map; capturing by reference is sound because
// result.get() waits.
std::map<uint32_t, bool> RoleFunctionServer::Held() {
  if (!m_impl->thread.joinable()) return m_impl->roles.Held();
  std::promise<std::map<uint32_t, bool>> copy;
  auto result = copy.get_future();
  boost::asio::post(m_impl->io, [&] { copy.set_value(m_impl->roles.Held()); });
  return result.get();
}

// ---------------------------------------------------------------- command line

namespace {

// Base 0 accepts decimal, 0x hex and leading-zero octal. --base-port is capped at 65526 so base +
// 9 still fits in 16 bits.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text.c_str(), &end, 0);
  return !text.empty() && *end == '\0' && value <= max;
}

bool ParseChance(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && value >= 0.0 && value <= 1.0;
}

}  // namespace

int RunRoleFunctionCommand(const std::vector<std::string>& args) {
  RoleFunctionOptions options;
  bool haveBase = false;
  bool haveId = false;
  // Options come in name-value pairs; a later duplicate overrides an earlier one.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) {
      std::cerr << "zylpeer: " << args[i] << " needs a value\n";
      return 2;
    }
    const std::string& name = args[i];
    const std::string& text = args[i + 1];
    unsigned long number = 0;
    bool ok = true;
    if (name == "--base-port") {
      ok = ParseNumber(text, 65535 - 9, number);
      options.basePort = static_cast<uint16_t>(number);
      haveBase = ok;
    } else if (name == "--device-id") {
      ok = ParseNumber(text, 0xFFFFFFFFul, number);
      options.deviceId = static_cast<uint32_t>(number);
      haveId = ok;
    } else if (name == "--drop") {
      ok = ParseChance(text, options.drop);
    } else if (name == "--dup") {
      ok = ParseChance(text, options.dup);
    } else if (name == "--delay-ms") {
      ok = ParseNumber(text, 600000, number);
      options.delayMs = static_cast<uint32_t>(number);
    } else if (name == "--seed") {
      ok = ParseNumber(text, 0xFFFFFFFFul, number);
      options.seed = static_cast<uint32_t>(number);
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << "zylpeer: bad option " << name << " " << text << "\n";
      return 2;
    }
  }
  if (!haveBase || !haveId) {
    std::cerr << "zylpeer: role-function needs --base-port and --device-id\n";
    return 2;
  }
  std::mutex out;
  // Lines are printed under a mutex so each reaches stdout whole.
  RoleFunctionServer server(options, [&out](const std::string& line) {
    std::lock_guard<std::mutex> lock(out);
    std::cout << line << std::endl;
  });
  if (!server.Ok()) {
    std::cerr << "zylpeer: " << server.Error() << "\n";
    return 1;
  }
  // The server works on its own thread; this one only sleeps, so the command ends only when
  // killed.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace Orx::Tools
