#include "framework/ServiceLauncher.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/Log.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

void AppendCodePoint(std::wstring& out, char32_t cp) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(cp));
}

}  // namespace

std::optional<std::wstring> Utf8ToWide(std::string_view text) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < length) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    AppendCodePoint(out, cp);
    i += length;
  }
  return out;
}

std::unique_ptr<LaunchOptions> ParseLaunchOptions(int argc, char** argv) {
  auto options = std::make_unique<LaunchOptions>();
  if (argc > 1 && argv[1] != nullptr) {
    std::optional<std::wstring> path = Utf8ToWide(argv[1]);
    if (!path) throw std::invalid_argument("The settings path is not valid UTF-8");
    options->settingsPath = std::move(*path);
    options->pathSet = true;
  } else if (const fs::path programData = platform::ProgramDataFolder(); !programData.empty()) {
    const fs::path folder = programData / L"ORX" / L"Config";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
    if (fs::is_directory(folder, ec)) {
      options->settingsPath = (folder / L"orxconfig.xml").wstring();
      options->pathSet = true;
    } else {
      LogLocal(LogLevel_Info, "Failed to create settings directory!");
    }
  }
  return options;
}
