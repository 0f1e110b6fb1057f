#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/team/team_args.hpp"

namespace core::store {
class Store;
}

// The workspace's curated to-do list, written by its Lead.
namespace core::conduct::todo {

// One item: {"title", "done"}; read from an object or a [title, done] array.
using TodoItem = core::team::TodoItem;

// The stored form: an array of {"title", "done"} objects in the given order.
nlohmann::ordered_json to_json(const std::vector<TodoItem>& items);

// Replaces the caller's workspace's "curated_todo" with the items (one
// write, saved with the state): the number stored, or a refusal text
// beginning "error: " that leaves the old list in place.
tl::expected<std::size_t, std::string> set_todo(const store::Store& store, const std::string& caller_id,
                                                const std::vector<TodoItem>& items);

}  // namespace core::conduct::todo
