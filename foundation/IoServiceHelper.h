#pragma once
// The process-wide Boost.Asio I/O service and its worker thread, "IoServiceHelper
// Worker Thread", which runs it for as long as the instance is running and
// runs it again after every failure. Sockets are created on it; their sends
// and receives are synchronous calls on their own threads. The worker holds
// the instance while the I/O service runs, so once made it lives until Stop.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Orx::Common {

class IoServiceHelper {
 public:
  // The live instance, or a new one whose worker is already started.
  static std::shared_ptr<IoServiceHelper> GetInstance();

  ~IoServiceHelper();
  IoServiceHelper(const IoServiceHelper&) = delete;
  IoServiceHelper& operator=(const IoServiceHelper&) = delete;

  boost::asio::io_context& GetIoService() { return ioService_; }

  // Lets the worker finish the work already given to it and waits for it
  // (unless called on the worker itself). Safe to call more than once.
  void Stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  IoServiceHelper() = default;
  // Runs on the worker; it is handed its instance directly, weakly.
  static void WorkerThread(std::weak_ptr<IoServiceHelper> weakSelf);
  // Under guardMutex_: false once stopped, else a fresh work guard is in place.
  bool ArmForNextRun();

  std::atomic<bool> running_{true};
  boost::asio::io_context ioService_;
  std::mutex guardMutex_;  // running_ and the guard change together
  std::optional<WorkGuard> workGuard_;
  std::mutex stopMutex_;  // one Stop at a time joins
  std::thread worker_;
};

}  // namespace Orx::Common
