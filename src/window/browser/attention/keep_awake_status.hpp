#pragma once

#include <cstddef>
#include <string>

#include "theme/active.hpp"

namespace browser {

struct StatusLine {
  theme::Color32 colour;
  std::string text;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// The line shown beside the keep-awake switch, coloured from the active
// palette.
StatusLine keep_awake_status_line(bool enabled, bool holding, std::size_t working);

}  // namespace browser
