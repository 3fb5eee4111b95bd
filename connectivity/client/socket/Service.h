#pragma once
// The socket service of the connectivity client: one UDP socket, one
// completion port, one timer queue and one service thread, owned by exactly
// one owner (a QASInterface). The service thread delivers every received
// datagram and every timer expiry to the owner, one at a time, so all of the
// owner's network and timer work runs on that thread.
//
// Owners create, init, openUDP and startService in one go, and stop with
// stopService, waitService, destroy. Diagnostics go to standard output, one
// line each; no failure reaches the owner beyond a false, -1 or null result.

#include <cstddef>
#include <cstdint>

#include "connectivity/client/socket/QASTimer.h"
#include "connectivity/client/socket/QasInterface.h"

namespace Orx::Zyl {

class Service {
 public:
  // Results of waitService.
  static constexpr uint32_t kWaitEnded = 0;
  static constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

  virtual bool init() = 0;
  virtual bool stopService() = 0;
  virtual bool startService(const char* name) = 0;
  virtual bool openUDP(uint16_t port) = 0;
  // TCP listener and multicast socket: no user in the library.
  virtual bool openTCP(uint16_t port) = 0;
  virtual int reserved5(int, int) { return 0; }
  virtual QASUDPSock* createUDPSock(QASUDPCb* callback, bool bind, uint32_t ip, uint16_t port) { return nullptr; }
  virtual bool openMulticastUDP(uint16_t port) = 0;
  virtual QASTimer* createTimer(uint32_t ms, void* context) = 0;
  virtual int reserved9() = 0;
  virtual int reserved10() = 0;
  // Sends a copy of the bytes; the caller may reuse its buffer at once.
  // 0 when the send was issued, -1 when it failed at once. Any thread.
  virtual int sendIP(uint32_t ip, uint16_t port, const uint8_t* data, std::size_t length) = 0;
  virtual int sendTCPIP(const uint8_t* data, std::size_t length) = 0;
  // Waits without time limit for the service thread to end.
  virtual uint32_t waitService() = 0;
  // Deletes the service; its thread must have ended.
  virtual void destroy() = 0;
  virtual bool reserved15(int) = 0;
  virtual int freeRxBuffer(QasRxBuffer* buffer) = 0;
  // True on the service thread while it runs.
  virtual bool isServiceThread() const { return false; }

 protected:
  virtual ~Service() = default;
};

}  // namespace Orx::Zyl
