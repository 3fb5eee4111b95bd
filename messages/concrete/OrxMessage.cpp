/*
 * Turns the envelope's source and target bytes into uuid ids on demand, keeping one cached uuid
 * per side.
 */
#include "messages/concrete/OrxMessage.h"

#include <algorithm>

namespace Orx::Message::Messages::Concrete {

namespace {

bool SameId(const boost::uuids::uuid& id, const std::vector<uint8_t>& bytes) {
  const std::size_t n = std::min(bytes.size(), id.size());
  return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), id.begin());
}

// A new uuid is built when the cached one no longer matches the bytes, or when there is no cache
// yet and the bytes are non-empty. With no cache and empty bytes, the result stays empty.
UuidPtr RefreshedId(UuidPtr& cache, const std::vector<uint8_t>& bytes) {
  if (cache ? !SameId(*cache, bytes) : !bytes.empty())
    cache = std::make_shared<const boost::uuids::uuid>(UuidFromBytes(bytes));
  return cache;
}

}  // namespace

UuidPtr OrxMessage::GetSourceId() const { return RefreshedId(cachedSourceId_, Source); }
UuidPtr OrxMessage::GetTargetId() const { return RefreshedId(cachedTargetId_, Target); }

}  // namespace Orx::Message::Messages::Concrete
