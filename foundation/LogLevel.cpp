/*
 * Maps log levels to their enumerator names, falling back to the number for values outside the
 * enumeration.
 */
#include "foundation/LogLevel.h"

const char* LogLevelText(LogLevel level) {
  static const char* const kNames[] = {"LogLevel_Trace",   "LogLevel_Debug", "LogLevel_Info",
                                       "LogLevel_Notice",  "LogLevel_Warning", "LogLevel_Error",
                                       "LogLevel_Fatal",   "LogLevel_Off"};
  const int value = static_cast<int>(level);
  // Guards the table index, since any int can be held in a LogLevel.
  if (value < 0 || value > 7) return nullptr;
  return kNames[value];
}

std::ostream& operator<<(std::ostream& os, LogLevel level) {
  if (const char* text = LogLevelText(level)) return os << text;
  return os << "LogLevel(" << static_cast<int>(level) << ")";
}
