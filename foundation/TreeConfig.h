#pragma once
// A configuration node that hands out its child elements as further nodes.
// Each request makes a new node object that refers into the root's tree and
// holds its parent only weakly; a change on a child is raised again on the
// parent's signal (key: the child's name, value: the parent node), and so on
// up to the root. The root must outlive every node taken from it, and nodes
// taken before a load must not be used after it.

#include <memory>
#include <string>
#include <vector>

#include "foundation/GenericConfigBase.h"

namespace Orx::Common {

class TreeConfig : public GenericConfigBase, public std::enable_shared_from_this<TreeConfig> {
 public:
  // A root owning an empty tree.
  TreeConfig();
  // A child referring to `subtree`, forwarding its changes to `parent`.
  TreeConfig(std::string name, boost::property_tree::ptree& subtree, std::weak_ptr<TreeConfig> parent);
  ~TreeConfig() override;

  // The element at the "."-separated path, or an empty pointer.
  std::shared_ptr<TreeConfig> GetChild(std::string name);
  // As GetChild; a missing element is first created empty (no signal).
  std::shared_ptr<TreeConfig> GetOrCreateChild(std::string name);
  // Every direct child named exactly `name`, in document order.
  std::vector<std::shared_ptr<TreeConfig>> GetChildren(std::string name);
  // Creates an empty element at the path and returns its node.
  std::shared_ptr<TreeConfig> AddChild(std::string name);

  // Makes the node object for a subtree of this node.
  virtual std::shared_ptr<TreeConfig> CreateChild(std::string name, boost::property_tree::ptree& subtree);

 protected:
  void OnLoaded() override {}

 private:
  boost::signals2::scoped_connection bubble_;
};

}  // namespace Orx::Common
