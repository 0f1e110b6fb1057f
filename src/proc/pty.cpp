#include "pty.hpp"

namespace pty {

tl::expected<PtyHandle, std::string> PtyHandle::spawn(const std::string& program,
                                                      const std::filesystem::path& workdir,
                                                      uint16_t cols, uint16_t rows,
                                                      std::function<void()> on_output) {
  backend::process::PtySpawn req;
  req.argv = {program};
  req.cwd = workdir.string();
  req.inherit_parent_env = true;
  req.cols = cols;
  req.rows = rows;
  auto local = backend::process::spawn(req, std::move(on_output));
  if (!local) return tl::unexpected(local.error());
  return PtyHandle(std::move(*local));
}

tl::expected<void, std::string> PtyHandle::write(std::string_view bytes) {
  auto r = local_.writer().submit(bytes);
  if (!r) return tl::unexpected(r.error().message);
  return {};
}

tl::expected<void, std::string> PtyHandle::flush() {
  if (auto err = local_.writer().finish_pending(std::chrono::milliseconds(250))) return tl::unexpected(err->message);
  return {};
}

}  // namespace pty
