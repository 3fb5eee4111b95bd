#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace Orx::Message::Messages {

// The index of a category in the envelope's category union (the wire numbering).
enum CategoryType : uint8_t {
  CategoryType_NONE = 0,
  CategoryType_Acknowledgements = 1,
  CategoryType_Service = 2,
  CategoryType_System = 3,
  CategoryType_Log = 4,
  CategoryType_Presence = 5,
  CategoryType_BaseCall = 6,
  CategoryType_Config = 7,
  CategoryType_CallRegistration = 8,
  CategoryType_BaseUrMigration = 9,
  CategoryType_Event = 10,
};

// The category number that services subscribe with, that picks the multicast
// port (starting port + number - 1) and that the priority map falls back on.
// It never travels in the envelope, and it differs from the union index.
// 0 and 1 are not assigned.
enum Category : uint32_t {
  CAT_ACKNOWLEDGEMENTS = 2,
  CAT_BASECALL = 3,
  CAT_CALLREGISTRATION = 4,
  CAT_CONFIG = 5,
  CAT_LOG = 6,
  CAT_PRESENCE = 7,
  CAT_SERVICE = 8,
  CAT_SYSTEM = 9,
  CAT_BASEURMIGRATION = 10,
  CAT_EVENT = 11,
};

// "CAT_ACKNOWLEDGEMENTS" ... for an assigned number, "Unknown" for any other.
std::string CategoryName(uint32_t category);

// "CategoryType_Service" ...; any other value as "CategoryType(n)".
std::string CategoryTypeName(uint8_t type);

std::ostream& operator<<(std::ostream& os, Category category);
std::ostream& operator<<(std::ostream& os, CategoryType type);

}  // namespace Orx::Message::Messages
