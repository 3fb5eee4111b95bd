/*
 * Reads the time stamp and status that the event category table holds at ids 2 and 3, after its
 * message type and member.
 */
#include "messages/wrappers/Event.h"

#include "messages/wire/TableIds.h"

namespace Orx::Message::Messages::Wrappers::Event {

using namespace Wire;

int64_t Event::GetTimestamp() const { return Long::Read(category_, FieldOffset(EventId::kTimestamp), buffer_); }
bool Event::GetStatus() const { return Bool::Read(category_, FieldOffset(EventId::kStatus), buffer_); }

}  // namespace Orx::Message::Messages::Wrappers::Event
