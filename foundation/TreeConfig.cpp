/*
 * Builds node objects over subtrees of one boost property tree. Each lookup or add finds or makes
 * the ptree element and hands it to CreateChild, which wraps it in a new TreeConfig that holds the
 * calling node weakly. Each child's constructor connects a slot that raises the child's Changed
 * again on its parent under the child's name, so a change climbs node by node up to the root.
 */
#include "foundation/TreeConfig.h"

namespace Orx::Common {

namespace pt = boost::property_tree;

TreeConfig::TreeConfig() : GenericConfigBase(std::make_unique<HelperOwned>()) {}

TreeConfig::TreeConfig(std::string name, pt::ptree& subtree, std::weak_ptr<TreeConfig> parent)
    : GenericConfigBase(std::make_unique<HelperRef>(subtree)) {
  // Connected first, so the parent hears of a change before any later slot
  // of this node runs.
  bubble_ = Changed.connect([name = std::move(name), parent = std::move(parent)](const std::string&,
                                                                                 const boost::any&) {
    // When the parent node object is gone, the lock fails and the change goes no higher.
    if (std::shared_ptr<TreeConfig> node = parent.lock()) node->Changed(name, boost::any(node));
  });
}

TreeConfig::~TreeConfig() = default;

std::shared_ptr<TreeConfig> TreeConfig::GetChild(std::string name) {
  boost::optional<pt::ptree&> subtree = Tree().get_child_optional(pt::ptree::path_type(name, '.'));
  if (!subtree) return nullptr;
  return CreateChild(std::move(name), *subtree);
}

std::shared_ptr<TreeConfig> TreeConfig::GetOrCreateChild(std::string name) {
  if (std::shared_ptr<TreeConfig> child = GetChild(name)) return child;
  return AddChild(std::move(name));
}

std::vector<std::shared_ptr<TreeConfig>> TreeConfig::GetChildren(std::string name) {
  std::vector<std::shared_ptr<TreeConfig>> children;
  for (pt::ptree::value_type& child : Tree()) {
    // Whole keys are compared, so a dotted name matches no child here, unlike in GetChild.
    if (child.first == name) children.push_back(CreateChild(name, child.second));
  }
  return children;
}

std::shared_ptr<TreeConfig> TreeConfig::AddChild(std::string name) {
  // Appends the element, and every missing element on the way, at the end
  // of its parent.
  pt::ptree& subtree = Tree().add_child(pt::ptree::path_type(name, '.'), pt::ptree());
  return CreateChild(std::move(name), subtree);
}

std::shared_ptr<TreeConfig> TreeConfig::CreateChild(std::string name, pt::ptree& subtree) {
  // shared_from_this needs this node to be owned by a shared_ptr already; a root made on the stack
  // cannot hand out children.
  std::weak_ptr<TreeConfig> parent = shared_from_this();
  return std::make_shared<TreeConfig>(std::move(name), subtree, std::move(parent));
}

}  // namespace Orx::Common
