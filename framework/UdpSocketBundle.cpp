#include "framework/UdpSocketBundle.h"

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/Platform.h"

namespace {

void WriteLine(const std::string& text) {
  platform::WriteStdout(text + "\n");
  platform::FlushStdout();
}

// Waits out the pause, or until the loop is stopped.
void Pause(socketBundle_t& bundle, std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(bundle.pauseMutex);
  bundle.pauseEnded.wait_for(lock, pause, [&bundle] { return !bundle.running.load(); });
}

}  // namespace

socketBundle_t::~socketBundle_t() { StopReceiveThread(*this); }

void StartReceiveThread(const SocketBundlePtr& bundle, ReceiveLoopTexts texts,
                        std::function<void(socketBundle_t& bundle, std::size_t length)> onDatagram) {
  bundle->thread = std::thread([bundle, texts, onDatagram = std::move(onDatagram)] {
    // A receive that keeps failing (a socket gone bad) would otherwise spin
    // a core and flood the console.
    std::chrono::milliseconds pause{0};
    uint64_t errorsInRow = 0;
    while (bundle->running.load()) {
      try {
        boost::system::error_code ec;
        platform::WaitUntilReadable(static_cast<std::uintptr_t>(bundle->socket->native_handle()));
        const std::size_t length =
            bundle->socket->receive_from(boost::asio::buffer(bundle->buffer), bundle->sender, 0, ec);
        if (ec) {
          // Includes the port-unreachable report that a connected socket gets
          // after sending to a peer that is not listening; the socket stays usable.
          bundle->receiveErrors.fetch_add(1);
          if (errorsInRow++ == 0) WriteLine(texts.receiveError + std::to_string(ec.value()));
          pause = pause.count() == 0 ? kFirstReceivePause : std::min(pause * 2, kLongestReceivePause);
          Pause(*bundle, pause);
          continue;
        }
        if (errorsInRow > 1) {
          WriteLine(std::string(texts.receiveError) + " repeated " + std::to_string(errorsInRow) +
                    " times in a row, now receiving again");
        }
        errorsInRow = 0;
        pause = std::chrono::milliseconds{0};
        if (length == 0) continue;
        onDatagram(*bundle, length);
      } catch (...) {
        WriteLine(texts.otherError);
      }
    }
  });
}

void StopReceiveThread(socketBundle_t& bundle) {
  {
    std::lock_guard<std::mutex> lock(bundle.pauseMutex);
    bundle.running.store(false);
  }
  bundle.pauseEnded.notify_all();
  if (bundle.thread.joinable()) {
    if (bundle.thread.get_id() == std::this_thread::get_id()) {
      bundle.thread.detach();
      return;
    }
    platform::InterruptSocketReceive(static_cast<std::uintptr_t>(bundle.socket->native_handle()));
    bundle.thread.join();
  }
  if (bundle.socket) {
    boost::system::error_code ignored;
    bundle.socket->close(ignored);
  }
}
