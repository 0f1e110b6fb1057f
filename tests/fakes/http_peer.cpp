// A loopback HTTP peer as its own process, for tests where the peer must live
// apart from the test (stopped by a signal, reached by a child, outliving one).
//
//   http_peer [--status N] [--content-type T] [--body B] [--record FILE]
//
// Prints its port and a line feed once it listens, answers every request
// with the given status, content type and body (status 0: accept and never
// answer) and, with --record, appends each request to FILE as one JSON line
// {"method", "path", "headers": ["Name: value", ...], "body"}. Runs until a
// signal ends it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/http_recorder.hpp"

int main(int argc, char** argv) {
  int status = 200;
  std::string content_type, body = "{}", record;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--status") status = std::atoi(value.c_str());
    else if (flag == "--content-type") content_type = value;
    else if (flag == "--body") body = value;
    else if (flag == "--record") record = value;
    else {
      std::fprintf(stderr, "http_peer: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  test_support::HttpRecorder peer(status, content_type, body);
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
