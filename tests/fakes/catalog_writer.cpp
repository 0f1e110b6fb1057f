// Rewrites one catalogue file through the catalogue's atomic writer again and
// again, alternating two complete documents, until it is killed. Used to show
// that readers never see the file missing or partial.
#include <cstdio>
#include <string>

#include "core/engines/engine_catalog.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: catalog_writer FILE\n");
    return 2;
  }
  for (unsigned long i = 0;; ++i) {
    // Tens of KiB per write, so that kills often land inside one.
    const std::string filler(16384 + (i % 7) * 4096, static_cast<char>('a' + i % 26));
    const std::string text = std::string(R"({"version":1,"profiles":[{"key":"custom:w)") + std::to_string(i % 2) +
                             R"(","displayName":")" + filler +
                             R"(","protocol":"terminal","program":"/bin/true","workingDirectory":{"kind":"workspace"}}]})";
    if (auto r = core::engine_catalog::atomic_write(argv[1], text); !r) {
      std::fprintf(stderr, "%s\n", r.error().message.c_str());
      return 1;
    }
    if (i == 0) {
      std::printf("saved\n");
      std::fflush(stdout);
    }
  }
}
