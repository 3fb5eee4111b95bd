#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "messages/interfaces/Call.h"
#include "messages/interfaces/MessageInterface.h"
#include "messages/interfaces/System.h"

// Registration and presence of radio systems and their managers. The system
// only transports these messages; their scalar fields are named by position.
namespace Orx::Message::Messages::Interfaces::Presence {

using IPresence = CategoryInterface<CategoryType_Presence, CAT_PRESENCE>;

class IRegistrationInfo {
 public:
  virtual ~IRegistrationInfo() = default;
  virtual std::shared_ptr<Call::ISystemInfo> GetSystemInfo() const = 0;
  virtual int64_t GetField1() const = 0;
};

class IGroupRegistrationSet : public virtual MessageInterface<IPresence, ORX_GROUPREGISTRATIONSET, 1> {
 public:
  virtual int32_t GetField0() const = 0;
  virtual std::shared_ptr<IRegistrationInfo> GetRegistrationInfo1() const = 0;
  virtual std::shared_ptr<IRegistrationInfo> GetRegistrationInfo2() const = 0;
};

class ISubscriberRegistrationSet : public virtual MessageInterface<IPresence, ORX_SUBSCRIBERREGISTRATIONSET, 2> {
 public:
  virtual int32_t GetField0() const = 0;
  virtual std::shared_ptr<IRegistrationInfo> GetRegistrationInfo() const = 0;
};

class IPresenceInfo : public virtual MessageInterface<IPresence, ORX_PRESENCEINFO, 3> {
 public:
  virtual int32_t GetField0() const = 0;
  virtual std::shared_ptr<IRegistrationInfo> GetRegistrationInfo() const = 0;
  virtual int32_t GetField2() const = 0;
};

class IManagerPresenceInfo : public virtual MessageInterface<IPresence, ORX_MANAGERPRESENCEINFO, 4> {
 public:
  virtual int32_t GetField0() const = 0;
  virtual std::shared_ptr<Call::ISystemInfo> GetSystemInfo() const = 0;
  // Signed bytes on the wire: each entry travels as its low 8 bits and reads
  // back sign-extended.
  virtual std::vector<int32_t> GetField2() const = 0;
  virtual int32_t GetField3() const = 0;
  virtual int32_t GetField4() const = 0;
  virtual std::shared_ptr<System::ITarvixSystemInfo> GetTarvixSystemInfo() const = 0;
};

using IManagerPresenceInfoRequest = MessageInterface<IPresence, ORX_MANAGERPRESENCEINFOREQUEST, 5>;

}  // namespace Orx::Message::Messages::Interfaces::Presence
