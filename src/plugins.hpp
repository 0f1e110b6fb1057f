#pragma once

#include <atomic>

// Process-wide switches of the optional plugins.
namespace plugins {

// The Unreal plugin; on until the plugin preferences turn it off. Read with
// acquire ordering.
inline std::atomic<bool> UNREAL_ENABLED{true};

}  // namespace plugins
