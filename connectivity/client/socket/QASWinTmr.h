#pragma once
// The socket service's timer (see QASTimer.h) on the platform's timer queue.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "connectivity/client/socket/QASTimer.h"
#include "connectivity/client/socket/QasInterface.h"
#include "platform/CompletionIo.h"

namespace Orx::Zyl {

class QASWinTmr;

// What a service's timers share with it, kept alive by both: arming and
// disarming happen under its mutex, so a timer that its service disarmed when
// it was destroyed never touches the dead queue.
struct QasTimerHost {
  std::mutex mutex;
  platform::io::TimerQueue* queue = nullptr;      // null once the service is gone
  platform::io::CompletionPort* port = nullptr;
  QASInterface* owner = nullptr;
  std::set<QASWinTmr*> armed;

  // Deletes the queue and disarms every armed timer (their expiries never
  // come); returns the armed references to drop.
  std::set<QASWinTmr*> Shutdown();
};

class QASWinTmr final : public QASTimer {
 public:
  // Arms a new timer; null (with the line written) when the queue refused.
  static QASWinTmr* Create(const std::shared_ptr<QasTimerHost>& host, uint32_t ms, void* context);

  uint32_t addRef() override;
  void release() override;
  void* getContext() const override { return m_context; }
  bool cancel() override;

  // The expiry packet taken from the port, on the service thread: OnTimer
  // when this step disarmed the timer, then the packet's reference goes.
  void expire();
  // Drops the packet's reference of an expiry that will not be delivered.
  void discardExpiry() { release(); }

 private:
  friend struct QasTimerHost;
  QASWinTmr(std::shared_ptr<QasTimerHost> host, void* context) : m_host(std::move(host)), m_context(context) {}
  ~QASWinTmr() override;

  static void OnQueueExpiry(void* self);

  std::shared_ptr<QasTimerHost> m_host;
  void* const m_context;
  std::atomic<platform::io::Timer*> m_armed{nullptr};
  std::atomic<uint32_t> m_refs{1};
};

}  // namespace Orx::Zyl
