// A loopback HTTP peer as its own process, for tests where the peer must live
// apart from the test (stopped by a signal, reached by a child, outliving one).
//
//   http_peer [--status N] [--content-type T] [--body B] [--record FILE]
//             [--scenario FILE]
//
// Prints its port and a line feed once it listens, answers every request
// with the given status, content type and body (status 0: accept and never
// answer) and, with --record, appends each request to FILE as one JSON line
// {"method", "path", "headers": ["Name: value", ...], "body"}. A scenario
// file holds one JSON object per line, {"status", "headers": ["Name: value"],
// "body", "body_size" (that many "x") or "body_file" (a file's bytes),
// "content_length" (the header's value, number or text; null: no header),
// "stall_after" (send that many body bytes, then stay silent with the
// connection open), "delay_ms", "silent"} (all optional): the first requests
// get these answers in order, later ones the fixed answer. Runs until a
// signal ends it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "support/http_recorder.hpp"

int main(int argc, char** argv) {
  int status = 200;
  std::string content_type, body = "{}", record, scenario;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--status") status = std::atoi(value.c_str());
    else if (flag == "--content-type") content_type = value;
    else if (flag == "--body") body = value;
    else if (flag == "--record") record = value;
    else if (flag == "--scenario") scenario = value;
    else {
      std::fprintf(stderr, "http_peer: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  test_support::HttpRecorder peer(status, content_type, body);
  if (!scenario.empty()) {
    std::ifstream in(scenario);
    if (!in) {
      std::fprintf(stderr, "http_peer: cannot read %s\n", scenario.c_str());
      return 2;
    }
    for (std::string line; std::getline(in, line);) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_object()) {
        std::fprintf(stderr, "http_peer: not a JSON object: %s\n", line.c_str());
        return 2;
      }
      test_support::HttpRecorder::Answer a;
      a.status = j.value("status", 200);
      a.headers = j.value("headers", std::vector<std::string>{});
      if (j.contains("body_file")) {
        std::ifstream f(j["body_file"].get<std::string>(), std::ios::binary);
        if (!f) {
          std::fprintf(stderr, "http_peer: cannot read %s\n", j["body_file"].get<std::string>().c_str());
          return 2;
        }
        a.body.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      } else {
        a.body = j.contains("body_size") ? std::string(j["body_size"].get<std::size_t>(), 'x') : j.value("body", "");
      }
      if (j.contains("content_length")) {
        const auto& cl = j["content_length"];
        if (cl.is_null()) a.no_content_length = true;
        else a.content_length = cl.is_string() ? cl.get<std::string>() : cl.dump();
      }
      a.stall_after = j.value("stall_after", -1LL);
      a.delay_ms = j.value("delay_ms", 0);
      a.silent = j.value("silent", false);
      peer.queue(std::move(a));
    }
  }
  if (!record.empty()) {
    peer.on_request([record](const test_support::HttpRecorder::Request& r) {
      nlohmann::json line = {{"method", r.method}, {"path", r.path}, {"headers", r.headers}, {"body", r.body}};
      std::ofstream(record, std::ios::app) << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    });
  }
  std::printf("%u\n", static_cast<unsigned>(peer.port()));
  std::fflush(stdout);
  for (;;) ::pause();
}
