#include "logging.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "trace_log.hpp"
#include "util/utf8.hpp"

namespace logging {
namespace {

std::optional<Level> parse_level(std::string_view s) {
  std::string l = util::utf8::ascii_lower(s);
  if (l == "trace") return Level::Trace;
  if (l == "debug") return Level::Debug;
  if (l == "info") return Level::Info;
  if (l == "warn" || l == "warning") return Level::Warn;
  if (l == "error") return Level::Error;
  if (l == "off") return Level::Off;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

// Upper-case level names padded to five columns ("  INFO", " WARN").
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = " INFO"; break;
      case spdlog::level::warn: name = " WARN"; break;
      default: name = "ERROR"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %n: %v");
  return f;
}

// Formats each event under a short lock, then hands it to a fresh trace
// writer outside the lock.
class TraceSink final : public spdlog::sinks::sink {
 public:
  TraceSink() : formatter_(make_formatter()) {}
  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    std::string cut;
    spdlog::details::log_msg bounded = msg;
    if (msg.payload.size() > kMessageLimit) {
      cut = quote(std::string_view(msg.payload.data(), msg.payload.size()), kMessageLimit);
      bounded.payload = spdlog::string_view_t(cut.data(), cut.size());
    }
    {
      std::lock_guard g(mu_);
      formatter_->format(bounded, buf);
    }
    trace_log::TraceLogWriter w = trace_log::trace_writer();
    w.write(std::string_view(buf.data(), buf.size()));
  }
  void flush() override {}
  void set_pattern(const std::string& pattern) override {
    std::lock_guard g(mu_);
    formatter_ = std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::utc);
  }
  void set_formatter(std::unique_ptr<spdlog::formatter> f) override {
    std::lock_guard g(mu_);
    formatter_ = std::move(f);
  }

 private:
  std::mutex mu_;
  std::unique_ptr<spdlog::formatter> formatter_;
};

struct State {
  std::mutex mu;
  bool initialised = false;
  Filter filter;
  std::shared_ptr<spdlog::sinks::sink> sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Never destroyed, and it holds a reference to every logger it made (the
// default one too): detached threads may still log while the process exits,
// after the library's logger registry has been torn down, and then find the
// logger, its sink and this state intact.
State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

Level Filter::level_for(std::string_view target) const {
  std::size_t best = 0;
  std::optional<Level> level;
  for (const auto& [t, l] : targets) {
    if (target.substr(0, t.size()) == t && (!level || t.size() >= best)) {
      best = t.size();
      level = l;
    }
  }
  return level.value_or(fallback);
}

std::optional<Filter> parse_filter(std::string_view directives) {
  Filter f;
  bool any = false;
  std::size_t i = 0;
  while (i <= directives.size()) {
    std::size_t comma = directives.find(',', i);
    if (comma == std::string_view::npos) comma = directives.size();
    std::string_view d = util::utf8::trim(directives.substr(i, comma - i));
    i = comma + 1;
    if (d.empty()) continue;
    any = true;
    std::size_t eq = d.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(d)) {
        f.fallback = *l;
      } else if (valid_target(d)) {
        f.targets.emplace_back(std::string(d), Level::Trace);
      } else {
        return std::nullopt;
      }
      continue;
    }
    std::string_view target = d.substr(0, eq);
    auto l = parse_level(d.substr(eq + 1));
    if (!valid_target(target) || !l) return std::nullopt;
    f.targets.emplace_back(std::string(target), *l);
  }
  if (!any) return std::nullopt;
  return f;
}

Filter filter_from_env() {
  const char* v = std::getenv("WENDRIX_LOG");
  if (v && util::utf8::valid(v)) {
    if (auto f = parse_filter(v)) return *f;
  }
  Filter info;
  info.fallback = Level::Info;
  return info;
}

void init() {
  auto& s = state();
  std::shared_ptr<spdlog::logger> def;
  {
    std::lock_guard g(s.mu);
    if (s.initialised) return;
    s.initialised = true;
    s.filter = filter_from_env();
    s.sink = std::make_shared<TraceSink>();
  }
  def = logger("wendrix");
  spdlog::set_default_logger(def);
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& s = state();
  std::lock_guard g(s.mu);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  // Before init (tests, tools) a target logs like the default logger.
  if (!s.sink) return spdlog::default_logger()->clone(std::string(target));
  auto l = std::make_shared<spdlog::logger>(std::string(target), s.sink);
  l->set_level(to_spdlog(s.filter.level_for(target)));
  s.loggers.emplace(std::string(target), l);
  return l;
}

std::string quote(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t end = max;
  // Back off continuation bytes so a character is never split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace logging
