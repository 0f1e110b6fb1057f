#pragma once

// The background media files the built-in themes show.
namespace background_media {

// Makes sure the built-in media exist in the data root's "backgrounds"
// folder (the campfire video); failures leave the themes without video.
void ensure_builtin_media();

}  // namespace background_media
