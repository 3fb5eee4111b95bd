/*
 * Builds folder paths under the platform's ProgramData folder and creates the settings folder. A
 * failed creation is logged once per folder: g_reported, guarded by its mutex, remembers reported
 * folders until one is created.
 */
#include "foundation/SettingsDirectory.h"

#include <mutex>
#include <set>
#include <system_error>

#include "foundation/Log.h"
#include "platform/Platform.h"

namespace Orx::Common {

namespace fs = std::filesystem;

namespace {

std::mutex g_reportedMutex;
std::set<std::wstring> g_reported;  // folders whose failure was logged, under g_reportedMutex

// Backslashes separate the folders on Windows; the preferred separator keeps
// the same folders meaningful on Linux.
std::wstring WithClosingSeparator(const fs::path& folder) {
  std::wstring text = folder.wstring();
  text += static_cast<wchar_t>(fs::path::preferred_separator);
  return text;
}

}  // namespace

bool EnsureSettingsFolder(const std::wstring& folder) {
  std::error_code ec;
  const fs::path path(folder);
  const fs::file_status status = fs::status(path, ec);
  bool ok = fs::is_directory(status);
  if (!ok) {
    ec.clear();
    fs::create_directories(path, ec);
    // Success is judged by a directory standing at the path afterwards, since create_directories
    // returns false when nothing had to be created.
    ok = !ec && fs::is_directory(path, ec);
  }
  std::lock_guard<std::mutex> lock(g_reportedMutex);
  if (ok) {
    // A success forgets the earlier report, so a later failure is logged again; insert's second is
    // false for a folder already reported.
    g_reported.erase(folder);
  } else if (g_reported.insert(folder).second) {
    LogLocal(LogLevel_Error, "Failed to create settings directory:  %1%", folder);
  }
  return ok;
}

std::wstring GetSettingsDirectory() {
  const fs::path programData = platform::ProgramDataFolder();
  // Without ProgramData nothing is created.
  if (programData.empty()) return L"";
  std::wstring folder = WithClosingSeparator(programData / L"ORX");
  EnsureSettingsFolder(folder);
  return folder;
}

std::wstring GetDefaultSettingsFolder() {
  const fs::path programData = platform::ProgramDataFolder();
  if (programData.empty()) return L"";
  return WithClosingSeparator(programData / L"Corvane" / L"Velmarine" / L"ORX Core");
}

}  // namespace Orx::Common
