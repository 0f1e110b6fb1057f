// Test-only: an ACP adapter speaking newline-delimited JSON-RPC 2.0 on its
// standard input and output, driven by a scenario file.
//
//   acp_adapter SCENARIO.json
//
// Scenario members (all optional):
//   "protocolVersion"     value answered to "initialize" (default 1)
//   "agentInfo"           object answered as "agentInfo" (left out when absent)
//   "agentCapabilities"   object (default {"loadSession": false})
//   "authMethods"         array (left out when absent)
//   "meta"                value answered as "_meta"
//   "sessionNew"          {"result": {...}} or {"error": {"code", "message"}}
//                         (default {"result": {"sessionId": "s-1"}})
//   "authenticate"        {"result": ...} or {"error": ...} (default {"result": {}})
//   "silent"              true: read and log, never answer
//   "exitOn"              a method name: exit (status 3) on receiving it
//   "linesFirst"          array of raw texts written as lines before the
//                         first answer ("" gives a blank line)
//   "oversizedLine"       a byte count: one line of that many "x" before the
//                         first answer
//   "stderrBytes"         bytes written to standard error before each answer
//   "chatter"             true: before each answer, a "session/update"
//                         notification and a "fs/read_text_file" request
//   "envDump"             a path: the environment is written there as a JSON
//                         object at start
//   "log"                 a path: every received line is appended there
//   "pidFile"             a path: "PID CHILD" written at start, CHILD being a
//                         sleeping child of the adapter in its process group
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;

Json scenario;

void write_line(const std::string& s) {
  std::string line = s + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void send(const Json& m) { write_line(m.dump()); }

void stderr_flood() {
  const std::size_t n = scenario.value("stderrBytes", std::size_t{0});
  if (n == 0) return;
  std::string chunk(4096, 'e');
  for (std::size_t done = 0; done < n; done += chunk.size()) {
    std::size_t k = std::min(chunk.size(), n - done);
    if (std::fwrite(chunk.data(), 1, k, stderr) != k) break;
  }
  std::fflush(stderr);
}

bool first_answer = true;

void before_answer() {
  if (first_answer) {
    first_answer = false;
    if (auto lines = scenario.find("linesFirst"); lines != scenario.end())
      for (const auto& l : *lines) write_line(l.get<std::string>());
    if (auto big = scenario.find("oversizedLine"); big != scenario.end())
      write_line(std::string(big->get<std::size_t>(), 'x'));
  }
  stderr_flood();
  if (scenario.value("chatter", false)) {
    send(Json{{"jsonrpc", "2.0"},
              {"method", "session/update"},
              {"params", {{"sessionId", "s-1"}, {"update", {{"sessionUpdate", "agent_message_chunk"}}}}}});
    send(Json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "fs/read_text_file"}, {"params", {{"path", "/x"}}}});
  }
}

void answer(const Json& id, const Json& outcome) {
  before_answer();
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  if (outcome.contains("error")) {
    m["error"] = outcome["error"];
  } else {
    m["result"] = outcome.contains("result") ? outcome["result"] : Json::object();
  }
  send(m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: acp_adapter SCENARIO.json\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  scenario = Json::parse(in, nullptr, false);
  if (scenario.is_discarded() || !scenario.is_object()) {
    std::fprintf(stderr, "acp_adapter: unreadable scenario\n");
    return 2;
  }
  if (auto dump = scenario.find("envDump"); dump != scenario.end()) {
    Json env = Json::object();
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    std::ofstream(dump->get<std::string>()) << env.dump();
  }
  if (auto pid_file = scenario.find("pidFile"); pid_file != scenario.end()) {
    pid_t child = ::fork();
    if (child == 0) {
      ::close(0);
      ::close(1);
      ::close(2);
      for (;;) ::pause();
    }
    std::ofstream(pid_file->get<std::string>()) << ::getpid() << " " << child << "\n";
  }
  const std::string log_path = scenario.value("log", std::string());
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!log_path.empty()) std::ofstream(log_path, std::ios::app) << line << "\n";
    Json m = Json::parse(line, nullptr, false);
    if (m.is_discarded() || !m.is_object()) continue;
    const std::string method = m.value("method", std::string());
    if (!method.empty() && scenario.value("exitOn", std::string()) == method) return 3;
    if (scenario.value("silent", false)) continue;
    if (method.empty() || !m.contains("id")) continue;  // answers and notifications
    const Json& id = m["id"];
    if (method == "initialize") {
      Json result = Json::object();
      result["protocolVersion"] = scenario.contains("protocolVersion") ? scenario["protocolVersion"] : Json(1);
      result["agentCapabilities"] = scenario.value("agentCapabilities", Json{{"loadSession", false}});
      if (scenario.contains("authMethods")) result["authMethods"] = scenario["authMethods"];
      if (scenario.contains("agentInfo")) result["agentInfo"] = scenario["agentInfo"];
      if (scenario.contains("meta")) result["_meta"] = scenario["meta"];
      answer(id, Json{{"result", result}});
    } else if (method == "session/new") {
      answer(id, scenario.value("sessionNew", Json{{"result", {{"sessionId", "s-1"}}}}));
    } else if (method == "authenticate") {
      answer(id, scenario.value("authenticate", Json{{"result", Json::object()}}));
    } else {
      answer(id, Json{{"error", {{"code", -32601}, {"message", "Method not found"}}}});
    }
  }
  return 0;
}
