// OpenCode's per-launch configuration folder: two JavaScript plug-ins (the
// server's event hook and the TUI's route watch) that append the session
// this launch opens to its capture log, "tui.json" loading the TUI one, and
// the "/yolo" command when the auto-approve plug-in is loaded.
#include <exception>

#include <nlohmann/json.hpp>

#include "backend/engines/opencode.hpp"
#include "backend/session.hpp"
#include "util/utf8.hpp"

namespace backend::session {

namespace {

namespace fs = std::filesystem;

// Shared head of both plug-ins, after their two constants: one append chain
// so that records land one after the other, and the folder comparison.
constexpr std::string_view PLUGIN_PRELUDE = R"JS(
let lastSessionId = "";
let writes = Promise.resolve();

function normalized(value) {
  const text = value === null || value === undefined ? "" : String(value);
  return text.replaceAll("/", "\\").replace(/\\+$/, "").toLowerCase();
}

function sameFolder(directory) {
  return directory !== null && directory !== undefined && normalized(directory) === normalized(base.cwd);
}

function append(record) {
  writes = writes
    .catch(() => {})
    .then(async () => {
      await mkdir(dirname(output), { recursive: true });
      await appendFile(output, JSON.stringify(record) + "\n", "utf8");
    });
  return writes;
}
)JS";

constexpr std::string_view SERVER_PLUGIN_BODY = R"JS(
const parents = new Map();
const roles = new Map();
const partTexts = new Map();
const toolSignatures = new Map();

function text(value) {
  return typeof value === "string" ? value : "";
}

function captureMain(info) {
  if (!info || !info.id || info.parentID || info.id === lastSessionId) return;
  if (!sameFolder(info.directory)) return;
  lastSessionId = info.id;
  return append({ ...base, session_id: info.id, parent_id: null });
}

function recordChild(info, event) {
  if (!info || !info.id || !info.parentID || !sameFolder(info.directory)) return;
  parents.set(info.id, info.parentID);
  const updated = info.time && typeof info.time.updated === "number" ? info.time.updated : Date.now();
  return append({
    ...base,
    kind: "subagent",
    event,
    session_id: info.id,
    parent_id: info.parentID,
    title: text(info.title),
    updated_at_ms: updated,
  });
}

function child(sessionID, event, extra) {
  const parent = parents.get(sessionID);
  if (!parent) return;
  return append({
    ...base,
    kind: "subagent",
    event,
    session_id: sessionID,
    parent_id: parent,
    updated_at_ms: Date.now(),
    ...extra,
  });
}

function onPart(part, delta) {
  if (!part || !parents.has(part.sessionID)) return;
  if (part.type === "text") {
    const full = text(part.text);
    let fresh;
    if (typeof delta === "string") {
      fresh = delta;
    } else {
      const seen = partTexts.get(part.id) ?? "";
      fresh = full.startsWith(seen) ? full.slice(seen.length) : full;
    }
    partTexts.set(part.id, full);
    if (!fresh) return;
    return child(part.sessionID, "part", {
      part_type: "text",
      role: roles.get(part.messageID) ?? "assistant",
      text: fresh.slice(-4096),
    });
  }
  if (part.type === "tool") {
    const signature = `${part.tool}:${part.state ? part.state.status : undefined}`;
    if (toolSignatures.get(part.id) === signature) return;
    toolSignatures.set(part.id, signature);
    return child(part.sessionID, "part", { part_type: "tool", tool: part.tool || "tool" });
  }
}

export const WendrixSessionCapture = async () => ({
  event: async ({ event }) => {
    const props = (event && event.properties) || {};
    switch (event && event.type) {
      case "session.created":
        return props.info && props.info.parentID ? recordChild(props.info, "created") : captureMain(props.info);
      case "session.updated":
        return props.info && props.info.parentID ? recordChild(props.info, "updated") : undefined;
      case "session.deleted":
        if (!props.info || !props.info.id || !props.info.parentID) return;
        parents.set(props.info.id, props.info.parentID);
        return child(props.info.id, "deleted", {});
      case "session.status":
        return child(props.sessionID, "status", { status: text(props.status && props.status.type) });
      case "session.idle":
        return child(props.sessionID, "idle", {});
      case "session.error":
        return child(props.sessionID, "error", {});
      case "message.updated": {
        const info = props.info;
        if (!info || !parents.has(info.sessionID)) return;
        roles.set(info.id, info.role || "assistant");
        return child(info.sessionID, "updated", { agent: text(info.agent) });
      }
      case "message.part.updated":
        return onPart(props.part, props.delta);
    }
  },
});
)JS";

// The TUI hands its plug-in an `api` with the current route, the sessions
// it holds and a lifecycle (an abort signal and disposal callbacks).
constexpr std::string_view TUI_PLUGIN_BODY = R"JS(
const inFlight = new Set();

function currentRoute(api) {
  const route = api && api.route;
  if (!route) return undefined;
  return typeof route.current === "function" ? route.current() : route.current;
}

function sessionById(api, id) {
  const sessions = api && api.state && api.state.session;
  if (typeof sessions === "function") return sessions(id);
  if (sessions && typeof sessions.get === "function") return sessions.get(id);
  if (Array.isArray(sessions)) return sessions.find((s) => s && s.id === id);
  return undefined;
}

function check(api, allowAborted) {
  const signal = api && api.lifecycle && api.lifecycle.signal;
  if (signal && signal.aborted && !allowAborted) return;
  const route = currentRoute(api);
  if (!route || route.name !== "session") return;
  const id = route.params && route.params.sessionID;
  if (!id || id === lastSessionId || inFlight.has(id)) return;
  const session = sessionById(api, id);
  if (!session || session.id !== id || session.parentID || !sameFolder(session.directory)) return;
  inFlight.add(id);
  append({ ...base, session_id: id, parent_id: null })
    .then(() => {
      lastSessionId = id;
    })
    .catch(() => {})
    .finally(() => inFlight.delete(id));
}

export default {
  id: "wendrix-session-tui",
  tui: async (api) => {
    check(api, false);
    const timer = setInterval(() => check(api, false), 100);
    if (typeof timer.unref === "function") timer.unref();
    const lifecycle = api && api.lifecycle;
    if (lifecycle && typeof lifecycle.onDispose === "function") {
      lifecycle.onDispose(async () => {
        clearInterval(timer);
        check(api, true);
        await writes.catch(() => {});
      });
    }
  },
};
)JS";

constexpr std::string_view YOLO_COMMAND =
    "---\n"
    "name: yolo\n"
    "description: Toggle or inspect YOLO mode (on/off/aggressive/status)\n"
    "subtask: false\n"
    "arguments:\n"
    "  - name: action\n"
    "    description: \"One of: on, off, aggressive, status, start\"\n"
    "    required: false\n"
    "---\n";

std::string plugin_text(std::string_view what, const std::pair<std::string, std::string>& values,
                        std::string_view body) {
  std::string out = "// ";
  out += what;
  out +=
      "\n// Written by Wendrix for one launch; appends the session it opens to the\n"
      "// launch's capture log.\n"
      "import { appendFile, mkdir } from \"node:fs/promises\";\n"
      "import { dirname } from \"node:path\";\n\n"
      "const output = " +
      values.first + ";\nconst base = " + values.second + ";\n";
  out += PLUGIN_PRELUDE;
  out += body;
  return out;
}

}  // namespace

std::pair<std::string, std::string> PreparedSession::opencode_capture_values() const {
  const std::string path = util::utf8::lossy(capture_path(cache_root, agent_id, binding.nonce).native());
  nlohmann::ordered_json base = {{"agent_id", agent_id},
                                 {"engine", std::string(engine.id())},
                                 {"cwd", util::utf8::lossy(cwd.native())},
                                 {"nonce", binding.nonce},
                                 {"session_id", ""}};
  using Handler = nlohmann::ordered_json::error_handler_t;
  return {nlohmann::ordered_json(path).dump(-1, ' ', false, Handler::replace),
          base.dump(-1, ' ', false, Handler::replace)};
}

fs::path PreparedSession::opencode_runtime_dir() const {
  return cache_root / "sessions" / "runtime" / "opencode" / file_name_safe(agent_id) / binding.nonce;
}

tl::expected<void, std::string> PreparedSession::add_opencode_runtime(engine_driver::LaunchSpec& l) const {
  const fs::path dir = opencode_runtime_dir();
  const auto values = opencode_capture_values();
  std::string tui;
  try {
    nlohmann::ordered_json doc = {{"$schema", std::string(OPENCODE_TUI_SCHEMA)},
                                  {"plugin", nlohmann::ordered_json::array({"./tui-plugins/wendrix-session.js"})}};
    tui = doc.dump(2);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string("encode OpenCode TUI configuration: ") + e.what());
  }
  l.files.emplace_back(dir / "plugins" / "wendrix-session.js",
                       plugin_text("OpenCode server plug-in: session capture.", values, SERVER_PLUGIN_BODY));
  l.files.emplace_back(dir / "tui.json", std::move(tui));
  l.files.emplace_back(dir / "tui-plugins" / "wendrix-session.js",
                       plugin_text("OpenCode TUI plug-in: session capture.", values, TUI_PLUGIN_BODY));
  if (engines::opencode::launch_uses_yolo(l)) l.files.emplace_back(dir / "commands" / "yolo.md", std::string(YOLO_COMMAND));
  set_env(l.env, "OPENCODE_CONFIG_DIR", util::utf8::lossy(dir.native()));
  return {};
}

}  // namespace backend::session
