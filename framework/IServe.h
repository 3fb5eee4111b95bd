#pragma once

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TreeConfig.h"
#include "framework/IMessagePriorityMap.h"
#include "framework/IPriorityScheduler.h"
#include "framework/RegistrationState.h"
#include "framework/Task.h"
#include "messages/IOrxMessage.h"

// A bus service as the launcher, the priority decorator, the message proxy,
// the transports and the ping receiver see it. BaseService implements most of
// it once; each program's service supplies its name, type, categories, start,
// configuration and message handling.
//
// Threads: the identity slots (id, name, type, categories) are read on the
// launching thread before Launch and on the service thread after, and must
// not change in between. Launch, Start, HandleMessage, OnMessageDropped,
// SetRegistrationState and RegistrationStateChanged run on the service thread
// only, one at a time. Stop may come from any thread; Wait blocks.
class IServe {
 public:
  using MessagePtr = std::shared_ptr<Orx::Message::Messages::IOrxMessage>;
  using SendFunction = std::function<void(const MessagePtr&)>;

  virtual ~IServe() = default;

  // The same id for the object's whole life.
  virtual const boost::uuids::uuid& GetServiceId() const = 0;
  // Lower case with underscores; names the disk log and goes into Register.
  virtual const std::string& GetServiceName() const = 0;
  virtual int GetServiceType() const = 0;
  virtual void Launch() = 0;
  // Called after every accepted registration, so possibly several times.
  virtual void Start() = 0;
  virtual void Wait() = 0;
  // True when the service agrees to stop.
  virtual bool Stop(bool force) = 0;
  // True once the service's own stop has begun. Its thread may run on a
  // while after it (the service host's bus service's does while the other
  // processes shut down), but what it waited for no longer matters and it
  // registers no more. Any thread.
  virtual bool IsStopping() const = 0;
  virtual void SetBridgeId(uint32_t bridgeId) = 0;
  // The "Orx" node of the settings file.
  virtual void SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) = 0;
  virtual void HandleMessage(const MessagePtr& message) = 0;
  virtual void SetSendFunction(SendFunction send) = 0;
  virtual void SetMessagePriorities(IMessagePriorityMap& priorities) = 0;
  virtual void SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) = 0;
  virtual void OnMessageDropped(State state, const MessagePtr& message) = 0;
  virtual void SetRegistrationState(RegistrationState state) = 0;
  // Declared here rather than in BaseService so that the decorator forwards it.
  virtual void RegistrationStateChanged(RegistrationState state) = 0;
  // Category numbers as registrations use them, in the service's own order;
  // the same list on every call.
  virtual std::vector<int> GetCategories() const = 0;

  // The 16 bytes of the service id in the id's own order, as messages carry
  // them as their source.
  std::vector<uint8_t> GetServiceIdBytes() const;
};
