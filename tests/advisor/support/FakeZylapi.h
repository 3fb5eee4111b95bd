#pragma once
// A link-time stand-in for the zylapi library: every exported function of
// connectivity/client/zylapi.h appends one line to a journal (its name and
// arguments, separated by single blanks) and does nothing else. The journal
// is kept in memory and, when the environment names one in
// ORX_FAKE_ZYLAPI_JOURNAL, appended to that file line by line.
//
// Pointers are written by PointerText ("null" when null); callback functions
// as "callback" or "null"; names as they were given.

#include <string>
#include <vector>

#include "connectivity/client/zylapi.h"

namespace fake_zylapi {

inline constexpr const char* kJournalVariable = "ORX_FAKE_ZYLAPI_JOURNAL";

std::vector<std::string> Journal();
void ClearJournal();
std::string PointerText(const void* pointer);

// The next zyl_context_new returns null (once).
void FailNextContextNew();
// The next `count` zyl_context_start calls return 0, as when the context's
// port is taken.
void FailNextContextStarts(int count);

// Fires the callback registered under the event name on the newest context,
// from a thread of its own, and waits for it; false when none is registered.
bool Fire(const char* eventName);

}  // namespace fake_zylapi
