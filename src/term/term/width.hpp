#pragma once

namespace term {

// Columns a character takes in the grid (0, 1 or 2), from the current
// Unicode tables; controls count 0.
int char_width(char32_t c);

}  // namespace term
