/*
 * Keeps the transport plugins in one heap vector that is created on first use and never freed, and
 * defines the two UDP plugins, each of which creates its transport with the plugin's own name.
 */
#include "framework/TransportPlugins.h"

#include <vector>

#include "framework/UdpMulticastSocketTransport.h"
#include "framework/UdpUnicastSocketTransport.h"

namespace {

// Made on first use, so it exists whenever the first registration comes, and
// never destroyed, so it outlives every static user.
std::vector<ITransportPluginPtr>& Registry() {
  // The function-local static is initialised once, on the first call, and the language makes that
  // initialisation thread-safe; every later call returns the same vector.
  static auto* registry = new std::vector<ITransportPluginPtr>();
  return *registry;
}

}  // namespace

std::string UdpUnicastPlugin::GetName() const { return "udp_unicast"; }

ITransportPtr UdpUnicastPlugin::Create(std::weak_ptr<IMessage> proxy, std::weak_ptr<IServe> service) {
  // GetName() becomes the transport's name, so the transport and its plugin share "udp_unicast".
  return std::make_shared<UdpUnicastSocketTransport>(std::move(proxy), std::move(service), GetName());
}

std::string UdpMulticastPlugin::GetName() const { return "udp_multicast"; }

ITransportPtr UdpMulticastPlugin::Create(std::weak_ptr<IMessage> proxy, std::weak_ptr<IServe> service) {
  // As with unicast, the transport is named after the plugin: "udp_multicast".
  return std::make_shared<UdpMulticastSocketTransport>(std::move(proxy), std::move(service), GetName());
}

void AddTransportPlugin(ITransportPluginPtr plugin) { Registry().push_back(std::move(plugin)); }

void ForEachTransportPlugin(const std::function<void(const ITransportPluginPtr&)>& fn) {
  for (const ITransportPluginPtr& plugin : Registry()) fn(plugin);
}

void EnsureBuiltInTransportPluginsRegistered() {
  EnsureTransportPluginRegistered<UdpUnicastPlugin>();
  EnsureTransportPluginRegistered<UdpMulticastPlugin>();
}
