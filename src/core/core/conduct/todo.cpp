#include "core/conduct/todo.hpp"

#include <nlohmann/json.hpp>

#include "core/conduct/roster.hpp"
#include "core/state/store.hpp"

namespace core::conduct::todo {

using Json = nlohmann::ordered_json;

Json to_json(const std::vector<TodoItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    Json one = Json::object();
    one["title"] = item.title;
    one["done"] = item.done;
    out.push_back(std::move(one));
  }
  return out;
}

tl::expected<std::size_t, std::string> set_todo(const store::Store& store, const std::string& caller_id,
                                                const std::vector<TodoItem>& items) {
  Json list = to_json(items);
  auto done = store.with_write([&](store::RawState& st) -> tl::expected<std::size_t, std::string> {
    auto caller = st.agents.find(caller_id);
    if (caller == st.agents.end() || !caller->is_object()) return tl::unexpected<std::string>("error: unknown caller");
    auto wid = caller->find("workspace_id");
    const std::string workspace_id = wid != caller->end() && wid->is_string() ? wid->get<std::string>() : "";
    auto lead = caller->find("is_lead");
    if (lead == caller->end() || !roster::flag_on(*lead))
      return tl::unexpected<std::string>("error: only the workspace Lead can set the todo list.");
    auto ws = st.workspaces.find(workspace_id);
    if (ws == st.workspaces.end() || !ws->is_object()) return tl::unexpected<std::string>("error: unknown workspace");
    (*ws)["curated_todo"] = std::move(list);
    return items.size();
  });
  if (done) store.mark_dirty();
  return done;
}

}  // namespace core::conduct::todo
