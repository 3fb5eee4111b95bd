#include "foundation/IoServiceHelper.h"

#include <boost/system/system_error.hpp>

#include <string>

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"
#include "platform/Platform.h"

namespace Orx::Common {

namespace {

std::mutex g_instanceMutex;
std::weak_ptr<IoServiceHelper> g_instance;  // under g_instanceMutex

// One write per line, so that another thread's output cannot land inside it.
void WriteLine(const char* text) {
  platform::WriteStdout(std::string(text) + "\n");
  platform::FlushStdout();
}

}  // namespace

std::shared_ptr<IoServiceHelper> IoServiceHelper::GetInstance() {
  std::unique_lock<std::mutex> lock(g_instanceMutex);
  if (std::shared_ptr<IoServiceHelper> live = g_instance.lock()) return live;
  std::shared_ptr<IoServiceHelper> created(new IoServiceHelper());
  // The worker is handed its instance, so the order of publishing does not
  // matter to it. A worker that cannot be started leaves no instance behind
  // (std::system_error to the caller); the destructor takes the lock itself.
  try {
    created->worker_ = std::thread(&IoServiceHelper::WorkerThread, std::weak_ptr<IoServiceHelper>(created));
  } catch (...) {
    lock.unlock();
    throw;
  }
  g_instance = created;
  return created;
}

IoServiceHelper::~IoServiceHelper() {
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance.expired()) g_instance.reset();
  }
  Stop();
  // The last holder can be the worker itself, between two runs: it is never
  // joined from itself, and touches nothing of the instance afterwards.
  if (worker_.joinable()) worker_.detach();
}

bool IoServiceHelper::ArmForNextRun() {
  std::lock_guard<std::mutex> lock(guardMutex_);
  if (!running_) return false;
  workGuard_.emplace(ioService_.get_executor());
  return true;
}

void IoServiceHelper::Stop() {
  WriteLine("Stopping IoServiceHelper...");
  {
    std::lock_guard<std::mutex> lock(guardMutex_);
    running_ = false;
    workGuard_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }
  WriteLine("Done stopping IoServiceHelper.");
}

void IoServiceHelper::WorkerThread(std::weak_ptr<IoServiceHelper> weakSelf) {
  Logger::ScopedHolder logger;
  SetThreadName("IoServiceHelper Worker Thread");
  ScopedThreadPriority priority(platform::kPriorityHighest, platform::kPriorityAboveNormal,
                                ScopedThreadPriority::Mode::Change);
  try {
    for (;;) {
      std::shared_ptr<IoServiceHelper> self = weakSelf.lock();
      if (!self || !self->ArmForNextRun()) break;
      try {
        self->ioService_.run();
      } catch (const boost::system::system_error& e) {
        LogLocal(LogLevel_Error, "System Error running io_service!    code:  %1%    what:  %2%", e.code(),
                 std::string(e.what()));
      } catch (...) {
        LogLocal(LogLevel_Error, "Unknown error running io_service!");
      }
      if (!self->running_) break;
      self->ioService_.restart();
    }
  } catch (...) {
    WriteLine("An unhandled exception occurred in IoServiceHelper!");
  }
}

}  // namespace Orx::Common
