#pragma once
// The configuration tree of the process's own settings file; every child of
// a LocalConfig is a LocalConfig.

#include <memory>
#include <string>

#include "foundation/TreeConfig.h"

namespace Orx::Service::LocalConfig {

class LocalConfig : public Orx::Common::TreeConfig {
 public:
  using TreeConfig::TreeConfig;

  std::shared_ptr<Orx::Common::TreeConfig> CreateChild(std::string name,
                                                       boost::property_tree::ptree& subtree) override;
};

}  // namespace Orx::Service::LocalConfig
