#pragma once
// Stand-in for the local device's radio functions that take roles (pov, trunk
// controller, gux of timeslots 1 and 2): they live outside this system and
// receive role assignments from the connectivity client on 127.0.0.1 at the
// device's base port + 2, + 3, + 8 and + 9. Every assignment is answered with
// a role notification to the client's ZYL port (base + 1), also when it
// changes nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Orx::Tools {

// The roles the functions hold and the rule by which they answer.
class RoleFunctionRoles {
 public:
  explicit RoleFunctionRoles(uint32_t deviceId) : m_deviceId(deviceId) {}

  // A role assignment's bytes: take (action 0) holds the role type with the
  // assignment's option, give up (action 1) drops it. Returns the encoded
  // notification to answer with (action 2 taken, 3 given up, same role type
  // and option), empty for a datagram that is no role assignment.
  std::vector<uint8_t> OnAssignment(const uint8_t* data, std::size_t size);
  // The rule itself, on an assignment's fields: the notification's action (2
  // or 3), or 0 for an action that is neither take nor give up.
  uint32_t Apply(uint32_t roleType, uint32_t action, bool site);

  // Role type -> site option (true) or system option (false).
  const std::map<uint32_t, bool>& Held() const { return m_held; }
  // "roles" and one " <name>/<site|system>" per held role, in role-type order.
  std::string Describe() const;
  bool ChangedByLast() const { return m_changed; }

 private:
  uint32_t m_deviceId;
  std::map<uint32_t, bool> m_held;
  bool m_changed = false;
};

// A role notification as the functions send it.
std::vector<uint8_t> EncodeRoleNotification(uint32_t deviceId, uint32_t roleType, uint32_t action, bool site);

struct RoleFunctionOptions {
  uint16_t basePort = 0;
  uint32_t deviceId = 0;
  double drop = 0;  // probability that a notification is not sent
  double dup = 0;   // probability that it is sent twice
  uint32_t delayMs = 0;  // each notification waits up to this long, keeping their order
  uint32_t seed = 1;
};

// The stand-in on loopback: binds 127.0.0.1 on base + 2, + 3, + 8, + 9 and
// runs on a thread of its own until destroyed. Each change of the held roles
// and the first "ready" line go to the line sink.
class RoleFunctionServer {
 public:
  using LineSink = std::function<void(const std::string&)>;

  // False from Ok() when a port could not be bound (the reason in Error()).
  RoleFunctionServer(const RoleFunctionOptions& options, LineSink sink);
  ~RoleFunctionServer();
  RoleFunctionServer(const RoleFunctionServer&) = delete;
  RoleFunctionServer& operator=(const RoleFunctionServer&) = delete;

  bool Ok() const;
  const std::string& Error() const;
  // A copy of the held roles, taken on the server's thread.
  std::map<uint32_t, bool> Held();
  uint64_t AssignmentsReceived() const { return m_received.load(); }

 private:
  struct Impl;
  std::atomic<uint64_t> m_received{0};
  std::unique_ptr<Impl> m_impl;
};

// "zylpeer role-function" with its arguments (after the word role-function);
// runs until killed. 2 for bad arguments, 1 when a port cannot be bound.
int RunRoleFunctionCommand(const std::vector<std::string>& args);

}  // namespace Orx::Tools
