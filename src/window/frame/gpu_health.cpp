#include "frame/gpu_health.hpp"

#include <deque>
#include <mutex>

#include "panic.hpp"
#include "trace_log.hpp"
#include "util/utf8.hpp"
#include "vitrel/windowing.hpp"

namespace gpu_health {

std::atomic<bool> RENDERER_PANIC{false};

namespace {

constexpr std::size_t MAX_REPORTS = 24;
constexpr std::size_t MAX_CHARS = 300;

struct Reports {
  std::mutex mu;
  std::deque<std::string> list;
};

Reports& reports() {
  static Reports r;
  return r;
}

// Source folders of the renderer: "<package>-<version>/src/...".
constexpr std::string_view RENDERER_PACKAGE_PREFIXES[] = {"vitrel-"};
constexpr std::string_view RENDERER_SOURCE_FOLDER = "vitrel";
constexpr std::string_view RENDERER_LAYER_FOLDER = "window";

}  // namespace

void push(std::string_view text) {
  std::string valid = util::utf8::lossy(text);
  std::string_view t = util::utf8::trim(valid);
  std::string entry;
  std::size_t i = 0, n = 0;
  while (i < t.size() && n < MAX_CHARS) {
    std::size_t start = i;
    util::utf8::next(t, i);
    entry.append(t.substr(start, i - start));
    ++n;
  }
  if (i < t.size()) entry += "\xE2\x80\xA6";
  auto& r = reports();
  std::lock_guard g(r.mu);
  if (r.list.size() >= MAX_REPORTS) r.list.pop_front();
  r.list.push_back(std::move(entry));
}

void note_trace_chunk(std::string_view chunk) {
  std::size_t i = 0;
  while (i < chunk.size()) {
    std::size_t nl = chunk.find('\n', i);
    std::size_t end = nl == std::string_view::npos ? chunk.size() : nl;
    std::string_view line = chunk.substr(i, end - i);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    i = nl == std::string_view::npos ? chunk.size() : nl + 1;
    if (line.find(" ERROR ") == std::string_view::npos && line.find(" WARN ") == std::string_view::npos) continue;
    for (std::string_view target : GPU_LOG_TARGETS) {
      if (line.find(target) != std::string_view::npos) {
        push(line);
        break;
      }
    }
  }
}

void note_panic(std::string_view file, const std::optional<std::string>& thread) {
  if (!thread || *thread != "main") return;
  std::string path(file);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string_view p = path;
  std::string_view prev;
  bool first = true;
  bool prev_was_src = false;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view comp = p.substr(i, slash - i);
    if (!first && comp == "src") {
      for (std::string_view prefix : RENDERER_PACKAGE_PREFIXES) {
        if (prev.substr(0, prefix.size()) == prefix) {
          RENDERER_PANIC.store(true);
          return;
        }
      }
    }
    // The renderer's sources inside this tree: ".../src/window/vitrel/..."
    // (or ".../src/vitrel/..." in a build of the older layout).
    if (prev_was_src && comp == RENDERER_SOURCE_FOLDER) {
      RENDERER_PANIC.store(true);
      return;
    }
    prev_was_src = !first && (comp == "src" || (prev_was_src && comp == RENDERER_LAYER_FOLDER));
    first = false;
    prev = comp;
    i = slash + 1;
  }
}

std::optional<std::string> summary() {
  auto& r = reports();
  std::lock_guard g(r.mu);
  if (r.list.empty()) return std::nullopt;
  std::string out = "gpu reports (newest last):\n";
  for (std::size_t k = 0; k < r.list.size(); ++k) {
    if (k) out.push_back('\n');
    out += r.list[k];
  }
  return out;
}

void install_report_hooks() {
  panic::set_report_hooks({note_panic, summary});
  trace_log::set_chunk_observer(note_trace_chunk);
}

void install(vitrel::windowing::RenderState& render_state) {
  *render_state.device_lost = [](const std::string& reason, const std::string& message) {
    push("DEVICE LOST " + reason + ": " + message);
  };
}

}  // namespace gpu_health
