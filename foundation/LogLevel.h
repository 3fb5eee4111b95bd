#pragma once

#include <ostream>

// Log levels, held in an int; the text of each level is its enumerator name.
enum LogLevel : int {
  LogLevel_Trace = 0,
  LogLevel_Debug = 1,
  LogLevel_Info = 2,
  LogLevel_Notice = 3,
  LogLevel_Warning = 4,
  LogLevel_Error = 5,
  LogLevel_Fatal = 6,
  LogLevel_Off = 7,
};

// "LogLevel_Trace" ... "LogLevel_Off"; any other value as "LogLevel(n)".
std::ostream& operator<<(std::ostream& os, LogLevel level);
const char* LogLevelText(LogLevel level);  // nullptr outside the enumeration
