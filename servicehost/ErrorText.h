#pragma once
// The system's text for an error code, as the service host logs it.

#include <cstdint>
#include <string>

#include "platform/ServiceControl.h"

namespace servicehost {

// The system's message for the code, without line breaks.
inline std::string FormatLastError(uint32_t code) {
  std::string text = platform::SystemErrorText(code);
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

inline std::string DescribeError(uint32_t code) {
  return "ErrorCode: " + std::to_string(code) + "  ErrorDescription: " + FormatLastError(code);
}

}  // namespace servicehost
