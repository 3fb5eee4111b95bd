#pragma once
// The system's folders under the machine-wide ProgramData folder.

#include <filesystem>
#include <string>

namespace Orx::Common {

// The system folder (ProgramData, "ORX" and a closing separator), created
// when missing; "" when the ProgramData folder is unavailable. The path is
// returned also when the folder could not be created.
std::wstring GetSettingsDirectory();

// The fallback settings folder ProgramData\Corvane\Velmarine\ORX Core\ with
// its closing separator (not created here); "" without ProgramData.
std::wstring GetDefaultSettingsFolder();

// Creates the folder and its missing parents. A failure is logged once
// ("Failed to create settings directory:  %1%") and not again until the
// folder has been created: the disk logger asks for its folder whenever it
// opens its file, and a report per attempt would feed itself through the
// log it cannot write.
bool EnsureSettingsFolder(const std::wstring& folder);

}  // namespace Orx::Common
