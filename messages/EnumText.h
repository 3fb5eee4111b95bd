#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Orx::Message::Messages {

// The name of an enumeration value from a table indexed by value, or
// "<typeName>(<value>)" for a value outside the table: values read from the
// wire are never checked against their enumeration, so every printer must
// stay inside its table.
template <class Table>
std::string EnumText(const Table& names, int64_t value, std::string_view typeName) {
  if (value >= 0 && static_cast<uint64_t>(value) < std::size(names)) {
    const std::string_view name = names[static_cast<std::size_t>(value)];
    if (!name.empty()) return std::string(name);
  }
  std::string text(typeName);
  text += '(';
  text += std::to_string(value);
  text += ')';
  return text;
}

}  // namespace Orx::Message::Messages
