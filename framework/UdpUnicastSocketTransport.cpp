/*
 * Connects the service to the broker over UDP unicast and carries messages both ways. Start
 * resolves the configured host and opens an IPv4 socket on an ephemeral port. It connects the
 * socket to the first IPv4 address that accepts, starts the shared receive loop on the bundle, and
 * registers SendMessage with the proxy. Each datagram goes to HandleDatagram, which decodes it and
 * passes it to OnMessageReceived. That method tags it with a reply function and both addresses
 * before the base handling. Impl holds the state that the receive thread, the senders and the
 * destructor share.
 */
#include "framework/UdpUnicastSocketTransport.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>
#include <boost/uuid/nil_generator.hpp>

#include <mutex>
#include <stdexcept>
#include <utility>

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "framework/IMessage.h"
#include "framework/MessageAttributes.h"
#include "framework/UdpSocketBundle.h"
#include "platform/Platform.h"

using boost::asio::ip::udp;

namespace {
constexpr unsigned short kDefaultBrokerPort = 7999;
}  // namespace

struct UdpUnicastSocketTransport::Impl {
  std::shared_ptr<Orx::Common::IoServiceHelper> ioService = Orx::Common::IoServiceHelper::GetInstance();
  std::weak_ptr<IMessage> proxy;
  SocketBundlePtr bundle;  // made by Start
  udp::endpoint brokerEndpoint{udp::v4(), 0};
  std::string localAddress;  // the broker's address once connected (peers expect it as "LocalIP")
  std::mutex sendMutex;
};

UdpUnicastSocketTransport::UdpUnicastSocketTransport(std::weak_ptr<IMessage> proxy, std::weak_ptr<IServe>,
                                                     std::string name)
    : BaseTransport(std::move(name)), impl_(std::make_unique<Impl>()) {
  impl_->proxy = std::move(proxy);
}

UdpUnicastSocketTransport::~UdpUnicastSocketTransport() {
  // The bundle is null when Start threw before storing it, so there is nothing to stop.
  if (impl_->bundle) StopReceiveThread(*impl_->bundle);
}

void UdpUnicastSocketTransport::Start() {
  const std::shared_ptr<Orx::Common::TreeConfig> config = GetConfig();
  const std::string host = config->Get<std::string>("unicast_server_address", "localhost");
  // With no port returned, the broker is reached on 7999.
  const unsigned short port =
      config->GetPortOrReport("unicast_udp_port", kDefaultBrokerPort, "using 7999").value_or(kDefaultBrokerPort);
  boost::asio::io_context& io = impl_->ioService->GetIoService();

  boost::system::error_code ec;
  udp::resolver resolver(io);
  // The empty service leaves every result on port 0; the configured port is attached per address
  // below. address_configured keeps only families that the host has an address for.
  const udp::resolver::results_type results = resolver.resolve(host, "", udp::resolver::address_configured, ec);
  if (ec) {
    throw std::runtime_error(
        (Format("Tried to lookup remote endpoint, but endpoint could not be found:  %1%  ec:  %2%") % host %
         ec.message())
            .str());
  }

  auto bundle = std::make_shared<socketBundle_t>();
  bundle->ioService = impl_->ioService;
  bundle->socket = std::make_shared<udp::socket>(io);
  bundle->socket->open(udp::v4(), ec);
  if (ec) throw boost::system::system_error(ec, "open");
  // Port 0 lets the system pick the local port, which is logged once connected.
  bundle->socket->bind(udp::endpoint(boost::asio::ip::address_v4::any(), 0), ec);
  if (ec) throw boost::system::system_error(ec, "bind");

  bool connected = false;
  // Results are tried in resolver order and the first successful connect wins. For UDP, connect
  // only fixes the default peer, so it succeeds without any exchange with the broker.
  for (const auto& result : results) {
    const boost::asio::ip::address address = result.endpoint().address();
    if (!address.is_v4()) {
      LogLocal(LogLevel_Debug, "Skipping possible outbound endpoint:  %1%  because it isn't IPv4", address);
      continue;
    }
    LogLocal(LogLevel_Debug, "Possible outbound endpoint:  %1%", address);
    impl_->brokerEndpoint = udp::endpoint(address, port);
    bundle->socket->connect(impl_->brokerEndpoint, ec);
    if (!ec) {
      connected = true;
      break;
    }
    LogLocal(LogLevel_Error, "Tried to connect to remote endpoint %1%, but an error occurred:  %2%",
             impl_->brokerEndpoint, ec.message());
    impl_->localAddress.clear();
  }
  // Also when IPv4 addresses exist but none could be connected: a service
  // that can neither send nor receive must not look healthy.
  if (!connected) {
    throw std::runtime_error(
        (Format("Tried to connect to remote endpoint, but endpoint could not be found:  %1%") % host).str());
  }

  const udp::endpoint local = bundle->socket->local_endpoint(ec);
  if (ec) throw boost::system::system_error(ec, "local_endpoint");
  LogLocal(LogLevel_Info, "Succeeded in connecting to remote endpoint:  %1%\r\n    Used local port:  %2%",
           impl_->brokerEndpoint, local.port());

  // Preset so that RemoteIP reads the broker before the first receive overwrites it.
  bundle->sender = impl_->brokerEndpoint;
  bundle->buffer.resize(socketBundle_t::kBufferSize);
  impl_->localAddress = impl_->brokerEndpoint.address().to_string();
  impl_->bundle = bundle;
  // The callback keeps only a weak reference. Once the transport is gone it throws, and the loop
  // writes that as its other error and keeps running until stopped.
  StartReceiveThread(bundle,
                     {"Error on DoReceive for UdpUnicastSocketTransport:",
                      "read from UdpMnicast did find an exception..."},
                     [weak = weak_from_this()](socketBundle_t& received, std::size_t length) {
                       std::shared_ptr<UdpUnicastSocketTransport> self = weak.lock();
                       if (!self) throw std::bad_weak_ptr();
                       self->HandleDatagram(received, length);
                     });

  // The receive thread is already running if this throws; the destructor stops it.
  std::shared_ptr<IMessage> proxy = impl_->proxy.lock();
  if (!proxy) throw std::runtime_error("IMessage instance has already been freed??");
  // This function holds a strong reference, so the transport lives at least as long as the proxy
  // keeps it.
  proxy->RegisterSender(boost::uuids::nil_uuid(),
                        [self = shared_from_this()](const MessagePtr& message) { self->SendMessage(message); });
}

void UdpUnicastSocketTransport::HandleDatagram(socketBundle_t& bundle, std::size_t length) {
  // Anything that decoding or delivery throws ends here and is written as the same fixed text.
  try {
    MessagePtr message = DecodeDatagram(bundle.buffer.data(), length);
    if (message) {
      OnMessageReceived(message);
    } else {
      LogLocal(LogLevel_Notice, "UDP Unicast received corrupt packet from endpoint %1% at local endpoint %2%",
               bundle.sender, bundle.socket->local_endpoint());
    }
  } catch (...) {
    platform::WriteStdout("UdpUnicastSocketTransport coudldn't turn weak ptr into shared by lock\n");
    platform::FlushStdout();
  }
}

void UdpUnicastSocketTransport::OnMessageReceived(const MessagePtr& message) {
  if (!message) return;
  // Replies go through a weak reference; once the transport is gone they are dropped silently.
  message->Attributes[MessageAttributes::kMessageSender] =
      MessageSender([weak = weak_from_this()](const MessagePtr& reply) {
        if (std::shared_ptr<UdpUnicastSocketTransport> self = weak.lock()) self->SendMessage(reply);
      });
  message->Attributes[MessageAttributes::kLocalIp] = impl_->localAddress;
  // Runs on the receive thread right after the receive that wrote sender, so this is the
  // datagram's own origin.
  if (impl_->bundle) message->Attributes[MessageAttributes::kRemoteIp] = impl_->bundle->sender.address().to_string();
  BaseTransport::OnMessageReceived(message);
}

void UdpUnicastSocketTransport::SendMessage(const MessagePtr& message) {
  if (!message) return;
  const SharedBuffer bytes = EncodeMessage(message);
  // Preset so that a send before Start has stored the bundle is reported rather than silently
  // skipped.
  boost::system::error_code ec = boost::asio::error::not_connected;
  if (impl_->bundle) {
    // The socket object is not safe for concurrent use; one send at a time.
    std::lock_guard<std::mutex> lock(impl_->sendMutex);
    // The socket is connected, so every message goes to the broker in one datagram.
    impl_->bundle->socket->send(boost::asio::buffer(GetBufferData(bytes), GetBufferSize(bytes)), 0, ec);
  }
  if (ec) {
    platform::WriteStdout("Error on send:" + std::to_string(ec.value()) + "\n");
    platform::FlushStdout();
  }
}
