/*
 * A manual-reset Win32 event behind ManualResetEvent. Create makes it unsignalled and Signal sets
 * it. It then stays set, so each Wait returns true at once; Wait returns false when the time-out
 * passes first.
 */
#include "platform/Event.h"

#include <windows.h>

namespace platform {

struct ManualResetEvent::State {
  HANDLE handle = nullptr;
};

std::shared_ptr<ManualResetEvent> ManualResetEvent::Create(uint32_t* error) {
  const HANDLE handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // *error is written in both cases: 0 on success, the system error otherwise.
  if (error != nullptr) *error = handle == nullptr ? ::GetLastError() : 0;
  if (handle == nullptr) return nullptr;
  auto state = std::make_unique<State>();
  state->handle = handle;
  return std::shared_ptr<ManualResetEvent>(new ManualResetEvent(std::move(state)));
}

ManualResetEvent::ManualResetEvent(std::unique_ptr<State> state) : state_(std::move(state)) {}

ManualResetEvent::~ManualResetEvent() { ::CloseHandle(state_->handle); }

void ManualResetEvent::Signal() { ::SetEvent(state_->handle); }

bool ManualResetEvent::Wait(uint32_t timeoutMs) {
  return ::WaitForSingleObject(state_->handle, timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace platform
