#include "shim/wx.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <iterator>
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/team/wx_protocol.hpp"
#include "util/http.hpp"
#include "util/utf8.hpp"

namespace shim::wx {

using Json = nlohmann::ordered_json;
namespace proto = core::wx_protocol;

namespace {

struct Command {
  const char* usage;
  const char* summary;
};

// One line per command; "help" and the agent context list them alike.
const std::vector<Command>& commands() {
  static const std::vector<Command> list = {
      {"wx whoami [--json]", "who you are: your name, role and workspace"},
      {"wx board read [--json]", "read the team board (its tail when it is long)"},
      {"wx board note <text...>", "add a name-stamped note to the team board"},
      {"wx tasks [--goal <goal-id>] [--json]", "the task list of your workspace's newest goal (or of the given goal)"},
      {"wx message <teammate> <text...>", "send a message to one teammate, by name"},
      {"wx ask <question> [--option <text>]... [--timeout-secs <n>]",
       "ask the user and wait; the answer alone is printed on standard output"},
      {"wx usage [--json]", "plan usage of the account your engine draws on, as Wendrix last read it"},
      {"wx statusline", "Claude Code status-line command: reads the payload on standard input"},
      {"wx agent-context [--json]", "what this shim offers, for agents"},
      {"wx help", "this text"},
  };
  return list;
}

const char* kExitCodes =
    "Exit codes: 0 done; 1 refused by Wendrix or failed; 2 bad arguments; 3 no agent token (or core address) in "
    "the environment; 4 the token is not known to Wendrix; 5 Wendrix could not be reached; 10 the user dismissed "
    "the question; 11 nobody answered in time; 12 the question ended another way.";

struct Ctx {
  const Environment& env;
  std::ostream& out;
  std::ostream& err;
};

std::optional<std::string> nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool has_flag(std::vector<std::string>& args, std::string_view flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

std::string join(const std::vector<std::string>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += ' ';
    out += parts[i];
  }
  return out;
}

int usage_error(Ctx& c, const std::string& message) {
  c.err << "wx: " << message << "\nRun `wx help` for the commands.\n";
  return EXIT_USAGE;
}

std::string base_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The error text of a refusal reply, or the raw body when it has none.
std::string error_text(const std::string& body) {
  if (auto e = proto::read_record<proto::ErrorBody>(body)) return e->error;
  return util::utf8::lossy(body);
}

// Calls a shim route with the agent's token; on failure reports on
// standard error and gives the exit code.
tl::expected<std::string, int> call(Ctx& c, const std::string& method, const std::string& path,
                                    const std::string& body = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30), bool quiet = false) {
  auto say = [&](const std::string& text) {
    if (!quiet) c.err << "wx: " << text << "\n";
  };
  if (!c.env.core_url || c.env.core_url->empty()) {
    say("WENDRIX_CORE_URL is not set; run wx from a Wendrix agent pane");
    return tl::unexpected(EXIT_NO_TOKEN);
  }
  if (!c.env.token || util::utf8::trim(*c.env.token).empty()) {
    say("WENDRIX_AGENT_TOKEN is not set; run wx from a Wendrix agent pane");
    return tl::unexpected(EXIT_NO_TOKEN);
  }
  const std::string base = base_url(*c.env.core_url);
  if (base.rfind("http://", 0) != 0) {
    say("WENDRIX_CORE_URL must be the core's http:// address");
    return tl::unexpected(EXIT_UNREACHABLE);
  }
  util::http::Call req;
  req.method = method;
  req.url = base + path;
  req.headers.push_back("Authorization: Bearer " + std::string(util::utf8::trim(*c.env.token)));
  if (method == "POST") {
    req.body = body;
    req.content_type = "application/json";
  }
  req.timeout = timeout;
  auto reply = util::http::perform(req);
  if (reply && reply->body_error) reply = tl::unexpected(*reply->body_error);
  if (!reply) {
    say("cannot reach Wendrix at " + base + ": " + reply.error());
    return tl::unexpected(EXIT_UNREACHABLE);
  }
  if (reply->status == 200) return std::move(reply->body);
  if (reply->status == 401) {
    say(error_text(reply->body));
    return tl::unexpected(EXIT_BAD_TOKEN);
  }
  if (reply->status == 409) {
    say(error_text(reply->body));
    return tl::unexpected(EXIT_FAILED);
  }
  say("unexpected reply " + std::to_string(reply->status) + " from Wendrix: " +
      std::string(util::utf8::cut(util::utf8::lossy(reply->body), 300)));
  return tl::unexpected(EXIT_FAILED);
}

template <class T>
tl::expected<T, int> read_reply(Ctx& c, const std::string& body) {
  auto r = proto::read_record<T>(body);
  if (!r) {
    c.err << "wx: the reply of Wendrix could not be read: " << r.error() << "\n";
    return tl::unexpected(EXIT_FAILED);
  }
  return std::move(*r);
}

void print_line(std::ostream& out, std::string_view text) {
  out << text;
  if (text.empty() || text.back() != '\n') out << '\n';
}

// ---------------------------------------------------------------- commands

int cmd_whoami(Ctx& c, std::vector<std::string> args) {
  const bool json = has_flag(args, "--json");
  if (!args.empty()) return usage_error(c, "whoami takes no arguments");
  auto body = call(c, "GET", "/team/wx/whoami");
  if (!body) return body.error();
  if (json) {
    print_line(c.out, *body);
    return EXIT_OK;
  }
  auto who = read_reply<proto::WhoamiBody>(c, *body);
  if (!who) return who.error();
  c.out << (who->name.empty() ? "(unnamed)" : who->name) << " (" << who->agent_id << ")";
  if (!who->role.empty()) c.out << " \u00b7 " << who->role;
  c.out << "\nworkspace: " << (who->workspace_name.empty() ? "(unnamed)" : who->workspace_name) << " ("
        << who->workspace_id << ")\n";
  return EXIT_OK;
}

int cmd_board(Ctx& c, std::vector<std::string> args) {
  if (args.empty()) return usage_error(c, "board needs `read` or `note <text>`");
  const std::string sub = args.front();
  args.erase(args.begin());
  if (sub == "read") {
    const bool json = has_flag(args, "--json");
    if (!args.empty()) return usage_error(c, "board read takes no arguments");
    auto body = call(c, "GET", "/team/wx/board");
    if (!body) return body.error();
    if (json) {
      print_line(c.out, *body);
      return EXIT_OK;
    }
    auto board = read_reply<proto::BoardBody>(c, *body);
    if (!board) return board.error();
    if (board->board.empty()) {
      c.err << "wx: the team board is empty\n";
      return EXIT_OK;
    }
    print_line(c.out, board->board);
    return EXIT_OK;
  }
  if (sub == "note") {
    if (args.empty()) return usage_error(c, "board note needs the note text");
    proto::NoteRequest req;
    req.note = join(args, 0);
    auto body = call(c, "POST", "/team/wx/board/note", proto::to_json_text(req));
    if (!body) return body.error();
    auto result = read_reply<proto::ResultBody>(c, *body);
    if (!result) return result.error();
    print_line(c.out, result->result);
    return EXIT_OK;
  }
  return usage_error(c, "unknown board command `" + sub + "`");
}

int cmd_tasks(Ctx& c, std::vector<std::string> args) {
  const bool json = has_flag(args, "--json");
  std::string goal;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--goal" && i + 1 < args.size()) {
      goal = args[++i];
    } else {
      return usage_error(c, "tasks takes only --goal <goal-id> and --json");
    }
  }
  std::string path = "/team/wx/tasks";
  if (!goal.empty()) path += "?goal_id=" + util::http::encode_component(goal);
  auto body = call(c, "GET", path);
  if (!body) return body.error();
  if (json) {
    print_line(c.out, *body);
    return EXIT_OK;
  }
  auto list = Json::parse(*body, nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    c.err << "wx: the task list from Wendrix is not a JSON array\n";
    return EXIT_FAILED;
  }
  if (list.empty()) {
    c.out << "no tasks.\n";
    return EXIT_OK;
  }
  auto text = [](const Json& t, const char* key) {
    auto it = t.find(key);
    return it != t.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const auto& t : list) {
    if (!t.is_object()) continue;
    c.out << "- " << text(t, "id");
    if (auto s = text(t, "status"); !s.empty()) c.out << " [" << s << "]";
    if (auto s = text(t, "title"); !s.empty()) c.out << " " << s;
    if (auto s = text(t, "assignee"); !s.empty()) c.out << " \u2192 " << s;
    c.out << "\n";
  }
  return EXIT_OK;
}

int cmd_message(Ctx& c, std::vector<std::string> args) {
  if (args.size() < 2) return usage_error(c, "message needs a teammate and the text");
  proto::MessageRequest req;
  req.to = args[0];
  req.text = join(args, 1);
  auto body = call(c, "POST", "/team/wx/message", proto::to_json_text(req));
  if (!body) return body.error();
  auto result = read_reply<proto::ResultBody>(c, *body);
  if (!result) return result.error();
  print_line(c.out, result->result);
  return EXIT_OK;
}

int cmd_ask(Ctx& c, std::vector<std::string> args) {
  proto::AskRequest req;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--option" && i + 1 < args.size()) {
      req.options.push_back(args[++i]);
    } else if (args[i] == "--timeout-secs" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      char* end = nullptr;
      errno = 0;
      unsigned long long n = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])) || *end != '\0' || errno == ERANGE)
        return usage_error(c, "--timeout-secs takes a whole number of seconds");
      req.timeout_secs = n;
    } else {
      words.push_back(args[i]);
    }
  }
  req.question = join(words, 0);
  if (util::utf8::trim(req.question).empty()) return usage_error(c, "ask needs the question");
  // The core holds the call until the user answers, at most for the
  // question's time limit; allow for that and a margin.
  const std::uint64_t limit = req.timeout_secs ? std::clamp<std::uint64_t>(*req.timeout_secs, 10, 3600) : 600;
  auto body = call(c, "POST", "/team/wx/ask", proto::to_json_text(req), std::chrono::seconds(limit + 60));
  if (!body) return body.error();
  auto outcome = read_reply<proto::AskBody>(c, *body);
  if (!outcome) return outcome.error();
  if (outcome->tag == "answer" || outcome->tag == "chose") {
    print_line(c.out, outcome->text);
    c.err << "wx: " << outcome->tag << "\n";
    return EXIT_OK;
  }
  c.err << "wx: " << outcome->tag << " \u2014 " << outcome->text << "\n";
  if (outcome->tag == "declined") return EXIT_DECLINED;
  if (outcome->tag == "timeout") return EXIT_TIMEOUT;
  return EXIT_NO_ANSWER;
}

int cmd_usage(Ctx& c, std::vector<std::string> args) {
  const bool json = has_flag(args, "--json");
  if (!args.empty()) return usage_error(c, "usage takes no arguments");
  auto body = call(c, "GET", "/team/wx/usage");
  if (!body) return body.error();
  if (json) {
    print_line(c.out, *body);
    return EXIT_OK;
  }
  auto u = read_reply<proto::UsageBody>(c, *body);
  if (!u) return u.error();
  if (auto line = proto::compact_usage_line(*u, c.env.color)) {
    print_line(c.out, *line);
  } else {
    c.out << u->label << ": " << (u->reason.empty() ? "no usage figures" : u->reason) << "\n";
  }
  return EXIT_OK;
}

// Rate windows of a Claude Code status-line payload: "rate_limits" either
// as named windows ("five_hour", "seven_day") or as a list of records.
std::vector<proto::StatusLineWindow> statusline_windows(const Json& payload) {
  std::vector<proto::StatusLineWindow> out;
  auto rl = payload.find("rate_limits");
  if (rl == payload.end()) return out;
  auto number = [](const Json& obj, std::initializer_list<const char*> keys) -> std::optional<double> {
    for (const char* k : keys) {
      auto it = obj.find(k);
      if (it != obj.end() && it->is_number()) return it->get<double>();
    }
    return std::nullopt;
  };
  auto add = [&](const Json& w, std::uint64_t minutes) {
    if (!w.is_object()) return;
    auto used = number(w, {"used_percentage", "used_percent"});
    if (!used) return;
    proto::StatusLineWindow win;
    win.window_minutes = minutes;
    win.used_percent = *used;
    auto at = w.find("resets_at");
    if (at != w.end() && at->is_number_integer()) win.resets_at = at->get<std::int64_t>();
    out.push_back(win);
  };
  if (rl->is_object()) {
    if (auto it = rl->find("five_hour"); it != rl->end()) add(*it, 300);
    if (auto it = rl->find("seven_day"); it != rl->end()) add(*it, 10080);
  } else if (rl->is_array()) {
    for (const auto& w : *rl) {
      if (!w.is_object()) continue;
      auto m = w.find("window_minutes");
      if (m == w.end() || !m->is_number_unsigned()) continue;
      add(w, m->get<std::uint64_t>());
    }
  }
  return out;
}

// A status-line command must never break the line it feeds: every failure
// is silent and the exit code is 0.
int cmd_statusline(Ctx& c, std::istream* in) {
  std::string payload;
  if (in) payload.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
  if (util::utf8::trim(util::utf8::lossy(payload)).empty()) return EXIT_OK;
  auto doc = Json::parse(payload, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return EXIT_OK;
  const auto quick = std::chrono::seconds(3);
  if (auto windows = statusline_windows(doc); !windows.empty()) {
    proto::StatusLineRequest req;
    req.windows = std::move(windows);
    (void)call(c, "POST", "/team/wx/usage/statusline", proto::to_json_text(req), quick, true);
  }
  auto body = call(c, "GET", "/team/wx/usage", {}, quick, true);
  if (!body) return EXIT_OK;
  auto u = proto::read_record<proto::UsageBody>(*body);
  if (!u) return EXIT_OK;
  if (auto line = proto::compact_usage_line(*u, true)) print_line(c.out, *line);
  return EXIT_OK;
}

int cmd_agent_context(Ctx& c, std::vector<std::string> args) {
  const bool json = has_flag(args, "--json");
  if (!args.empty()) return usage_error(c, "agent-context takes no arguments");
  const auto& list = commands();
  if (json) {
    Json j = Json::object();
    j["agent_id"] = c.env.agent_id.value_or("");
    j["core_url_set"] = c.env.core_url.has_value();
    j["token_set"] = c.env.token.has_value();
    j["commands"] = Json::array();
    for (const auto& cmd : list) j["commands"].push_back({{"usage", cmd.usage}, {"summary", cmd.summary}});
    j["command_count"] = list.size();
    j["exit_codes"] = kExitCodes;
    c.out << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    return EXIT_OK;
  }
  c.out << "You are Wendrix agent " << c.env.agent_id.value_or("(unknown)")
        << ". Your team surface is the program `wx` on your PATH:\n";
  for (const auto& cmd : list) c.out << "  " << cmd.usage << "\n      " << cmd.summary << "\n";
  c.out << kExitCodes << "\n";
  return EXIT_OK;
}

}  // namespace

Environment Environment::from_process() {
  Environment e;
  e.core_url = nonempty("WENDRIX_CORE_URL");
  e.agent_id = nonempty("WENDRIX_AGENT_ID");
  e.token = nonempty("WENDRIX_AGENT_TOKEN");
  e.color = ::isatty(STDOUT_FILENO) == 1 && !nonempty("NO_COLOR");
  return e;
}

std::string help_text() {
  std::string out = "wx \u2014 the Wendrix team shim: talks to Wendrix for the agent of this pane.\n\nCommands:\n";
  for (const auto& cmd : commands()) {
    out += "  ";
    out += cmd.usage;
    out += "\n      ";
    out += cmd.summary;
    out += "\n";
  }
  out += "\n";
  out += kExitCodes;
  out += "\n";
  return out;
}

int run(const std::vector<std::string>& args_in, const Environment& env, std::istream* in, std::ostream& out,
        std::ostream& err) {
  Ctx c{env, out, err};
  if (args_in.empty()) {
    err << help_text();
    return EXIT_USAGE;
  }
  std::vector<std::string> args(args_in.begin() + 1, args_in.end());
  const std::string& cmd = args_in.front();
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    out << help_text();
    return EXIT_OK;
  }
  if (cmd == "whoami") return cmd_whoami(c, std::move(args));
  if (cmd == "board") return cmd_board(c, std::move(args));
  if (cmd == "tasks") return cmd_tasks(c, std::move(args));
  if (cmd == "message") return cmd_message(c, std::move(args));
  if (cmd == "ask") return cmd_ask(c, std::move(args));
  if (cmd == "usage") return cmd_usage(c, std::move(args));
  if (cmd == "statusline") return cmd_statusline(c, in);
  if (cmd == "agent-context") return cmd_agent_context(c, std::move(args));
  return usage_error(c, "unknown command `" + cmd + "`");
}

}  // namespace shim::wx
