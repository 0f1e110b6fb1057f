#pragma once

#include <filesystem>
#include <string>

// Files of an engine catalogue tree written the way the program's own
// writers leave them.
namespace test_support {

// A managed installation's "manifest.json" as the installer writes it, with
// a small definition of protocol "acp" whose "source" is the given JSON.
void write_installed_manifest(const std::filesystem::path& folder, const std::string& key, const std::string& version,
                              bool verified, const std::string& listed_version = "",
                              const std::string& source = R"({"kind":"custom"})");

}  // namespace test_support
