/*
 * The host's bus service: Start marks the registration as accepted, and from then on each
 * PollWebServer call sends a service-information query until a "web_server" answer sets the
 * running flag. HandleMessage logs messages that came through a transport, keeps
 * service-information responses for itself and passes every other message to BaseService. Send
 * logs each outgoing message before handing it to BaseService.
 */
#include "servicehost/OrxWindowsMicroservice.h"

#include "foundation/Log.h"
#include "framework/MessageAttributes.h"
#include "messages/MessageCast.h"
#include "messages/MessageType.h"
#include "messages/concrete/QueryServiceInfo.h"
#include "messages/concrete/ShutdownRequest.h"
#include "messages/interfaces/Service.h"

namespace M = Orx::Message::Messages;

namespace Orx::Service::WindowsService {

OrxWindowsMicroservice::OrxWindowsMicroservice() = default;

// The settings signal is cut before the members go, so a later change never calls OnConfigChanged
// on this object.
OrxWindowsMicroservice::~OrxWindowsMicroservice() { configConnection.disconnect(); }

void OrxWindowsMicroservice::Start() { registered = true; }

void OrxWindowsMicroservice::SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) {
  BaseService::SetConfig(config);
  // A null config still reaches the base, but there is no signal to connect to.
  if (!config) return;
  configConnection = config->Changed.connect(
      [this](const std::string& key, const boost::any& value) { OnConfigChanged(key, value); });
}

void OrxWindowsMicroservice::OnConfigChanged(const std::string&, const boost::any&) {}

void OrxWindowsMicroservice::HandleMessage(const MessagePtr& message) {
  if (!message) return;
  const uint32_t type = message->GetType();
  const auto transport = message->Attributes.find(MessageAttributes::kSourceTransport);
  if (transport != message->Attributes.end()) {
    // Only a non-empty string transport attribute is logged; acknowledgements, pings, hellos and
    // logging-timer messages go at Trace, every other type at Debug.
    if (const std::string* via = boost::any_cast<std::string>(&transport->second); via != nullptr && !via->empty()) {
      const bool quiet = type == M::ORX_ACKMESSAGE || type == M::ORX_PING || type == M::ORX_HELLO ||
                         type == M::ORX_EXTENDLOGGINGOFFTIMER;
      Log(quiet ? LogLevel_Trace : LogLevel_Debug, "%1% Received:  %2%  via transport:  %3%", name,
          M::MessageTypeName(type), *via);
    }
  }
  // Service-information responses end here and are never passed to the base.
  if (type == M::ORX_SERVICEINFORESP) {
    HandleServiceInfoResponse(message);
    return;
  }
  BaseService::HandleMessage(message);
}

void OrxWindowsMicroservice::HandleServiceInfoResponse(const MessagePtr& message) {
  const auto response = M::MessageCast<M::Interfaces::Service::IServiceInfoResp>(message);
  if (!response) return;
  const std::string serviceName = response->GetServiceName();
  // Only an exact "web_server" name counts; any other answer is logged and leaves the flag as it
  // was, and nothing here clears it once set.
  const bool isWebServer = serviceName == "web_server";
  Log(LogLevel_Debug, "OrxWindowsMicroservice::HandleServiceInfoResponse - ServiceName: %1% %2% %3%  isWebServer: %4%",
      serviceName, std::string(isWebServer ? "==" : "!="), std::string("web_server"), isWebServer);
  if (isWebServer) webServerRunning = true;
}

void OrxWindowsMicroservice::Send(const OutgoingPtr& message) {
  Log(LogLevel_Debug, "%1% Sending:  %2%", name, M::MessageTypeName(message->GetType()));
  BaseService::Send(message);
}

bool OrxWindowsMicroservice::PollWebServer() {
  // Before registration nothing is sent, and after the first web server answer no more queries go
  // out.
  if (!webServerRunning && registered) Send(std::make_shared<M::Concrete::Service::QueryServiceInfo>());
  return webServerRunning;
}

void OrxWindowsMicroservice::SendShutdownRequest() { Send(std::make_shared<M::Concrete::System::ShutdownRequest>()); }

}  // namespace Orx::Service::WindowsService
