#pragma once
// A one-shot, reference-counted timer of a socket service. Its expiry
// reaches the owner's OnTimer on the service thread.
//
// References: the creator holds one from createTimer, an armed timer one
// more, an expiry on its way through the completion port a third. An owner
// stops a timer it holds with cancel, then release.
//
// cancel and the expiry race for the armed handle; whoever takes it first
// wins. So once cancel returned true, OnTimer does not come for that timer.
// A cancel that returns false on another thread, though, may have lost to an
// expiry that the service thread has already taken from the port and whose
// OnTimer has not run yet (for instance because it waits for the owner's
// lock): that OnTimer still comes. The owner keeps whatever the context
// points to until its last release of the timer.

#include <cstdint>

namespace Orx::Zyl {

class QASTimer {
 public:
  virtual uint32_t addRef() = 0;
  virtual void release() = 0;
  virtual void* getContext() const = 0;
  // Disarms the timer; true when it was still armed.
  virtual bool cancel() = 0;
  virtual void reserved4() {}

 protected:
  virtual ~QASTimer() = default;
};

}  // namespace Orx::Zyl
