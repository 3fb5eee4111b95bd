#pragma once

#include <cstdint>
#include <string>

#include "messages/interfaces/MessageInterface.h"

// Status events about the bridge, sent by other processes on the bus. The
// system advisor reads only the event-wide time stamp and status; the fields
// of the event tables are carried, read by nobody, and named by position.
namespace Orx::Message::Messages::Interfaces::Event {

class IEvent : public virtual IOrxMessage {
 public:
  static constexpr CategoryType kCategoryType = CategoryType_Event;
  static constexpr Category kCategory = CAT_EVENT;

  CategoryType GetCategoryType() const override { return kCategoryType; }
  Category GetCategory() const override { return kCategory; }
  // The sender's stamp; receivers order events by it as a signed number.
  virtual int64_t GetTimestamp() const = 0;
  // The state the event reports (connection, operational or failure status).
  virtual bool GetStatus() const = 0;
  virtual uint8_t GetMessageUnionType() const = 0;
};

// Union members 4, 7, 8 and 14 are not assigned.
using IEventLogFull = MessageInterface<IEvent, ORX_EVENTLOGFULL, 1>;
using IEventLogCleared = MessageInterface<IEvent, ORX_EVENTLOGCLEARED, 2>;
using IEventClockChange = MessageInterface<IEvent, ORX_EVENTCLOCKCHANGE, 12>;
using IEventBoot = MessageInterface<IEvent, ORX_EVENTBOOT, 13>;
using IEventLogCleared100 = MessageInterface<IEvent, ORX_EVENTLOGCLEARED100, 17>;

class IEventOrxOpStatus : public virtual MessageInterface<IEvent, ORX_EVENTORXOPSTATUS, 3> {
 public:
  virtual int32_t GetField0() const = 0;
  virtual int32_t GetField1() const = 0;
};

// Five connection-status events share one layout in five distinct tables.
template <MessageType Type, uint8_t UnionIndex>
class IConnStatusEvent : public virtual MessageInterface<IEvent, Type, UnionIndex> {
 public:
  virtual int32_t GetField0() const = 0;
  virtual std::string GetField1() const = 0;
  virtual int64_t GetField2() const = 0;
};

using IEventKyxConnStatus = IConnStatusEvent<ORX_EVENTKYXCONNSTATUS, 5>;
using IEventJovConnStatus = IConnStatusEvent<ORX_EVENTJOVCONNSTATUS, 9>;
using IEventQzConnStatus = IConnStatusEvent<ORX_EVENTQZCONNSTATUS, 10>;
using IEventQomQzConnStatus = IConnStatusEvent<ORX_EVENTQOMQZCONNSTATUS, 15>;
using IEventQomJovJuxConnStatus = IConnStatusEvent<ORX_EVENTQOMJOVJUXCONNSTATUS, 16>;

class IEventKyxAuthFail : public virtual MessageInterface<IEvent, ORX_EVENTKYXAUTHFAIL, 6> {
 public:
  virtual std::string GetField0() const = 0;
  virtual int64_t GetField1() const = 0;
};

class IEventCallError : public virtual MessageInterface<IEvent, ORX_EVENTCALLERROR, 11> {
 public:
  virtual int32_t GetField0() const = 0;
  virtual int32_t GetField1() const = 0;
  virtual int64_t GetField2() const = 0;
  virtual int64_t GetField3() const = 0;
  virtual int32_t GetField4() const = 0;
  virtual uint32_t GetField5() const = 0;
};

}  // namespace Orx::Message::Messages::Interfaces::Event
