#include "util/png.hpp"

#include <png.h>

#include "util/fs.hpp"

namespace util::png {

tl::expected<Image, std::string> decode_rgba(std::span<const std::uint8_t> bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    return tl::unexpected(std::string("decode png: ") + img.message);
  }
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return tl::unexpected("decode png: " + msg);
  }
  return out;
}

tl::expected<std::vector<std::uint8_t>, std::string> encode_rgba(std::uint32_t width, std::uint32_t height,
                                                                 std::span<const std::uint8_t> rgba) {
  if (rgba.size() != std::size_t(width) * height * 4) {
    return tl::unexpected(std::string("encode png: pixel data does not match the size"));
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = width;
  img.height = height;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(img, size, 0, rgba.data(), 0, nullptr)) {
    return tl::unexpected(std::string("encode png: ") + img.message);
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    return tl::unexpected(std::string("encode png: ") + img.message);
  }
  out.resize(size);
  return out;
}

tl::expected<void, std::string> write_rgba(const std::filesystem::path& path, std::uint32_t width,
                                           std::uint32_t height, std::span<const std::uint8_t> rgba) {
  auto bytes = encode_rgba(width, height, rgba);
  if (!bytes) return tl::unexpected(bytes.error());
  return util::fs::write_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), {.sync = false});
}

}  // namespace util::png
