#include "core/launch.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/engine_driver.hpp"
#include "backend/engines/claude.hpp"
#include "backend/engines/trust.hpp"
#include "backend/node_runtime.hpp"
#include "backend/session.hpp"
#include "backend/session_table.hpp"
#include "core/conduct/queue.hpp"
#include "core/engines/engine_catalog.hpp"
#include "core/engines/engine_catalog_api.hpp"
#include "core/engines/engines.hpp"
#include "core/team/preamble.hpp"
#include "core/state/session_state.hpp"
#include "core/state/store.hpp"
#include "core/usage.hpp"
#include "storage.hpp"
#include "core/unreal/proxy.hpp"
#include "model/agent.hpp"
#include "model/workspace.hpp"
#include "plugins.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace core::launch {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using backend::engine_driver::BuiltinEngineId;
using engine_catalog::EngineDefinition;
using engine_catalog::EngineProtocol;
using engine_catalog::EngineReadiness;

namespace {

std::string text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string uuid_hex() {
  std::string out;
  for (char c : util::random::uuid_v4())
    if (c != '-') out += c;
  return out;
}

std::uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string lossy(const fs::path& p) { return util::utf8::lossy(p.native()); }

Json string_array(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// The agent and workspace as one read of the state.
struct AgentView {
  Json agent;
  Json workspace = Json::object();
  std::string workspace_id;
  std::string engine;
  std::string cwd;
  session_state::PersistedSession binding;
  bool running = false;
};

std::optional<AgentView> view_agent(const store::Store& store, const std::string& agent_id) {
  return store.with_read([&](const store::RawState& st) -> std::optional<AgentView> {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return std::nullopt;
    AgentView v;
    v.agent = *it;
    v.workspace_id = text(*it, "workspace_id");
    if (auto w = st.workspaces.find(v.workspace_id); w != st.workspaces.end() && w->is_object()) v.workspace = *w;
    v.cwd = preamble::agent_cwd(v.agent, v.workspace);
    v.engine = preamble::agent_engine(v.agent, v.workspace);
    v.binding = session_state::read_binding(v.agent);
    v.running = text(*it, "status") == "running";
    return v;
  });
}

// Gives a first prompt claimed for a launch back to the delivery queue when
// the launch is not handed out after all.
class ClaimGuard {
 public:
  ClaimGuard(const store::Store& store, std::string agent_id, std::string generation)
      : store_(store), agent_id_(std::move(agent_id)), generation_(std::move(generation)) {}
  ~ClaimGuard() {
    if (!armed_) return;
    try {
      conduct::queue::resolve_first_prompt_claim(store_, agent_id_, generation_, false);
    } catch (const std::exception& e) {
      spdlog::error("could not release a claimed first prompt: {}", e.what());
    }
  }
  void arm() { armed_ = true; }
  void dismiss() { armed_ = false; }

 private:
  const store::Store& store_;
  std::string agent_id_, generation_;
  bool armed_ = false;
};

std::mutex& staging_override_mu() {
  static std::mutex mu;
  return mu;
}
std::optional<fs::path>& staging_override() {
  static std::optional<fs::path> p;
  return p;
}

std::optional<fs::path> running_executable() {
  {
    std::lock_guard lock(staging_override_mu());
    if (staging_override()) return staging_override();
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

tl::unexpected<LaunchError> refuse(LaunchError::Kind k, const std::string& engine, std::string detail = {}) {
  return tl::unexpected(LaunchError{k, engine, std::move(detail)});
}

bool launchable(EngineReadiness r) {
  return r == EngineReadiness::Ready || r == EngineReadiness::AuthenticationRequired ||
         r == EngineReadiness::UpdateAvailable;
}

bool supported(engine_catalog::CapabilitySupport s) { return s == engine_catalog::CapabilitySupport::Supported; }

Json capabilities_of(const EngineDefinition& d) {
  return engine_catalog_api::capabilities_json(d.capabilities, supported(d.capabilities.terminal),
                                               d.protocol == EngineProtocol::Acp, false);
}

}  // namespace

std::string LaunchError::display() const {
  switch (kind) {
    case EngineUnavailable:
      return fmt::format(
          "Engine '{}' is unavailable. Reinstall it or choose another engine; Wendrix will not substitute Claude Code.",
          engine);
    case CatalogUnavailable: return fmt::format("Engine catalog is unavailable: {}", detail);
    case EngineNotReady:
      return fmt::format("Engine '{}' is not ready ({}). Open Manage engines to finish setup.", engine, detail);
    case NoSafeLaunchCommand: return fmt::format("Engine '{}' has no safe launch command: {}", engine, detail);
  }
  return detail;
}

std::optional<std::string> token_for_launch(const store::Store& store, const std::string& agent_id) {
  auto token = store.token_for(agent_id);
  if (!token) return std::nullopt;
  if (plugins::UNREAL_ENABLED.load(std::memory_order_acquire)) {
    auto cred = unreal::proxy::agent_mcp_credential_for(store, agent_id);
    if (!cred) return std::nullopt;
    if (cred->minted) store.mark_dirty();
  }
  return token;
}

std::vector<std::pair<std::string, std::string>> shim_launch_env(const std::optional<fs::path>& shim_dir,
                                                                 const std::optional<fs::path>& node_dir,
                                                                 const std::optional<std::string>& inherited_path,
                                                                 const std::string& core_url,
                                                                 const std::string& agent_id,
                                                                 const std::string& token) {
  std::vector<std::pair<std::string, std::string>> env;
  if (core_url.empty() || token.empty()) return env;
  env.emplace_back("WENDRIX_CORE_URL", core_url);
  env.emplace_back("WENDRIX_AGENT_ID", agent_id);
  env.emplace_back("WENDRIX_AGENT_TOKEN", token);
  std::string path;
  for (const auto& dir : {shim_dir, node_dir}) {
    if (!dir) continue;
    if (!path.empty()) path += ':';
    path += lossy(*dir);
  }
  if (!path.empty()) {
    if (inherited_path && !inherited_path->empty()) path += ":" + *inherited_path;
    env.emplace_back("PATH", path);
  }
  return env;
}

void set_executable_path_for_staging(std::optional<fs::path> exe) {
  std::lock_guard lock(staging_override_mu());
  staging_override() = std::move(exe);
}

std::optional<fs::path> materialize_shim_dir(const fs::path& exe) {
  if (!exe.has_parent_path()) return std::nullopt;
  const fs::path here = exe.parent_path();
  const fs::path source = here / "wx";
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return std::nullopt;
  const fs::path folder = here / "wxshim";
  const fs::path staged = folder / "wx";

  bool current = false;
  {
    std::error_code e1, e2, e3, e4;
    auto ssize = fs::file_size(source, e1);
    auto tsize = fs::file_size(staged, e2);
    auto stime = fs::last_write_time(source, e3);
    auto ttime = fs::last_write_time(staged, e4);
    current = !e1 && !e2 && !e3 && !e4 && ssize == tsize && ttime >= stime;
  }
  if (!current) {
    fs::create_directories(folder, ec);
    // A copy beside the target renamed over it: a running shim keeps its old
    // file and nobody sees a half-written one.
    const fs::path tmp = folder / (".wx." + uuid_hex() + ".tmp");
    std::error_code copy_ec;
    fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, copy_ec);
    if (!copy_ec) fs::rename(tmp, staged, copy_ec);
    if (copy_ec) {
      std::error_code rm;
      fs::remove(tmp, rm);
      if (!fs::exists(staged, rm)) {
        spdlog::warn("could not stage the `wx` shim into its own directory; panes get no `wx` on PATH (target={})",
                     staged.string());
        return std::nullopt;
      }
    }
  }
  if (fs::exists(staged, ec)) return folder;
  return std::nullopt;
}

std::optional<fs::path> current_shim_dir() {
  auto exe = running_executable();
  if (!exe) return std::nullopt;
  return materialize_shim_dir(*exe);
}

std::optional<fs::path> current_shim_exe() {
  auto dir = current_shim_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*dir / "wx", ec)) return std::nullopt;
  return *dir / "wx";
}

void install_engine_launch_context() {
  static std::once_flag once;
  std::call_once(once, [] {
    backend::engines::claude::LaunchContext ctx;
    ctx.own_executable = [] { return running_executable(); };
    ctx.shim_executable = [] { return current_shim_exe(); };
    ctx.status_line_allowed = [] {
      const auto pref_path = storage::pref_path();
      auto v = usage::pref(pref_path, "wendrix.claude-statusline");
      if (v && v->is_boolean() && !v->get<bool>()) return false;
      return usage::cli_enabled_for(pref_path, "claude-code") && usage::claude_subscription_is_readable();
    };
    ctx.config_dir = [] { return usage::claude_config_dir(); };
    ctx.tasks_clause = std::string(preamble::TASKS_DISPLAY_INSTRUCTION);
    ctx.opencode_variant_options = [](const std::string& model, const std::string& effort) {
      return core::engines::opencode_variant_options(model, effort);
    };
    ctx.grok_launch_effort = [](const std::string& model, const std::string& effort) {
      return core::engines::grok_launch_effort(model, effort);
    };
    ctx.kimi_effort_profile =
        [](const std::string& model) -> std::optional<std::pair<std::vector<std::string>, std::string>> {
      auto p = core::engines::kimi_model_effort_profile(model);
      if (!p) return std::nullopt;
      return std::pair(p->efforts, p->default_effort);
    };
    backend::engines::claude::set_launch_context(std::move(ctx));
  });
}

std::optional<Json> compute_launch_spec(const store::Store& store, const std::string& agent_id) {
  install_engine_launch_context();
  auto token = token_for_launch(store, agent_id);
  if (!token) return std::nullopt;
  std::optional<std::string> credential;
  if (plugins::UNREAL_ENABLED.load(std::memory_order_acquire)) {
    auto c = unreal::proxy::agent_mcp_credential_for(store, agent_id);
    if (!c) return std::nullopt;
    if (c->minted) store.mark_dirty();
    credential = c->value;
  }
  auto view = view_agent(store, agent_id);
  if (!view) return std::nullopt;
  auto agent = sjson::from_value<model::Agent>(view->agent);
  if (!agent) return std::nullopt;
  auto workspace = sjson::from_value<model::Workspace>(view->workspace);
  model::Workspace ws = workspace ? std::move(*workspace) : model::Workspace{};
  auto engine = BuiltinEngineId::from_id(view->engine);
  if (!engine) return std::nullopt;
  session_state::PersistedSession binding = view->binding;
  if (!binding.workspace_id.empty() && binding.workspace_id != view->workspace_id) binding = {};

  const fs::path cwd = view->cwd;
  auto trust = backend::engines::trust::preflight_trust_for_launch(*engine, cwd);
  spdlog::debug("folder pre-trust (agent_id={} engine={} trust={})", agent_id, view->engine, trust.note());

  // The token reaches the engine through its environment or a header the
  // driver writes, never inside a URL that others can read.
  const std::string mcp_address = store.core_url + "/team/mcp";

  auto prepared = backend::session::prepare_launch(*engine, agent_id, cwd, store.mcp_cache_path,
                                                   store.claude_projects_dir, binding, view->running);
  prepared.binding.workspace_id = view->workspace_id;
  const std::string generation = prepared.generation();

  auto pre = store.with_read([&](const store::RawState& st) { return preamble::build_preamble(st, agent_id); });
  if (!pre) return std::nullopt;
  std::string preamble_text = *pre;
  if (prepared.captures_by_preamble_marker())
    preamble_text += "\n\n<wendrix-session-owner nonce=\"" + generation + "\" />";

  auto launch = backend::engine_driver::build_launch_with_workspace_value(
      *engine, *agent, ws, cwd, *token, preamble_text, mcp_address, view->workspace, credential);
  if (!launch) {
    spdlog::warn("launch spec build failed (agent_id={} error={})", agent_id, launch.error());
    return std::nullopt;
  }

  ClaimGuard claim(store, agent_id, generation);
  if (backend::session_table::prompt_rules(*engine).accepts_first_prompt()) {
    claim.arm();
    launch->first_prompt = store.with_write([&](store::RawState& st) {
      return conduct::queue::claim_first_prompt_locked(st, agent_id, generation);
    });
  }

  if (auto aug = prepared.augment(*launch); !aug) {
    spdlog::warn("launch session augment failed (agent_id={} error={})", agent_id, aug.error());
    return std::nullopt;  // the guard gives a claimed prompt back
  }
  if (launch->first_prompt_argv.empty()) {
    claim.dismiss();
    conduct::queue::resolve_first_prompt_claim(store, agent_id, generation, false);
  }
  if (!session_state::persist_prepared(store, agent_id, prepared.binding)) {
    spdlog::warn(
        "launch invalidated: agent engine/cwd changed (or engine id unknown) while preparing (agent_id={} engine={})",
        agent_id, view->engine);
    return std::nullopt;
  }
  claim.dismiss();

  Json env = Json::object();
  for (const auto& [k, v] : launch->env) env[k] = v;
  const char* inherited = std::getenv("PATH");
  std::optional<std::string> inherited_path;
  if (inherited && *inherited && util::utf8::valid(inherited)) inherited_path = inherited;
  for (const auto& [k, v] : shim_launch_env(current_shim_dir(), backend::node_runtime::bin_dir_for_children(),
                                            inherited_path, store.core_url, agent_id, *token))
    env[k] = v;
  Json files = Json::object();
  for (const auto& [p, content] : launch->files) files[lossy(p)] = content;

  Json spec = Json::object();
  spec["argv"] = string_array(launch->argv);
  spec["env"] = std::move(env);
  spec["files"] = std::move(files);
  spec["cwd"] = view->cwd;
  spec["token"] = *token;
  spec["engine"] = view->engine;
  spec["preamble"] = preamble_text;
  spec["session_generation"] = generation;
  spec["session_restore"] = std::string(backend::session::restore_name(prepared.restore));
  spec["first_prompt_argv"] = string_array(launch->first_prompt_argv);
  return spec;
}

tl::expected<Json, LaunchError> compute_dynamic_launch_spec(const store::Store& store, const std::string& agent_id,
                                                           const std::string& engine_id, const EngineDefinition& def,
                                                           const fs::path& managed_dir) {
  (void)managed_dir;
  using LE = LaunchError;
  auto token = token_for_launch(store, agent_id);
  if (!token) return refuse(LE::EngineUnavailable, engine_id);
  auto view = view_agent(store, agent_id);
  if (!view) return refuse(LE::EngineUnavailable, engine_id);
  if (!launchable(def.readiness)) return refuse(LE::EngineNotReady, engine_id, std::string(readiness_name(def.readiness)));

  std::string cwd;
  using W = engine_catalog::WorkingDirectoryBehavior;
  if (!def.working_directory || def.working_directory->kind == W::Workspace) {
    cwd = view->cwd;
  } else if (def.working_directory->kind == W::Inherit) {
    std::error_code ec;
    auto cur = fs::current_path(ec);
    if (ec) return refuse(LE::NoSafeLaunchCommand, engine_id, "cannot resolve inherited working directory: " + ec.message());
    cwd = lossy(cur);
  } else {
    cwd = util::utf8::lossy(def.working_directory->path);
  }
  if (cwd.empty()) return refuse(LE::NoSafeLaunchCommand, engine_id, "working directory is empty");

  using I = engine_catalog::EngineInstallState;
  using D = engine_catalog::EngineDistribution;
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  const bool custom = def.source.kind == engine_catalog::EngineSource::Custom;
  switch (def.install_state.kind) {
    case I::NotInstalled: return refuse(LE::NoSafeLaunchCommand, engine_id, "engine is not installed");
    case I::Unknown: return refuse(LE::NoSafeLaunchCommand, engine_id, "installation state is unknown");
    case I::Managed:
      if (!def.install_state.verified)
        return refuse(LE::NoSafeLaunchCommand, engine_id, "managed installation has not passed an ACP handshake");
      // The managed launch command is not part of this build.
      return refuse(LE::NoSafeLaunchCommand, engine_id, "managed installations are not available in this build");
    case I::External: {
      program = def.install_state.program;
      if (program.empty()) return refuse(LE::NoSafeLaunchCommand, engine_id, "program path is empty");
      const fs::path prog(program);
      const D* match = nullptr;
      for (const auto& d : def.distributions) {
        if (d.kind == D::NativeBinary && d.platform.rfind("windows-", 0) == 0 &&
            fs::path(d.command).filename() == prog.filename()) {
          match = &d;
          break;
        }
        if (d.kind == D::ExternalCommand && (fs::path(d.program) == prog || custom)) {
          match = &d;
          break;
        }
      }
      if (!match && custom) return refuse(LE::NoSafeLaunchCommand, engine_id, "custom command metadata is missing");
      if (match) {
        args = match->arguments;
        if (match->kind == D::ExternalCommand)
          for (const auto& [k, v] : match->environment) env[k] = v;
      }
      break;
    }
  }
  for (const auto& name : def.environment_passthrough) {
    if (const char* v = std::getenv(name.c_str())) env[name] = util::utf8::lossy(v);
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());

  std::string version;
  if (def.install_state.kind == I::External) version = def.install_state.version.value_or("");
  else if (def.install_state.kind == I::Managed) version = def.install_state.version.value_or("");
  else version = def.version.value_or("");
  const bool acp = def.protocol == EngineProtocol::Acp;
  const bool resumable = acp && !version.empty() && supported(def.capabilities.session_load);
  const std::string source(engine_catalog::source_name(def.source.kind));

  const auto& b = view->binding;
  const bool resumed = resumable && b.workspace_id == view->workspace_id && b.engine == engine_id &&
                       b.engine_version == version && b.engine_source == source && b.cwd == cwd && b.ready &&
                       backend::session_table::is_hygienic_session_id(b.id);
  const std::string provider_id = resumed ? b.id : std::string();
  std::string restore = resumed                  ? "resumed"
                        : !resumable             ? "non-resumable"
                        : view->running          ? "fresh-unverified"
                                                 : "fresh";
  const std::string strategy = resumable ? "acp-session-load" : "non-resumable";
  const std::string generation = uuid_hex();

  session_state::PersistedSession nb;
  nb.id = provider_id;
  nb.workspace_id = view->workspace_id;
  nb.engine = engine_id;
  nb.engine_version = version;
  nb.engine_source = source;
  nb.cwd = cwd;
  nb.resume_strategy = strategy;
  nb.nonce = generation;
  nb.issued_at_ms = now_ms();
  nb.ready = def.protocol == EngineProtocol::Terminal;
  if (!session_state::persist_prepared(store, agent_id, nb))
    return refuse(LE::NoSafeLaunchCommand, engine_id, "the card settings changed while its launch was being prepared");

  auto pre = store.with_read([&](const store::RawState& st) { return preamble::build_preamble(st, agent_id); });

  Json env_json = Json::object();
  for (const auto& [k, v] : env) env_json[k] = v;
  Json spec = Json::object();
  spec["argv"] = string_array(argv);
  spec["acp_argv"] = acp ? string_array(argv) : Json::array();
  spec["env"] = std::move(env_json);
  spec["files"] = Json::object();
  spec["cwd"] = cwd;
  spec["token"] = *token;
  spec["engine"] = engine_id;
  spec["engine_version"] = version;
  spec["engine_source"] = source;
  spec["protocol"] = std::string(protocol_name(def.protocol));
  spec["resume_strategy"] = strategy;
  spec["provider_session_id"] = provider_id;
  spec["capabilities"] = capabilities_of(def);
  spec["preamble"] = pre.value_or("");
  spec["session_generation"] = generation;
  spec["session_restore"] = restore;
  return spec;
}

CheckedSpec compute_launch_spec_checked(const store::Store& store, const std::string& agent_id) {
  using LE = LaunchError;
  auto paths = engine_catalog::EngineCatalogPaths::for_current_user();
  if (!paths) return refuse(LE::CatalogUnavailable, "", paths.error().message);
  auto view = view_agent(store, agent_id);
  if (!view) return std::optional<Json>();
  if (BuiltinEngineId::from_id(view->engine)) return compute_launch_spec(store, agent_id);
  auto catalog = engine_catalog::EngineCatalog::load_offline(*paths);
  if (!catalog) return refuse(LE::CatalogUnavailable, "", catalog.error().message);
  const EngineDefinition* def = catalog->resolve(view->engine);
  if (!def || def->protocol == EngineProtocol::Builtin) return refuse(LE::EngineUnavailable, view->engine);
  auto spec = compute_dynamic_launch_spec(store, agent_id, view->engine, *def, paths->engines_dir);
  if (!spec) return tl::unexpected(spec.error());
  return std::optional<Json>(std::move(*spec));
}

}  // namespace core::launch
