#include "desktop/keybindings.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <mutex>

#include <GLFW/glfw3.h>
#include <nlohmann/json.hpp>

#include "storage.hpp"
#include "toolkit.hpp"
#include "util/utf8.hpp"

namespace keybindings {

namespace {

constexpr std::string_view kPunctuation = ",'-./;=[]\\`";

struct Table {
  std::mutex mu;
  std::array<Chord, kActionCount> chords;
  std::optional<Action> capturing;
  Table() { reset_locked(); }
  void reset_locked() {
    for (Action a : kActions) chords[std::size_t(a)] = default_chord(a);
    capturing.reset();
  }
  std::optional<Action> owner_of_locked(const Chord& c, Action except) const {
    if (c.disabled()) return std::nullopt;
    for (Action a : kActions) {
      if (a != except && chords[std::size_t(a)] == c) return a;
    }
    return std::nullopt;
  }
};

Table& table() {
  static Table t;
  return t;
}

Chord make(bool ctrl, bool alt, bool shift, std::optional<std::string> key) {
  return Chord{ctrl, alt, shift, std::move(key)};
}

// The window's key code of a chord key (-1 for none).
int glfw_key(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kPunctuation.find(c) != std::string_view::npos) {
      return c;  // the window's codes of printable keys are their characters
    }
    return -1;
  }
  if (key == "Esc") return GLFW_KEY_ESCAPE;
  if (key == "Tab") return GLFW_KEY_TAB;
  if (key == "Backspace") return GLFW_KEY_BACKSPACE;
  if (key == "Enter") return GLFW_KEY_ENTER;
  if (key == "Space") return GLFW_KEY_SPACE;
  if (key.size() >= 2 && key[0] == 'F') {
    const std::string_view n = key.substr(1);
    int v = 0;
    for (char c : n) {
      if (c < '0' || c > '9') return -1;
      v = v * 10 + (c - '0');
    }
    if (n.size() <= 2 && n[0] != '0' && v >= 1 && v <= 12) return GLFW_KEY_F1 + v - 1;
  }
  return -1;
}

}  // namespace

std::string_view action_id(Action a) {
  static constexpr std::array<std::string_view, kActionCount> ids = {
      "open-settings",    "open-prompt-master", "hold-prompt-recording", "toggle-prompt-recording",
      "terminal-composer", "send-prompt",       "insert-newline",        "os-prompt-master",
      "os-guide-voice"};
  return ids[std::size_t(a)];
}

std::string_view action_label(Action a) {
  static constexpr std::array<std::string_view, kActionCount> labels = {
      "Open Settings",     "Open Prompt Master", "Hold to dictate",   "Toggle dictation", "Terminal composer",
      "Send prompt",       "Insert new line",    "Prompt Master",     "Agent Guide voice"};
  return labels[std::size_t(a)];
}

Chord default_chord(Action a) {
  switch (a) {
    case Action::OpenSettings: return make(true, false, false, ",");
    case Action::OpenPromptMaster: return make(true, false, true, "P");
    case Action::HoldPromptRecording: return make(false, true, false, std::nullopt);
    case Action::TogglePromptRecording: return make(true, false, true, "Space");
    case Action::TerminalComposer: return make(true, false, true, "I");
    case Action::SendPrompt: return make(false, false, false, "Enter");
    case Action::InsertNewline: return make(false, false, true, "Enter");
    case Action::OsPromptMaster: return make(true, true, false, "P");
    case Action::OsGuideVoice: return make(true, true, false, "G");
  }
  return {};
}

bool supported_key(std::string_view key) { return glfw_key(key) >= 0; }

std::vector<std::string> Chord::tokens() const {
  std::vector<std::string> out;
  if (ctrl) out.emplace_back("Ctrl");
  if (alt) out.emplace_back("Alt");
  if (shift) out.emplace_back("Shift");
  if (key) out.push_back(*key);
  if (out.empty()) out.emplace_back("Disabled");
  return out;
}

std::string Chord::text() const {
  std::string s;
  for (const auto& t : tokens()) s += (s.empty() ? "" : "+") + t;
  return s;
}

std::uint32_t Chord::os_virtual_key() const {
  if (!key || !supported_key(*key)) return 0;
  const std::string& k = *key;
  // X keysyms: printable keys are their (lower-case) characters.
  if (k.size() == 1) return std::uint32_t((k[0] >= 'A' && k[0] <= 'Z') ? k[0] - 'A' + 'a' : k[0]);
  if (k == "Esc") return 0xff1b;
  if (k == "Tab") return 0xff09;
  if (k == "Backspace") return 0xff08;
  if (k == "Enter") return 0xff0d;
  if (k == "Space") return 0x20;
  return std::uint32_t(0xffbe + (glfw_key(k) - GLFW_KEY_F1));  // F1..F12
}

std::optional<Chord> parse_chord(std::string_view text) {
  if (text == "Disabled") return Chord{};
  Chord c;
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    std::string_view piece = util::utf8::trim(text.substr(start, plus - start));
    start = plus + 1;
    if (piece.empty()) {
      // "Ctrl++" names the plus key, which no chord may hold.
      if (plus == text.size()) break;
      continue;
    }
    any = true;
    if (piece == "Ctrl" || piece == "Control" || piece == "Cmd" || piece == "cmd" || piece == "Command") {
      c.ctrl = true;
    } else if (piece == "Alt" || piece == "Option") {
      c.alt = true;
    } else if (piece == "Shift") {
      c.shift = true;
    } else {
      std::string key;
      if (piece.size() == 1) {
        char ch = piece[0];
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        key = std::string(1, ch);
      } else if (piece == "Esc" || piece == "Escape") {
        key = "Esc";
      } else if (piece == "Return") {
        key = "Enter";
      } else {
        key = std::string(piece);
      }
      if (c.key || !supported_key(key)) return std::nullopt;
      c.key = std::move(key);
    }
  }
  if (!any) return std::nullopt;
  return c;
}

std::optional<std::string> refusal(Action a, const Chord& c) {
  const bool os = a == Action::OsPromptMaster || a == Action::OsGuideVoice;
  if (c.disabled()) {
    if (a == Action::HoldPromptRecording || a == Action::TogglePromptRecording) return std::nullopt;
    return "This shortcut needs a key.";
  }
  if (c.key || a == Action::HoldPromptRecording) {
    if (os && (!(c.ctrl || c.alt) || c.os_virtual_key() == 0)) {
      return "System-wide shortcuts need Ctrl or Alt and a supported key.";
    }
    return std::nullopt;
  }
  return "Only hold-to-dictate accepts a modifier by itself.";
}

Chord chord(Action a) {
  std::lock_guard lock(table().mu);
  return table().chords[std::size_t(a)];
}

bool is_capturing() {
  std::lock_guard lock(table().mu);
  return table().capturing.has_value();
}

std::optional<Action> capturing_action() {
  std::lock_guard lock(table().mu);
  return table().capturing;
}

void begin_capture(Action a) {
  std::lock_guard lock(table().mu);
  table().capturing = a;
}

void cancel_capture() {
  std::lock_guard lock(table().mu);
  table().capturing.reset();
}

void load_from_prefs(const std::filesystem::path& pref_path) {
  const auto stored = storage::load_ui_pref(pref_path, "wendrix.keybindings");
  const bool has_hold = stored && stored->is_object() && stored->contains("hold-prompt-recording");
  std::optional<Chord> legacy_hold;
  if (!has_hold) {
    if (auto v = storage::load_ui_pref(pref_path, "wendrix.prompt-master.hold-key"); v && v->is_string()) {
      const auto& s = v->get_ref<const std::string&>();
      if (s == "off") legacy_hold = Chord{};
      else if (s == "F8" || s == "F9") legacy_hold = make(false, false, false, s);
    }
  }
  auto& t = table();
  std::lock_guard lock(t.mu);
  t.reset_locked();
  if (stored && stored->is_object()) {
    for (Action a : kActions) {
      auto it = stored->find(std::string(action_id(a)));
      if (it == stored->end() || !it->is_string()) continue;
      auto c = parse_chord(it->get_ref<const std::string&>());
      if (c && !refusal(a, *c)) t.chords[std::size_t(a)] = std::move(*c);
    }
  }
  if (legacy_hold && !t.owner_of_locked(*legacy_hold, Action::HoldPromptRecording)) {
    t.chords[std::size_t(Action::HoldPromptRecording)] = *legacy_hold;
  }
}

bool consume(ImGuiContext* ctx, Action a) {
  if (!ctx) return false;
  const Chord c = chord(a);
  if (!c.key) return false;
  const int code = glfw_key(*c.key);
  if (code < 0) return false;
  const ImGuiIO& io = ctx->IO;
  if (io.KeyAlt != c.alt || io.KeyShift != c.shift) return false;
  if (c.ctrl ? !io.KeyCtrl : (io.KeyCtrl || io.KeySuper)) return false;
  return toolkit::consume_key(ctx, code);
}

}  // namespace keybindings
