#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include <tl/expected.hpp>

// Whole-file reads and crash-safe whole-file writes.
namespace util::fs {

// Reads a whole file; the error is the system's message.
tl::expected<std::string, std::string> read_file(const std::filesystem::path& path);

struct WriteOptions {
  mode_t mode = 0644;          // mode of the new file (before the umask unless exact_mode)
  bool exact_mode = false;     // chmod to exactly 'mode' (for files holding secrets)
  bool sync = true;            // fsync the file and its folder
  std::string tmp_suffix = ".tmp";
  // A fresh temporary name per write, ".{name}.{unique_tag}{32 hex}.tmp"
  // beside the file (tmp_suffix unused), created exclusively, so concurrent
  // writers never share one temporary file.
  bool unique_tmp = false;
  std::string unique_tag = "wendrix-";
  // Asked just before the rename; false gives up the write (the temporary is
  // removed, the file stays) with the error "{path} changed meanwhile".
  std::function<bool()> before_rename;
};

// Writes to a temporary sibling (path + tmp_suffix, or a unique name), flushes,
// then renames it over the file. On failure the temporary file is removed and the old file
// stays as it was. The error is "{what} {path}: {system message}".
tl::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view data,
                                             const WriteOptions& opts = {});

// Creates the folder and its parents; with owner_only the leaf gets mode 0700.
tl::expected<void, std::string> create_dirs(const std::filesystem::path& dir, bool owner_only = false);

// Writes a dump (a screenshot, a grid text) as 'file_name' (mode 0600) in a
// new folder of its own ("{folder_prefix}-XXXXXX", mode 0700, unpredictable
// name) under 'tmp_dir'. The file is created exclusively and never through a
// link, so no other user can read it or plant a file in its place. Returns
// the file; on failure nothing is left behind.
tl::expected<std::filesystem::path, std::string> write_private_dump(const std::filesystem::path& tmp_dir,
                                                                    std::string_view folder_prefix,
                                                                    std::string_view file_name,
                                                                    std::string_view data);

// The system's message for an errno value.
std::string errno_text(int err);

}  // namespace util::fs
