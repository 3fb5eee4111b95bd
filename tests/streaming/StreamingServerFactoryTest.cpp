// The bridge factory: which manager, endpoint and translator classes each of
// the nine pairs of system types gets, and the refusal of unknown types.
#include <gtest/gtest.h>

#include "FakeScheduler.h"
#include "LogCapture.h"
#include "SystemConfig.h"
#include "streaming/JovCallEndpoint.h"
#include "streaming/JovConnectionManager.h"
#include "streaming/KyxCallEndpoint.h"
#include "streaming/KyxConnectionManager.h"
#include "streaming/KyxJovTranslator.h"
#include "streaming/PassThroughTranslator.h"
#include "streaming/StreamingServerFactory.h"

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;

namespace {

// Names the translator class CreateTranslator returned; KyxJovSwapped stands for a
// SwappedSidesTranslator wrapping a KyxJovTranslator.
enum class Translator { KyxKyx, KyxJov, KyxJovSwapped, JovJov };

// KyxKyx and JovJov are tested before KyxJov. Anything matching none of the three is counted as
// swapped, and the EXPECT records a failure if it is not a SwappedSidesTranslator with a
// KyxJovTranslator inside.
Translator KindOf(const std::shared_ptr<ITranslator>& t) {
  if (std::dynamic_pointer_cast<KyxKyxTranslator>(t)) return Translator::KyxKyx;
  if (std::dynamic_pointer_cast<JovJovTranslator>(t)) return Translator::JovJov;
  if (std::dynamic_pointer_cast<KyxJovTranslator>(t)) return Translator::KyxJov;
  auto swapped = std::dynamic_pointer_cast<SwappedSidesTranslator>(t);
  EXPECT_TRUE(swapped && std::dynamic_pointer_cast<KyxJovTranslator>(swapped->GetInner()));
  return Translator::KyxJovSwapped;
}

// Overloads tell Kyx from Jov classes for managers and endpoints alike; QOM systems report false
// here.
bool IsKyx(const std::shared_ptr<IConnectionManager>& m) {
  return std::dynamic_pointer_cast<KyxConnectionManager>(m) != nullptr;
}
bool IsKyx(const std::shared_ptr<CallEndpoint>& e) { return std::dynamic_pointer_cast<KyxCallEndpoint>(e) != nullptr; }

// The Key becomes the manager id, 11 on the left and 22 on the right in Create. Port 0 is accepted
// by StreamingServerFactory::Create even though the bridge refuses it.
std::string Children(unsigned key) {
  return "<Key>" + std::to_string(key) + "</Key><AudioReceivePort>0</AudioReceivePort>";
}

class StreamingServerFactoryTest : public ::testing::Test {
 protected:
  // lhsChildren lets a test drop the left Key; the right side always gets Key 22. Each config root
  // goes into configs_, so the System nodes handed to the factory outlive the call.
  std::shared_ptr<StreamingServerFactory> Create(const std::string& lhsType, const std::string& rhsType,
                                                 const std::string& lhsChildren = Children(11)) {
    SystemConfig config(SystemXml(lhsType, lhsChildren) + SystemXml(rhsType, Children(22)));
    configs_.push_back(config.root);
    return StreamingServerFactory::Create(config.systems[0], config.systems[1], scheduler);
  }

  LogCapture log;
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();

 private:
  // Holds every root made by Create until the fixture is destroyed.
  std::vector<std::shared_ptr<Orx::Common::TreeConfig>> configs_;
};

}  // namespace

// QOM is treated as JOV in every pair. A KYX side gets Kyx classes on that side. KYX on the left
// with JOV or QOM on the right uses KyxJov. JOV or QOM on the left with KYX on the right uses the
// swapped form. Two non-KYX systems use JovJov.
TEST_F(StreamingServerFactoryTest, EachPairOfSystemTypesGetsItsClasses) {
  struct Case {
    const char* lhs;
    const char* rhs;
    bool lhsKyx;
    bool rhsKyx;
    Translator translator;
  };
  const Case cases[] = {
      {"KYX", "KYX", true, true, Translator::KyxKyx},         {"KYX", "JOV", true, false, Translator::KyxJov},
      {"KYX", "QOM", true, false, Translator::KyxJov},        {"JOV", "KYX", false, true, Translator::KyxJovSwapped},
      {"QOM", "KYX", false, true, Translator::KyxJovSwapped}, {"JOV", "JOV", false, false, Translator::JovJov},
      {"JOV", "QOM", false, false, Translator::JovJov},       {"QOM", "JOV", false, false, Translator::JovJov},
      {"QOM", "QOM", false, false, Translator::JovJov},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lhs) + "-" + c.rhs);
    const auto factory = Create(c.lhs, c.rhs);
    ASSERT_TRUE(factory);
    const auto lhs = factory->GetLhsConnectionManager();
    const auto rhs = factory->GetRhsConnectionManager();
    EXPECT_EQ(IsKyx(lhs), c.lhsKyx);
    EXPECT_EQ(IsKyx(rhs), c.rhsKyx);
    // Kyx managers report system type 1 and all others 2, so a QOM manager also reports 2.
    EXPECT_EQ(lhs->GetSystemType(), c.lhsKyx ? 1u : 2u);
    EXPECT_EQ(rhs->GetSystemType(), c.rhsKyx ? 1u : 2u);
    EXPECT_EQ(lhs->GetServerSide(), ServerSide_LHS);
    EXPECT_EQ(rhs->GetServerSide(), ServerSide_RHS);
    EXPECT_EQ(lhs->GetId(), 11u);
    EXPECT_EQ(rhs->GetId(), 22u);
    // Made, not started.
    EXPECT_EQ(std::dynamic_pointer_cast<BaseUdpConnectionManager>(lhs)->GetLocalPort(), 0);
    EXPECT_EQ(KindOf(factory->CreateTranslator(lhs, rhs)), c.translator);

    // Group and private calls are the call types that get a hang time of 0xFFFF. Each endpoint is
    // bound to its own side's manager and to the fixture's scheduler.
    for (EnumCallType type : {EnumCallType_GroupCall, EnumCallType_PrivateCall}) {
      const auto lhsEndpoint = factory->CreateLhsEndpoint(type);
      const auto rhsEndpoint = factory->CreateRhsEndpoint(type);
      EXPECT_EQ(IsKyx(lhsEndpoint), c.lhsKyx);
      EXPECT_EQ(IsKyx(rhsEndpoint), c.rhsKyx);
      for (const auto& [endpoint, manager] : {std::pair(lhsEndpoint, lhs), std::pair(rhsEndpoint, rhs)}) {
        EXPECT_EQ(endpoint->GetCallType(), type);
        EXPECT_EQ(endpoint->GetHangTime(), 0xFFFFu);
        EXPECT_EQ(endpoint->GetConnectionManager(), manager);
        EXPECT_EQ(endpoint->GetScheduler(), scheduler);
      }
    }
  }
  // None of the nine builds may log a warning or an error.
  EXPECT_TRUE(log.Messages(LogLevel_Warning).empty());
  EXPECT_TRUE(log.Messages(LogLevel_Error).empty());
}

// Names are matched exactly, so lowercase, a trailing space, a missing Type attribute and
// "Undefined" are all refused. Exactly one warning names the first bad name; when both are bad, as
// with "JOX" and "BAD", only the left one is named.
TEST_F(StreamingServerFactoryTest, AnUnknownTypeIsNamedInOneWarningAndNothingIsBuilt) {
  struct Case {
    const char* lhs;
    const char* rhs;
    const char* named;
  };
  const Case cases[] = {
      {"kyx", "JOV", "kyx"},          {"KYX ", "JOV", "KYX "},     {"", "JOV", ""},
      {"Undefined", "JOV", "Undefined"}, {"KYX", "qom", "qom"},    {"JOX", "BAD", "JOX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.lhs + "\" - \"" + c.rhs + "\"");
    // Cleared per case so the single-warning count applies to that case alone.
    log.Clear();
    EXPECT_EQ(Create(c.lhs, c.rhs), nullptr);
    const auto warnings = log.Messages(LogLevel_Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], std::string("Did not recognize \"") + c.named + "\" as a valid system type!");
  }
}

// A left system without Key makes Create return null and log exactly one error.
TEST_F(StreamingServerFactoryTest, ASystemWithoutKeyBuildsNothing) {
  EXPECT_EQ(Create("KYX", "JOV", "<AudioReceivePort>0</AudioReceivePort>"), nullptr);
  EXPECT_EQ(log.Count(LogLevel_Error, "StreamingServerFactory::Create - Could not read the system settings"), 1);
}

// Call types other than group and private still yield endpoints, but with hang time 0 and an error
// naming the side and the call type.
TEST_F(StreamingServerFactoryTest, AnEndpointOfAnotherCallTypeIsMadeWithoutHangTime) {
  const auto factory = Create("KYX", "JOV");
  ASSERT_TRUE(factory);
  const auto lhs = factory->CreateLhsEndpoint(EnumCallType_EmergencyAlert);
  const auto rhs = factory->CreateRhsEndpoint(EnumCallType_Undefined);
  ASSERT_TRUE(lhs && rhs);
  EXPECT_EQ(lhs->GetHangTime(), 0u);
  EXPECT_EQ(rhs->GetHangTime(), 0u);
  EXPECT_TRUE(log.Contains(LogLevel_Error, "Received unexpected LHS call type:  EnumCallType_EmergencyAlert"));
  EXPECT_TRUE(log.Contains(LogLevel_Error, "Received unexpected RHS call type:  EnumCallType_Undefined"));
}

// Only the exact upper-case names map to their types; mixed case and the empty string give
// SystemType_Undefined, the same as "Undefined" itself.
TEST(SystemTypeTest, OnlyTheExactNamesAreRecognised) {
  struct Case {
    const char* text;
    SystemType want;
  };
  const Case cases[] = {{"KYX", SystemType_KYX},      {"JOV", SystemType_JOV},       {"QOM", SystemType_QOM},
                        {"Undefined", SystemType_Undefined}, {"Qom", SystemType_Undefined}, {"", SystemType_Undefined}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSystemType(c.text), c.want);
  }
}
