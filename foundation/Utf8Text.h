#pragma once
// Text that came from outside (a bus message, a datagram, a file) made fit
// for files that readers take as UTF-8: every sequence that is not UTF-8 is
// replaced by U+FFFD, one for each maximal part of a sequence that could
// have begun a character (the Unicode standard's recommended practice, the
// one Python's and the browsers' decoders follow). Valid text is unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace Orx::Common {

bool IsValidUtf8(std::string_view text);
// Where the first octet that is not part of a UTF-8 character is, or npos.
std::size_t FirstInvalidUtf8(std::string_view text);
void AppendValidUtf8(std::string& out, std::string_view text);
// The same, and each control octet but tab, line feed and carriage return
// (NUL, the other C0 controls, DEL) replaced by U+FFFD as well: text for a
// line of a file that its readers take as text.
void AppendPrintableUtf8(std::string& out, std::string_view text);

// The text itself when it is valid UTF-8, else its replaced form built in
// `scratch`.
std::string_view ValidUtf8(std::string_view text, std::string& scratch);

}  // namespace Orx::Common
