#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiContext;

// The application's rebindable keyboard shortcuts: one process-wide table of
// the current chord of every action, read from "wendrix.keybindings" at start.
namespace keybindings {

enum class Action : std::uint8_t {
  OpenSettings,
  OpenPromptMaster,
  HoldPromptRecording,
  TogglePromptRecording,
  TerminalComposer,
  SendPrompt,
  InsertNewline,
  OsPromptMaster,
  OsGuideVoice,
};
inline constexpr std::size_t kActionCount = 9;
inline constexpr std::array<Action, kActionCount> kActions = {
    Action::OpenSettings,     Action::OpenPromptMaster, Action::HoldPromptRecording,
    Action::TogglePromptRecording, Action::TerminalComposer, Action::SendPrompt,
    Action::InsertNewline,    Action::OsPromptMaster,   Action::OsGuideVoice};

std::string_view action_id(Action a);
std::string_view action_label(Action a);

// A chord: modifiers and an optional key named as the window reports keys
// ("A".."Z", "0".."9", "F1".."F12", "Esc", "Tab", "Backspace", "Enter",
// "Space", or one punctuation character). No modifier and no key: disabled.
struct Chord {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  std::optional<std::string> key;
  friend bool operator==(const Chord&, const Chord&) = default;

  bool disabled() const { return !ctrl && !alt && !shift && !key; }
  // "Ctrl", "Alt", "Shift", then the key; "Disabled" alone for none.
  std::vector<std::string> tokens() const;
  std::string text() const;
  // Non-zero for a chord whose key can be grabbed system-wide.
  std::uint32_t os_virtual_key() const;
};

// Whether a key name is one a chord may hold.
bool supported_key(std::string_view key);
// Parses a stored chord text ("Ctrl+Shift+P", "Alt", "Disabled").
std::optional<Chord> parse_chord(std::string_view text);
// Empty when the chord may be bound to the action, else the refusal.
std::optional<std::string> refusal(Action a, const Chord& c);

Chord default_chord(Action a);
Chord chord(Action a);

bool is_capturing();
std::optional<Action> capturing_action();
void begin_capture(Action a);
void cancel_capture();

// Resets the table to the defaults and applies the stored overrides (and the
// older hold-key preference while no hold chord is stored).
void load_from_prefs(const std::filesystem::path& pref_path);

// Takes this frame's press of the action's chord from the context's input
// so no later widget sees it; whether there was one. Chords without a key
// never match.
bool consume(ImGuiContext* ctx, Action a);

}  // namespace keybindings
