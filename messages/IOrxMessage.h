#pragma once

#include <boost/any.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messages/Category.h"
#include "messages/MessageType.h"

namespace Orx::Message::Messages {

using UuidPtr = std::shared_ptr<const boost::uuids::uuid>;

// The id made of the first 16 bytes of a service-id byte vector. A shorter
// vector (which the system never sends) fills the rest with zeros rather than
// reading past its end.
boost::uuids::uuid UuidFromBytes(const std::vector<uint8_t>& bytes);

// What every bus message has, whether it is a view over received bytes
// (Wrappers) or an in-memory message built for sending (Concrete). Every
// message class derives from it virtually, so one object holds it once.
// Nothing here is locked: a message is used by one thread at a time.
class IOrxMessage {
 public:
  virtual ~IOrxMessage();

  virtual std::vector<uint8_t> GetSource() const = 0;
  virtual std::vector<uint8_t> GetTarget() const = 0;  // empty: addressed to no particular service
  virtual bool IsResponse() const = 0;
  virtual MessageType GetType() const = 0;
  virtual uint32_t GetTransactionId() const = 0;
  virtual uint32_t GetBridgeId() const = 0;
  virtual bool GetSecondFlag() const = 0;
  virtual CategoryType GetCategoryType() const = 0;
  virtual Category GetCategory() const = 0;
  // The source and target as ids; empty while the bytes are empty. The id is
  // computed once and then shared.
  virtual UuidPtr GetSourceId() const;
  virtual UuidPtr GetTargetId() const;

  // Set by the receiving transport: where and when the message arrived, how to
  // answer its sender and the received bytes. Empty on a new message.
  std::map<std::string, boost::any> Attributes;

 protected:
  mutable UuidPtr cachedSourceId_;
  mutable UuidPtr cachedTargetId_;
};

namespace Interfaces {
using Messages::IOrxMessage;
}  // namespace Interfaces

}  // namespace Orx::Message::Messages
