// Loads a state file and saves it again and again, changing it each time,
// until it is killed. Used to show that a kill at any moment of a save
// leaves a readable state file.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/state/store.hpp"
#include "util/random.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: state_saver STATE_FILE\n");
    return 2;
  }
  auto store = core::store::Store::load_from(argv[1]);
  store.write_path = argv[1];
  for (unsigned long i = 0;; ++i) {
    // A few hundred KiB per save, so that kills often land inside one.
    const std::string id = "a" + std::to_string(i % 64);
    const std::string payload(4096 + util::random::u64() % 8192, static_cast<char>('a' + i % 26));
    store.with_write([&](core::store::RawState& s) {
      s.agents[id] = {{"id", id}, {"workspace_id", "w"}, {"round", i}, {"notes", payload}};
    });
    store.write_to_disk();
    if (i == 0) {
      std::printf("saved\n");
      std::fflush(stdout);
    }
  }
}
