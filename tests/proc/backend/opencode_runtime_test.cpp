// OpenCode's per-launch runtime folder: the files a launch gets, and the two
// plug-ins run under node with stub events, checked by the capture lines
// they append.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "backend/engine_driver/unix.hpp"
#include "backend/engines/opencode.hpp"
#include "backend/session.hpp"
#include "support/env.hpp"
#include "support/run.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using backend::engine_driver::BuiltinEngineId;
namespace session = backend::session;
using test_support::read_file;
using test_support::write_file;

const std::string NONCE = "0123456789abcdef0123456789abcdef";

session::PreparedSession opencode_session(const fs::path& cwd) {
  session::PreparedSession p{{session::SessionLaunch::Capture, ""}, "oc/1", cwd, test_support::sandbox() / "cache",
                             {}, session::SessionRestore::Fresh, BuiltinEngineId::OpenCode};
  p.binding.nonce = NONCE;
  return p;
}

backend::engine_driver::LaunchSpec launch_with_plugins(Json plugins) {
  backend::engine_driver::LaunchSpec l;
  l.argv = {"opencode"};
  Json config = {{"mcp", Json::object()}};
  if (!plugins.empty()) config["plugin"] = std::move(plugins);
  l.env = {{"OPENCODE_CONFIG_CONTENT", config.dump()}};
  return l;
}

std::vector<std::string> names_of(const backend::engine_driver::LaunchSpec& l, const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& [p, text] : l.files) out.push_back(p.lexically_relative(dir).string());
  return out;
}

TEST(OpenCodeRuntime, FilesConfigDirAndTheYoloCommand) {
  const auto p = opencode_session(test_support::sandbox() / "ws");
  const fs::path dir = test_support::sandbox() / "cache" / "sessions" / "runtime" / "opencode" / "oc_1" / NONCE;
  EXPECT_EQ(p.opencode_runtime_dir(), dir);

  auto plain = launch_with_plugins(Json::array({"some-other-plugin"}));
  ASSERT_TRUE(p.augment(plain));
  EXPECT_EQ(names_of(plain, dir), (std::vector<std::string>{"plugins/wendrix-session.js", "tui.json",
                                                            "tui-plugins/wendrix-session.js"}));
  EXPECT_EQ(plain.files[1].second, "{\n  \"$schema\": \"" + std::string(session::OPENCODE_TUI_SCHEMA) +
                                       "\",\n  \"plugin\": [\n    \"./tui-plugins/wendrix-session.js\"\n  ]\n}");
  std::string config_dir, capture;
  for (const auto& [k, v] : plain.env) {
    if (k == "OPENCODE_CONFIG_DIR") config_dir = v;
    if (k == "WENDRIX_SESSION_CAPTURE") capture = v;
  }
  EXPECT_EQ(config_dir, dir.string());
  EXPECT_EQ(capture, session::capture_path(p.cache_root, "oc/1", NONCE).string());

  // Both plug-ins start from the same two values.
  const auto [output, base] = p.opencode_capture_values();
  EXPECT_EQ(output, Json(capture).dump());
  EXPECT_EQ(base, Json({{"agent_id", "oc/1"}, {"engine", "opencode"}, {"cwd", (test_support::sandbox() / "ws").string()},
                        {"nonce", NONCE}, {"session_id", ""}})
                      .dump());
  for (std::size_t i : {0u, 2u}) {
    EXPECT_NE(plain.files[i].second.find("const output = " + output + ";\nconst base = " + base + ";\n"),
              std::string::npos);
  }

  auto yolo = launch_with_plugins(Json::array({std::string(backend::engines::opencode::YOLO_PLUGIN)}));
  ASSERT_TRUE(p.augment(yolo));
  ASSERT_EQ(yolo.files.size(), 4u);
  EXPECT_EQ(yolo.files[3].first, dir / "commands" / "yolo.md");
  EXPECT_EQ(yolo.files[3].second.size(), 212u);
  EXPECT_TRUE(yolo.files[3].second.starts_with("---\nname: yolo\n"));
}

// Writes the runtime files of a launch in `ws` and returns its capture log
// path; `node` runs a driver module beside them.
class OpenCodePlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = backend::engine_driver::unix::which_unix("node");
    if (!node_) GTEST_FAIL() << "node is not installed (scripts/setup installs the Debian package nodejs)";
    ws_ = test_support::sandbox() / "Work" / "Proj";
    fs::create_directories(ws_);
    const auto p = opencode_session(ws_);
    auto l = launch_with_plugins(Json::array());
    ASSERT_TRUE(p.augment(l));
    for (const auto& [path, text] : l.files) write_file(path, text);
    dir_ = p.opencode_runtime_dir();
    capture_ = session::capture_path(p.cache_root, "oc/1", NONCE);
  }

  void run_driver(const std::string& code) {
    write_file(dir_ / "driver.mjs", code);
    const auto r = test_support::run_program({*node_, (dir_ / "driver.mjs").string()}, {}, {}, std::chrono::seconds(30));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // The server plug-in handles the events one after the other.
  void feed_server_plugin(const Json& events) {
    run_driver(
        "import { WendrixSessionCapture } from './plugins/wendrix-session.js';\n"
        "const hooks = await WendrixSessionCapture();\n"
        "for (const event of " +
        events.dump() + ") await hooks.event({ event });\n");
  }

  std::vector<Json> records() {
    std::vector<Json> out;
    std::string text = fs::exists(capture_) ? read_file(capture_) : "";
    for (std::size_t pos = 0; pos < text.size();) {
      auto end = text.find('\n', pos);
      EXPECT_NE(end, std::string::npos) << "every record ends with a line feed";
      if (end == std::string::npos) break;
      out.push_back(Json::parse(text.substr(pos, end - pos)));
      pos = end + 1;
    }
    return out;
  }

  Json identity(Json extra) const {
    Json j = {{"agent_id", "oc/1"}, {"engine", "opencode"}, {"cwd", ws_.string()}, {"nonce", NONCE}};
    for (auto& [k, v] : extra.items()) j[k] = v;
    return j;
  }

  std::optional<std::string> node_;
  fs::path ws_, dir_, capture_;
};

TEST_F(OpenCodePlugins, ServerPluginRecordsTheMainSessionAndSubAgents) {
  // The folder differs from the launch's only in case, slash direction and a
  // trailing backslash.
  std::string upper = ws_.string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string windows = upper;
  for (char& c : windows)
    if (c == '/') c = '\\';
  windows += "\\\\";
  const std::string ws = Json(ws_.string()).dump(), win = Json(windows).dump();
  const Json events = Json::parse(R"([
    {"type": "session.created", "properties": {"info": {"id": "ses_other", "directory": "/elsewhere"}}},
    {"type": "session.created", "properties": {"info": {"id": "ses_main", "directory": )" + win + R"(}}},
    {"type": "session.created", "properties": {"info": {"id": "ses_main", "directory": )" + ws + R"(}}},
    {"type": "session.created", "properties": {"info": {"id": "ses_kid", "parentID": "ses_main", "directory": )" + ws +
                                  R"(, "title": "Explore", "time": {"updated": 42}}}},
    {"type": "session.status", "properties": {"sessionID": "ses_kid", "status": {"type": "busy"}}},
    {"type": "session.status", "properties": {"sessionID": "ses_unknown", "status": {"type": "busy"}}},
    {"type": "message.updated", "properties": {"info": {"id": "msg_1", "sessionID": "ses_kid", "role": "user", "agent": "explore"}}},
    {"type": "message.part.updated", "properties": {"part": {"id": "p1", "sessionID": "ses_kid", "messageID": "msg_1", "type": "text", "text": "Hel"}}},
    {"type": "message.part.updated", "properties": {"part": {"id": "p1", "sessionID": "ses_kid", "messageID": "msg_1", "type": "text", "text": "Hello"}}},
    {"type": "message.part.updated", "properties": {"part": {"id": "p1", "sessionID": "ses_kid", "messageID": "msg_1", "type": "text", "text": "Hello"}, "delta": "!"}},
    {"type": "message.part.updated", "properties": {"part": {"id": "p2", "sessionID": "ses_kid", "type": "tool", "tool": "grep", "state": {"status": "running"}}}},
    {"type": "message.part.updated", "properties": {"part": {"id": "p2", "sessionID": "ses_kid", "type": "tool", "tool": "grep", "state": {"status": "running"}}}},
    {"type": "session.idle", "properties": {"sessionID": "ses_kid"}}
  ])");
  ASSERT_NO_FATAL_FAILURE(feed_server_plugin(events));

  auto recs = records();
  ASSERT_EQ(recs.size(), 9u);
  EXPECT_EQ(recs[0].dump(), identity({{"session_id", "ses_main"}, {"parent_id", nullptr}}).dump());
  auto child = [&](const Json& r) {
    EXPECT_EQ(r["kind"], "subagent");
    EXPECT_EQ(r["session_id"], "ses_kid");
    EXPECT_EQ(r["parent_id"], "ses_main");
    EXPECT_EQ(r["nonce"], NONCE);
    EXPECT_TRUE(r["updated_at_ms"].is_number());
    return r["event"].get<std::string>();
  };
  EXPECT_EQ(child(recs[1]), "created");
  EXPECT_EQ(recs[1]["title"], "Explore");
  EXPECT_EQ(recs[1]["updated_at_ms"], 42);
  EXPECT_EQ(child(recs[2]), "status");
  EXPECT_EQ(recs[2]["status"], "busy");
  EXPECT_EQ(child(recs[3]), "updated");
  EXPECT_EQ(recs[3]["agent"], "explore");
  for (std::size_t i : {4u, 5u, 6u}) {
    EXPECT_EQ(child(recs[i]), "part");
    EXPECT_EQ(recs[i]["part_type"], "text");
    EXPECT_EQ(recs[i]["role"], "user");
  }
  EXPECT_EQ(recs[4]["text"], "Hel");
  EXPECT_EQ(recs[5]["text"], "lo");
  EXPECT_EQ(recs[6]["text"], "!");
  EXPECT_EQ(child(recs[7]), "part");
  EXPECT_EQ(recs[7]["part_type"], "tool");
  EXPECT_EQ(recs[7]["tool"], "grep");
  EXPECT_EQ(child(recs[8]), "idle");

  // The capture log reader takes the main session and passes over the rest.
  session::PersistedSession b;
  b.engine = "opencode";
  b.cwd = ws_.string();
  b.nonce = NONCE;
  b.issued_at_ms = 1;
  EXPECT_EQ(session::resolve_capture(BuiltinEngineId::OpenCode, "oc/1", ws_, test_support::sandbox() / "cache", b),
            "ses_main");
}

TEST_F(OpenCodePlugins, ServerPluginKeepsOnlyTheLastFourThousandUnitsOfAText) {
  const std::string long_text = "x" + std::string(5000, 'y');
  const Json events = Json::parse(R"([
    {"type": "session.created", "properties": {"info": {"id": "ses_kid", "parentID": "ses_main", "directory": )" +
                                  Json(ws_.string()).dump() + R"(}}},
    {"type": "message.part.updated", "properties": {"part": {"id": "p", "sessionID": "ses_kid", "type": "text", "text": )" +
                                  Json(long_text).dump() + R"(}}}
  ])");
  ASSERT_NO_FATAL_FAILURE(feed_server_plugin(events));
  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1]["text"], std::string(4096, 'y'));
  EXPECT_EQ(recs[1]["role"], "assistant");
}

// The TUI plug-in watches the current route: a top-level session of the
// launch folder is captured at start and again at disposal, when the signal
// is already aborted; child sessions and other folders are not.
TEST_F(OpenCodePlugins, TuiPluginCapturesTheRoutedSession) {
  const Json sessions = Json::array({{{"id", "ses_a"}, {"directory", ws_.string()}},
                                     {{"id", "ses_b"}, {"directory", ws_.string() + "/"}},
                                     {{"id", "ses_kid"}, {"directory", ws_.string()}, {"parentID", "ses_a"}},
                                     {{"id", "ses_far"}, {"directory", "/elsewhere"}}});
  ASSERT_NO_FATAL_FAILURE(run_driver(
      "import plugin from './tui-plugins/wendrix-session.js';\n"
      "if (plugin.id !== 'wendrix-session-tui') throw new Error('id ' + plugin.id);\n"
      "const controller = new AbortController();\n"
      "const disposers = [];\n"
      "let route = { name: 'session', params: { sessionID: 'ses_a' } };\n"
      "const api = {\n"
      "  route: { current: () => route },\n"
      "  state: { session: " +
      sessions.dump() +
      " },\n"
      "  lifecycle: { signal: controller.signal, onDispose: (f) => disposers.push(f) },\n"
      "};\n"
      "await plugin.tui(api);\n"
      "for (const id of ['ses_kid', 'ses_far', 'ses_missing']) {\n"
      "  route = { name: 'session', params: { sessionID: id } };\n"
      "  await new Promise((r) => setTimeout(r, 150));\n"
      "}\n"
      "route = { name: 'session', params: { sessionID: 'ses_b' } };\n"
      "controller.abort();\n"
      "for (const f of disposers) await f();\n"));
  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].dump(), identity({{"session_id", "ses_a"}, {"parent_id", nullptr}}).dump());
  EXPECT_EQ(recs[1]["session_id"], "ses_b");
}

}  // namespace
