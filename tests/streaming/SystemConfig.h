#pragma once
// "System" configuration nodes made from XML text, as the settings file gives
// them to the bridge. The root is kept alive with the nodes taken from it.

#include <memory>
#include <string>
#include <vector>

#include "foundation/TreeConfig.h"

struct SystemConfig {
  std::shared_ptr<Orx::Common::TreeConfig> root = std::make_shared<Orx::Common::TreeConfig>();
  std::vector<std::shared_ptr<Orx::Common::TreeConfig>> systems;

  // systemsXml: the "System" elements.
  explicit SystemConfig(const std::string& systemsXml) {
    root->LoadFromString("<Systems>" + systemsXml + "</Systems>");
    systems = root->GetChild("Systems")->GetChildren("System");
  }
};

// One "System" element; an empty type leaves the attribute out.
inline std::string SystemXml(const std::string& type, const std::string& children) {
  const std::string attribute = type.empty() ? "" : " Type=\"" + type + "\"";
  return "<System" + attribute + ">" + children + "</System>";
}
