#include "desktop/background_media.hpp"

#include "storage.hpp"
#include "theme/builtin.hpp"

namespace background_media {

void ensure_builtin_media() { theme::install_campfire_video(storage::data_root() / "backgrounds"); }

}  // namespace background_media
