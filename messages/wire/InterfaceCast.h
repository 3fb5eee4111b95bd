#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <typeinfo>

namespace Orx::Message::Messages::Wire {

// dynamic_cast across the message model's virtual-inheritance lattice walks
// the whole class graph and compares type names, and the encoder casts twice
// per message (to the category and to the message interface). Within one
// most-derived class the distance between two of its sub-objects never
// changes, so each thread remembers it, per target interface, for the last few
// classes it cast, failures included; any other class takes the dynamic_cast.
// The result is always the object dynamic_cast would give.
template <class To, class From>
const To* InterfaceCast(const From& from) {
  struct Entry {
    const std::type_info* type = nullptr;
    std::ptrdiff_t delta = 0;
    bool found = false;
  };
  // A handful covers what one thread casts to one interface: the received view
  // and the in-memory message of each message type in a category.
  constexpr std::size_t kEntries = 8;
  thread_local Entry entries[kEntries];
  thread_local std::size_t next = 0;

  const std::type_info* type = &typeid(from);
  const char* address = reinterpret_cast<const char*>(&from);
  for (const Entry& e : entries) {
    if (e.type != type) continue;
    return e.found ? std::launder(reinterpret_cast<const To*>(address + e.delta)) : nullptr;
  }

  const To* to = dynamic_cast<const To*>(&from);
  Entry& slot = entries[next];
  next = (next + 1) % kEntries;
  slot.type = type;
  slot.found = to != nullptr;
  slot.delta = to ? reinterpret_cast<const char*>(to) - address : 0;
  return to;
}

}  // namespace Orx::Message::Messages::Wire
