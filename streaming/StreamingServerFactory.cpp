/*
 * Turns the two systems' "Type" attributes into SystemType values and builds the factory
 * implementation for that ordered pair through a table of nine makers. An unknown type logs a
 * Warning and gives no factory. A property-tree error thrown while building is logged as an Error
 * and also gives none.
 */
#include "streaming/StreamingServerFactory.h"

#include <boost/property_tree/exceptions.hpp>

#include <array>
#include <string_view>

#include "foundation/Log.h"
#include "foundation/TreeConfig.h"
#include "streaming/StreamingServerFactoryImpl.h"

namespace Orx::Streaming {

namespace {

// Index = value; the table ends after "QOM".
constexpr std::array<std::string_view, 4> kSystemTypeNames = {"Undefined", "KYX", "JOV", "QOM"};

// Only types 1 to 3 pass, which keeps both table indexes below within 0 to 2.
bool IsBridged(SystemType type) { return type == SystemType_KYX || type == SystemType_JOV || type == SystemType_QOM; }

using FactoryMaker = std::shared_ptr<StreamingServerFactory> (*)(std::shared_ptr<Orx::Common::TreeConfig>,
                                                                 std::shared_ptr<Orx::Common::TreeConfig>,
                                                                 std::shared_ptr<IPriorityScheduler>);

// One instantiation per ordered pair, so the implementation's types are fixed at compile time.
template <SystemType Lhs, SystemType Rhs>
std::shared_ptr<StreamingServerFactory> Make(std::shared_ptr<Orx::Common::TreeConfig> lhs,
                                             std::shared_ptr<Orx::Common::TreeConfig> rhs,
                                             std::shared_ptr<IPriorityScheduler> scheduler) {
  return std::make_shared<StreamingServerFactoryImpl<Lhs, Rhs>>(std::move(lhs), std::move(rhs), std::move(scheduler));
}

// By [LHS type - 1][RHS type - 1].
constexpr FactoryMaker kMakers[3][3] = {
    {&Make<SystemType_KYX, SystemType_KYX>, &Make<SystemType_KYX, SystemType_JOV>,
     &Make<SystemType_KYX, SystemType_QOM>},
    {&Make<SystemType_JOV, SystemType_KYX>, &Make<SystemType_JOV, SystemType_JOV>,
     &Make<SystemType_JOV, SystemType_QOM>},
    {&Make<SystemType_QOM, SystemType_KYX>, &Make<SystemType_QOM, SystemType_JOV>,
     &Make<SystemType_QOM, SystemType_QOM>},
};

// A missing node gives empty text, which matches no name and parses as Undefined.
std::string TypeTextOf(const std::shared_ptr<Orx::Common::TreeConfig>& node) {
  return node ? node->GetAttribute("Type") : std::string();
}

}  // namespace

// Exact, case-sensitive match on the table index: "JOV" gives 2, while "jov" gives Undefined.
SystemType ParseSystemType(const std::string& text) {
  for (std::size_t i = 0; i < kSystemTypeNames.size(); ++i) {
    if (text == kSystemTypeNames[i]) return static_cast<SystemType>(i);
  }
  return SystemType_Undefined;
}

std::ostream& operator<<(std::ostream& os, SystemType type) {
  // Values within the table print their name, others their number: 7 prints SystemType(7).
  if (type < kSystemTypeNames.size()) return os << kSystemTypeNames[type];
  return os << "SystemType(" << static_cast<uint32_t>(type) << ")";
}

std::shared_ptr<StreamingServerFactory> StreamingServerFactory::Create(std::shared_ptr<Orx::Common::TreeConfig> lhs,
                                                                       std::shared_ptr<Orx::Common::TreeConfig> rhs,
                                                                       std::shared_ptr<IPriorityScheduler> scheduler) {
  const std::string lhsText = TypeTextOf(lhs);
  const std::string rhsText = TypeTextOf(rhs);
  const SystemType l = ParseSystemType(lhsText);
  const SystemType r = ParseSystemType(rhsText);
  if (!IsBridged(l)) {
    Log(LogLevel_Warning, "Did not recognize \"%1%\" as a valid system type!", lhsText);
    return nullptr;
  }
  if (!IsBridged(r)) {
    Log(LogLevel_Warning, "Did not recognize \"%1%\" as a valid system type!", rhsText);
    return nullptr;
  }
  // Only property-tree errors are caught here; any other exception leaves Create.
  try {
    // For example, LHS "JOV" and RHS "KYX" give 2 and 1, so kMakers[1][0], that is Make<JOV, KYX>,
    // builds the factory.
    return kMakers[l - 1][r - 1](std::move(lhs), std::move(rhs), std::move(scheduler));
  } catch (const boost::property_tree::ptree_error& e) {
    // A "System" node without a readable "Key": the bridge is started on the
    // service thread, where an escaping exception would end the process.
    Log(LogLevel_Error, "StreamingServerFactory::Create - Could not read the system settings: %1%",
        std::string(e.what()));
    return nullptr;
  }
}

}  // namespace Orx::Streaming
