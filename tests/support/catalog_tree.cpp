#include "support/catalog_tree.hpp"

#include <nlohmann/json.hpp>

#include "support/env.hpp"

namespace test_support {

void write_installed_manifest(const std::filesystem::path& folder, const std::string& key, const std::string& version,
                              bool verified, const std::string& listed_version, const std::string& source) {
  using Json = nlohmann::ordered_json;
  Json def = Json::parse(R"({"key":"","displayName":"Installed","publisher":"P","protocol":"acp",)"
                         R"("installState":{"kind":"not_installed"},"readiness":"not_installed"})");
  def["key"] = key;
  def["source"] = Json::parse(source);
  if (!listed_version.empty()) def["version"] = listed_version;
  Json m = {{"schemaVersion", 1}, {"managedBy", "Wendrix"}, {"engineKey", key}, {"exactVersion", version},
            {"distribution", Json::object()}, {"launch", Json::object()}, {"definition", def},
            {"installedVersion", version}, {"program", (folder / "bin" / "agent").string()}, {"verified", verified}};
  write_file(folder / "manifest.json", m.dump(2));
}

}  // namespace test_support
