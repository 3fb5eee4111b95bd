#pragma once
// Reads the receiver site id that the system advisor announces from the
// configuration file of the gateway installed on the same machine: the
// attribute "value" of gw_user_config/vaht_server_id. Nothing else of the
// file is read and the file is never written.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "foundation/GenericConfigBase.h"

namespace Orx::Advisor {

class AdvisorConfigPaths {
 public:
  // The result when the file cannot be loaded.
  static constexpr uint32_t kUnreadable = 0xFFFFFFFFu;
  // The most the file may hold, as for the settings files: far above any
  // real one.
  static constexpr uint64_t kMaxFileOctets = Orx::Common::GenericConfigBase::kMaxFileOctets;

  // The gateway's own file: on Windows its fixed path, elsewhere
  // Corvane/Tarnel/Config/default.tnlcfx under the ProgramData folder.
  static std::filesystem::path DefaultGatewayFile();

  // `out` receives the error line; it is standard output in the program.
  explicit AdvisorConfigPaths(std::filesystem::path gatewayFile = DefaultGatewayFile());
  AdvisorConfigPaths(std::filesystem::path gatewayFile, std::ostream& out);

  const std::filesystem::path& GatewayFile() const { return gatewayFile_; }

  // Reads the file at each call. A file that cannot be loaded (missing,
  // unreadable, not well-formed, larger than kMaxFileOctets, which also gets
  // an Error in the log naming its size) writes "Error opening document:"
  // and the path and gives kUnreadable; a missing element or attribute gives 0. The value
  // is read as a signed 32-bit number (decimal or "0x" hex, saturating at the
  // limits) and returned as its unsigned 32-bit pattern.
  uint32_t ReadReceiverSiteId() const;

  // The file's whole content, read chunk by chunk up to kMaxFileOctets:
  // false, with nothing kept, past it, whatever its size said before. A file
  // that cannot be opened or read leaves the content empty.
  static bool ReadBounded(const std::filesystem::path& path, std::string& content);

 private:

  std::filesystem::path gatewayFile_;
  std::ostream* out_;
};

}  // namespace Orx::Advisor
