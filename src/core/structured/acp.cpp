#include <utility>

#include "structured/acp.hpp"

#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/engines/engine_install.hpp"
#include "logging.hpp"
#include "storage.hpp"
#include "structured/acp_client.hpp"
#include "structured/acp_guard.hpp"
#include "structured/acp_schema.hpp"
#include "util/utf8.hpp"

namespace structured {

using Json = nlohmann::ordered_json;
namespace ec = core::engine_catalog;

const sjson::RecordDef<AcpProbe>& AcpProbe::json_record() {
  using P = AcpProbe;
  static const sjson::RecordDef<P> def{"AcpProbe", {
      sjson::required("protocol_version", &P::protocol_version),
      sjson::field("capabilities", &P::capabilities),
      sjson::field("auth_methods", &P::auth_methods),
      sjson::field("agent_info", &P::agent_info),
      sjson::field("session_config_options", &P::session_config_options),
      sjson::field("authentication_required", &P::authentication_required),
  }};
  return def;
}

Json AcpProbe::to_json() const { return sjson::to_value(*this); }

tl::expected<AcpProbe, std::string> AcpProbe::from_text(std::string_view text) {
  auto p = sjson::from_text<AcpProbe>(text);
  if (!p) return tl::unexpected(p.error().text());
  return std::move(*p);
}

tl::expected<ec::NegotiatedEngineSettings, ec::CatalogError> record_acp_initialize_probe(
    const ec::EngineCatalogPaths& paths, std::string_view key, std::string_view version, const AcpProbe& probe) {
  auto optional_json = [](const Json& v) { return v.is_null() ? std::optional<Json>() : std::optional<Json>(v); };
  auto init = ec::record_negotiated_acp_initialize(paths, key, version, probe.protocol_version,
                                                   optional_json(probe.capabilities), optional_json(probe.auth_methods));
  if (!init) return init;
  if (!probe.session_config_options.empty()) {
    auto options = ec::record_negotiated_session_options(paths, key, version, probe.session_config_options);
    if (!options) return options;
  }
  return ec::record_negotiated_authentication_required(paths, key, version, probe.authentication_required);
}

}  // namespace structured

namespace structured::acp {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

namespace {

auto log() { return logging::logger("structured::acp"); }

// The words of one kind of short run, for its error texts.
struct RunTexts {
  const char* empty;        // "ACP probe command was empty"
  const char* runtime;      // "create ACP probe runtime"
  const char* spawn;        // "spawn ACP probe command"
  const char* attach;       // "attach ACP probe process tree"
  const char* open;         // "open ACP probe"
  const char* label;        // "ACP probe"
  const char* timed_out;    // "ACP handshake timed out after {} seconds"
  const char* failed;       // "ACP handshake failed: {}"
};

constexpr RunTexts kProbe{"ACP probe command was empty", "create ACP probe runtime", "spawn ACP probe command",
                          "attach ACP probe process tree", "open ACP probe", "ACP probe",
                          "ACP handshake timed out after {} seconds", "ACP handshake failed: {}"};
constexpr RunTexts kAuth{"ACP authentication command was empty", "create ACP authentication runtime",
                         "spawn ACP authentication command", "attach ACP authentication process tree",
                         "open ACP authentication", "ACP authentication",
                         "ACP authentication timed out after {} seconds", "ACP authentication failed: {}"};

constexpr const char* kClientName = "CORVANTHE - Wendrix";

template <class T>
using Handshake = std::function<asio::awaitable<tl::expected<T, RpcError>>(std::shared_ptr<Client>)>;

// One short run: the adapter on pipes in its own group, its output through
// the guard, the handshake under the time limit, and the group ended on
// every way out.
template <class T>
tl::expected<T, std::string> run_adapter(const AdapterCommand& command, std::chrono::seconds timeout,
                                         const RunTexts& texts, Handshake<T> handshake) {
  if (command.argv.empty()) return tl::unexpected(std::string(texts.empty));
  backend::process::PipedSpawn spawn;
  spawn.argv = command.argv;
  spawn.cwd = command.cwd.string();
  if (auto applied = apply_resolved_acp_environment(spawn, command.env); !applied)
    return tl::unexpected(applied.error());

  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("{}: {}", texts.runtime, e.what()));
  }

  auto child = backend::process::spawn_piped(spawn);
  if (!child) return tl::unexpected(fmt::format("{}: {}", texts.spawn, child.error()));
  if (child->pid() <= 0)
    return tl::unexpected(fmt::format("{}: spawned process no longer has a process id", texts.attach));
  const int in = child->take_stdin();
  const int out = child->take_stdout();
  const int err = child->take_stderr();
  for (auto [fd, stream] : {std::pair{in, "stdin"}, std::pair{out, "stdout"}, std::pair{err, "stderr"}}) {
    if (fd < 0) {
      for (int f : {in, out, err})
        if (f >= 0) ::close(f);
      return tl::unexpected(fmt::format("{} {}", texts.open, stream));
    }
  }

  const std::string label = fmt::format("{} `{}`", texts.label, command.argv.front());
  drain_acp_stderr(asio::posix::stream_descriptor(*io, err), label);
  auto guarded = validated_acp_stdout(asio::posix::stream_descriptor(*io, out), label);
  auto client = Client::create(asio::posix::stream_descriptor(*io, in), std::move(guarded), kClientName);
  client->start();

  std::optional<tl::expected<T, RpcError>> outcome;
  bool timed_out = false;
  asio::steady_timer timer(*io);
  asio::co_spawn(*io, handshake(client), [&](std::exception_ptr e, tl::expected<T, RpcError> r) {
    if (outcome || timed_out) return;
    if (e) {
      outcome = tl::unexpected(RpcError{RpcError::kInternalError, "Internal error", Json("the handshake failed")});
    } else {
      outcome = std::move(r);
    }
    io->stop();
  });
  timer.expires_after(timeout);
  timer.async_wait([&](boost::system::error_code ec) {
    if (ec || outcome) return;
    timed_out = true;
    io->stop();
  });
  try {
    io->run();
  } catch (const std::exception& e) {
    outcome = tl::unexpected(RpcError{RpcError::kInternalError, "Internal error", Json(e.what())});
  }

  // The adapter goes first, then what is left of the run on our side.
  child->terminate();
  client->close();
  timer.cancel();
  io->restart();
  try {
    io->poll();
  } catch (...) {
  }
  client.reset();
  io.reset();

  if (timed_out) return tl::unexpected(fmt::format(fmt::runtime(texts.timed_out), timeout.count()));
  if (!outcome) return tl::unexpected(fmt::format(fmt::runtime(texts.failed), "the run ended without an answer"));
  if (!*outcome) return tl::unexpected(fmt::format(fmt::runtime(texts.failed), outcome->error().display()));
  return std::move(**outcome);
}

schema::InitializeRequest initialize_request() { return schema::InitializeRequest{}; }

tl::expected<schema::InitializeResponse, RpcError> read_initialize(const RpcResult& answer) {
  if (!answer) return tl::unexpected(answer.error());
  auto r = schema::InitializeResponse::from_json(*answer);
  if (!r) return tl::unexpected(RpcError{RpcError::kInternalError, "Internal error", Json(r.error())});
  return std::move(*r);
}

// The id as a quoted string literal, escapes and all.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

}  // namespace

tl::expected<AcpProbe, std::string> probe(const AdapterCommand& command, std::chrono::seconds timeout) {
  const std::string cwd = util::utf8::lossy(command.cwd.native());
  Handshake<AcpProbe> handshake = [cwd](std::shared_ptr<Client> client) -> asio::awaitable<tl::expected<AcpProbe, RpcError>> {
    // Every value lives in a named variable across a suspension: temporaries
    // inside a co_await expression are not safe with this compiler.
    const std::string initialize = schema::kInitialize;
    Json init_params = initialize_request().to_json();
    RpcResult init_answer = co_await client->call(initialize, std::move(init_params));
    auto init = read_initialize(init_answer);
    if (!init) co_return tl::unexpected(init.error());
    AcpProbe p;
    p.protocol_version = init->protocol_version.debug();
    schema::NewSessionRequest request;
    request.cwd = cwd;
    const std::string session_new = schema::kSessionNew;
    Json session_params = request.to_json();
    RpcResult session = co_await client->call(session_new, std::move(session_params));
    if (!session && session.error().code == RpcError::kConnectionClosed) co_return tl::unexpected(session.error());
    if (session) {
      if (auto read = schema::NewSessionResponse::from_json(*session)) {
        p.session_config_options = std::move(read->config_options);
      } else {
        log()->debug("ACP settings discovery was unavailable: {}", read.error());
      }
    } else {
      log()->debug("ACP settings discovery was unavailable: {}", session.error().display());
      p.authentication_required = session.error().code == RpcError::kAuthRequired;
    }
    p.capabilities = init->agent_capabilities;
    p.auth_methods = init->auth_methods;
    p.agent_info = init->agent_info.value_or(Json());
    co_return p;
  };
  return run_adapter<AcpProbe>(command, timeout, kProbe, std::move(handshake));
}

tl::expected<void, std::string> authenticate(const AdapterCommand& command, const std::string& method_id,
                                             std::chrono::seconds timeout) {
  if (auto valid = validate_auth_method_id(method_id); !valid) return valid;
  Handshake<bool> handshake = [method_id](std::shared_ptr<Client> client) -> asio::awaitable<tl::expected<bool, RpcError>> {
    const std::string initialize = schema::kInitialize;
    Json init_params = initialize_request().to_json();
    RpcResult init_answer = co_await client->call(initialize, std::move(init_params));
    auto init = read_initialize(init_answer);
    if (!init) co_return tl::unexpected(init.error());
    if (auto advertised = validate_advertised_auth_method(method_id, init->auth_methods); !advertised)
      co_return tl::unexpected(RpcError{RpcError::kInternalError, "Internal error", Json(advertised.error())});
    const std::string authenticate = schema::kAuthenticate;
    Json auth_params = schema::AuthenticateRequest{method_id}.to_json();
    RpcResult answer = co_await client->call(authenticate, std::move(auth_params));
    if (!answer) co_return tl::unexpected(answer.error());
    co_return true;
  };
  auto done = run_adapter<bool>(command, timeout, kAuth, std::move(handshake));
  if (!done) return tl::unexpected(done.error());
  return {};
}

tl::expected<void, std::string> validate_auth_method_id(std::string_view id) {
  const std::string_view trimmed = util::utf8::trim(id);
  if (trimmed.empty() || trimmed != id || id.size() > 256 ||
      id.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return tl::unexpected(std::string("ACP authentication method id is empty or malformed"));
  return {};
}

tl::expected<void, std::string> validate_advertised_auth_method(std::string_view id, const Json& advertised) {
  if (auto valid = validate_auth_method_id(id); !valid) return valid;
  if (advertised.is_array()) {
    for (const auto& m : advertised) {
      if (!m.is_object()) continue;
      auto it = m.find("id");
      if (it != m.end() && it->is_string() && it->get_ref<const std::string&>() == id) return {};
    }
  }
  return tl::unexpected(fmt::format("ACP agent did not advertise authentication method {}", quoted(id)));
}

tl::expected<void, std::string> apply_resolved_acp_environment(backend::process::PipedSpawn& command,
                                                               const std::map<std::string, std::string>& env) {
  auto map = core::engine_install::restricted_subprocess_environment(env);
  if (auto scratch = storage::cli_scratch_root()) {
    if (auto applied = storage::apply_cli_scratch_root_to_environment(map, *scratch); !applied)
      return tl::unexpected("configure CLI scratch location: " + applied.error().message);
  }
  command.env = std::move(map);
  return {};
}

bool is_wendrix_env(std::string_view name) {
  constexpr std::string_view prefix = "WENDRIX_";
  return name.size() >= prefix.size() && util::utf8::ascii_iequals(name.substr(0, prefix.size()), prefix);
}

std::optional<NegotiatedCacheTarget> negotiated_cache_target(std::string_view engine, std::string_view pinned_version,
                                                             const std::optional<std::string>& reported_version) {
  if (!engine.starts_with("registry:") && !engine.starts_with("custom:")) return std::nullopt;
  std::string_view version = util::utf8::trim(pinned_version);
  if (version.empty() && reported_version) version = util::utf8::trim(*reported_version);
  if (version.empty()) return std::nullopt;
  if (auto bad = ec::validate_engine_key(engine)) {
    log()->warn("cannot cache ACP settings: {} engine={}", *bad, logging::quote(engine));
    return std::nullopt;
  }
  auto paths = ec::EngineCatalogPaths::for_current_user();
  if (!paths) {
    log()->warn("cannot resolve ACP settings cache: {} engine={}", paths.error().message, engine);
    return std::nullopt;
  }
  return NegotiatedCacheTarget{std::move(*paths), std::string(engine), std::string(version)};
}

}  // namespace structured::acp
