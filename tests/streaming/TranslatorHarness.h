#pragma once
// Endpoints for the translator tests: each keeps what the translator queues
// for it instead of sending, with call information whose system text gives
// the JOV system number.

#include <memory>
#include <vector>

#include "CallFixtures.h"
#include "TestPackets.h"
#include "streaming/CallEndpoint.h"

namespace translator {

using namespace Orx::Streaming;
namespace msgs = Orx::Message::Messages;

// An endpoint that keeps what the translator queues for it.
template <class Endpoint>
class Recording : public Endpoint {
 public:
  std::vector<SharedBuffer> queued;
  void AddOutbound(SharedBuffer packet) override { queued.push_back(std::move(packet)); }
};

inline std::shared_ptr<fixtures::CallSide> Info(uint32_t system, const char* text, uint32_t source, uint32_t target,
                                                uint32_t voice = 0) {
  auto info = fixtures::Side(system, source, target, msgs::EnumCallState_InCall, voice);
  info->systemInfo = fixtures::System(system, text);
  return info;
}

template <class E>
std::shared_ptr<Recording<E>> MakeRecording(std::shared_ptr<fixtures::CallSide> info,
                                            msgs::EnumCallType type = msgs::EnumCallType_GroupCall) {
  auto e = std::make_shared<Recording<E>>();
  e->SetCallType(type);
  e->SetCallInfo(std::move(info));
  e->Initialize();
  return e;
}

// A KYX voice burst whose voice bytes 32-51 count up from seed.
inline SharedBuffer KyxVoiceWithBits(uint8_t burstLength, uint8_t seed, uint8_t dataTypeByte = 0x0A) {
  SharedBuffer p = packets::Kyx(dataTypeByte, burstLength, 0x80, 1, 2);
  for (std::size_t i = 0; i < 20; ++i) GetBufferData(p)[32 + i] = static_cast<uint8_t>(seed + i);
  return p;
}

inline SharedBuffer JovWithBits(EnumJovBurstType burstType, uint8_t seed, uint8_t callType = 1) {
  SharedBuffer p = packets::Jov(burstType, callType, 1, 2);
  for (std::size_t i = 0; i < 20; ++i) GetBufferData(p)[47 + i] = static_cast<uint8_t>(seed + i);
  return p;
}

}  // namespace translator
