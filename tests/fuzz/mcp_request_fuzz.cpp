// The team MCP endpoint as an agent reaches it: the caller layer, the
// transport checks, batches, and the calls of the tools that only read (a
// tool that acts would start processes or wait for a person).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http/router.hpp"
#include "core/state/store.hpp"
#include "core/team/team.hpp"
#include "sjson/depth.hpp"

namespace fs = std::filesystem;
namespace router = core::router;
using Json = nlohmann::ordered_json;

namespace {

const char* const kToken = "0123456789abcdef0123456789abcdef";

struct Fixture {
  core::store::Store store;
  router::Router router;
};

Fixture& fixture() {
  static Fixture* f = [] {
    char pattern[] = "/tmp/wendrix-fuzz-mcp-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) std::abort();
    const fs::path root = dir;
    fs::create_directories(root / "project");
    const Json agent = {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ada"}, {"engine", "claude-code"},
                        {"mcp_token", kToken}, {"status", "idle"}};
    Json mate = agent;
    mate["id"] = "a2";
    mate["name"] = "Grace";
    mate["mcp_token"] = "fedcba9876543210fedcba9876543210";
    const Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "Demo"}, {"path", (root / "project").string()}}}}},
                        {"agents", {{"a1", agent}, {"a2", mate}}}};
    std::ofstream(root / "state.json") << state.dump();
    auto* made = new Fixture{core::store::Store::load_from(root / "state.json"), {}};
    core::team::mount(made->router, made->store);
    return made;
  }();
  return *f;
}

bool reads_only(const Json& message) {
  if (!message.is_object() || message.value("method", Json()) != "tools/call") return true;
  const Json params = message.value("params", Json());
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) return true;
  const std::string name = params["name"].get<std::string>();
  return name == "whoami" || name == "list_teammates" || name == "read_board" || name == "list_tasks";
}

class Collect final : public router::Stream {
 public:
  void write(std::string data) override { bytes_ += data.size(); }
  void end() override {}

 private:
  std::size_t bytes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  if (sjson::depth_within(body)) {
    const Json parsed = Json::parse(body, nullptr, false);
    if (!parsed.is_discarded()) {
      if (parsed.is_array()) {
        for (const auto& m : parsed)
          if (!reads_only(m)) return 0;
      } else if (!reads_only(parsed)) {
        return 0;
      }
    }
  }
  Fixture& f = fixture();
  router::Request req;
  req.method = "POST";
  req.target = req.path = "/team/mcp";
  req.headers = {{"authorization", std::string("Bearer ") + kToken},
                 {"accept", "application/json, text/event-stream"},
                 {"content-type", "application/json"}};
  req.body = std::move(body);
  router::Dispatch d = f.router.dispatch(req);
  if (d.stream_handler) {
    d.stream_handler(req, [](router::Response) {}, [](router::StreamHead) { return std::make_shared<Collect>(); });
  } else if (d.handler) {
    (void)d.handler(req);
  }
  return 0;
}
