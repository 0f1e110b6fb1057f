#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "vitrel/renderer.hpp"

// User textures loaded by UI code. Loading and freeing are queued and handed
// to the painter as the frame's texture changes, so GL work stays there.
namespace vitrel::textures {

class TextureManager;

// A loaded texture; freed (at the next frame) when the last copy goes away.
class TextureHandle {
 public:
  TextureHandle() = default;
  renderer::TextureId id() const;
  void* im_texture() const;
  std::array<std::uint32_t, 2> size() const;
  const std::string& name() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class TextureManager;
  struct State;
  std::shared_ptr<State> state_;
};

class TextureManager {
 public:
  TextureManager();
  // Queues a whole new user texture.
  TextureHandle load(const std::string& name, renderer::ImageDelta image);
  // Queues a change of a managed texture (the toolkit's own).
  void set_managed(renderer::TextureId id, renderer::ImageDelta image);
  // The changes queued since the last call.
  renderer::TexturesDelta take_delta();

  // Queue shared with the handles (they queue their own free).
  struct Shared {
    std::mutex mu;
    std::uint64_t next_user = 1;
    renderer::TexturesDelta pending;
  };

 private:
  std::shared_ptr<Shared> shared_;
};

struct TextureHandle::State {
  renderer::TextureId id;
  std::string name;
  std::array<std::uint32_t, 2> size{0, 0};
  std::weak_ptr<void> owner;
  ~State();
};

}  // namespace vitrel::textures
