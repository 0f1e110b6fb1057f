#include "guide/prompt_master.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <thread>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "desktop/keybindings.hpp"
#include "dialogs/modal_shell.hpp"
#include "desktop/os_hotkeys.hpp"
#include "storage.hpp"
#include "toolkit.hpp"

namespace prompt_master {

namespace {

struct Mailboxes {
  std::mutex mu;
  bool picking = false;
  std::optional<std::string> picked;
  std::optional<std::string> open_for;
  std::optional<std::string> compose;
};
Mailboxes& mail() {
  static Mailboxes m;
  return m;
}

}  // namespace

void set_picking_target(bool on) {
  std::lock_guard lock(mail().mu);
  mail().picking = on;
  if (!on) mail().picked.reset();
}

bool picking_target() {
  std::lock_guard lock(mail().mu);
  return mail().picking;
}

void request_pick_target(const std::string& agent_id) {
  std::lock_guard lock(mail().mu);
  if (mail().picking) mail().picked = agent_id;
}

void request_open_for(const std::string& agent_id) {
  std::lock_guard lock(mail().mu);
  mail().open_for = agent_id;
}

std::optional<std::string> take_open_request() {
  std::lock_guard lock(mail().mu);
  return std::exchange(mail().open_for, std::nullopt);
}

void request_compose(const std::string& text) {
  std::lock_guard lock(mail().mu);
  mail().compose = text;
}

std::optional<std::string> take_compose_request() {
  std::lock_guard lock(mail().mu);
  return std::exchange(mail().compose, std::nullopt);
}

void PromptMasterState::toggle_open() {
  palette_open = !palette_open;
  if (!palette_open) {
    query.clear();
    if (picking) {
      picking = false;
      set_picking_target(false);
    }
  } else {
    focus_editor = true;
  }
}

void PromptMasterState::open_for(const std::string& agent_id) {
  palette_open = true;
  focus_editor = true;
  target_agent_id = agent_id;
}

void PromptMasterState::compose(const std::string& text) {
  palette_open = true;
  focus_editor = true;
  draft = text;
}

bool PromptMasterState::take_picked_target() {
  std::optional<std::string> picked;
  {
    std::lock_guard lock(mail().mu);
    picked = std::exchange(mail().picked, std::nullopt);
    if (picked) mail().picking = false;
  }
  if (!picked) return false;
  target_agent_id = std::move(picked);
  picking = false;
  return true;
}

std::optional<std::string> render_palette(ImGuiContext* ctx, PromptMasterState& state,
                                          const std::vector<TargetAgent>&,
                                          std::map<std::string, pane::AgentPane>&,
                                          const std::optional<std::string>&, const std::optional<std::string>&,
                                          const std::optional<std::string>& workspace_name) {
  state.take_picked_target();
  if (!ctx || !state.palette_open) return std::nullopt;
  modal_shell::ModalViewportSpec spec;
  spec.key = kPaletteKey;
  spec.chrome.title = "Prompt Master";
  if (workspace_name) spec.chrome.subtitle = *workspace_name;
  spec.chrome.close_tooltip = "Close Prompt Master";
  spec.size = modal_shell::Vec2{720, 460};
  spec.min_size = modal_shell::Vec2{480, 320};
  // The library, its search and its sending come with the palette's own
  // subsystem; until then the dialog opens with an empty body.
  const auto outcome = modal_shell::modal_viewport<int>(ctx, spec, [] { return 0; });
  if (outcome.close) state.toggle_open();
  return std::nullopt;
}

void consume_files_mode_hotkey(ImGuiContext* ctx, PromptMasterState& state) {
  if (!ctx || !state.palette_open) return;
  const ImGuiIO& io = ctx->IO;
  if (!io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return;
  if (!toolkit::consume_key(ctx, GLFW_KEY_P)) return;
  if (!state.query.empty() && state.query.front() == '/') state.query.erase(0, 1);
  else state.query = '/' + state.query;
  state.focus_editor = false;
}

namespace {

constexpr const char* kNoHotkey =
    "This build has no system-wide hotkey on this platform; the shortcut works while Wendrix has focus";
constexpr const char* kNoVoiceHotkey =
    "This build has no system-wide voice hotkey on this platform; the shortcut works while Wendrix has focus";

struct StatusSlots {
  std::mutex mu;
  std::optional<std::string> os_hotkey;
  std::optional<std::string> guide_voice;
};
StatusSlots& slots() {
  static StatusSlots s;
  return s;
}

void set_guide_voice_status(std::string text) {
  std::lock_guard lock(slots().mu);
  slots().guide_voice = std::move(text);
}

void os_hotkey_loop(spdlog::logger& log, const std::function<void()>& wake, bool enabled, bool guide_voice) {
  auto listener = os_hotkeys::Listener::connect();
  if (!listener) {
    log.info("global hotkeys: {}", listener.error());
    set_os_hotkey_status(kNoHotkey);
    if (guide_voice) set_guide_voice_status(kNoVoiceHotkey);
    return;
  }
  bool any = false;
  auto grab = [&](keybindings::Action action, auto on_press) -> bool {
    const auto chord = keybindings::chord(action);
    auto ok = (*listener)->grab(chord, on_press);
    if (!ok) log.warn("global hotkey {}: {}", keybindings::action_id(action), ok.error());
    any = any || ok.has_value();
    return ok.has_value();
  };
  if (!enabled) {
    set_os_hotkey_status("The system-wide Prompt Master hotkey is switched off");
  } else if (grab(keybindings::Action::OsPromptMaster, [wake] {
               OS_HOTKEY_FIRED.store(true);
               if (wake) wake();
             })) {
    set_os_hotkey_status(fmt::format("{} opens Prompt Master from anywhere",
                                     keybindings::chord(keybindings::Action::OsPromptMaster).text()));
  } else {
    set_os_hotkey_status(kNoHotkey);
  }
  if (guide_voice) {
    if (grab(keybindings::Action::OsGuideVoice, [wake] {
          GUIDE_VOICE_HOTKEY_FIRED.fetch_add(1);
          if (wake) wake();
        })) {
      set_guide_voice_status(fmt::format("{} starts or stops Agent Guide voice from anywhere",
                                         keybindings::chord(keybindings::Action::OsGuideVoice).text()));
    } else {
      set_guide_voice_status(kNoVoiceHotkey);
    }
  }
  if (any) (*listener)->run();
}

}  // namespace

void set_os_hotkey_status(std::string text) {
  std::lock_guard lock(slots().mu);
  slots().os_hotkey = std::move(text);
}

std::optional<std::string> global_hotkey_status() {
  std::lock_guard lock(slots().mu);
  return slots().os_hotkey;
}

std::optional<std::string> guide_voice_hotkey_status() {
  std::lock_guard lock(slots().mu);
  return slots().guide_voice;
}

void spawn_os_hotkey_thread(std::function<void()> wake, bool guide_voice_hotkey) {
  if (OS_HOTKEY_STARTED.exchange(true)) return;  // one listener per process
  bool enabled = true;
  if (auto path = storage::pref_path()) {
    if (auto v = storage::load_ui_pref(*path, "wendrix.prompt-master.os-hotkey"); v && v->is_boolean()) {
      enabled = v->get<bool>();
    }
  }
  try {
    // The thread is detached and may still be connecting when the process
    // exits: it logs through its own reference to the logger, which outlives
    // the logger registry's teardown.
    std::thread([log = spdlog::default_logger(), wake = std::move(wake), enabled, guide_voice_hotkey] {
      pthread_setname_np(pthread_self(), "wendrix-hotkey");
      try {
        os_hotkey_loop(*log, wake, enabled, guide_voice_hotkey);
      } catch (const std::exception& e) {
        log->error("global hotkey listener ended: {}", e.what());
      } catch (...) {
        log->error("global hotkey listener ended");
      }
    }).detach();
  } catch (const std::exception&) {
    set_os_hotkey_status("Could not start the global hotkey listener");
    if (guide_voice_hotkey) set_guide_voice_status("Could not start the global Agent Guide hotkey listener");
  }
}

}  // namespace prompt_master
