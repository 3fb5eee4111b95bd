/*
 * Supplies what every transport shares: a private Impl that holds the kind name, the configuration
 * node and the receive handler, and the steps that turn datagram bytes into stamped messages and
 * messages back into bytes. A concrete transport's receive thread calls DecodeDatagram, adds its
 * own attributes and then calls OnMessageReceived. That call stamps the transport name and hands
 * the message to the handler that ConnectReceiveHandler installed last.
 */
#include "framework/BaseTransport.h"

#include <mutex>
#include <utility>

#include "framework/MessageAttributes.h"
#include "messages/MessageCodec.h"
#include "platform/Platform.h"

using Orx::Message::Messages::MessageCodec;

struct BaseTransport::Impl {
  explicit Impl(std::string transportName) : name(std::move(transportName)) {}

  const std::string name;
  std::shared_ptr<Orx::Common::TreeConfig> config;
  // Receive threads read the handler while the launcher may still connect a
  // new one; they call a copy taken under the lock.
  std::mutex handlerMutex;
  // Starts as a shared empty function, so a call made before any connection throws instead of
  // dereferencing null.
  std::shared_ptr<const ReceiveHandler> handler = std::make_shared<const ReceiveHandler>();
};

BaseTransport::BaseTransport(std::string name) : impl_(std::make_unique<Impl>(std::move(name))) {}

BaseTransport::~BaseTransport() = default;

void BaseTransport::ConnectReceiveHandler(ReceiveHandler handler) {
  // The handler is wrapped outside the lock, so the locked section is only a pointer swap.
  auto shared = std::make_shared<const ReceiveHandler>(std::move(handler));
  std::lock_guard<std::mutex> lock(impl_->handlerMutex);
  impl_->handler = std::move(shared);
}

void BaseTransport::SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) { impl_->config = std::move(config); }

void BaseTransport::PrepareRegister(const RegisterPtr&) {}

void BaseTransport::OnMessageReceived(const MessagePtr& message) {
  if (!message) return;
  message->Attributes[MessageAttributes::kSourceTransport] = impl_->name;
  std::shared_ptr<const ReceiveHandler> handler;
  {
    std::lock_guard<std::mutex> lock(impl_->handlerMutex);
    // Holding a copy of the pointer keeps this handler alive while it runs, even if another
    // replaces it in the meantime.
    handler = impl_->handler;
  }
  // An unconnected handler throws std::bad_function_call; the receive thread
  // catches it and drops the datagram.
  (*handler)(message);
}

BaseTransport::MessagePtr BaseTransport::DecodeDatagram(const uint8_t* data, std::size_t length) {
  const auto receivedNs = static_cast<int64_t>(platform::SteadyNowNs());
  SharedBuffer bytes = CopyToSharedBuffer(data, length);
  MessagePtr message = MessageCodec::Decode(bytes);
  if (!message) return nullptr;
  message->Attributes[MessageAttributes::kEncodedMessage] = bytes;
  message->Attributes[MessageAttributes::kReceivedMs] = receivedNs;
  return message;
}

SharedBuffer BaseTransport::EncodeMessage(const MessagePtr& message) {
  auto found = message->Attributes.find(MessageAttributes::kEncodedMessage);
  if (found != message->Attributes.end()) {
    // A stored attribute of another type falls through to a fresh encoding.
    if (const SharedBuffer* stored = boost::any_cast<SharedBuffer>(&found->second)) return *stored;
  }
  return MessageCodec::Encode(*message);
}

const std::string& BaseTransport::GetName() const { return impl_->name; }

std::shared_ptr<Orx::Common::TreeConfig> BaseTransport::GetConfig() {
  if (!impl_->config) impl_->config = std::make_shared<Orx::Common::TreeConfig>();
  return impl_->config;
}
