#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace Orx::Common {

// Compresses the whole source file into one gzip stream (RFC 1952; deflate
// at the default level, window bits 15, memory level 8, no file name, time
// 0), replacing the archive. Returns true only when every byte was read and
// the archive was written and closed; otherwise the partial archive is
// removed and false returned, with the reason in *error when one is given.
// *octetsRead (when given) is how much of the source was compressed. Never
// throws.
bool WriteGzipArchive(const std::filesystem::path& source, const std::filesystem::path& archive,
                      std::error_code* error = nullptr, uint64_t* octetsRead = nullptr);

}  // namespace Orx::Common
