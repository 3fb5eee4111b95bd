#pragma once
// A small bus service for the end-to-end tests: the base service's standard
// handling and nothing else but a count of its starts.

#include <atomic>
#include <string>
#include <vector>

#include "framework/BaseService.h"

class TestService : public BaseService {
 public:
  static constexpr int kServiceType = 42;

  explicit TestService(std::string name, BaseServiceTimings timings = {})
      : BaseService(timings), name_(std::move(name)) {}

  const std::string& GetServiceName() const override { return name_; }
  int GetServiceType() const override { return kServiceType; }
  // Log, service and system: what a management peer sends to nobody in particular.
  std::vector<int> GetCategories() const override { return {6, 8, 9}; }
  void Start() override;

  int StartCount() const { return starts_; }

 private:
  const std::string name_;
  std::atomic<int> starts_{0};
};
