/*
 * Turns source and target byte vectors into ids, caching each id in the message once its bytes are
 * non-empty.
 */
#include "messages/IOrxMessage.h"

#include <algorithm>

namespace Orx::Message::Messages {

boost::uuids::uuid UuidFromBytes(const std::vector<uint8_t>& bytes) {
  boost::uuids::uuid id{};
  // A 20-byte vector gives its first 16 bytes; a 4-byte one gives those 4 followed by 12 zero
  // bytes.
  std::copy_n(bytes.begin(), std::min(bytes.size(), id.size()), id.begin());
  return id;
}

namespace {

// Empty bytes cache nothing, so that a later call tries again.
UuidPtr CachedId(UuidPtr& cache, const std::vector<uint8_t>& bytes) {
  if (!cache && !bytes.empty()) cache = std::make_shared<const boost::uuids::uuid>(UuidFromBytes(bytes));
  return cache;
}

}  // namespace

IOrxMessage::~IOrxMessage() = default;

UuidPtr IOrxMessage::GetSourceId() const {
  // Checked first so that a cached id skips GetSource, which returns its bytes as a new vector.
  if (cachedSourceId_) return cachedSourceId_;
  return CachedId(cachedSourceId_, GetSource());
}

UuidPtr IOrxMessage::GetTargetId() const {
  if (cachedTargetId_) return cachedTargetId_;
  return CachedId(cachedTargetId_, GetTarget());
}

}  // namespace Orx::Message::Messages
