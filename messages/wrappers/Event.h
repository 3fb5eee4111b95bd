/*
 * Views of the event category. Event reads the category-wide time stamp and status, and each
 * message type here builds on it. The five empty views carry nothing beyond those two values,
 * while the others add their own table through a Layout. The five connection-status interfaces
 * share one template, so their tables have the same layout and differ only in the interface they
 * expose.
 */
#pragma once

#include "messages/interfaces/Event.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages::Wrappers::Event {

// Reads the event-wide time stamp and status from the category table.
class Event : public OrxMessage, public virtual Interfaces::Event::IEvent {
 public:
  int64_t GetTimestamp() const override;
  bool GetStatus() const override;

 protected:
  // Protected so an Event is only made as the base of a message view.
  Event() = default;
};

using EventLogFull = EmptyMessageView<Interfaces::Event::IEventLogFull, Event>;
using EventLogCleared = EmptyMessageView<Interfaces::Event::IEventLogCleared, Event>;
using EventClockChange = EmptyMessageView<Interfaces::Event::IEventClockChange, Event>;
using EventBoot = EmptyMessageView<Interfaces::Event::IEventBoot, Event>;
using EventLogCleared100 = EmptyMessageView<Interfaces::Event::IEventLogCleared100, Event>;

// Both fields are bytes returned as int32_t. With no children, writing adds only these scalars,
// each left out when 0.
class EventOrxOpStatus final : public MessageView<EventOrxOpStatus, Interfaces::Event::IEventOrxOpStatus, Event> {
 public:
  using I = Interfaces::Event::IEventOrxOpStatus;
  using Layout = Wire::TableLayout<I,                                       //
                                   Wire::Field<0, Wire::Byte<>, &I::GetField0>,  //
                                   Wire::Field<1, Wire::Byte<>, &I::GetField1>>;

  int32_t GetField0() const override { return Read<0>(); }
  int32_t GetField1() const override { return Read<1>(); }
};

// The five connection-status events: one layout, one encoder, five tables.
template <class I>
class ConnStatusEvent final : public MessageView<ConnStatusEvent<I>, I, Event> {
 public:
  using Layout = Wire::TableLayout<I,                                       //
                                   Wire::Field<0, Wire::Byte<>, &I::GetField0>,  //
                                   Wire::Field<1, Wire::String, &I::GetField1>,  //
                                   Wire::Field<2, Wire::Long, &I::GetField2>>;

  // Read is in a dependent base, hence this->template. Field 1 is the table's only child and is
  // made before the table; field 2 is a Long read as int64_t.
  int32_t GetField0() const override { return this->template Read<0>(); }
  std::string GetField1() const override { return this->template Read<1>(); }
  int64_t GetField2() const override { return this->template Read<2>(); }
};

using EventKyxConnStatus = ConnStatusEvent<Interfaces::Event::IEventKyxConnStatus>;
using EventJovConnStatus = ConnStatusEvent<Interfaces::Event::IEventJovConnStatus>;
using EventQzConnStatus = ConnStatusEvent<Interfaces::Event::IEventQzConnStatus>;
using EventQomQzConnStatus = ConnStatusEvent<Interfaces::Event::IEventQomQzConnStatus>;
using EventQomJovJuxConnStatus = ConnStatusEvent<Interfaces::Event::IEventQomJovJuxConnStatus>;

// The string in field 0 is made before the table; field 1 is added afterwards and left out when 0.
class EventKyxAuthFail final : public MessageView<EventKyxAuthFail, Interfaces::Event::IEventKyxAuthFail, Event> {
 public:
  using I = Interfaces::Event::IEventKyxAuthFail;
  using Layout = Wire::TableLayout<I,                                       //
                                   Wire::Field<0, Wire::String, &I::GetField0>,  //
                                   Wire::Field<1, Wire::Long, &I::GetField1>>;

  std::string GetField0() const override { return Read<0>(); }
  int64_t GetField1() const override { return Read<1>(); }
};

// Six scalars and no children, so writing adds only scalar fields, grouped by size and skipping
// any equal to 0. Reading the byte fields widens them to int32_t.
class EventCallError final : public MessageView<EventCallError, Interfaces::Event::IEventCallError, Event> {
 public:
  using I = Interfaces::Event::IEventCallError;
  using Layout = Wire::TableLayout<I,                                       //
                                   Wire::Field<0, Wire::Byte<>, &I::GetField0>,  //
                                   Wire::Field<1, Wire::Byte<>, &I::GetField1>,  //
                                   Wire::Field<2, Wire::Long, &I::GetField2>,    //
                                   Wire::Field<3, Wire::Long, &I::GetField3>,    //
                                   Wire::Field<4, Wire::Byte<>, &I::GetField4>,  //
                                   Wire::Field<5, Wire::UInt, &I::GetField5>>;

  int32_t GetField0() const override { return Read<0>(); }
  int32_t GetField1() const override { return Read<1>(); }
  int64_t GetField2() const override { return Read<2>(); }
  int64_t GetField3() const override { return Read<3>(); }
  int32_t GetField4() const override { return Read<4>(); }
  // Field 5 is the only UInt. Ids 2 and 3 are both Long, so only Read ids that match Layout keep
  // those two values apart.
  uint32_t GetField5() const override { return Read<5>(); }
};

}  // namespace Orx::Message::Messages::Wrappers::Event
