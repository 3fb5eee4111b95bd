#pragma once
// Text that came from outside (a bus message, a datagram, a file) made fit
// for files that readers take as UTF-8: every sequence that is not UTF-8 is
// replaced by U+FFFD, one for each maximal part of a sequence that could
// have begun a character (the Unicode standard's recommended practice, the
// one Python's and the browsers' decoders follow). Valid text is unchanged.

#include <string>
#include <string_view>

namespace Orx::Common {

bool IsValidUtf8(std::string_view text);
void AppendValidUtf8(std::string& out, std::string_view text);

// The text itself when it is valid UTF-8, else its replaced form built in
// `scratch`.
std::string_view ValidUtf8(std::string_view text, std::string& scratch);

}  // namespace Orx::Common
