/*
 * Wraps a platform recursive lock, keeping the given name, or an empty one for null.
 */
#include "connectivity/client/socket/QasMutex.h"

#include "platform/CompletionIo.h"

namespace Orx::Zyl {

bool QasMutex::create(const char* name) {
  // A second create frees the first lock rather than leaking it.
  destroy();
  m_name = name != nullptr ? name : "";
  m_lock = platform::io::CreateRecursiveLock();
  return true;
}

void QasMutex::lock() { platform::io::Lock(m_lock); }

void QasMutex::unlock() { platform::io::Unlock(m_lock); }

void QasMutex::destroy() {
  if (m_lock == nullptr) return;
  platform::io::DestroyRecursiveLock(m_lock);
  m_lock = nullptr;
}

}  // namespace Orx::Zyl
