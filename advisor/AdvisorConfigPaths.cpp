#include "advisor/AdvisorConfigPaths.h"

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "foundation/Log.h"
#include "platform/GatewayFiles.h"

namespace Orx::Advisor {
namespace {

void WriteOpenError(std::ostream& out, const std::filesystem::path& path) {
  // One write with its end of line: other threads may write lines too.
  std::ostringstream line;
  line << "Error opening document:" << path.generic_string() << '\n';
  out << line.str() << std::flush;
}

}  // namespace

bool AdvisorConfigPaths::ReadBounded(const std::filesystem::path& path, std::string& content) {
  content.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return true;  // left empty: not loaded
  char chunk[16384];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (content.size() + static_cast<std::size_t>(in.gcount()) > kMaxFileOctets) {
      content.clear();
      return false;
    }
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) content.clear();
  return true;
}

std::filesystem::path AdvisorConfigPaths::DefaultGatewayFile() {
  return platform::GatewayConfigFile();
}

AdvisorConfigPaths::AdvisorConfigPaths(std::filesystem::path gatewayFile)
    : AdvisorConfigPaths(std::move(gatewayFile), std::cout) {}

AdvisorConfigPaths::AdvisorConfigPaths(std::filesystem::path gatewayFile, std::ostream& out)
    : gatewayFile_(std::move(gatewayFile)), out_(&out) {}

uint32_t AdvisorConfigPaths::ReadReceiverSiteId() const {
  try {
    // Only a regular file is read: reading a FIFO would wait for a writer.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(gatewayFile_, ec)) {
      WriteOpenError(*out_, gatewayFile_);
      return kUnreadable;
    }
    // A file far larger than any gateway's is refused before it is read:
    // loading it whole took the memory and the time of the advisor's start.
    const std::uintmax_t size = std::filesystem::file_size(gatewayFile_, ec);
    if (!ec && size > kMaxFileOctets) {
      const std::u8string path = gatewayFile_.u8string();
      LogLocal(LogLevel_Error,
               "The gateway configuration file \"%1%\" holds %2% octets, more than the %3% it may hold; it is not read",
               std::string(path.begin(), path.end()), static_cast<uint64_t>(size), kMaxFileOctets);
      WriteOpenError(*out_, gatewayFile_);
      return kUnreadable;
    }
    // The bound holds in the read itself too: the file may be swapped for a
    // larger one between the look at its size and its open.
    std::string content;
    if (!ReadBounded(gatewayFile_, content)) {
      const std::u8string path = gatewayFile_.u8string();
      LogLocal(LogLevel_Error,
               "The gateway configuration file \"%1%\" holds more than the %2% octets it may hold; it is not read",
               std::string(path.begin(), path.end()), kMaxFileOctets);
      WriteOpenError(*out_, gatewayFile_);
      return kUnreadable;
    }
    pugi::xml_document document;
    // pugixml keeps the part it could parse of a malformed file: only a
    // successful load may be read.
    const pugi::xml_parse_result loaded = content.empty() ? pugi::xml_parse_result()
                                                          : document.load_buffer(content.data(), content.size());
    if (!loaded) {
      WriteOpenError(*out_, gatewayFile_);
      return kUnreadable;
    }
    const int value = document.child("gw_user_config").child("vaht_server_id").attribute("value").as_int();
    return static_cast<uint32_t>(value);
  } catch (...) {
    WriteOpenError(*out_, gatewayFile_);
    return kUnreadable;
  }
}

}  // namespace Orx::Advisor
