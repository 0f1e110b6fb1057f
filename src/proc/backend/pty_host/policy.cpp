#include "backend/pty_host/policy.hpp"

#include <string>

#include "util/utf8.hpp"

namespace backend::pty_host::policy {

SurvivalPolicy parse(std::string_view text) {
  std::string word = util::utf8::ascii_lower(util::utf8::trim(text));
  if (word == "working" || word == "while-working") return SurvivalPolicy::Working;
  if (word == "online" || word == "always" || word == "always-online") return SurvivalPolicy::Online;
  return SurvivalPolicy::Off;
}

std::string_view canonical_word(SurvivalPolicy p) {
  switch (p) {
    case SurvivalPolicy::Working: return "working";
    case SurvivalPolicy::Online: return "online";
    case SurvivalPolicy::Off: break;
  }
  return "off";
}

std::string_view label(SurvivalPolicy p) {
  switch (p) {
    case SurvivalPolicy::Working: return "While working";
    case SurvivalPolicy::Online: return "Always";
    case SurvivalPolicy::Off: break;
  }
  return "Off";
}

}  // namespace backend::pty_host::policy
