#pragma once

#include <cstddef>
#include <string_view>

namespace sjson {

// The bound on the nesting of arrays and objects in any JSON taken from
// outside (nesting must stay below it): the strict reader refuses deeper
// text, and every other reader of outside JSON checks the text first, so
// that no recursive copy, comparison or dump can run out of stack.
inline constexpr int kMaxDepth = 128;

// Whether the nesting of the JSON text stays below `limit`: a single
// pass over the bytes that skips strings; text that is not JSON passes and
// is left to the parser to refuse.
bool depth_within(std::string_view text, int limit = kMaxDepth);

}  // namespace sjson
