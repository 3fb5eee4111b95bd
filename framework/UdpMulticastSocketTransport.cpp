#include "framework/UdpMulticastSocketTransport.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "framework/IMessage.h"
#include "framework/IServe.h"
#include "framework/MessageAttributes.h"
#include "framework/UdpSocketBundle.h"
#include "messages/Category.h"
#include "messages/MessageType.h"
#include "platform/Platform.h"

using boost::asio::ip::udp;
using Orx::Message::Messages::CategoryName;
using Orx::Message::Messages::MessageTypeName;

namespace {
constexpr unsigned short kDefaultStartingPort = 8000;
}  // namespace

struct UdpMulticastSocketTransport::Impl {
  std::shared_ptr<Orx::Common::IoServiceHelper> ioService = Orx::Common::IoServiceHelper::GetInstance();
  // Weak, so the transport keeps neither the proxy nor the service alive; Start throws when either
  // is already gone.
  std::weak_ptr<IMessage> proxy;
  std::weak_ptr<IServe> service;
  std::vector<SocketBundlePtr> bundles;  // in the order of the service's categories
  boost::uuids::uuid ownId{};             // set by Start, before any receive thread runs
};

UdpMulticastSocketTransport::UdpMulticastSocketTransport(std::weak_ptr<IMessage> proxy, std::weak_ptr<IServe> service,
                                                         std::string name)
    : BaseTransport(std::move(name)), impl_(std::make_unique<Impl>()) {
  impl_->proxy = std::move(proxy);
  impl_->service = std::move(service);
}

UdpMulticastSocketTransport::~UdpMulticastSocketTransport() {
  for (const SocketBundlePtr& bundle : impl_->bundles) StopReceiveThread(*bundle);
}

void UdpMulticastSocketTransport::Start() {
  const std::shared_ptr<Orx::Common::TreeConfig> config = GetConfig();
  const boost::asio::ip::address group =
      boost::asio::ip::make_address(config->Get<std::string>("udp_multicast_address", "239.254.42.96"));
  const boost::asio::ip::address listenAddress = boost::asio::ip::make_address("0.0.0.0");
  // When GetOrReport yields no value, value_or falls back to 8000, the port its report text names.
  const unsigned short startPort =
      config->GetOrReport<unsigned short>("multicast_starting_port", kDefaultStartingPort, "using 8000")
          .value_or(kDefaultStartingPort);

  if (!impl_->proxy.lock()) throw std::runtime_error("IMessage instance has already been freed??");
  const std::shared_ptr<IServe> service = impl_->service.lock();
  if (!service) throw std::runtime_error("IServe instance has already been freed??");
  // Stored before any socket opens, so every receive thread compares sources against the real id.
  impl_->ownId = service->GetServiceId();

  for (const int category : service->GetCategories()) {
    // Wraps modulo 65,536 like the peers' port arithmetic.
    const int wanted = category - 1 + startPort;
    // wanted stays an int so that truncation shows: start 8000 and category 3 give 8002; start
    // 65000 and category 600 give 65599, which wraps to 63; start 65000 and category 537 give
    // 65536, which wraps to 0.
    const udp::endpoint listen(listenAddress, static_cast<unsigned short>(wanted));
    Log(LogLevel_Debug, "Listening for UDP multicast from group %1% on endpoint:  %2%  for category:  %3%", group, listen,
        CategoryName(static_cast<uint32_t>(category)));
    if (listen.port() == 0) {
      // Port 0 binds a port chosen at random: the category would go deaf without a word.
      Log(LogLevel_Warning,
          "The multicast port of category %1% comes to 0 with \"multicast_starting_port\" %2%: it is a port chosen at "
          "random, which no sender reaches",
          CategoryName(static_cast<uint32_t>(category)), startPort);
    } else if (wanted != listen.port()) {
      // A wrapped port lands among the low, well-known ones: say where each category went.
      Log(LogLevel_Warning,
          "The multicast port of category %1% passes 65535 with \"multicast_starting_port\" %2%: it wraps to port %3%",
          CategoryName(static_cast<uint32_t>(category)), startPort, listen.port());
    }
    const auto logFailure = [&listen](const auto& code) {
      Log(LogLevel_Error, "System Error attempting to listen on endpoint:  %1%    code:  %2%    what:  %3%", listen, code,
          code.message());
    };
    // A failure at any step, whether open, option, bind, join or thread start, is logged and drops
    // only that category; the bundle is never stored, and Start goes on with the next category
    // instead of throwing.
    try {
      auto bundle = std::make_shared<socketBundle_t>();
      bundle->category = category;
      bundle->endpoint = listen;
      bundle->ioService = impl_->ioService;
      bundle->socket = std::make_shared<udp::socket>(impl_->ioService->GetIoService());
      bundle->socket->open(listen.protocol());
      // Several services of the host listen on the same category ports.
      bundle->socket->set_option(udp::socket::reuse_address(true));
      platform::LimitMulticastToJoinedGroups(static_cast<std::uintptr_t>(bundle->socket->native_handle()));
      bundle->socket->bind(listen);
      // Interface 0.0.0.0: the system picks the one its route to the group names.
      bundle->socket->set_option(boost::asio::ip::multicast::join_group(group));
      // Sized before the thread starts, because HandleDatagram reads each datagram from
      // bundle.buffer.
      bundle->buffer.resize(socketBundle_t::kBufferSize);
      StartReceiveThread(bundle,
                         {"Error on receive UdpMulticast Socket Transport:",
                          "read from UdpMulticast did find an exception..."},
                         [weak = weak_from_this()](socketBundle_t& received, std::size_t length) {
                           if (std::shared_ptr<UdpMulticastSocketTransport> self = weak.lock()) {
                             self->HandleDatagram(received, length);
                           }
                         });
      // Only fully set-up bundles are kept, so the destructor stops only threads that were
      // started.
      impl_->bundles.push_back(std::move(bundle));
    } catch (const boost::system::system_error& e) {
      logFailure(e.code());
    } catch (const std::system_error& e) {  // the thread could not be started
      logFailure(e.code());
    }
  }
}

void UdpMulticastSocketTransport::PrepareRegister(const RegisterPtr& message) {
  if (message) message->MulticastListener = true;
}

void UdpMulticastSocketTransport::HandleDatagram(socketBundle_t& bundle, std::size_t length) {
  try {
    // Bytes that do not decode give a null message, which is logged at Notice and dropped.
    MessagePtr message = DecodeDatagram(bundle.buffer.data(), length);
    if (!message) {
      Log(LogLevel_Notice,
          "UDP Multicast received corrupt packet from endpoint %1% at local endpoint %2%, subscribed to multicast "
          "endpoint %3%",
          bundle.sender, bundle.socket->local_endpoint(), bundle.endpoint);
      return;
    }
    // The group loops the service's own messages back; the proxy would drop
    // them, but a line about each, broadcast at Trace, would come back again.
    if (const auto source = message->GetSourceId(); source && *source == impl_->ownId) return;
    // Whatever arrives on a category's port is delivered, whatever its own category.
    Log(LogLevel_Trace,
        "UDP Multicast Received Message:  %1%    from:  %2%    on endpoint:  %3%    expecting category:  %4%\r\n"
        "Source:  %5%    Target:  %6%",
        MessageTypeName(message->GetType()), bundle.sender, bundle.endpoint,
        CategoryName(static_cast<uint32_t>(bundle.category)), message->GetSourceId(), message->GetTargetId());
    // Captures the socket and the sender's endpoint by value, so a reply goes by unicast from this
    // category's socket to the datagram's origin; it does nothing once the transport is gone, and
    // send errors are discarded.
    message->Attributes[MessageAttributes::kMessageSender] =
        MessageSender([weak = weak_from_this(), socket = bundle.socket, to = bundle.sender](const MessagePtr& reply) {
          if (!reply || !weak.lock()) return;
          const SharedBuffer bytes = EncodeMessage(reply);
          boost::system::error_code ignored;
          socket->send_to(boost::asio::buffer(GetBufferData(bytes), GetBufferSize(bytes)), to, 0, ignored);
        });
    BaseTransport::OnMessageReceived(message);
  } catch (...) {
    platform::WriteStdout(
        "Exception thrown in UdpMulticastSicketTransport trying to turn the weak pointer into a shared pointer.\n");
    platform::FlushStdout();
  }
}
