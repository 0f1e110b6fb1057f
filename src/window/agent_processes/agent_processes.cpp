#include "agent_processes/agent_processes.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "theme/active.hpp"
#include "toolkit.hpp"

namespace agent_processes {

namespace {

constexpr std::array<Category, 3> kOrder = {Category::Shells, Category::Tools, Category::Agent};
constexpr std::array<std::string_view, 15> kShells = {"sh",   "nu",   "zsh",  "ash",  "ksh",     "csh",
                                                      "cmd",  "bash", "dash", "fish", "mksh",    "tcsh",
                                                      "pwsh", "nushell", "powershell"};
constexpr std::array<std::string_view, 12> kAgents = {"kimi",     "grok",      "muse",        "codex",
                                                      "claude",   "conhost",   "opencode",    "kimi-code",
                                                      "claude-code", "antigravity", "openconsole", "winpty-agent"};
constexpr std::size_t kShownAtMost = 128;

ImVec4 colour(theme::Color32 c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }

void text_in(theme::Color32 c, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour(c));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// A collapsible header whose open state lives in the toolkit's memory under
// `key`, so it survives popup openings and can be set from outside.
bool collapsible(ImGuiContext* ctx, toolkit::Id key, bool open_by_default, const std::string& header,
                 ImGuiTreeNodeFlags flags) {
  bool* stored = toolkit::temp_get<bool>(ctx, key);
  const bool was_open = stored ? *stored : open_by_default;
  ImGui::PushID(static_cast<int>(key));
  ImGui::SetNextItemOpen(was_open, ImGuiCond_Always);
  const bool open = ImGui::TreeNodeEx("##node", flags, "%s", header.c_str());
  ImGui::PopID();
  if (open != was_open) toolkit::temp_insert<bool>(ctx, key, open);
  return open;
}

void process_row(ImGuiContext* ctx, std::string_view agent, const resource_monitor::RunningProcess& p,
                 const theme::RuntimePalette& pal) {
  const std::string header = fmt::format("{}  \u00b7  PID {}", p.name, p.pid);
  if (!collapsible(ctx, row_key(agent, p.pid, p.start_ticks), false, header, ImGuiTreeNodeFlags_SpanAvailWidth)) {
    return;
  }
  const std::string cpu = p.cpu_percent ? fmt::format("{:.1f}% CPU", *p.cpu_percent) : std::string("CPU pending");
  text_in(pal.text_dim, fmt::format("{} \u00b7 {}", resource_monitor::format_bytes(p.memory_bytes), cpu));
  if (p.command) text_in(pal.text, *p.command);
  else text_in(pal.text_muted, "Command line unavailable for this process.");
  ImGui::TreePop();
}

}  // namespace

std::uint32_t section_key(std::string_view agent, Category c) {
  return toolkit::make_id(fmt::format("agent-process-category\x1f{}", agent), static_cast<std::uint64_t>(c));
}

std::uint32_t row_key(std::string_view agent, std::uint32_t pid, std::uint64_t identity) {
  return toolkit::make_id(fmt::format("agent-process-command\x1f{}\x1f{}", agent, pid), identity);
}

std::string_view label(Category c) {
  switch (c) {
    case Category::Shells: return "Shells";
    case Category::Tools: return "Applications & tools";
    case Category::Agent: return "Agent & helpers";
  }
  return "Applications & tools";
}

Category category_of(const resource_monitor::RunningProcess& process) {
  if (process.is_agent) return Category::Agent;
  std::string_view name = process.name;
  if (auto sep = name.find_last_of("/\\"); sep != std::string_view::npos) name.remove_prefix(sep + 1);
  while (!name.empty() && name.front() == '-') name.remove_prefix(1);
  std::string base(name);
  for (char& c : base) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (base.size() > 3 && base.ends_with(".exe")) base.resize(base.size() - 4);
  if (base.empty()) return Category::Tools;
  if (std::find(kShells.begin(), kShells.end(), base) != kShells.end()) return Category::Shells;
  if (std::find(kAgents.begin(), kAgents.end(), base) != kAgents.end()) return Category::Agent;
  return Category::Tools;
}

void render(std::string_view agent_id, bool privacy, const resource_monitor::ProcessList* list, float width) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const auto pal = theme::palette();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::Dummy(ImVec2(width, 0));
  struct PopWrap {
    ~PopWrap() { ImGui::PopTextWrapPos(); }
  } pop_wrap;

  if (privacy) {
    text_in(pal.text_dim, "Commands and application names are hidden by this card's privacy glass.");
    return;
  }
  // The "sampled" age keeps counting while the view is open.
  toolkit::request_repaint_after(ctx, 1.0);
  if (!list) {
    text_in(pal.text_dim, "No running processes observed for this agent.");
    return;
  }

  const auto count = list->processes.size();
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - list->sampled_at);
  text_in(pal.text_dim, fmt::format("{} observed process{} \u00b7 {} \u00b7 sampled {}s ago", count,
                                    count == 1 ? "" : "es", resource_monitor::format_bytes(list->memory_bytes),
                                    std::max<std::int64_t>(age.count(), 0)));
  if (list->agent_exited) text_in(pal.warning, "This agent has stopped. These processes are still running.");
  if (list->truncated) {
    text_in(pal.warning, fmt::format("Showing up to {} processes; totals are a lower bound.", kShownAtMost));
  }
  text_in(pal.text_muted,
          "Expand a process to inspect its launch command. Shell counts may differ from the agent's job count.");
  ImGui::Dummy(ImVec2(0, 8));

  // At most this tall; no taller than what it held last frame.
  const float content = ImGui::GetMainViewport()->WorkSize.y;
  const float max_height = std::clamp(content - 200.0f, 30.0f, 420.0f);
  const std::string agent(agent_id);
  const auto height_key = toolkit::make_id(fmt::format("agent-process-list\x1f{}", agent));
  const float* last = toolkit::temp_get<float>(ctx, height_key);
  const float height = last ? std::clamp(*last, 30.0f, max_height) : max_height;
  ImGui::PushID("agent-process-list");
  if (ImGui::BeginChild(agent.c_str(), ImVec2(width, height), false)) {
    ImGui::PushTextWrapPos(0.0f);
    for (Category c : kOrder) {
      std::vector<const resource_monitor::RunningProcess*> group;
      for (const auto& p : list->processes) {
        if (category_of(p) == c) group.push_back(&p);
      }
      const std::string header = fmt::format("{} ({})", label(c), group.size());
      if (!collapsible(ctx, section_key(agent, c), c != Category::Agent, header,
                       ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_Framed)) {
        continue;
      }
      if (group.empty()) text_in(pal.text_muted, "None observed.");
      for (const auto* p : group) process_row(ctx, agent, *p, pal);
      ImGui::TreePop();
    }
    ImGui::PopTextWrapPos();
    toolkit::temp_insert<float>(ctx, height_key, ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y);
  }
  ImGui::EndChild();
  ImGui::PopID();

  ImGui::Dummy(ImVec2(0, 8));
  text_in(pal.text_muted,
          "Updates every 3 seconds. Very short commands and apps launched outside the observed process tree may be "
          "missed.");
}

void seed_preview(const std::string& agent_id) {
  struct Row {
    const char* name;
    std::uint64_t mib;
    const char* command;
  };
  static constexpr std::array<Row, 9> kRows = {{
      {"pwsh.exe", 64, "pwsh.exe -NoLogo -NoProfile -File scripts/dev-server.ps1"},
      {"node.exe", 192, "node.exe node_modules/vite/bin/vite.js --host 127.0.0.1 --port 5173"},
      {"cargo.exe", 380, "cargo.exe build --release --workspace"},
      {"rustc.exe", 640, "rustc.exe --crate-name app --edition=2021 src/main.rs -C opt-level=3"},
      {"python.exe", 48, "python.exe -m http.server 8000 --bind 127.0.0.1"},
      {"esbuild.exe", 32, "esbuild.exe --service=0.20.2 --ping"},
      {"cmd.exe", 12, "cmd.exe /d /s /c npm run watch"},
      {"codex.exe", 120, "codex.exe --model gpt-5-codex"},
      {"conhost.exe", 8, "conhost.exe --headless --width 120 --height 40"},
  }};
  resource_monitor::ProcessList list;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    resource_monitor::RunningProcess p;
    p.name = kRows[i].name;
    p.cpu_percent = static_cast<float>(i) * 0.8f;
    p.memory_bytes = kRows[i].mib * 1048576;
    p.pid = static_cast<std::uint32_t>(24000 + i);
    p.command = kRows[i].command;
    p.start_ticks = 0;
    p.is_agent = p.name == "codex.exe";
    list.memory_bytes += p.memory_bytes;
    list.processes.push_back(std::move(p));
  }
  list.cpu_percent = 16.8f;
  list.counted = kRows.size();
  list.sampled_at = std::chrono::steady_clock::now();
  resource_monitor::install_process_preview(agent_id, std::move(list));
}

void expand_preview(ImGuiContext* ctx, std::string_view agent_id) {
  toolkit::temp_insert<bool>(ctx, row_key(agent_id, 24000, 0), true);
}

}  // namespace agent_processes
