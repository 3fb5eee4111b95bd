#pragma once

// Field ids of the envelope and of the category tables. A union takes two
// ids: its type, then its member.
namespace Orx::Message::Messages::Wire {

namespace EnvelopeId {
constexpr unsigned kSource = 0;
constexpr unsigned kTarget = 1;
constexpr unsigned kIsResponse = 2;
constexpr unsigned kType = 3;
constexpr unsigned kTransactionId = 4;
constexpr unsigned kBridgeId = 5;
constexpr unsigned kCategoryType = 6;
constexpr unsigned kCategory = 7;
constexpr unsigned kSecondFlag = 8;
}  // namespace EnvelopeId

// Acknowledgements, Service, System, Log, Presence, BaseCall, Config and
// BaseUrMigration.
namespace CategoryId {
constexpr unsigned kMessageType = 0;
constexpr unsigned kMessage = 1;
}  // namespace CategoryId

namespace CallRegistrationId {
constexpr unsigned kByteVector = 0;
constexpr unsigned kByteValue = 1;
constexpr unsigned kIntValue = 2;
constexpr unsigned kMessageType = 3;
constexpr unsigned kMessage = 4;
}  // namespace CallRegistrationId

namespace EventId {
constexpr unsigned kMessageType = 0;
constexpr unsigned kMessage = 1;
constexpr unsigned kTimestamp = 2;
constexpr unsigned kStatus = 3;
}  // namespace EventId

}  // namespace Orx::Message::Messages::Wire
