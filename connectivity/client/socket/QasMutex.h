#pragma once
// The named lock that the connectivity client's objects use for their own
// state. Recursive: the thread that holds it may lock it again.

#include <string>

namespace platform::io {
struct RecursiveLock;
}

namespace Orx::Zyl {

class QasMutex {
 public:
  QasMutex() = default;
  ~QasMutex() { destroy(); }
  QasMutex(const QasMutex&) = delete;
  QasMutex& operator=(const QasMutex&) = delete;

  // Makes the lock; the name is kept for the reader of a debugger only.
  bool create(const char* name);
  void lock();
  void unlock();
  // Frees the lock; nothing when it was never made.
  void destroy();

  const std::string& name() const { return m_name; }

 private:
  platform::io::RecursiveLock* m_lock = nullptr;
  std::string m_name;
};

// Holds a QasMutex for a scope.
class QasLock {
 public:
  explicit QasLock(QasMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~QasLock() { m_mutex.unlock(); }
  QasLock(const QasLock&) = delete;
  QasLock& operator=(const QasLock&) = delete;

 private:
  QasMutex& m_mutex;
};

}  // namespace Orx::Zyl
