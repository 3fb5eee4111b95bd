#include "foundation/UdpSocket.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/Log.h"
#include "platform/Platform.h"

namespace Orx::Sockets {

namespace {

using boost::asio::ip::udp;

// Every operation on these sockets is synchronous, on the receive thread or
// the sender's. Opened on the process-wide I/O service, each socket would be
// watched by that service's reactor, whose thread then wakes for every
// datagram that arrives and finds nothing to do; a context that no thread runs
// watches nothing. Never destroyed: sockets may outlive static destruction.
boost::asio::io_context& SynchronousContext() {
  static boost::asio::io_context* const context = new boost::asio::io_context();
  return *context;
}

void WriteLine(const std::string& text) {
  platform::WriteStdout(text + "\n");
  platform::FlushStdout();
}

}  // namespace

class UdpSocket::helper {
 public:
  explicit helper(unsigned short localPort)
      : localPort_(localPort) {}

  ~helper() { Stop(); }

  void SetReceiveHandler(ReceiveHandler handler) { handler_ = std::move(handler); }
  void SetReceiveBufferSize(std::size_t bytes) { receiveBufferBytes_ = bytes; }

  bool Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_.load()) return false;
    try {
      auto socket = std::make_shared<udp::socket>(SynchronousContext());
      socket->open(udp::v4());
      socket->bind(udp::endpoint(boost::asio::ip::address_v4::any(), localPort_));
      if (receiveBufferBytes_ > 0) {
        // Best effort: a smaller buffer than asked for still works.
        boost::system::error_code ignored;
        socket->set_option(boost::asio::socket_base::receive_buffer_size(static_cast<int>(receiveBufferBytes_)),
                           ignored);
      }
      boundPort_ = socket->local_endpoint().port();
      socket_.store(socket);
      receiving_ = true;
      // The thread keeps its own reference: the socket object outlives the
      // last receive even when Stop runs on the receive thread.
      receiveThread_ = std::thread([this, socket] { ReceiveLoop(*socket); });
      return true;
    } catch (const boost::system::system_error& e) {
      Log(LogLevel_Error, "An error occurred trying to start a UdpSocket with local port %1%:  %2%", localPort_,
          std::string(e.what()));
    } catch (const std::system_error& e) {
      Log(LogLevel_Error, "An error occurred trying to start a UdpSocket with local port %1%:  %2%", localPort_,
          std::string(e.what()));
    } catch (...) {
      Log(LogLevel_Error, "An unknown error occurred trying to start a UdpSocket with local port %1%", localPort_);
    }
    return false;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<udp::socket> socket = socket_.load();
    if (!socket) return;
    try {
      receiving_ = false;
      // Closing alone does not wake a blocked receive on Linux; shutting the
      // socket down does. Windows is woken by neither before the close, so an
      // empty datagram to the socket's own port wakes it there (it is never
      // handed on). Only then is the thread joined and the socket closed.
      boost::system::error_code ignored;
      socket->shutdown(udp::socket::shutdown_receive, ignored);
      WakeReceive();
      if (receiveThread_.joinable()) {
        if (receiveThread_.get_id() == std::this_thread::get_id()) {
          receiveThread_.detach();
        } else {
          receiveThread_.join();
        }
      }
      boost::system::error_code ec;
      socket->close(ec);
      socket_.store(nullptr);
      boundPort_ = 0;
      if (ec) {
        Log(LogLevel_Error, "An error occurred trying to shutdown a UdpSocket with local port %1%:  %2%", localPort_,
            ec.message());
      }
    } catch (...) {
      Log(LogLevel_Error, "An unknown error occurred trying to shutdown a UdpSocket with local port %1%", localPort_);
    }
  }

  void SendTo(const udp::endpoint& target, const SharedBuffer& data) {
    std::shared_ptr<udp::socket> socket = socket_.load();
    if (!socket) return;
    boost::system::error_code ec;
    socket->send_to(boost::asio::buffer(GetBufferData(data), GetBufferSize(data)), target, 0, ec);
    if (ec) WriteLine("error sending to target");
  }

  void SendBatch(const std::vector<Outgoing>& datagrams) {
    std::shared_ptr<udp::socket> socket = socket_.load();
    if (!socket || datagrams.empty()) return;
    std::vector<platform::OutgoingDatagram> batch;
    batch.reserve(datagrams.size());
    for (const Outgoing& d : datagrams) {
      batch.push_back({GetBufferData(d.data), GetBufferSize(d.data), d.target.data(), d.target.size()});
    }
    std::size_t next = 0;
    while (next < batch.size()) {
      next += platform::SendDatagrams(socket->native_handle(), batch.data() + next, batch.size() - next);
      if (next < batch.size()) {
        WriteLine("error sending to target");
        ++next;  // as with SendTo: a failed datagram is not sent again
      }
    }
  }

  unsigned short GetBoundPort() const { return boundPort_; }

 private:
  void WakeReceive() {
    boost::system::error_code ignored;
    udp::socket waker(SynchronousContext());
    waker.open(udp::v4(), ignored);
    if (ignored) return;
    waker.send_to(boost::asio::buffer(receiveBuffer_.get(), 0),
                  udp::endpoint(boost::asio::ip::address_v4::loopback(), boundPort_), 0, ignored);
  }

  // The receive thread; it carries no thread name. Datagrams that are
  // already waiting when it wakes are taken in the same system call.
  void ReceiveLoop(udp::socket& socket) {
    std::array<platform::IncomingDatagram, kReceiveSlots> slots;
    for (std::size_t i = 0; i < kReceiveSlots; ++i) {
      slots[i].buffer = receiveBuffer_.get() + i * kMaxDatagram;
      slots[i].capacity = kMaxDatagram;
      slots[i].address = senders_[i].data();
      slots[i].addressCapacity = senders_[i].capacity();
    }
    while (receiving_) {
      int error = 0;
      const std::size_t count = platform::ReceiveDatagrams(socket.native_handle(), slots.data(), slots.size(), error);
      if (!receiving_) break;  // woken by Stop
      if (error != 0) {
        WriteLine("Error on receive:" + std::to_string(error));
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (slots[i].size == 0 || !handler_) continue;
        senders_[i].resize(slots[i].addressSize);
        Handle(senders_[i], static_cast<const uint8_t*>(slots[i].buffer), slots[i].size);
      }
    }
  }

  void Handle(const udp::endpoint& sender, const uint8_t* data, std::size_t length) {
    // A failing handler must not end the receive thread.
    try {
      handler_(sender, data, length);
    } catch (const boost::system::system_error& e) {
      WriteLine("Error on receive:" + std::to_string(e.code().value()));
    } catch (const std::exception& e) {
      LogLocal(LogLevel_Error, "UdpSocket - the receive handler on local port %1% failed: %2%", localPort_,
               std::string(e.what()));
    } catch (...) {
      LogLocal(LogLevel_Error, "UdpSocket - the receive handler on local port %1% failed", localPort_);
    }
  }

  // Room for the largest datagram in each receive slot; the memory of a slot
  // is only touched as far as its datagrams reach.
  static constexpr std::size_t kMaxDatagram = 65536;
  static constexpr std::size_t kReceiveSlots = 16;

  const unsigned short localPort_;
  std::mutex mutex_;  // serialises Start and Stop
  std::atomic<std::shared_ptr<udp::socket>> socket_;
  std::atomic<unsigned short> boundPort_{0};
  std::array<udp::endpoint, kReceiveSlots> senders_;
  // Left uninitialised on purpose (see kMaxDatagram).
  std::unique_ptr<uint8_t[]> receiveBuffer_{new uint8_t[kReceiveSlots * kMaxDatagram]};
  ReceiveHandler handler_;
  std::size_t receiveBufferBytes_ = 0;
  std::thread receiveThread_;
  std::atomic<bool> receiving_{true};
};

UdpSocket::UdpSocket(unsigned short localPort) : helper_(std::make_unique<helper>(localPort)) {}

UdpSocket::~UdpSocket() { Stop(); }

void UdpSocket::SetReceiveHandler(ReceiveHandler handler) { helper_->SetReceiveHandler(std::move(handler)); }

void UdpSocket::SetReceiveBufferSize(std::size_t bytes) { helper_->SetReceiveBufferSize(bytes); }

bool UdpSocket::Start() { return helper_->Start(); }

void UdpSocket::Stop() { helper_->Stop(); }

void UdpSocket::SendTo(const boost::asio::ip::udp::endpoint& target, const SharedBuffer& data) {
  helper_->SendTo(target, data);
}

void UdpSocket::SendBatch(const std::vector<Outgoing>& datagrams) { helper_->SendBatch(datagrams); }

unsigned short UdpSocket::GetBoundPort() const { return helper_->GetBoundPort(); }

}  // namespace Orx::Sockets
