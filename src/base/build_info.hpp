#pragma once

// Stamped in at configure time (cmake/build_info.cpp.in).
namespace build_info {
extern const char* const VERSION;
extern const char* const PROFILE;
extern const long long BUILD_EPOCH;
extern const char* const GIT_REV;
}  // namespace build_info
