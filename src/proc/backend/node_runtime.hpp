#pragma once

#include <filesystem>
#include <optional>

// Where the Node.js that engine command-line tools need is found.
namespace backend::node_runtime {

// A "node" found on PATH or at the usual install places, or none.
std::optional<std::filesystem::path> system_node();
// "npm" in the program-managed Node.js, or none.
std::optional<std::filesystem::path> managed_npm_program();
// The program's own unpacked Node.js, or none.
std::optional<std::filesystem::path> managed_node();
// npm's command-line script ("npm-cli.js") that belongs to a node program,
// or none.
std::optional<std::filesystem::path> npm_cli_js_beside(const std::filesystem::path& node);
// "npm" beside a node program, or none.
std::optional<std::filesystem::path> npm_launcher_beside(const std::filesystem::path& node);
// The folder of the node child processes should use, or none when there is
// none or it is already an entry of PATH.
std::optional<std::filesystem::path> bin_dir_for_children();

}  // namespace backend::node_runtime
