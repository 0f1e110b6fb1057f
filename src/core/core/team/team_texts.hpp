#pragma once

#include <string>
#include <string_view>

// The texts the team MCP server sends to agents, word for word: each tool's
// description and the sections of the initialize instructions.
namespace core::team::texts {

// The description of a catalogue tool; empty for an unknown name.
std::string_view description(std::string_view tool);

// Team sections.
extern const std::string TASKS_DISPLAY;
extern const std::string DECLARED_MEDIA;
extern const std::string QUESTIONS;
// Integration sections.
extern const std::string FAL;
extern const std::string TOPAZ_API;
extern const std::string TOPAZ_WEB;
extern const std::string HI3D_API;
extern const std::string HI3D_WEB;
extern const std::string COMFY;
extern const std::string ADOBE;
extern const std::string CARGO;
extern const std::string COMFY_MCP;
extern const std::string STRUDEL;
extern const std::string HUGGINGFACE;
extern const std::string BLENDER;
extern const std::string WATCH;

}  // namespace core::team::texts
