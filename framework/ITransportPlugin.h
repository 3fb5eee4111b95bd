#pragma once

#include <memory>
#include <string>

#include "framework/ITransport.h"

class IMessage;
class IServe;

// A factory of one transport kind. The launcher walks the registered plugins
// once at start-up and creates one transport from each.
class ITransportPlugin {
 public:
  virtual ~ITransportPlugin() = default;

  virtual std::string GetName() const = 0;
  // A new transport, neither configured nor started. It refers to the proxy
  // and the service only weakly.
  virtual ITransportPtr Create(std::weak_ptr<IMessage> proxy, std::weak_ptr<IServe> service) = 0;
};

using ITransportPluginPtr = std::shared_ptr<ITransportPlugin>;

// Sits between the interface and each concrete plugin; adds no behaviour.
template <class Plugin>
class BaseTransportPlugin : public ITransportPlugin {};
