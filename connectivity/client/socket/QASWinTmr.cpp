#include "connectivity/client/socket/QASWinTmr.h"

#include "connectivity/client/socket/QasWinService.h"
#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

std::set<QASWinTmr*> QasTimerHost::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex);
  platform::io::DeleteTimerQueue(queue);
  queue = nullptr;
  for (QASWinTmr* timer : armed) timer->m_armed.store(nullptr);
  return std::move(armed);
}

QASWinTmr* QASWinTmr::Create(const std::shared_ptr<QasTimerHost>& host, uint32_t ms, void* context) {
  auto* timer = new QASWinTmr(host, context);
  uint32_t error = 0;
  {
    std::lock_guard<std::mutex> lock(host->mutex);
    platform::io::Timer* armed =
        host->queue != nullptr ? platform::io::CreateTimer(host->queue, ms, OnQueueExpiry, timer, error) : nullptr;
    if (armed != nullptr) {
      // Stored under the host's mutex, which the expiry step's cancel takes
      // too: an expiry that comes before this store is not lost.
      timer->addRef();
      timer->m_armed.store(armed);
      host->armed.insert(timer);
      return timer;
    }
  }
  SocketLog("failed to create timer: %u", error);
  timer->release();
  return nullptr;
}

QASWinTmr::~QASWinTmr() { cancel(); }

uint32_t QASWinTmr::addRef() { return m_refs.fetch_add(1) + 1; }

void QASWinTmr::release() {
  if (m_refs.fetch_sub(1) == 1) delete this;
}

bool QASWinTmr::cancel() {
  {
    std::lock_guard<std::mutex> lock(m_host->mutex);
    platform::io::Timer* armed = m_armed.exchange(nullptr);
    if (armed == nullptr) return false;
    // Waits for an expiry callback of this timer that is running.
    platform::io::DeleteTimer(m_host->queue, armed);
    m_host->armed.erase(this);
  }
  release();  // the armed reference
  return true;
}

void QASWinTmr::OnQueueExpiry(void* self) {
  auto* timer = static_cast<QASWinTmr*>(self);
  timer->addRef();
  uint32_t error = 0;
  if (!platform::io::PostCompletion(timer->m_host->port, 0, QasWinService::kKeyTimer, timer, error)) {
    timer->release();
  }
}

void QASWinTmr::expire() {
  if (cancel()) m_host->owner->OnTimer(this);
  release();
}

}  // namespace Orx::Zyl
