#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

// PNG decoding to 8-bit RGBA and encoding from it.
namespace util::png {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
};

// Any PNG colour type and depth comes out as 8-bit RGBA.
tl::expected<Image, std::string> decode_rgba(std::span<const std::uint8_t> bytes);

tl::expected<std::vector<std::uint8_t>, std::string> encode_rgba(std::uint32_t width, std::uint32_t height,
                                                                 std::span<const std::uint8_t> rgba);

// Encodes and writes the file whole (temporary sibling, then rename).
tl::expected<void, std::string> write_rgba(const std::filesystem::path& path, std::uint32_t width,
                                           std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace util::png
