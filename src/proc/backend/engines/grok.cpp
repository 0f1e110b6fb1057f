#include "backend/engines/grok.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/engines/claude.hpp"
#include "backend/engines/trust.hpp"
#include "model/agent.hpp"
#include "plugins.hpp"
#include "plugins/user.hpp"
#include "storage.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace backend::engines::grok {

namespace fs = std::filesystem;

namespace {

struct ThemeSource {
  std::mutex mu;
  std::function<ThemeColours()> source;
};

ThemeSource& theme_source() {
  static ThemeSource s;
  return s;
}

ThemeColours active_theme_colours() {
  std::function<ThemeColours()> source;
  {
    auto& s = theme_source();
    std::lock_guard lock(s.mu);
    source = s.source;
  }
  if (source) return source();
  return ThemeColours{"graphite-glass", {}, {}};
}

std::string section_header(std::string_view name) { return "[mcp_servers." + std::string(name) + "]"; }

std::string trimmed_end(std::string_view s) { return std::string(util::utf8::trim_end(s)); }

}  // namespace

std::uint8_t appearance_from_pref(const std::optional<std::string>& value) {
  if (value == "minimal") return 0;
  if (value == "standard") return 2;
  return 1;
}

void load_prefs() {
  std::optional<std::string> value;
  if (const auto path = storage::pref_path())
    if (auto v = storage::load_ui_pref(*path, "wendrix.grok-appearance"); v && v->is_string()) value = v->get<std::string>();
  GROK_APPEARANCE.store(appearance_from_pref(value), std::memory_order_release);
}

void set_active_theme_source(std::function<ThemeColours()> source) {
  auto& s = theme_source();
  std::lock_guard lock(s.mu);
  s.source = std::move(source);
}

std::string mapped_grok_theme(const ThemeColours& theme) {
  static constexpr std::pair<std::string_view, std::string_view> BY_ID[] = {
      {"wildfire", "groknight"},       {"campfire", "groknight"},        {"graphite-glass", "groknight"},
      {"emerald-stream", "groknight"}, {"copper-circuit", "groknight"},  {"default-terminals-dark", "groknight"},
      {"night-sky", "tokyonight"},     {"open-ocean", "tokyonight"},     {"arctic-haze", "tokyonight"},
      {"corvanthe", "tokyonight"},     {"oceanic-depths", "tokyonight"}, {"neon-afterglow", "rosepine"},
      {"violet-spectrum", "oscura"},   {"default-terminals-light", "grokday"}};
  for (const auto& [id, name] : BY_ID)
    if (theme.id == id) return std::string(name);

  auto unit = [](std::uint8_t c) { return static_cast<float>(c) / 255.0f; };
  const auto& bg = theme.terminal_background;
  const float luminance = 0.2126f * unit(bg[0]) + 0.7152f * unit(bg[1]) + 0.0722f * unit(bg[2]);
  if (luminance > 0.55f) return "grokday";
  const float r = unit(theme.accent[0]), g = unit(theme.accent[1]), b = unit(theme.accent[2]);
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float chroma = mx - mn;
  if (chroma < 0.08f) return "groknight";
  const float eps = std::numeric_limits<float>::epsilon();
  float h;
  if (std::fabs(mx - r) <= eps) h = (g - b) / chroma;
  else if (std::fabs(mx - g) <= eps) h = (b - r) / chroma + 2.0f;
  else h = (r - g) / chroma + 4.0f;
  float hue = std::fmod(h * 60.0f, 360.0f);
  if (hue < 0.0f) hue += 360.0f;
  if (hue >= 160.0f && hue < 250.0f) return "tokyonight";
  if (hue >= 250.0f && hue < 300.0f) return "oscura";
  if (hue >= 300.0f && hue < 345.0f) return "rosepine";
  return "groknight";
}

std::string replace_mcp_section(std::string_view text, std::string_view name, const std::optional<std::string>& section) {
  const std::string header = section_header(name);
  std::string out;
  bool skipping = false, found = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view t = util::utf8::trim(line);
    if (t == header) {
      if (section && !found) out += trimmed_end(*section) + "\n\n";
      found = skipping = true;
      continue;
    }
    if (skipping) {
      if (t.empty() || !t.starts_with("[")) continue;
      skipping = false;
    }
    out += line;
    out += '\n';
  }
  if (found) return trimmed_end(out) + "\n";
  std::string kept = trimmed_end(text);
  if (section) {
    if (!kept.empty()) kept += "\n\n";
    kept += trimmed_end(*section);
  }
  return kept + "\n";
}

tl::expected<engine_driver::LaunchSpec, std::string> build_with_prefix(
    std::vector<std::string> prefix, const model::Agent& agent, const model::Workspace& workspace,
    const fs::path& cwd, const std::string& token, const std::string& preamble, const std::string& mcp_url) {
  const fs::path config = cwd / ".grok" / "config.toml";
  std::string text;
  std::error_code ec;
  if (fs::exists(config, ec) || ec) {
    auto read = util::fs::read_file(config);
    if (!read)
      return tl::unexpected(fmt::format("read Grok config {}: {}", engine_driver::py_path(config), read.error()));
    // Replacing a file we cannot read as text would lose the user's settings.
    if (!util::utf8::valid(*read))
      return tl::unexpected(fmt::format("read Grok config {}: not valid UTF-8 text; left unchanged",
                                        engine_driver::py_path(config)));
    text = std::move(*read);
  }

  // The token reaches Grok only through WENDRIX_MCP_TOKEN.
  const std::string address = claude::team_address(mcp_url);
  text = replace_mcp_section(text, "wendrix",
                             "[mcp_servers.wendrix]\nurl = \"" + address +
                                 "\"\nheaders = { Authorization = \"Bearer ${WENDRIX_MCP_TOKEN}\" }\n");
  std::optional<std::string> browser;
  if (auto b = engine_driver::browser_mcp_for_mode(agent.browser_mode, agent.id)) {
    std::string args;
    for (const auto& a : b->args) args += (args.empty() ? "" : ", ") + engine_driver::py_json_string(a);
    browser = fmt::format("[mcp_servers.{}]\ncommand = {}\nargs = [{}]\nenabled = true\nstartup_timeout_sec = 120\n",
                          "wendrix_browser", engine_driver::py_json_string(b->command), args);
  }
  text = replace_mcp_section(text, "wendrix_browser", browser);
  for (const auto& [name, server] : plugins::mcp_servers())
    text = replace_mcp_section(text, name, plugins::user::grok_toml_section(name, server));

  const auto ctx = claude::launch_context();
  const std::string effort = ctx.grok_launch_effort ? ctx.grok_launch_effort(agent.model, agent.effort)
                                                    : std::string(util::utf8::trim(util::utf8::lossy(agent.effort)));
  const std::uint8_t appearance = GROK_APPEARANCE.load(std::memory_order_acquire);

  engine_driver::LaunchSpec l;
  l.argv = std::move(prefix);
  l.argv.push_back(appearance == 0 ? "--minimal" : "--fullscreen");
  l.argv.insert(l.argv.end(), {"--cwd", engine_driver::py_path(cwd), "--model", agent.model, "--effort", effort});
  // Only the Tasks display paragraph reaches Grok, never the whole preamble.
  if (claude::shows_tasks(ctx, preamble))
    l.argv.insert(l.argv.end(), {"--rules", ctx.tasks_clause});
  if (trust::pre_trust_enabled()) l.argv.push_back("--trust");
  if (agent.permission_mode == "always-approve") l.argv.push_back("--always-approve");
  else if (agent.permission_mode == "auto") l.argv.insert(l.argv.end(), {"--permission-mode", "auto"});
  else l.argv.insert(l.argv.end(), {"--permission-mode", "default"});

  l.env.emplace_back("WENDRIX_MCP_TOKEN", token);
  if (appearance == 1) l.env.emplace_back("GROK_THEME", mapped_grok_theme(active_theme_colours()));
  l.files.emplace_back(config, std::move(text));
  return l;
}

}  // namespace backend::engines::grok
