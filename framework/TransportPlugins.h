#pragma once
// The process-wide list of transport plugins and the two built-in plugins.
// The list has no lock: it is filled and read on the launcher's thread before
// any transport exists.

#include <functional>
#include <memory>
#include <string>

#include "framework/ITransportPlugin.h"

class UdpUnicastPlugin : public BaseTransportPlugin<UdpUnicastPlugin> {
 public:
  std::string GetName() const override;  // "udp_unicast"
  ITransportPtr Create(std::weak_ptr<IMessage> proxy, std::weak_ptr<IServe> service) override;
};

class UdpMulticastPlugin : public BaseTransportPlugin<UdpMulticastPlugin> {
 public:
  std::string GetName() const override;  // "udp_multicast"
  ITransportPtr Create(std::weak_ptr<IMessage> proxy, std::weak_ptr<IServe> service) override;
};

// Appends the plugin; duplicates are not looked for.
void AddTransportPlugin(ITransportPluginPtr plugin);
// Calls fn for every plugin, in registration order, on the calling thread.
void ForEachTransportPlugin(const std::function<void(const ITransportPluginPtr&)>& fn);

// Adds a new Plugin unless an instance of that class is already registered
// (the class decides, not the name).
template <class Plugin>
void EnsureTransportPluginRegistered() {
  bool found = false;
  ForEachTransportPlugin([&found](const ITransportPluginPtr& plugin) {
    if (dynamic_cast<const Plugin*>(plugin.get()) != nullptr) found = true;
  });
  if (!found) AddTransportPlugin(std::make_shared<Plugin>());
}

// Registers the unicast plugin and then the multicast plugin, each unless
// already there, so that the launcher creates the unicast transport first.
// Called by the launcher: self-registration from static initialisers would be
// dropped by the linker, since nothing refers to those objects in a static
// library.
void EnsureBuiltInTransportPluginsRegistered();
