#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The built-in self-tests and probes, one table row per flag, in the order
// in which the command line is searched for them.
namespace selftest {

// Takes the whole command line; returns the process exit status.
using Entry = int (*)(const std::vector<std::string>& args);

struct Row {
  std::string_view flag;
  std::string_view entry_name;
  Entry entry;
};

// The 30 rows in table order.
const std::vector<Row>& table();

// The first row (in table order) whose flag is one of the arguments.
std::optional<Row> find(const std::vector<std::string>& args);

// Runs a row's entry on the calling thread; returns its exit status.
int run(const Row& row, const std::vector<std::string>& args);

// Replaces the entry of a flag (for subsystems that register their test).
void set_entry(std::string_view flag, Entry entry);

}  // namespace selftest
