// The state, catalogue, feed and board reads and the board save.
#include <nlohmann/json.hpp>

#include "client/client.hpp"

namespace client {

namespace {

// The board route's reply: {"text": ...}; other members are skipped.
struct BoardReply {
  std::string text;

  static const sjson::RecordDef<BoardReply>& json_record() {
    static const sjson::RecordDef<BoardReply> def{"BoardReply", {sjson::field("text", &BoardReply::text)}};
    return def;
  }
};

std::string workspace_path(std::string_view workspace_id, std::string_view leaf) {
  return "/api/workspaces/" + segment(workspace_id) + "/" + std::string(leaf);
}

}  // namespace

Expected<model::AppState> fetch_state(const Endpoint& ep) {
  auto body = shape::plain_read(ep, "/api/state", kBackgroundCallLimit);
  if (!body) return tl::unexpected(body.error());
  auto state = model::read_app_state(*body);
  if (!state) return tl::unexpected("parse /api/state: " + state.error().text());
  return std::move(*state);
}

Expected<model::EngineCatalogResponse> parse_engine_catalog(std::string_view body) {
  auto value = sjson::from_text<nlohmann::ordered_json>(body);
  if (!value) return tl::unexpected("parse /api/engines: " + value.error().text());
  return model::engine_catalog_from_value(*value);
}

Expected<model::EngineCatalogResponse> fetch_engine_catalog(const Endpoint& ep) {
  auto body = shape::plain_read(ep, "/api/engines", kBackgroundCallLimit);
  if (!body) return tl::unexpected(body.error());
  return parse_engine_catalog(*body);
}

Expected<std::vector<model::FeedEntry>> fetch_feed(const Endpoint& ep, std::string_view workspace_id) {
  const auto path = workspace_path(workspace_id, "feed");
  auto body = shape::plain_read(ep, path, kFrameCallLimit);
  if (!body) return tl::unexpected(body.error());
  auto feed = model::read_feed_reply(*body);
  if (!feed) return tl::unexpected("parse " + ep.base + path + ": " + feed.error().text());
  return std::move(*feed);
}

Expected<std::string> fetch_board(const Endpoint& ep, std::string_view workspace_id) {
  const auto path = workspace_path(workspace_id, "board");
  auto body = shape::plain_read(ep, path, kFrameCallLimit);
  if (!body) return tl::unexpected(body.error());
  auto board = sjson::from_text<BoardReply>(*body);
  if (!board) return tl::unexpected("parse " + ep.base + path + ": " + board.error().text());
  return std::move(board->text);
}

tl::expected<void, std::string> save_board(const Endpoint& ep, std::string_view workspace_id, const std::string& text) {
  const std::string body =
      nlohmann::ordered_json{{"text", text}}.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  auto r = shape::plain_write(ep, "POST", workspace_path(workspace_id, "board"), body, kFrameCallLimit);
  if (!r) return r;
  poke_state_refresh();
  return {};
}

}  // namespace client
