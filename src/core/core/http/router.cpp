#include "core/http/router.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "util/utf8.hpp"

namespace core::router {

namespace {

const std::string kEmpty;

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  std::size_t i = 1;
  while (true) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) {
      out.push_back(path.substr(i));
      break;
    }
    out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void PeerWatch::on_gone(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (answered_) return;
    if (!gone_) {
      callbacks_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

bool PeerWatch::gone() const {
  std::lock_guard lock(mu_);
  return gone_;
}

void PeerWatch::mark_gone() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(mu_);
    if (gone_ || answered_) return;
    gone_ = true;
    run.swap(callbacks_);
  }
  for (auto& fn : run) {
    try {
      fn();
    } catch (const std::exception& e) {
      spdlog::error("core: peer-gone handler failed: {}", e.what());
    } catch (...) {
      spdlog::error("core: peer-gone handler failed");
    }
  }
}

void PeerWatch::mark_answered() {
  std::vector<std::function<void()>> dropped;  // released outside the lock
  std::lock_guard lock(mu_);
  if (gone_) return;
  answered_ = true;
  dropped.swap(callbacks_);
}

const std::string* Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (util::utf8::ascii_iequals(k, name)) return &v;
  }
  return nullptr;
}

const std::string& Request::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return kEmpty;
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::text(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Response Response::json_text(unsigned status, std::string json) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = std::move(json);
  return r;
}

Response Response::json_shared(unsigned status, std::shared_ptr<const std::string> json) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.shared_body = std::move(json);
  return r;
}

std::optional<std::string> decode_segment(std::string_view seg) {
  std::string out;
  out.reserve(seg.size());
  for (std::size_t i = 0; i < seg.size(); ++i) {
    char c = seg[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 2 >= seg.size()) return std::nullopt;
    int hi = hex_value(seg[i + 1]);
    int lo = hex_value(seg[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (!util::utf8::valid(out)) return std::nullopt;
  return out;
}

void Router::add(std::string method, std::string_view pattern, Handler handler, RunsOn runs_on,
                 std::vector<Middleware> layers) {
  Route r;
  r.method = std::move(method);
  r.pattern = std::string(pattern);
  for (std::string_view seg : split_path(pattern)) {
    if (seg.size() >= 3 && seg.front() == '{' && seg.back() == '}') {
      if (seg[1] == '*') {
        r.segments.push_back({Segment::rest, std::string(seg.substr(2, seg.size() - 3))});
      } else {
        r.segments.push_back({Segment::param, std::string(seg.substr(1, seg.size() - 2))});
      }
    } else {
      r.segments.push_back({Segment::literal, std::string(seg)});
    }
  }
  r.handler = std::move(handler);
  r.runs_on = runs_on;
  r.layers = std::move(layers);
  routes_.push_back(std::move(r));
}

void Router::add_async(std::string method, std::string_view pattern, AsyncHandler handler,
                       std::vector<Middleware> layers) {
  add(std::move(method), pattern, Handler(), RunsOn::worker, std::move(layers));
  routes_.back().async_handler = std::move(handler);
}

void Router::add_streamed(std::string method, std::string_view pattern, StreamHandler handler,
                          std::vector<Middleware> layers) {
  add(std::move(method), pattern, Handler(), RunsOn::worker, std::move(layers));
  routes_.back().stream_handler = std::move(handler);
}

void Router::use(Middleware mw) { middleware_.push_back(std::move(mw)); }

void Router::on_oversized(OversizedFn fn) { oversized_.push_back(std::move(fn)); }

Response Router::oversized(const Request& head) const {
  for (const auto& fn : oversized_)
    if (auto r = fn(head)) return std::move(*r);
  return Response::text(413, "Payload Too Large");
}

void Router::guard(std::string prefix, Middleware mw, std::vector<std::string> open) {
  guards_.push_back({std::move(prefix), std::move(mw), std::move(open)});
}

std::vector<Router::RouteInfo> Router::routes() const {
  std::vector<RouteInfo> out;
  out.reserve(routes_.size());
  for (const auto& r : routes_) out.push_back({r.method, r.pattern});
  return out;
}

const Router::Guard* Router::guard_for(const std::string& pattern) const {
  const Guard* best = nullptr;
  for (const auto& g : guards_) {
    const bool under = pattern == g.prefix ||
                       (pattern.size() > g.prefix.size() && pattern.compare(0, g.prefix.size(), g.prefix) == 0 &&
                        pattern[g.prefix.size()] == '/');
    if (under && (!best || g.prefix.size() > best->prefix.size())) best = &g;
  }
  if (best && std::find(best->open.begin(), best->open.end(), pattern) != best->open.end()) return nullptr;
  return best;
}

Dispatch Router::dispatch(Request& req) const {
  Dispatch d;
  for (const auto& mw : middleware_) {
    if (auto refusal = mw(req)) {
      d.immediate = std::move(refusal);
      return d;
    }
  }

  const auto segs = split_path(req.path);

  // Rank of a matching pattern: literal segments beat parameters, which
  // beat a rest match, compared from the left. Returns none on no match.
  auto rank = [&](const Route& r) -> std::optional<std::vector<int>> {
    std::vector<int> score;
    std::size_t i = 0;
    for (const auto& s : r.segments) {
      if (s.kind == Segment::rest) {
        score.push_back(0);
        return score;
      }
      if (i >= segs.size()) return std::nullopt;
      if (s.kind == Segment::literal) {
        if (segs[i] != s.text) return std::nullopt;
        score.push_back(2);
      } else {
        if (segs[i].empty()) return std::nullopt;
        score.push_back(1);
      }
      ++i;
    }
    if (i != segs.size()) return std::nullopt;
    return score;
  };

  // Find the most specific pattern that matches; its routes form the entry.
  const Route* best = nullptr;
  std::vector<int> best_score;
  for (const auto& r : routes_) {
    auto sc = rank(r);
    if (!sc) continue;
    if (!best || *sc > best_score) {
      best = &r;
      best_score = std::move(*sc);
    }
  }
  if (!best) {
    d.immediate = Response::empty(404);
    return d;
  }
  auto same_pattern = [&](const Route& r) {
    if (r.segments.size() != best->segments.size()) return false;
    for (std::size_t i = 0; i < r.segments.size(); ++i) {
      if (r.segments[i].kind != best->segments[i].kind) return false;
      if (r.segments[i].kind == Segment::literal && r.segments[i].text != best->segments[i].text)
        return false;
    }
    return true;
  };

  const Route* chosen = nullptr;
  std::vector<std::string> allowed;
  for (const auto& r : routes_) {
    if (!same_pattern(r)) continue;
    allowed.push_back(r.method);
    if (r.method == "GET") allowed.push_back("HEAD");
    if (!chosen && (r.method == "*" || r.method == req.method ||
                    (req.method == "HEAD" && r.method == "GET"))) {
      chosen = &r;
    }
  }
  if (!chosen) {
    Response resp = Response::empty(405);
    std::string allow;
    for (const auto& m : allowed) {
      if (m == "*") continue;
      if (!allow.empty()) allow += ",";
      allow += m;
    }
    resp.headers.emplace_back("allow", allow);
    d.immediate = std::move(resp);
    return d;
  }

  // Decode the parameters; a segment that is not text is refused here.
  req.params.clear();
  std::size_t i = 0;
  for (const auto& s : chosen->segments) {
    if (s.kind == Segment::rest) {
      std::string rest;
      for (std::size_t k = i; k < segs.size(); ++k) {
        if (k > i) rest += '/';
        rest += segs[k];
      }
      req.params.emplace_back(s.text, std::move(rest));
      break;
    }
    if (s.kind == Segment::param) {
      auto decoded = decode_segment(segs[i]);
      if (!decoded) {
        d.immediate = Response::text(400, "Invalid URL: cannot parse path segment");
        return d;
      }
      req.params.emplace_back(s.text, std::move(*decoded));
    }
    ++i;
  }

  if (const Guard* g = guard_for(chosen->pattern)) {
    if (auto refusal = g->mw(req)) {
      d.immediate = std::move(refusal);
      return d;
    }
  }
  for (const auto& layer : chosen->layers) {
    if (auto refusal = layer(req)) {
      d.immediate = std::move(refusal);
      return d;
    }
  }
  d.handler = chosen->handler;
  d.runs_on = chosen->runs_on;
  d.async_handler = chosen->async_handler;
  d.stream_handler = chosen->stream_handler;
  return d;
}

}  // namespace core::router
