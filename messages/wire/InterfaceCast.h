#pragma once

#include <cstddef>
#include <new>
#include <typeinfo>

namespace Orx::Message::Messages::Wire {

// dynamic_cast across the message model's virtual-inheritance lattice walks
// the whole class graph and compares type names, and the encoder casts twice
// per message (to the category and to the message interface). Within one
// most-derived class the distance between two of its sub-objects never
// changes, so each thread remembers it for the last class it cast; any other
// class takes the dynamic_cast. The result is the same object dynamic_cast
// would give.
template <class To, class From>
const To* InterfaceCast(const From& from) {
  thread_local const std::type_info* cachedType = nullptr;
  thread_local std::ptrdiff_t cachedDelta = 0;

  const std::type_info& type = typeid(from);
  const char* address = reinterpret_cast<const char*>(&from);
  if (&type == cachedType) return std::launder(reinterpret_cast<const To*>(address + cachedDelta));

  const To* to = dynamic_cast<const To*>(&from);
  if (to) {
    cachedType = &type;
    cachedDelta = reinterpret_cast<const char*>(to) - address;
  }
  return to;
}

}  // namespace Orx::Message::Messages::Wire
