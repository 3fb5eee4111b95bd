#pragma once
// What a socket service hands to its owner: received datagrams, timer
// expiries; and the interfaces of the owner and of a separate UDP socket.

#include <cstddef>
#include <cstdint>

namespace Orx::Zyl {

// One received datagram, lent to the owner for the duration of its
// OnDatagram; an owner that needs the bytes later copies them.
struct QasRxBuffer {
  static constexpr uint32_t kCapacity = 0x8000;

  uint32_t srcAddr = 0;  // host byte order
  uint16_t srcPort = 0;  // host byte order
  uint8_t* data = nullptr;  // kCapacity bytes, zero-filled when made
  uint32_t length = 0;      // the capacity while pending, then the bytes received

  // Made with the C run-time allocator, as the service's free slot expects.
  static QasRxBuffer* Create();
  static void Destroy(QasRxBuffer* buffer);
};

class QASTimer;

// The owner of a socket service. Every call comes on the service thread.
class QASInterface {
 public:
  virtual ~QASInterface() = default;
  // Never called by the socket layer.
  virtual void OnEvent(void* event) {}
  // One datagram received on the service socket.
  virtual void OnDatagram(QasRxBuffer* buffer) = 0;
  // One of the service's timers expired.
  virtual void OnTimer(QASTimer* timer) = 0;
};

// Callback of a separate UDP socket of a service.
class QASUDPCb {
 public:
  virtual ~QASUDPCb() = default;
  virtual void OnDatagram(QasRxBuffer* buffer) = 0;
};

// A second UDP socket on a service's completion port. Nothing in the
// library uses one; the service never makes one.
class QASUDPSock {
 public:
  virtual ~QASUDPSock() = default;
  virtual void close() = 0;
  virtual bool reserved1() { return false; }
  virtual int sendIP(uint32_t ip, uint16_t port, const uint8_t* data, std::size_t length) = 0;
  virtual int reserved3() { return -1; }
};

}  // namespace Orx::Zyl
