#pragma once
// The client's diagnostic lines as a test reads them. While a SocketLines
// lives, every line the client writes comes to it instead of standard
// output, with the thread that wrote it. A library thread (a socket
// service's, saying it entered its main) may print at any time, so a test
// never reads standard output: it takes the lines its own calls wrote
// (TakeOfThisThread), or every line once the threads that write have ended
// (TakeAll), or it waits for a line (WaitFor). One lives at a time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connectivity/client/socket/SocketLog.h"

namespace zyl_test {

class SocketLines {
 public:
  SocketLines() : m_owner(std::this_thread::get_id()) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().lines.clear();
    Orx::Zyl::SetSocketLogSink(&Sink);
  }
  ~SocketLines() { Orx::Zyl::SetSocketLogSink(nullptr); }
  SocketLines(const SocketLines&) = delete;
  SocketLines& operator=(const SocketLines&) = delete;

  // The lines written on the thread that made this reader since the last
  // take, each ended by '\n'.
  std::string TakeOfThisThread() { return Take(true); }
  // Every line since the last take, of any thread: for lines of threads
  // that have ended (a socket service destroyed, a context deleted).
  std::string TakeAll() { return Take(false); }
  // Waits until `count` lines not taken yet hold `text`; false after `patience`.
  bool WaitFor(const std::string& text, std::size_t count = 1,
               std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(Shared().mutex);
    return Shared().changed.wait_for(lock, patience, [&] {
      std::size_t found = 0;
      for (const auto& line : Shared().lines) found += line.second.find(text) != std::string::npos ? 1 : 0;
      return found >= count;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::thread::id, std::string>> lines;
  };
  static State& Shared() {
    static State state;
    return state;
  }
  static void Sink(const char* line, std::size_t length) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().lines.emplace_back(std::this_thread::get_id(), std::string(line, length));
    Shared().changed.notify_all();
  }
  std::string Take(bool ownOnly) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    std::string text;
    std::vector<std::pair<std::thread::id, std::string>> kept;
    for (auto& line : Shared().lines) {
      if (ownOnly && line.first != m_owner) {
        kept.push_back(std::move(line));
      } else {
        text += line.second + "\n";
      }
    }
    Shared().lines = std::move(kept);
    return text;
  }

  const std::thread::id m_owner;
};

}  // namespace zyl_test
