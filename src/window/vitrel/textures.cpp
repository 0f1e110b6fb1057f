#include "vitrel/textures.hpp"

namespace vitrel::textures {

namespace {
const std::string kNoName;
}

renderer::TextureId TextureHandle::id() const { return state_ ? state_->id : renderer::TextureId{}; }
void* TextureHandle::im_texture() const { return state_ ? renderer::to_im_texture(state_->id) : nullptr; }
std::array<std::uint32_t, 2> TextureHandle::size() const {
  return state_ ? state_->size : std::array<std::uint32_t, 2>{0, 0};
}

const std::string& TextureHandle::name() const { return state_ ? state_->name : kNoName; }

TextureManager::TextureManager() : shared_(std::make_shared<Shared>()) {}

TextureHandle TextureManager::load(const std::string& name, renderer::ImageDelta image) {
  TextureHandle h;
  auto state = std::make_shared<TextureHandle::State>();
  state->name = name;
  state->size = {image.width, image.height};
  state->owner = shared_;
  {
    std::lock_guard lock(shared_->mu);
    state->id = renderer::TextureId{renderer::TextureId::Kind::User, shared_->next_user++};
    image.pos.reset();
    shared_->pending.set.emplace_back(state->id, std::move(image));
  }
  h.state_ = std::move(state);
  return h;
}

void TextureManager::set_managed(renderer::TextureId id, renderer::ImageDelta image) {
  std::lock_guard lock(shared_->mu);
  shared_->pending.set.emplace_back(id, std::move(image));
}

renderer::TexturesDelta TextureManager::take_delta() {
  std::lock_guard lock(shared_->mu);
  renderer::TexturesDelta out = std::move(shared_->pending);
  shared_->pending = {};
  return out;
}

TextureHandle::State::~State() {
  auto owner_shared = owner.lock();
  if (!owner_shared) return;
  auto* s = static_cast<TextureManager::Shared*>(owner_shared.get());
  std::lock_guard lock(s->mu);
  s->pending.free.push_back(id);
}

}  // namespace vitrel::textures
