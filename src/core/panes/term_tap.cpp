#include "panes/term_tap.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "util/utf8.hpp"

namespace term_tap {

namespace {

constexpr std::size_t TITLE_MAX_CHARS = 120;
constexpr std::size_t OSC7_MAX = 4096;

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The folder an OSC 7 body names, when it is a local file URI.
std::optional<std::string> folder_of(std::string_view body) {
  if (body.size() > OSC7_MAX || !util::utf8::valid(body)) return std::nullopt;
  constexpr std::string_view prefix = "7;file://";
  if (body.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = body.substr(prefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);
  if (!host.empty() && !util::utf8::ascii_iequals(host, "localhost")) {
    auto local = local_host();
    if (!local || !util::utf8::ascii_iequals(same_machine::bare(host), same_machine::bare(*local))) {
      return std::nullopt;
    }
  }
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    int hi = hex_value(path[i + 1]);
    int lo = hex_value(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!util::utf8::valid(decoded)) return std::nullopt;
  for (std::size_t i = 0; i < decoded.size();) {
    if (is_control(util::utf8::next(decoded, i))) return std::nullopt;
  }
  return decoded;
}

struct HostSlot {
  std::mutex mu;
  bool overridden = false;
  std::optional<std::string> value;
};

HostSlot& host_slot() {
  static auto* s = new HostSlot();
  return *s;
}

std::optional<std::string> find_local_host() {
  if (const char* v = std::getenv("COMPUTERNAME")) {
    if (*v) return std::string(v);
  } else if (const char* h = std::getenv("HOSTNAME"); h && *h) {
    return std::string(h);
  }
  char buf[257] = {};
  if (::gethostname(buf, 256) != 0) return std::nullopt;
  std::string name(buf);
  if (name.empty() || !util::utf8::valid(name)) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> sanitize_title(std::string_view title) {
  std::string out;
  std::size_t taken = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < title.size() && taken < TITLE_MAX_CHARS;) {
    char32_t c = util::utf8::next(title, i);
    if (is_control(c)) continue;
    if (util::utf8::is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
      if (++taken >= TITLE_MAX_CHARS) break;
    }
    util::utf8::append(out, c);
    ++taken;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void TitleTap::set_title(std::optional<std::string> title) {
  std::optional<std::string> clean = title ? sanitize_title(*title) : std::nullopt;
  if (clean) capture_ = TitleCapture{TitleCapture::Kind::Set, std::move(*clean)};
  else capture_ = TitleCapture{TitleCapture::Kind::Cleared, {}};
  grid_.set_title(std::move(title));
}

std::optional<std::string> Osc7Scanner::scan(std::string_view bytes) {
  if (carry_.empty() && bytes.find('\x1b') == std::string_view::npos) return std::nullopt;
  std::string buf = std::move(carry_);
  carry_.clear();
  buf.append(bytes);
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < buf.size()) {
    if (buf[i] != '\x1b') {
      ++i;
      continue;
    }
    if (i + 1 >= buf.size()) {
      carry_ = buf.substr(i);
      break;
    }
    if (buf[i + 1] != ']') {
      ++i;
      continue;
    }
    // An OSC: find its end.
    std::size_t body = i + 2;
    std::size_t j = body;
    std::optional<std::size_t> end;  // end of the body
    std::size_t next = 0;
    bool unfinished = false;
    for (; j < buf.size(); ++j) {
      if (buf[j] == '\x07') {
        end = j;
        next = j + 1;
        break;
      }
      if (buf[j] == '\x1b') {
        if (j + 1 >= buf.size()) {
          unfinished = true;
          break;
        }
        end = j;
        next = buf[j + 1] == '\\' ? j + 2 : j;
        break;
      }
    }
    if (!end || unfinished) {
      std::size_t from = buf.size() - i > OSC7_MAX ? buf.size() - OSC7_MAX : i;
      carry_ = buf.substr(from);
      break;
    }
    if (auto folder = folder_of(std::string_view(buf).substr(body, *end - body))) found = std::move(folder);
    i = next;
  }
  return found;
}

namespace same_machine {
std::string bare(std::string_view host) {
  constexpr std::string_view suffix = ".local";
  if (host.size() >= suffix.size() && util::utf8::ascii_iequals(host.substr(host.size() - suffix.size()), suffix)) {
    return std::string(host.substr(0, host.size() - suffix.size()));
  }
  return std::string(host);
}
}  // namespace same_machine

std::optional<std::string> local_host() {
  HostSlot& s = host_slot();
  {
    std::lock_guard lock(s.mu);
    if (s.overridden) return s.value;
  }
  static const std::optional<std::string> host = find_local_host();
  return host;
}

void set_local_host_for_tests(std::optional<std::string> host) {
  HostSlot& s = host_slot();
  std::lock_guard lock(s.mu);
  s.overridden = true;
  s.value = std::move(host);
}

}  // namespace term_tap
