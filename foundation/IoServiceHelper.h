/*
 * Shares one io_context per process: GetInstance hands out the live instance or makes a new one,
 * which lives only while some caller holds it.
 */
#pragma once
// TEMPORARY STUB (not committed)
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <thread>
namespace Orx::Common {
class IoServiceHelper {
 public:
  static std::shared_ptr<IoServiceHelper> GetInstance() {
    static std::mutex m; static std::weak_ptr<IoServiceHelper> w;
    std::lock_guard<std::mutex> l(m);
    auto s = w.lock(); if (!s) { s = std::make_shared<IoServiceHelper>(); w = s; }
    return s;
  }
  boost::asio::io_context& GetIoService() { return io_; }
 private:
  boost::asio::io_context io_;
};
}
