#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/SharedBuffer.h"
#include "framework/ITransport.h"

// What every transport shares: the configuration node, the kind name written
// to "SourceTransport", the receive handler, and the decode and encode steps
// of the bus path.
// The "MessageSender" attribute: sends a message back the way the one carrying
// it came. Nothing in the system calls it; it does nothing once its transport
// is gone.
using MessageSender = std::function<void(const ITransport::MessagePtr&)>;

class BaseTransport : public ITransport {
 public:
  explicit BaseTransport(std::string name);
  ~BaseTransport() override;

  BaseTransport(const BaseTransport&) = delete;
  BaseTransport& operator=(const BaseTransport&) = delete;

  void ConnectReceiveHandler(ReceiveHandler handler) override;
  void SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) override;
  // Does nothing.
  void PrepareRegister(const RegisterPtr& message) override;

  // Writes "SourceTransport" and calls the receive handler on this thread; an
  // empty message is ignored. Transports that add attributes of their own
  // write them first and then call this.
  virtual void OnMessageReceived(const MessagePtr& message);

  // Copies one datagram into a SharedBuffer and decodes it. Empty when the
  // bytes fail verification; then no attribute is written. Otherwise the
  // message carries "ENCODED_MESSAGE" and "ReceivedMs" (read before the copy).
  static MessagePtr DecodeDatagram(const uint8_t* data, std::size_t length);
  // The received bytes of a message that carries them, else a fresh encoding.
  static SharedBuffer EncodeMessage(const MessagePtr& message);

  const std::string& GetName() const;

 protected:
  // The node given by SetConfig, or an empty node of its own (every key then
  // takes its default) when none was given.
  std::shared_ptr<Orx::Common::TreeConfig> GetConfig();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
