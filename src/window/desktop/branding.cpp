#include "desktop/branding.hpp"

#include <cstdio>
#include <cstdlib>

#include "embedded_assets.hpp"
#include "util/png.hpp"

namespace branding {

namespace {

[[noreturn]] void build_fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

std::shared_ptr<const IconData> icon_data() {
  // The first caller decodes; concurrent callers wait for it (static init).
  static const std::shared_ptr<const IconData> icon = [] {
    auto img = util::png::decode_rgba(embedded_assets::icon_png());
    if (!img) build_fault("embedded Wendrix icon must be a valid PNG");
    auto d = std::make_shared<IconData>();
    d->rgba = std::move(img->rgba);
    d->width = img->width;
    d->height = img->height;
    return std::shared_ptr<const IconData>(std::move(d));
  }();
  return icon;
}

vitrel::textures::TextureHandle load_corvanthe_logo(vitrel::textures::TextureManager& textures) {
  auto img = util::png::decode_rgba(embedded_assets::logo_png());
  if (!img) build_fault("embedded Corvanthe logo must be a valid PNG");
  vitrel::renderer::ImageDelta delta;
  delta.width = img->width;
  delta.height = img->height;
  delta.rgba = std::move(img->rgba);
  delta.options = vitrel::renderer::TextureOptions{vitrel::renderer::Filter::Linear, vitrel::renderer::Filter::Linear,
                                                   vitrel::renderer::Wrap::ClampToEdge, std::nullopt};
  return textures.load("brand-footer-watermark", std::move(delta));
}

}  // namespace branding
