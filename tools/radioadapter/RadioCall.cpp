/*
 * Turns the words of a call command into a RadioCall and formats received bus messages as one
 * line. ParseCallCommand always starts with both sides present and all fields at their defaults.
 * Each key=value word goes either to the call itself or, by its s. or t. prefix, through
 * SetSideField to one side. A side's SystemInfo is built only when that side's sys or text key
 * appears. The SystemInfo objects are attached, and nosource or notarget applied, only after every
 * word is read, so the words may come in any order.
 */
#include "tools/radioadapter/RadioCall.h"

#include <sstream>

#include "messages/MessageType.h"
#include "messages/concrete/SystemInfo.h"

namespace Orx::Tools {
namespace {

// Base 0 lets stoull read 0x hexadecimal and also treats a leading 0 as octal, so 010 is 8.
// Trailing characters, as in 12ab, make the whole text fail.
std::optional<uint64_t> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const uint64_t value = std::stoull(text, &used, 0);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<msgs::EnumCallType> ParseCallType(const std::string& text) {
  if (text == "group") return msgs::EnumCallType_GroupCall;
  if (text == "private") return msgs::EnumCallType_PrivateCall;
  // Any other number is cast to the enum as given.
  if (auto n = ParseNumber(text)) return static_cast<msgs::EnumCallType>(*n);
  return std::nullopt;
}

bool ParseAddress(const std::string& text, CallSide& side) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::vector<uint8_t> bytes;
  std::istringstream in(text.substr(0, colon));
  std::string part;
  while (std::getline(in, part, '.')) {
    const auto n = ParseNumber(part);
    if (!n || *n > 255) return false;
    bytes.push_back(static_cast<uint8_t>(*n));
  }
  const auto port = ParseNumber(text.substr(colon + 1));
  if (bytes.size() != 4 || !port || *port > 65535) return false;
  side.IpAddress = bytes;
  side.Port = static_cast<uint16_t>(*port);
  return true;
}

// One "x.key=value" word for a side; false on a bad key or value.
bool SetSideField(CallSide& side, std::shared_ptr<msgs::Concrete::Call::SystemInfo>& system, const std::string& key,
                  const std::string& value) {
  // The addr, callid and text keys are handled before the number parse because their values are
  // not numbers; callid and text are stored as given.
  if (key == "addr") return ParseAddress(value, side);
  if (key == "callid") {
    side.CallId = value;
    return true;
  }
  if (key == "text") {
    if (!system) system = std::make_shared<msgs::Concrete::Call::SystemInfo>();
    system->Text = value;
    return true;
  }
  const auto n = ParseNumber(value);
  if (!n) return false;
  if (key == "sys") {
    if (!system) system = std::make_shared<msgs::Concrete::Call::SystemInfo>();
    // Numbers wider than 32 bits keep only their low 32 bits.
    system->SystemId = static_cast<uint32_t>(*n);
  } else if (key == "src") {
    side.SourceId = static_cast<uint32_t>(*n);
  } else if (key == "tgt") {
    side.TargetId = static_cast<uint32_t>(*n);
  } else if (key == "voice") {
    side.VoiceState = static_cast<uint32_t>(*n);
  } else if (key == "state") {
    side.CallState = static_cast<msgs::EnumCallState>(*n);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<RadioCall> ParseCallCommand(const std::string& words, std::string* error) {
  auto call = std::make_shared<RadioCall>();
  call->SourceSystem = std::make_shared<CallSide>();
  call->TargetSystem = std::make_shared<CallSide>();
  std::shared_ptr<msgs::Concrete::Call::SystemInfo> sourceSystem, targetSystem;
  std::istringstream in(words);
  std::string word;
  auto fail = [&](const std::string& why) -> std::shared_ptr<RadioCall> {
    // The error names the word that was being parsed when the failure happened.
    if (error) *error = why + ": " + word;
    return nullptr;
  };
  bool noSource = false, noTarget = false;
  while (in >> word) {
    if (word == "nosource") {
      noSource = true;
      continue;
    }
    if (word == "notarget") {
      noTarget = true;
      continue;
    }
    const auto eq = word.find('=');
    if (eq == std::string::npos) return fail("expected key=value");
    // Only the first '=' splits the word, and a key given twice keeps its last value.
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "type") {
      const auto type = ParseCallType(value);
      if (!type) return fail("bad call type");
      call->CallType = *type;
    } else if (key == "state" || key == "flags") {
      const auto n = ParseNumber(value);
      if (!n) return fail("bad number");
      if (key == "state") call->CallState = static_cast<msgs::EnumCallState>(*n);
      else call->CallFlags = static_cast<uint32_t>(*n);
    } else if (key.rfind("s.", 0) == 0) {
      if (!SetSideField(*call->SourceSystem, sourceSystem, key.substr(2), value)) return fail("bad source field");
    } else if (key.rfind("t.", 0) == 0) {
      if (!SetSideField(*call->TargetSystem, targetSystem, key.substr(2), value)) return fail("bad target field");
    } else {
      return fail("unknown key");
    }
  }
  call->SourceSystem->SystemInfo = sourceSystem;
  call->TargetSystem->SystemInfo = targetSystem;
  // Sides are dropped last, so their keys are still checked even when the side is left out.
  if (noSource) call->SourceSystem.reset();
  if (noTarget) call->TargetSystem.reset();
  return call;
}

std::string DescribeBusMessage(const msgs::IOrxMessage& message) {
  std::ostringstream os;
  const auto* voice = dynamic_cast<const msgs::Interfaces::Call::ICallVoiceStateChange*>(&message);
  if (voice == nullptr) {
    os << "message " << msgs::MessageTypeName(message.GetType());
    return os.str();
  }
  const auto system = voice->GetSystemInfo();
  // A voice message without system information reports system=0.
  os << "voice system=" << (system ? system->GetSystemId() : 0) << " type=" << voice->GetCallType()
     << " source=" << voice->GetSourceRadioId() << " target=" << voice->GetTargetRadioId()
     << " state=" << voice->GetVoiceState() << " callid=" << voice->GetCallId()
     << " bridge=" << message.GetBridgeId();
  return os.str();
}

}  // namespace Orx::Tools
