#pragma once
// The socket service (see Service.h) over the platform's overlapped sockets,
// completion port and timer queue.
//
// Threads: the owner's callers (init, openUDP, startService, stopService,
// waitService, destroy; sendIP and createTimer from any thread), the service
// thread, and the timer queue's thread, which only posts expiries to the
// completion port. The receive buffer, its record, the pending and give-up
// flags and the retry pause are touched only by the thread that posts the
// receive: openUDP's caller for the first post, the service thread afterwards.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "connectivity/client/socket/SendSource.h"
#include "connectivity/client/socket/Service.h"
#include "connectivity/client/socket/WarningLimiter.h"
#include "platform/CompletionIo.h"

namespace Orx::Zyl {

class QasWinService;
struct QasTimerHost;

// One I/O request of a service: the platform's record, which the completion
// port hands back, and the handler of its completion.
class QasOlap {
 public:
  explicit QasOlap(QasWinService* service) : m_service(service) {
    platform::io::ResetRecord(record);
    record.owner = this;
  }
  virtual ~QasOlap() = default;
  // ok, bytes and error as the port reported the request.
  virtual void complete(bool ok, uint32_t bytes, uint32_t error) = 0;

  static QasOlap* FromRecord(void* pointer) {
    return static_cast<QasOlap*>(static_cast<platform::io::IoRecord*>(pointer)->owner);
  }

  platform::io::IoRecord record;

 protected:
  QasWinService* m_service;
};

// The receive of the service socket.
class QasRxOlap : public QasOlap {
 public:
  using QasOlap::QasOlap;
  void complete(bool ok, uint32_t bytes, uint32_t error) override;
};

// One send: the copy of the bytes being sent. Freed once its completion is
// handled and its poster is out of the send call (which, under wine, may
// still write the record after the completion was queued).
class QasTxOlap : public QasOlap {
 public:
  QasTxOlap(QasWinService* service, uint32_t ip, uint16_t port, const uint8_t* data, std::size_t length);
  void complete(bool ok, uint32_t bytes, uint32_t error) override;
  void drop() {
    if (m_holds.fetch_sub(1) == 1) delete this;
  }

  const uint8_t* data() const { return m_data.get(); }
  std::size_t length() const { return m_length; }
  uint32_t ip() const { return m_ip; }
  uint16_t port() const { return m_port; }

 private:
  std::unique_ptr<uint8_t[]> m_data;
  std::size_t m_length;
  uint32_t m_ip;
  uint16_t m_port;
  std::atomic<int> m_holds{2};  // the poster and the completion
};

class QasWinService final : public Service {
 public:
  // Completion keys of the service's port.
  static constexpr uintptr_t kKeyStop = 0;
  static constexpr uintptr_t kKeySocket = 1;
  static constexpr uintptr_t kKeyTimer = 2;
  static constexpr uintptr_t kKeyTcp = 3;

  // A new service of the owner with nothing open.
  static QasWinService* Create(QASInterface* owner);

  bool init() override;
  bool stopService() override;
  bool startService(const char* name) override;
  bool openUDP(uint16_t port) override;
  bool openTCP(uint16_t port) override { return false; }
  bool openMulticastUDP(uint16_t port) override { return false; }
  QASTimer* createTimer(uint32_t ms, void* context) override;
  int reserved9() override { return 0; }
  int reserved10() override { return 0; }
  int sendIP(uint32_t ip, uint16_t port, const uint8_t* data, std::size_t length) override;
  int sendTCPIP(const uint8_t* data, std::size_t length) override { return -1; }
  uint32_t waitService() override;
  void destroy() override;
  bool reserved15(int) override { return false; }
  int freeRxBuffer(QasRxBuffer* buffer) override;

  // The port the service socket is bound to (0 when none); tests bind port 0.
  uint16_t boundPort() const;
  // True on the service thread while it runs.
  bool isServiceThread() const override;
  // Sockets opened after this may send to broadcast addresses.
  void allowBroadcast() { m_broadcast = true; }
  // The node's own address, which its datagrams leave from as SendSource
  // decides with the host's addresses as they are now. Before startService
  // and the first send.
  void sendFrom(uint32_t own);

  // Completion handlers.
  void procRx(bool ok);
  void procTx(QasTxOlap* olap, bool ok, uint32_t error);

 private:
  explicit QasWinService(QASInterface* owner);
  ~QasWinService() override;

  bool m_broadcast = false;
  SendSource m_source;
  static unsigned Main(void* self);
  void run();
  void beginRx();
  // Ends a round of failed posts: the service thread posts again after a pause.
  void giveUpRx();
  // Posts the receive again once the pause after a give-up is over (service thread).
  void resumeRx();
  // How long the service thread may wait for a packet before resumeRx is due.
  uint32_t rxRetryWaitMs() const;
  // Takes what is still queued for the port after the socket closed.
  void drainCompletions();
  // Whether a failed send to the destination is reported now: at most once a
  // minute per destination, so a send repeated every period, or a burst of
  // them, does not write a line each.
  bool txFailureDue(uint32_t ip, uint16_t port);
  // The same limit for any key of a send's line (a refused source:
  // WarningKey::Address).
  bool txWarningDue(uint64_t key);

  QASInterface* const m_owner;
  bool m_netStarted = false;
  platform::io::CompletionPort* m_port = nullptr;
  platform::io::Thread* m_svcThread = nullptr;
  platform::io::Socket* m_svcSock = nullptr;
  bool m_rxPending = false;
  bool m_rxGaveUp = false;  // no receive pending since beginRx gave up
  std::chrono::milliseconds m_rxRetryPause{0};  // 0 until a give-up; doubles while rounds fail
  std::chrono::steady_clock::time_point m_rxRetryAt;
  QasRxOlap m_rxOlap;
  QasRxBuffer* m_rxBuffer = nullptr;
  std::shared_ptr<QasTimerHost> m_timers;
  std::atomic<uint32_t> m_threadId{0};
  std::atomic<int> m_txInFlight{0};
  std::mutex m_txWarningsMutex;  // sends come from any thread
  WarningLimiter m_txWarnings;
  WarningLimiter m_rxWarnings;  // per error; on the service thread
};

}  // namespace Orx::Zyl
