#include "frame/windump.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace windump {

namespace fs = std::filesystem;

namespace {
std::atomic<bool> g_failed{false};
}  // namespace

bool requested() {
  const char* v = std::getenv("WENDRIX_WINDUMP");
  return v && util::utf8::valid(v);
}

tl::expected<fs::path, std::string> write(const fs::path& tmp_dir, std::string_view file_name, std::string_view text) {
  return util::fs::write_private_dump(tmp_dir, "wendrix-windump", file_name, text);
}

std::optional<fs::path> write_and_report(std::string_view file_name, std::string_view text) {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  auto written = ec ? tl::expected<fs::path, std::string>(tl::unexpect, "find the temporary folder: " + ec.message())
                    : write(tmp, file_name, text);
  if (written) {
    std::fputs(fmt::format("WINDUMP written to {}\n", written->string()).c_str(), stdout);
  } else {
    g_failed.store(true);
    spdlog::error("window dump failed: {}", written.error());
    std::fputs(fmt::format("WINDUMP could not be written: {}\n", written.error()).c_str(), stdout);
  }
  std::fflush(stdout);
  if (!written) return std::nullopt;
  return *written;
}

bool failed() { return g_failed.load(); }

}  // namespace windump
