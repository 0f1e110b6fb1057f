#include "backend/pty_host/probe.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "backend/pty_host/descriptor.hpp"
#include "backend/pty_host/frame.hpp"

namespace backend::pty_host::probe {

namespace {

using Clock = std::chrono::steady_clock;

std::string escape(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    char n = text[++i];
    if (n == 'n') out.push_back('\n');
    else if (n == 'r') out.push_back('\r');
    else if (n == 't') out.push_back('\t');
    else if (n == '0') out.push_back('\0');
    else if (n == 'x' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else out.push_back(n);
  }
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

class Probe {
 public:
  Probe(transport::imp::Connection conn, std::string token, std::ostream& out)
      : conn_(std::move(conn)), token_(std::move(token)), out_(out) {}

  bool closed() const { return closed_; }

  // Prints every frame that arrives within the window.
  void drain(std::chrono::milliseconds window) {
    auto deadline = Clock::now() + window;
    while (!closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() < 0) left = std::chrono::milliseconds(0);
      if (!readable(left)) return;
      read_one();
    }
  }

  // Reads until a printed line contains the text; false at the deadline.
  bool expect(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
      for (; seen_ < lines_.size(); ++seen_)
        if (lines_[seen_].find(text) != std::string::npos) {
          ++seen_;
          return true;
        }
      if (closed_) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (readable(left)) read_one();
    }
  }

  bool send(Kind kind, const std::string& payload) {
    if (auto w = frame::write_frame(conn_, kind, payload); !w) {
      print("! " + w.error().text);
      return false;
    }
    return true;
  }

  bool send_raw(std::uint8_t kind, const std::string& payload) {
    std::string bytes(1, static_cast<char>(kind));
    auto len = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
    bytes += payload;
    if (auto w = conn_.write_all(bytes); !w) {
      print("! " + frame::sort_error(w.error()).text);
      return false;
    }
    return true;
  }

  const std::string& token() const { return token_; }
  void print(const std::string& line) {
    out_ << line << '\n' << std::flush;
    lines_.push_back(line);
  }

 private:
  bool readable(std::chrono::milliseconds timeout) {
    pollfd p{conn_.fd(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
  }

  void read_one() {
    auto f = frame::read_frame(conn_);
    if (!f) {
      print("closed " + f.error().text);
      closed_ = true;
      return;
    }
    print(describe_frame(f->kind_byte, f->payload));
  }

  transport::imp::Connection conn_;
  std::string token_;
  std::ostream& out_;
  std::vector<std::string> lines_;
  std::size_t seen_ = 0;
  bool closed_ = false;
};

}  // namespace

std::string describe_frame(unsigned kind_byte, const std::string& payload) {
  auto kind = kind_from_byte(static_cast<std::uint8_t>(kind_byte));
  std::string name = kind ? std::string(kind_name(*kind)) : fmt::format("Kind{}", kind_byte);
  if (kind == Kind::Data || kind == Kind::Input) {
    if (auto a = split_addressed(payload)) {
      if (a->bytes.size() > 256)
        return fmt::format("{} {} [{} bytes] {}...", name, a->pane_id, a->bytes.size(), escape(a->bytes.substr(0, 64)));
      return fmt::format("{} {} {}", name, a->pane_id, escape(a->bytes));
    }
  }
  if (payload.empty()) return name;
  return name + " " + escape(payload);
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  std::string endpoint;
  std::string token;
  if (const char* t = std::getenv("WENDRIX_PTY_HOST_TOKEN")) token = t;
  if (args.size() >= 2 && args[0] == "--descriptor") {
    auto d = descriptor::read(args[1]);
    if (!d) {
      out << "! no readable descriptor at " << args[1] << '\n';
      return 1;
    }
    endpoint = d->endpoint;
    token = d->token;
  } else if (!args.empty()) {
    endpoint = args[0];
  } else {
    out << "usage: pty-host-probe <socket> | --descriptor <pty-host.json>\n";
    return 1;
  }
  auto conn = transport::imp::connect(transport::Endpoint{endpoint}, std::chrono::milliseconds(2000));
  if (!conn) {
    out << "! connect: " << conn.error().message() << '\n';
    return 1;
  }
  Probe p(std::move(*conn), token, out);
  const auto settle = std::chrono::milliseconds(150);
  int status = 0;
  std::string line;
  while (std::getline(in, line)) {
    auto w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    const std::string& cmd = w[0];
    auto arg = [&](std::size_t i) { return i < w.size() ? w[i] : std::string(); };
    if (cmd == "hello" || cmd == "list") {
      Hello h{PROTOCOL, p.token(), static_cast<std::uint32_t>(::getpid())};
      if (!arg(1).empty()) h.app_pid = static_cast<std::uint32_t>(std::stoul(arg(1)));
      if (!arg(2).empty()) h.protocol = static_cast<std::uint32_t>(std::stoul(arg(2)));
      p.send(Kind::Hello, sjson::to_text(h));
    } else if (cmd == "spawn" && w.size() >= 4) {
      SpawnRequest r;
      r.pane_id = w[1];
      r.agent_id = w[2];
      r.session_generation = "probe";
      for (std::size_t i = 3; i < w.size(); ++i) r.argv.push_back(unescape(w[i]));  // \x20 for a blank
      char cwd[4096];
      r.cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
      r.inherit_parent_env = true;
      r.cols = 80;
      r.rows = 24;
      p.send(Kind::Spawn, sjson::to_text(r));
    } else if (cmd == "attach") {
      p.send(Kind::Attach, sjson::to_text(PaneRef{arg(1)}));
    } else if (cmd == "input") {
      auto at = line.find(arg(1), line.find("input") + 5) + arg(1).size();
      std::string text = at < line.size() ? line.substr(at + 1) : std::string();
      p.send(Kind::Input, addressed(arg(1), unescape(text)));
    } else if (cmd == "resize") {
      p.send(Kind::Resize, sjson::to_text(ResizeRequest{arg(1), static_cast<std::uint16_t>(std::stoul(arg(2))),
                                                         static_cast<std::uint16_t>(std::stoul(arg(3)))}));
    } else if (cmd == "ack") {
      p.send(Kind::Ack, sjson::to_text(AckRequest{arg(1), std::stoull(arg(2))}));
    } else if (cmd == "arm" || cmd == "disarm") {
      bool armed = cmd == "arm";
      p.send(armed ? Kind::Arm : Kind::Disarm, sjson::to_text(ArmRequest{arg(1), armed}));
    } else if (cmd == "kill" || cmd == "detach") {
      p.send(cmd == "kill" ? Kind::Kill : Kind::Detach, sjson::to_text(PaneRef{arg(1)}));
    } else if (cmd == "ping") {
      p.send(Kind::Ping, {});
    } else if (cmd == "quit") {
      p.send(Kind::Quit, {});
    } else if (cmd == "raw") {
      auto at = line.find(arg(1)) + arg(1).size();
      std::string payload = at < line.size() ? unescape(line.substr(at + 1)) : std::string();
      p.send_raw(static_cast<std::uint8_t>(std::stoul(arg(1))), payload);
    } else if (cmd == "oversize") {
      // An Input frame of that many bytes, bypassing the writer's ceiling.
      p.send_raw(static_cast<std::uint8_t>(Kind::Input), std::string(std::stoul(arg(1)), 'x'));
    } else if (cmd == "wait") {
      p.drain(std::chrono::milliseconds(std::stoul(arg(1).empty() ? "200" : arg(1))));
      continue;
    } else if (cmd == "expect") {
      auto rest = line.substr(line.find("expect") + 6);
      std::chrono::milliseconds limit(15000);
      auto text = std::string(rest.substr(rest.find_first_not_of(' ')));
      if (!p.expect(text, limit)) {
        p.print("! expected: " + text);
        status = 1;
      }
      continue;
    } else {
      p.print("! unknown command: " + line);
      status = 1;
      continue;
    }
    p.drain(settle);
  }
  p.drain(settle);
  return status;
}

}  // namespace backend::pty_host::probe
