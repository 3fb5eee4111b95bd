/*
 * Makes each child of a LocalConfig another LocalConfig over its subtree, holding the parent
 * weakly so a child keeps no parent alive.
 */
#include "foundation/LocalConfig.h"

namespace Orx::Service::LocalConfig {

std::shared_ptr<Orx::Common::TreeConfig> LocalConfig::CreateChild(std::string name,
                                                                  boost::property_tree::ptree& subtree) {
  std::weak_ptr<TreeConfig> parent = shared_from_this();
  return std::make_shared<LocalConfig>(std::move(name), subtree, std::move(parent));
}

}  // namespace Orx::Service::LocalConfig
