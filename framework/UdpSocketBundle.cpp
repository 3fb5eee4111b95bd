#include "framework/UdpSocketBundle.h"

#include <boost/asio/buffer.hpp>

#include <string>
#include <utility>

#include "platform/Platform.h"

namespace {

void WriteLine(const std::string& text) {
  platform::WriteStdout(text + "\n");
  platform::FlushStdout();
}

}  // namespace

socketBundle_t::~socketBundle_t() { StopReceiveThread(*this); }

void StartReceiveThread(const SocketBundlePtr& bundle, ReceiveLoopTexts texts,
                        std::function<void(socketBundle_t& bundle, std::size_t length)> onDatagram) {
  bundle->thread = std::thread([bundle, texts, onDatagram = std::move(onDatagram)] {
    while (bundle->running.load()) {
      try {
        boost::system::error_code ec;
        const std::size_t length =
            bundle->socket->receive_from(boost::asio::buffer(bundle->buffer), bundle->sender, 0, ec);
        if (ec) {
          // Includes the port-unreachable report that a connected socket gets
          // after sending to a peer that is not listening; the socket stays usable.
          WriteLine(texts.receiveError + std::to_string(ec.value()));
          continue;
        }
        if (length == 0) continue;
        onDatagram(*bundle, length);
      } catch (...) {
        WriteLine(texts.otherError);
      }
    }
  });
}

void StopReceiveThread(socketBundle_t& bundle) {
  bundle.running.store(false);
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
