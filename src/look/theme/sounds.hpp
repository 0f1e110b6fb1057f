#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "theme/fields.hpp"

namespace theme {

// A built-in sound family of the alert player.
enum class ActivitySound : std::uint8_t { classic, soft, warm, glass, minimal, whip, ember, tide, celeste };

const fields::EnumSpec& enum_spec(ActivitySound);

// The bare file name of a file the application copied into one of its data
// folders ("sounds" or "backgrounds"). Made through `create` it is always a
// safe name; read from a stored theme it holds whatever was stored until the
// theme is sanitized.
class CustomSound {
 public:
  // Empty name; what a background media record without "file" reads as.
  CustomSound() = default;

  // The name when it passes is_safe_name, otherwise nothing.
  static std::optional<CustomSound> create(std::string name);

  // Taken as stored, unchecked (the stored-form reader).
  static CustomSound unchecked(std::string name);

  // 1 to 96 bytes; not "." or ".."; no ".." anywhere; none of "/", "\" and
  // ":"; no control character (U+0000..U+001F, U+007F..U+009F).
  static bool is_safe_name(std::string_view name);

  const std::string& name() const { return name_; }

  friend bool operator==(const CustomSound&, const CustomSound&) = default;

 private:
  explicit CustomSound(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// A cue of the alert player that a theme chooses the sound of.
enum class SoundCue : std::uint8_t { working, tasks_updated, complete, recording_started, recording_stopped };

// What a cue plays: the own file when set (the player falls back to the
// family when that file cannot be played), else the family's clip.
struct CueChoice {
  ActivitySound family;
  std::optional<CustomSound> file;

  friend bool operator==(const CueChoice&, const CueChoice&) = default;
};

// Reads the cue's choice from a theme's sound fields. The recording cues
// fall back only from family to family, never to another cue's own file.
template <class Theme>
CueChoice choose_cue(const Theme& t, SoundCue cue) {
  switch (cue) {
    case SoundCue::working:
      return {t.working_sound, t.custom_working_sound};
    case SoundCue::tasks_updated:
      return {t.update_sound, t.custom_update_sound};
    case SoundCue::complete:
      return {t.complete_sound, t.custom_complete_sound};
    case SoundCue::recording_started:
      return {t.record_start_sound.value_or(t.working_sound), t.custom_record_start_sound};
    case SoundCue::recording_stopped:
      return {t.record_stop_sound.value_or(t.complete_sound), t.custom_record_stop_sound};
  }
  return {t.working_sound, std::nullopt};
}

}  // namespace theme
