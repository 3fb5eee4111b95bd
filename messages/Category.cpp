/*
 * Prints the two category numberings by name. CategoryName maps any unassigned or out-of-range
 * subscription number to "Unknown", while CategoryTypeName prints the union index through
 * EnumText, which writes "CategoryType(n)" instead.
 */
#include "messages/Category.h"

#include "messages/EnumText.h"

#include <array>
#include <string_view>

namespace Orx::Message::Messages {

namespace {

// Indexed by category number, so entries 0 and 1 stay blank to keep CAT_ACKNOWLEDGEMENTS at index
// 2; a blank entry prints as "Unknown".
constexpr std::array<std::string_view, 12> kCategoryNames = {
    "",           "",           "CAT_ACKNOWLEDGEMENTS", "CAT_BASECALL",        "CAT_CALLREGISTRATION", "CAT_CONFIG",
    "CAT_LOG",    "CAT_PRESENCE", "CAT_SERVICE",        "CAT_SYSTEM",          "CAT_BASEURMIGRATION",  "CAT_EVENT"};

// Indexed by union index, which orders the categories differently from the table above.
constexpr std::array<std::string_view, 11> kCategoryTypeNames = {
    "CategoryType_NONE",     "CategoryType_Acknowledgements", "CategoryType_Service",
    "CategoryType_System",   "CategoryType_Log",              "CategoryType_Presence",
    "CategoryType_BaseCall", "CategoryType_Config",           "CategoryType_CallRegistration",
    "CategoryType_BaseUrMigration", "CategoryType_Event"};

}  // namespace

std::string CategoryName(uint32_t category) {
  if (category >= kCategoryNames.size() || kCategoryNames[category].empty()) return "Unknown";
  return std::string(kCategoryNames[category]);
}

std::string CategoryTypeName(uint8_t type) {
  return EnumText(kCategoryTypeNames, type, "CategoryType");
}

std::ostream& operator<<(std::ostream& os, Category category) { return os << CategoryName(category); }
std::ostream& operator<<(std::ostream& os, CategoryType type) { return os << CategoryTypeName(type); }

}  // namespace Orx::Message::Messages
