#include "core/engines/engine_install.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>


#include "backend/node_runtime.hpp"
#include "core/engines/engine_catalog.hpp"
#include "sjson/writer.hpp"
#include "sjson/error.hpp"
#include "util/utf8.hpp"

namespace core::engine_install {

namespace {

tl::unexpected<InstallError> unsafe(std::string_view what, std::string_view entry) {
  return tl::unexpected(
      InstallError{InstallErrorCode::UnsafeArchive, std::string(what) + sjson::debug_quote(util::utf8::lossy(entry))});
}

bool reserved_device(std::string_view segment) {
  const std::string stem = util::utf8::ascii_lower(segment.substr(0, segment.find('.')));
  static constexpr std::array<std::string_view, 5> plain{"con", "prn", "aux", "nul", "clock$"};
  for (auto n : plain)
    if (stem == n) return true;
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}

bool bad_char(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

}  // namespace

tl::expected<std::filesystem::path, InstallError> safe_archive_relative(std::string_view entry) {
  if (entry.empty() || entry.front() == '/' || entry.front() == '\\' || entry.find('\0') != std::string_view::npos ||
      (entry.size() >= 2 && entry[1] == ':'))
    return unsafe("archive path is absolute or malformed: ", entry);
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= entry.size(); ++i) {
    if (i < entry.size() && entry[i] != '/' && entry[i] != '\\') continue;
    std::string_view seg = entry.substr(start, i - start);
    start = i + 1;
    if (seg.empty()) continue;
    if (seg == "." && kept.empty()) continue;
    if (seg == "." || seg == ".." || seg.back() == ' ' || seg.back() == '.')
      return unsafe("unsafe archive path segment: ", seg);
    for (unsigned char c : seg)
      if (bad_char(c)) return unsafe("unsafe archive path segment: ", seg);
    if (reserved_device(seg)) return unsafe("archive uses a reserved Windows device name: ", seg);
    kept.push_back(seg);
  }
  if (kept.empty()) return unsafe("archive path escapes extraction root: ", entry);
  std::filesystem::path out;
  for (auto s : kept) out /= std::string(s);
  return out;
}

void insert_environment_value(std::map<std::string, std::string>& env, std::string_view name, std::string value) {
  for (auto it = env.begin(); it != env.end(); ++it) {
    if (util::utf8::ascii_iequals(it->first, name)) {
      env.erase(it);
      break;
    }
  }
  env.insert_or_assign(std::string(name), std::move(value));
}

std::map<std::string, std::string> restricted_subprocess_environment(const std::map<std::string, std::string>& env) {
  // The session's own variables a child may see; the XDG folders and the
  // desktop session stand in for the profile folders of other systems.
  static constexpr std::array<std::string_view, 37> allowed{
      "PATH", "LANG", "LC_ALL", "HOME", "USER", "LOGNAME", "SHELL", "__CF_USER_TEXT_ENCODING", "TMPDIR", "TEMP",
      "TMP", "PATHEXT", "SystemRoot", "WINDIR", "ComSpec", "OS", "PROCESSOR_ARCHITECTURE", "NUMBER_OF_PROCESSORS",
      "USERPROFILE", "HOMEDRIVE", "HOMEPATH", "LOCALAPPDATA", "APPDATA", "PROGRAMDATA", "ProgramFiles",
      "ProgramFiles(x86)", "CommonProgramFiles", "CommonProgramFiles(x86)", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
      "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
      "DBUS_SESSION_BUS_ADDRESS"};
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string_view name = entry.substr(0, eq);
    for (auto a : allowed) {
      if (util::utf8::ascii_iequals(a, name)) {
        insert_environment_value(out, name, util::utf8::lossy(entry.substr(eq + 1)));
        break;
      }
    }
  }
  for (const auto& [k, v] : env) insert_environment_value(out, k, v);
  if (auto bin = backend::node_runtime::bin_dir_for_children()) {
    std::string path = bin->string();
    for (const auto& [k, v] : out) {
      if (util::utf8::ascii_iequals(k, "PATH")) {
        if (!v.empty()) path += ":" + v;
        break;
      }
    }
    insert_environment_value(out, "PATH", std::move(path));
  }
  return out;
}

// ------------------------------------------------------------ errors and records

std::string_view code_name(InstallErrorCode code) {
  static constexpr std::array<std::string_view, 13> names{
      "InvalidDefinition", "UnsupportedDistribution", "RuntimeMissing", "ConfirmationRequired",
      "ConfirmationInvalid", "DownloadTooLarge", "ChecksumMismatch", "UnsafeArchive", "CommandFailed",
      "HandshakeFailed", "ContainmentViolation", "NotManaged", "Io"};
  return names[static_cast<std::size_t>(code)];
}

std::string_view written_name(InstallErrorCode code) {
  static constexpr std::array<std::string_view, 13> names{
      "invalid_definition", "unsupported_distribution", "runtime_missing", "confirmation_required",
      "confirmation_invalid", "download_too_large", "checksum_mismatch", "unsafe_archive", "command_failed",
      "handshake_failed", "containment_violation", "not_managed", "io"};
  return names[static_cast<std::size_t>(code)];
}

int http_status(InstallErrorCode code) {
  static constexpr std::array<int, 13> statuses{400, 400, 424, 428, 409, 400, 422, 422, 500, 422, 400, 400, 500};
  return statuses[static_cast<std::size_t>(code)];
}

InstallError InstallError::make(InstallErrorCode code, std::string message) {
  return InstallError{code, std::move(message)};
}

InstallError InstallError::from_io(const std::error_code& ec) { return {InstallErrorCode::Io, ec.message()}; }

InstallError InstallError::from_errno(int err) { return from_io(std::error_code(err, std::generic_category())); }

InstallError InstallError::from_json(const sjson::Error& e) { return {InstallErrorCode::InvalidDefinition, e.text()}; }

std::string InstallError::debug() const {
  return "InstallError { code: " + std::string(code_name(code)) + ", message: " + sjson::debug_quote(message) + " }";
}

std::string InstallError::debug_pretty() const {
  return "InstallError {\n    code: " + std::string(code_name(code)) + ",\n    message: " + sjson::debug_quote(message) +
         ",\n}";
}

std::vector<std::string> ResolvedEngineCommand::argv() const {
  std::vector<std::string> out;
  out.reserve(arguments.size() + 1);
  out.push_back(util::utf8::lossy(program.native()));
  out.insert(out.end(), arguments.begin(), arguments.end());
  return out;
}

tl::expected<void, InstallError> ResolvedEngineCommand::write(sjson::Writer& w) const {
  if (!util::utf8::valid(program.native()) || !util::utf8::valid(working_directory.native()))
    return tl::unexpected(
        InstallError{InstallErrorCode::InvalidDefinition, "path contains invalid UTF-8 characters"});
  w.begin_object();
  w.key("program");
  w.string(program.native());
  w.key("arguments");
  w.begin_array();
  for (const auto& a : arguments) w.string(a);
  w.end_array();
  w.key("environment");
  w.begin_object();
  for (const auto& [k, v] : environment) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
  w.key("workingDirectory");
  w.string(working_directory.native());
  w.end_object();
  return {};
}

tl::expected<InstallEnvironment, InstallError> InstallEnvironment::for_current_user() {
  auto paths = engine_catalog::EngineCatalogPaths::for_current_user();
  if (!paths)
    return tl::unexpected(InstallError{InstallErrorCode::ContainmentViolation,
                                       "cannot resolve the local application data directory"});
  InstallEnvironment env;
  env.engines_root = paths->engines_dir;
  env.platform = std::string(engine_catalog::kHostPlatform);
  return env;
}

// ------------------------------------------------------------ commands

tl::expected<ResolvedEngineCommand, std::string> resolve_acp_command(const engine_catalog::EngineCatalogPaths& paths,
                                                                     const engine_catalog::EngineDefinition& d) {
  namespace ec = engine_catalog;
  if (d.protocol != ec::EngineProtocol::Acp) return tl::unexpected(std::string("engine does not expose ACP"));
  switch (d.install_state.kind) {
    case ec::EngineInstallState::Managed:
      return tl::unexpected(std::string("managed engine installations cannot be started in this build"));
    case ec::EngineInstallState::External: {
      if (d.install_state.program.empty()) break;
      const ec::EngineDistribution* external = nullptr;
      for (const auto& dist : d.distributions) {
        if (dist.kind == ec::EngineDistribution::ExternalCommand) {
          external = &dist;
          break;
        }
      }
      if (!external) return tl::unexpected(std::string("external command metadata is missing"));
      ResolvedEngineCommand c;
      c.program = d.install_state.program;
      c.arguments = external->arguments;
      c.environment = external->environment;
      for (const auto& name : d.environment_passthrough) {
        if (const char* value = std::getenv(name.c_str())) c.environment[name] = util::utf8::lossy(value);
      }
      if (d.working_directory && d.working_directory->kind == ec::WorkingDirectoryBehavior::Fixed) {
        c.working_directory = d.working_directory->path;
      } else {
        std::error_code e;
        c.working_directory = std::filesystem::current_path(e);
        if (e) return tl::unexpected(e.message());
      }
      return c;
    }
    default:
      break;
  }
  (void)paths;
  return tl::unexpected(std::string("engine is not installed"));
}

}  // namespace core::engine_install
