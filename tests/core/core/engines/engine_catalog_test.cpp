// The engine catalogue's files, the official registry reader and the
// assembly of a catalogue from fixture trees.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engines/engine_catalog.hpp"
#include "support/catalog_tree.hpp"
#include "support/env.hpp"

namespace {

namespace ec = core::engine_catalog;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::write_installed_manifest;

ec::EngineCatalogPaths paths() { return ec::EngineCatalogPaths::for_current_user().value(); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// ------------------------------------------------------------- files

TEST(CatalogFiles, AtomicWriteCreatesPrivateFoldersAndLeavesNoSiblings) {
  const fs::path dir = test_support::sandbox() / "a" / "b";
  const fs::path file = dir / "registry.json";
  ASSERT_TRUE(ec::atomic_write(file, "one"));
  ASSERT_TRUE(ec::atomic_write(file, "two"));
  EXPECT_EQ(test_support::read_file(file), "two");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"registry.json"});
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);

  EXPECT_EQ(ec::atomic_write("/", "x").error().message, "persistence path has no parent");
  EXPECT_EQ(ec::atomic_write(dir / "..", "x").error().message, "persistence path has no file name");
}

TEST(CatalogFiles, PathsAndTheHomeFallback) {
  auto p = paths();
  const fs::path root = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Wendrix";
  EXPECT_EQ(p.root, root);
  EXPECT_EQ(p.registry_cache, root / "registry" / "acp_registry.json");
  EXPECT_EQ(p.registry_metadata, root / "registry" / "metadata.json");
  EXPECT_EQ(p.registry_preferences, root / "config" / "registry.json");
  EXPECT_EQ(p.engines_dir, root / "engines");
  EXPECT_EQ(p.custom_engines, root / "config" / "custom_engines.json");
  EXPECT_EQ(p.negotiated_dir, root / "config" / "acp_negotiated");
  EXPECT_EQ(ec::CatalogError{"x y"}.debug(), "CatalogError(\"x y\")");
}

TEST(CatalogFiles, RefreshSwitch) {
  auto p = paths();
  EXPECT_FALSE(ec::registry_refresh_enabled(p));
  ASSERT_TRUE(ec::set_registry_refresh_enabled(p, true));
  EXPECT_TRUE(ec::registry_refresh_enabled(p));
  EXPECT_EQ(test_support::read_file(p.registry_preferences), "{\n  \"version\": 1,\n  \"refreshEnabled\": true\n}");
  for (std::string text : {R"({"version":2,"refreshEnabled":true})", R"({"version":1})", R"({"refreshEnabled":true})",
                           R"({"version":1,"refreshEnabled":true,"version":1})", "{"}) {
    test_support::write_file(p.registry_preferences, text);
    EXPECT_FALSE(ec::registry_refresh_enabled(p)) << text;
  }
  test_support::write_file(p.registry_preferences, R"({"other":[1],"refreshEnabled":true,"version":1})");
  EXPECT_TRUE(ec::registry_refresh_enabled(p));
}

TEST(CatalogFiles, RegistryMetadata) {
  auto p = paths();
  EXPECT_EQ(ec::read_registry_metadata(p.registry_metadata), ec::RegistryCacheMetadata{});
  ec::RegistryCacheMetadata m{5, std::nullopt, std::string("\"e1\""), std::nullopt};
  ASSERT_TRUE(ec::write_registry_metadata(p.registry_metadata, m));
  EXPECT_EQ(test_support::read_file(p.registry_metadata),
            "{\n  \"checkedAtUnixSeconds\": 5,\n  \"fetchedAtUnixSeconds\": null,\n  \"etag\": \"\\\"e1\\\"\",\n"
            "  \"lastModified\": null\n}");
  EXPECT_EQ(ec::read_registry_metadata(p.registry_metadata), m);
  test_support::write_file(p.registry_metadata, R"({"checkedAtUnixSeconds":5,"etag":7})");
  EXPECT_EQ(ec::read_registry_metadata(p.registry_metadata), ec::RegistryCacheMetadata{});
}

// A writer process killed at random points while this process reads: the
// file is always there and always a whole document.
TEST(CatalogFiles, KilledWriterNeverLeavesAMissingOrPartialFile) {
  const fs::path file = paths().custom_engines;
  const std::string exe = test_support::fake_exe("catalog_writer").string();
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 40000);
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::atomic<long> bad{0};
  std::string first_bad;
  std::mutex bad_mu;
  std::thread reader([&] {
    while (!stop) {
      if (!fs::exists(file)) continue;  // only before the first write
      auto loaded = ec::load_custom_profiles(file);
      ++reads;
      if (!loaded || loaded->size() != 1) {
        ++bad;
        std::lock_guard lock(bad_mu);
        if (first_bad.empty()) first_bad = loaded ? "empty list" : loaded.error().message;
      }
    }
  });
  for (int round = 0; round < 20; ++round) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::execl(exe.c_str(), exe.c_str(), file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char buf[16];
    ASSERT_GT(::read(out[0], buf, sizeof buf), 0);
    ::close(out[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(file));
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0) << first_bad;
}

// ---------------------------------------------------------- registry

Json agent_json(const std::string& id) {
  return {{"id", id},
          {"name", "Agent " + id},
          {"version", "1.0.0"},
          {"description", "Does things."},
          {"authors", {"Someone", "Else"}},
          {"license", "MIT"},
          {"distribution", {{"npx", {{"package", id + "@1.0.0"}}}}}};
}

Json document(std::vector<Json> agents) { return {{"version", "2.0.0"}, {"agents", agents}}; }

std::string parse_error(const Json& doc) {
  auto r = ec::parse_registry_snapshot(doc.dump());
  return r ? "<parsed>" : r.error().message;
}

TEST(RegistryReader, SizeLimitComesBeforeParsing) {
  std::string doc = document({agent_json("a")}).dump();
  const std::size_t limit = 4'194'304;
  std::string exact = doc + std::string(limit - doc.size(), ' ');
  EXPECT_TRUE(ec::parse_registry_snapshot(exact));
  EXPECT_EQ(ec::parse_registry_snapshot(exact + " ").error().message, "registry exceeds the 4 MiB safety limit");
}

TEST(RegistryReader, EachCheckFailsTheWholeDocument) {
  auto with = [](std::function<void(Json&)> change) {
    Json a = agent_json("a");
    change(a);
    return document({agent_json("ok"), a});
  };
  struct Case {
    Json doc;
    std::string message;
  } cases[] = {
      {Json{{"version", "  "}, {"agents", {agent_json("a")}}}, "registry version must not be empty"},
      {document({}), "registry contains no agents"},
      {with([](Json& a) { a["id"] = std::string(129, 'a'); }),
       "invalid registry/profile id: \"" + std::string(129, 'a') + "\""},
      {with([](Json& a) { a["id"] = "Ab"; }), "invalid registry/profile id: \"Ab\""},
      {with([](Json& a) { a["id"] = "a:b"; }), "invalid registry/profile id: \"a:b\""},
      {with([](Json& a) { a["id"] = ""; }), "invalid registry/profile id: \"\""},
      {with([](Json& a) { a["id"] = "ok"; }), "duplicate registry agent id: ok"},
      {with([](Json& a) { a["name"] = "   "; }), "agent name must not be empty"},
      {with([](Json& a) { a["name"] = std::string("a\0b", 3); }), "agent name must not be empty"},
      {with([](Json& a) { a["license"] = ""; }), "agent license must not be empty"},
      {with([](Json& a) { a["authors"] = Json::array(); }), "registry agent a has no authors"},
      {with([](Json& a) { a["authors"] = {""}; }), "agent author must not be empty"},
      {with([](Json& a) { a["repository"] = "ftp://x"; }), "repository is not an HTTP(S) URL"},
      {with([](Json& a) { a["website"] = "HTTPS://x"; }), "website is not an HTTP(S) URL"},
      {with([](Json& a) { a["distribution"]["zip"] = 1; a["distribution"]["brew"] = {}; }),
       "registry agent a has unknown distributions: [\"brew\", \"zip\"]"},
      {with([](Json& a) { a["distribution"] = Json::object(); }), "registry agent a has no distribution"},
      {with([](Json& a) { a["distribution"] = {{"binary", Json::object()}}; }), "registry agent a has no distribution"},
      {with([](Json& a) { a["distribution"]["binary"] = {{"x", {{"archive", "https://a"}, {"cmd", "a"}, {"sha256", std::string(63, 'a')}}}}; }),
       "registry agent a has an invalid SHA-256"},
      {with([](Json& a) { a["distribution"]["binary"] = {{"x", {{"archive", "https://a"}, {"cmd", "a"}, {"sha256", std::string(63, 'a') + "g"}}}}; }),
       "registry agent a has an invalid SHA-256"},
      {with([](Json& a) { a["distribution"]["binary"] = {{"x", {{"archive", "ftp://a"}, {"cmd", "a"}}}}; }),
       "binary archive is not an HTTP(S) URL"},
      {with([](Json& a) { a["distribution"]["binary"] = {{" ", {{"archive", "https://a"}, {"cmd", "a"}}}}; }),
       "binary platform must not be empty"},
      {with([](Json& a) { a["distribution"]["binary"] = {{"x", {{"archive", "https://a"}, {"cmd", "a\nb"}}}}; }),
       "distribution command is malformed"},
      {with([](Json& a) { a["distribution"]["binary"] = {{"x", {{"archive", "https://a"}, {"cmd", "a"}, {"args", {"a\rb"}}}}}; }),
       "argument contains a control character"},
      {with([](Json& a) { a["distribution"]["npx"]["package"] = "bare"; }), "registry agent a has an unpinned npx package"},
      {with([](Json& a) { a["distribution"]["npx"]["package"] = "a b@1"; }), "registry agent a has a malformed npx package"},
      {with([](Json& a) { a["distribution"]["uvx"] = {{"package", "bare"}}; }), "registry agent a has an unpinned uvx package"},
      {with([](Json& a) { a["distribution"]["npx"]["env"] = {{"A-B", "x"}}; }), "invalid environment variable name: \"A-B\""},
      {with([](Json& a) { a["distribution"]["npx"]["args"] = nullptr; }),
       "invalid type: null, expected a sequence at line 1 column 380"},
      {with([](Json& a) { a.erase("license"); }), "missing field `license` at line 1 column 367"},
  };
  for (const auto& c : cases) {
    const std::string got = parse_error(c.doc);
    if (c.message.find(" at line ") == std::string::npos) EXPECT_EQ(got, c.message) << c.doc.dump();
    else EXPECT_EQ(got.substr(0, got.find(" at line ")), c.message.substr(0, c.message.find(" at line ")));
  }
  EXPECT_EQ(ec::parse_registry_snapshot(R"({"version":"1","agents":[],"x":1} [])").error().message,
            "trailing characters at line 1 column 35");
  EXPECT_EQ(ec::parse_registry_snapshot(R"({"version":"1","version":"1","agents":[]})").error().message,
            "duplicate field `version` at line 1 column 24");
}

TEST(RegistryReader, BuildsDefinitions) {
  Json gemini = agent_json("gemini");
  gemini["description"] = "Google's agent.  ";
  Json claude = agent_json("claude-acp");
  claude["repository"] = nullptr;
  claude["extra"] = {1, 2};
  Json kilo = agent_json("kilo");
  kilo["distribution"] = {
      {"binary",
       {{"linux-x86_64", {{"archive", "https://a/l"}, {"cmd", "./k"}, {"sha256", std::string(64, 'A')}, {"n", 1}}},
        {"darwin-aarch64", {{"archive", "https://a/d"}, {"cmd", "./k"}}}}},
      {"uvx", {{"package", "kilo==1"}}},
      {"npx", {{"package", "kilo@1"}, {"args", {"--acp"}}, {"env", {{"B", "2"}, {"A", "1"}}}}}};
  Json elsewhere = agent_json("elsewhere");
  elsewhere["distribution"] = {{"binary", {{"Darwin-aarch64", {{"archive", "https://a"}, {"cmd", "x"}}},
                                           {"windows-x86_64", {{"archive", "https://a"}, {"cmd", "x"}}}}}};
  Json native = agent_json("native");
  native["distribution"] = {{"binary", {{std::string(ec::kHostPlatform), {{"archive", "https://a"}, {"cmd", "x"}}}}}};
  Json doc = document({gemini, claude, kilo, elsewhere, native});
  doc["$schema"] = "https://x";
  auto snap = ec::parse_registry_snapshot(doc.dump());
  ASSERT_TRUE(snap) << snap.error().message;
  EXPECT_EQ(snap->version, "2.0.0");
  ASSERT_EQ(snap->definitions.size(), 5u);
  const auto& g = snap->definitions[0];
  EXPECT_EQ(g.key.str(), "registry:gemini");
  EXPECT_EQ(g.description,
            "Google's agent \u2014 Retired for individual accounts on 2026-06-18: Google AI Pro, Ultra and free tiers "
            "are rejected here with \"ACP authentication failed\" and must use the Antigravity CLI direct engine "
            "instead. Still serves a Gemini Code Assist Standard/Enterprise or Google Cloud licence.");
  EXPECT_FALSE(g.featured);
  EXPECT_EQ(g.publisher, "Someone");
  EXPECT_EQ(g.source, (ec::EngineSource{ec::EngineSource::OfficialRegistry, "", "gemini", "2.0.0"}));
  EXPECT_EQ(g.install_state.kind, ec::EngineInstallState::NotInstalled);
  EXPECT_EQ(g.capabilities.cancellation, ec::CapabilitySupport::Supported);
  EXPECT_EQ(g.capabilities.terminal, ec::CapabilitySupport::Unsupported);
  EXPECT_EQ(g.capabilities.models, ec::CapabilitySupport::Unknown);
  EXPECT_TRUE(g.registry_present);
  EXPECT_FALSE(g.alias_for);

  const auto& c = snap->definitions[1];
  EXPECT_EQ(c.key.str(), "registry:claude-acp");
  ASSERT_TRUE(c.alias_for);
  EXPECT_EQ(c.alias_for->str(), "claude-code");
  EXPECT_FALSE(c.repository);

  const auto& k = snap->definitions[2];
  EXPECT_TRUE(k.featured);
  ASSERT_EQ(k.distributions.size(), 4u);
  EXPECT_EQ(k.distributions[0].platform, "darwin-aarch64");
  EXPECT_EQ(k.distributions[1].platform, "linux-x86_64");
  EXPECT_EQ(k.distributions[1].sha256, std::optional<std::string>(std::string(64, 'A')));
  EXPECT_EQ(k.distributions[2].kind, ec::EngineDistribution::Npx);
  EXPECT_EQ(k.distributions[2].environment, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(k.distributions[3].kind, ec::EngineDistribution::Uvx);
  EXPECT_EQ(k.readiness, ec::EngineReadiness::NotInstalled);

  EXPECT_EQ(snap->definitions[3].readiness, ec::EngineReadiness::UnsupportedOnHost);
  EXPECT_EQ(snap->definitions[4].readiness, ec::EngineReadiness::NotInstalled);
}

TEST(RegistryReader, EmbeddedSnapshotIsWellFormed) {
  const auto text = ec::embedded_registry_document();
  auto raw = Json::parse(text);
  EXPECT_EQ(raw["version"], "1.0.0");
  EXPECT_EQ(raw["extensions"], Json::array());
  ASSERT_EQ(raw["agents"].size(), 38u);
  std::set<std::string> ids;
  for (const auto& a : raw["agents"]) ids.insert(a["id"].get<std::string>());
  for (std::string id : {"claude-acp", "codex-acp", "opencode", "kimi", "grok-build", "kilo", "goose", "qwen-code",
                         "mistral-vibe", "factory-droid", "github-copilot-cli", "gemini"})
    EXPECT_TRUE(ids.count(id)) << id;
  auto snap = ec::parse_registry_snapshot(text);
  ASSERT_TRUE(snap) << snap.error().message;
  EXPECT_EQ(snap->definitions.size(), 38u);
}

TEST(RegistryAdapters, TargetsAndAliases) {
  using O = std::optional<std::string_view>;
  EXPECT_EQ(ec::explicit_registry_adapter_target("ReGiStRy:Claude-ACP"), O("claude-code"));
  EXPECT_EQ(ec::explicit_registry_adapter_target(" registry:kimi\t"), O("kimi-code"));
  for (std::string none : {"claude-acp", "registry:claude", "registry:claude-acpx"})
    EXPECT_EQ(ec::explicit_registry_adapter_target(none), O()) << none;
  auto a = ec::explicit_aliases();
  EXPECT_EQ(a, ec::explicit_aliases());
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& [k, v] : a) got.emplace_back(k, v.str());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"claude-acp", "claude-code"},
                                                                     {"codex-acp", "codex"},
                                                                     {"grok-build", "grok"},
                                                                     {"kimi", "kimi-code"},
                                                                     {"opencode", "opencode"}}));
}

// ---------------------------------------------------------- assembly

std::vector<std::string> keys_of(const ec::EngineCatalog& c) {
  std::vector<std::string> out;
  for (const auto& d : c.definitions) out.push_back(d.key.str());
  return out;
}

void write_cache(const ec::EngineCatalogPaths& p, const Json& doc) { test_support::write_file(p.registry_cache, doc.dump()); }

TEST(CatalogAssembly, EmptyHomeHoldsTheBuiltInsAndTheEmbeddedSnapshot) {
  auto c = ec::EngineCatalog::load_offline(paths());
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_EQ(c->definitions.size(), 45u);
  const auto keys = keys_of(*c);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
            (std::vector<std::string>{"claude-code", "opencode", "codex", "kimi-code", "grok", "antigravity", "muse"}));
  for (std::size_t i = 7; i < 45; ++i) EXPECT_TRUE(c->definitions[i].key.str().starts_with("registry:"));
  EXPECT_EQ(c->registry_source.origin, ec::RegistryOrigin::Embedded);
  EXPECT_EQ(c->registry_source.version, "1.0.0");
  EXPECT_TRUE(c->registry_source.refresh_due);
  EXPECT_FALSE(c->registry_source.fetched_at_unix_seconds);
  EXPECT_FALSE(c->registry_source.etag);
  EXPECT_TRUE(c->negotiated.empty());
  const auto& muse = c->definitions[6];
  EXPECT_EQ(muse.display_name, "Duza Rovi");
  EXPECT_EQ(muse.authors, std::vector<std::string>{"Meta"});
  EXPECT_EQ(muse.description, "Wendrix-certified built-in launch driver");
  EXPECT_EQ(muse.distributions.at(0).driver, "muse");
  EXPECT_EQ(muse.source.builtin_id, "muse");
  EXPECT_EQ(muse.readiness, ec::EngineReadiness::Unverified);
  EXPECT_EQ(c->definitions[5].capabilities.terminal, ec::CapabilitySupport::Supported);
  EXPECT_EQ(c->definitions[5].capabilities.models, ec::CapabilitySupport::Unsupported);
}

TEST(CatalogAssembly, CachedCopyVersusEmbeddedAndRefreshDue) {
  auto p = paths();
  ASSERT_TRUE(ec::write_registry_metadata(p.registry_metadata, {1000, 900, std::string("tag"), std::nullopt}));
  write_cache(p, document({agent_json("solo")}));
  auto cached = ec::EngineCatalog::load_offline_at(p, 1000 + 86'399);
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_EQ(cached->registry_source.origin, ec::RegistryOrigin::Cached);
  EXPECT_EQ(cached->registry_source.version, "2.0.0");
  EXPECT_EQ(keys_of(*cached).size(), 8u);
  EXPECT_EQ(keys_of(*cached).back(), "registry:solo");
  EXPECT_FALSE(cached->registry_source.refresh_due);
  EXPECT_TRUE(ec::EngineCatalog::load_offline_at(p, 1000 + 86'400)->registry_source.refresh_due);
  EXPECT_FALSE(ec::EngineCatalog::load_offline_at(p, 10)->registry_source.refresh_due);

  test_support::write_file(p.registry_cache, "{");
  auto fallback = ec::EngineCatalog::load_offline(p);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->registry_source.origin, ec::RegistryOrigin::Embedded);
  EXPECT_EQ(fallback->definitions.size(), 45u);
  EXPECT_EQ(fallback->registry_source.fetched_at_unix_seconds, std::optional<std::uint64_t>(900));
  EXPECT_EQ(fallback->registry_source.etag, std::optional<std::string>("tag"));
}

TEST(CatalogAssembly, InstallationChoiceAndReadiness) {
  struct Case {
    std::string listed;
    std::vector<std::pair<std::string, bool>> installed;
    std::string chosen;
    ec::EngineReadiness readiness;
  } cases[] = {
      {"1.2.0", {{"1.2.0", false}, {"1.10.0", true}}, "1.2.0", ec::EngineReadiness::Unverified},
      {"2.0.0", {{"1.2.0", true}, {"1.10.0", true}}, "1.10.0", ec::EngineReadiness::UpdateAvailable},
      {"9", {{"1.0.0-beta", true}, {"1.0.0", true}}, "1.0.0", ec::EngineReadiness::UpdateAvailable},
      {"9", {{"1.0.0", true}, {"abc", true}}, "1.0.0", ec::EngineReadiness::UpdateAvailable},
      {"9", {{"abd", true}, {"abc", true}}, "abd", ec::EngineReadiness::UpdateAvailable},
  };
  for (const auto& c : cases) {
    test_support::sandbox();
    auto p = paths();
    fs::remove_all(p.root);
    Json a = agent_json("tool");
    a["version"] = c.listed;
    write_cache(p, document({a}));
    int n = 0;
    for (const auto& [version, verified] : c.installed)
      write_installed_manifest(p.engines_dir / "registry-tool" / ("v" + std::to_string(n++)), "registry:tool", version, verified);
    auto cat = ec::EngineCatalog::load_offline(p);
    ASSERT_TRUE(cat) << cat.error().message;
    const auto* d = cat->resolve("registry:tool");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->install_state.kind, ec::EngineInstallState::Managed);
    EXPECT_EQ(d->install_state.version, std::optional<std::string>(c.chosen)) << c.listed;
    EXPECT_EQ(d->readiness, c.readiness) << c.listed;
    EXPECT_EQ(d->display_name, "Agent tool") << "the registry's definition stays";
    EXPECT_EQ(d->source.kind, ec::EngineSource::OfficialRegistry);
  }
}

TEST(CatalogAssembly, RemovedEntriesBuiltInsAndWhereManifestsAreRead) {
  auto p = paths();
  write_installed_manifest(p.engines_dir / "z" / "1", "registry:zeta", "1.0.0", true, "1.0.0",
          R"({"kind":"official_registry","registry_id":"zeta","registry_version":"1"})");
  write_installed_manifest(p.engines_dir / "a" / "1", "registry:alpha", "1.0.0", false, "", R"({"kind":"builtin","builtin_id":"x"})");
  write_installed_manifest(p.engines_dir / "c" / "1", "codex", "1.0.0", true);
  // Neither directly in the engines folder nor three levels down, nor a
  // manifest that is a folder, nor through a link.
  write_installed_manifest(p.engines_dir, "registry:top", "1", true);
  write_installed_manifest(p.engines_dir / "d" / "1" / "2", "registry:deep", "1", true);
  fs::create_directories(p.engines_dir / "f" / "1" / "manifest.json");
  fs::create_directories(test_support::sandbox() / "elsewhere" / "1");
  write_installed_manifest(test_support::sandbox() / "elsewhere" / "1", "registry:linked", "1", true);
  fs::create_directory_symlink(test_support::sandbox() / "elsewhere", p.engines_dir / "linked");

  auto c = ec::EngineCatalog::load_offline(p);
  ASSERT_TRUE(c) << c.error().message;
  auto keys = keys_of(*c);
  ASSERT_EQ(keys.size(), 47u);
  EXPECT_EQ(keys[45], "registry:alpha");
  EXPECT_EQ(keys[46], "registry:zeta");
  const auto& alpha = c->definitions[45];
  EXPECT_EQ(alpha.source.kind, ec::EngineSource::InstalledManifest);
  EXPECT_FALSE(alpha.source.registry_id);
  EXPECT_EQ(alpha.readiness, ec::EngineReadiness::Unverified);
  EXPECT_FALSE(alpha.registry_present);
  const auto& zeta = c->definitions[46];
  EXPECT_EQ(zeta.source.registry_id, std::optional<std::string>("zeta"));
  EXPECT_EQ(zeta.readiness, ec::EngineReadiness::Ready);
  EXPECT_EQ(zeta.display_name, "Installed");
  const auto* codex = c->resolve("codex");
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex, &c->definitions[2]);
  EXPECT_EQ(codex->install_state.kind, ec::EngineInstallState::Managed);
  EXPECT_EQ(codex->readiness, ec::EngineReadiness::Ready);
  EXPECT_EQ(codex->source.kind, ec::EngineSource::Builtin);
  for (std::string absent : {"registry:top", "registry:deep", "registry:linked"}) EXPECT_FALSE(c->resolve(absent));
}

TEST(CatalogAssembly, LoadFailuresReturnNoCatalogue) {
  auto p = paths();
  const fs::path manifest = p.engines_dir / "e" / "1" / "manifest.json";
  struct Case {
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {[&] { test_support::write_file(manifest, "not json"); },
       manifest.string() + ": expected ident at line 1 column 2"},
      {[&] { write_installed_manifest(manifest.parent_path(), "registry:x", "  ", true); }, "installed version must not be empty"},
      {[&] {
         write_installed_manifest(manifest.parent_path(), "custom:mine", "1", true);
         test_support::write_file(p.custom_engines,
                                  R"({"version":1,"profiles":[{"key":"custom:mine","displayName":"M","protocol":"terminal",)"
                                  R"("program":"/bin/true","workingDirectory":{"kind":"workspace"}}]})");
       },
       "duplicate custom engine key: custom:mine"},
      {[&] { write_cache(p, document({agent_json("x")})), test_support::write_file(p.custom_engines, R"({"version":3,"profiles":[]})"); },
       "unsupported custom profile file version: 3"},
  };
  for (const auto& c : cases) {
    fs::remove_all(p.root);
    c.arrange();
    auto r = ec::EngineCatalog::load_offline(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  fs::remove_all(p.root);
  Json a = agent_json("x");
  auto dup = ec::EngineCatalog::assemble(*ec::parse_registry_snapshot(document({a}).dump()), {}, {}, {});
  ASSERT_TRUE(dup);
  auto snap = *ec::parse_registry_snapshot(document({a}).dump());
  snap.definitions.push_back(snap.definitions.front());
  EXPECT_EQ(ec::EngineCatalog::assemble(snap, {}, {}, {}).error().message,
            "duplicate engine definition key: registry:x");
}

TEST(CatalogAssembly, CustomProfilesAndNegotiatedSettings) {
  auto p = paths();
  Json acp = agent_json("acpish");
  Json waiting = agent_json("waiting");
  waiting["distribution"] = {{"binary", {{"nowhere", {{"archive", "https://a"}, {"cmd", "x"}}}}}};
  write_cache(p, document({acp, waiting}));
  test_support::write_file(
      p.custom_engines,
      R"({"version":1,"profiles":[
        {"key":"custom:ok","displayName":"Ok","version":"3.0","protocol":"acp","program":"/bin/a","workingDirectory":{"kind":"workspace"},
         "verified":true,"negotiatedCapabilities":{"models":"supported"}},
        {"key":"custom:term","displayName":"Term","protocol":"terminal","program":"/bin/b","workingDirectory":{"kind":"inherit"}}]})");
  auto settings = [&](const std::string& key, const std::string& version, bool auth) {
    Json s = {{"schemaVersion", 1}, {"engine", key}, {"engineVersion", version},
              {"capabilities", {{"images", "supported"}}},
              {"authMethods", {{{"id", "login"}, {"name", "Log in"}, {"kind", "terminal"}}}},
              {"terminalAuthMethods", {{"login", {{"arguments", {"login"}}}}}},
              {"authenticationRequired", auth}, {"updatedAtUnixSeconds", 1}};
    test_support::write_file(ec::negotiated_settings_path(p.negotiated_dir, key, version), s.dump(2));
  };
  settings("registry:acpish", "1.0.0", true);
  settings("custom:ok", "3.0", true);
  test_support::write_file(ec::negotiated_settings_path(p.negotiated_dir, "registry:waiting", "1.0.0"),
                           R"({"schemaVersion":2,"engine":"registry:waiting","engineVersion":"1.0.0","updatedAtUnixSeconds":1})");

  auto c = ec::EngineCatalog::load_offline(p);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(keys_of(*c).size(), 11u);
  const auto* acpish = c->resolve("registry:acpish");
  EXPECT_EQ(acpish->readiness, ec::EngineReadiness::NotInstalled) << "only a launchable engine needs sign-in";
  EXPECT_EQ(acpish->capabilities.images, ec::CapabilitySupport::Supported);
  ASSERT_EQ(acpish->auth_methods.size(), 1u);
  EXPECT_EQ(acpish->auth_methods[0].name, "Log in");
  ASSERT_TRUE(c->negotiated_settings(*acpish));
  const auto* waiting_def = c->resolve("registry:waiting");
  EXPECT_EQ(waiting_def->readiness, ec::EngineReadiness::UnsupportedOnHost);
  EXPECT_FALSE(c->negotiated_settings(*waiting_def)) << "a bad settings file is ignored";
  const auto* ok = c->resolve("custom:ok");
  EXPECT_EQ(ok->readiness, ec::EngineReadiness::AuthenticationRequired);
  EXPECT_EQ(ok->install_state, (ec::EngineInstallState{ec::EngineInstallState::External, "/bin/a", "3.0", false}));
  EXPECT_EQ(ok->source.kind, ec::EngineSource::Custom);
  const auto* term = c->resolve("custom:term");
  EXPECT_EQ(term->readiness, ec::EngineReadiness::Unverified);
  EXPECT_EQ(term->capabilities.terminal, ec::CapabilitySupport::Supported);
  EXPECT_EQ(term->capabilities.images, ec::CapabilitySupport::Unsupported);
  EXPECT_EQ(term->working_directory->kind, ec::WorkingDirectoryBehavior::Inherit);
  EXPECT_EQ(c->negotiated.size(), 2u);
}

TEST(NegotiatedSettings, LoaderChecks) {
  const fs::path dir = paths().negotiated_dir;
  using O = std::optional<std::string>;
  auto load = [&](std::string key, std::string version) {
    auto r = ec::load_negotiated_settings(dir, key, version);
    return r ? (*r ? O("<settings>") : O()) : O(r.error().message);
  };
  EXPECT_EQ(load("registry:a", " 1"), O("negotiated ACP settings require an exact, bounded engine version"));
  EXPECT_EQ(load("codex", "1"), O("negotiated ACP settings are only stored for dynamic engines"));
  EXPECT_EQ(load("registry:a", "1"), O());
  const fs::path file = ec::negotiated_settings_path(dir, "registry:a", "1");
  EXPECT_EQ(file.filename().string().size(), 64u + 5u);
  struct Case {
    std::string text;
    O result;
  } cases[] = {
      {R"({"schemaVersion":1,"engine":"registry:a","engineVersion":"1","updatedAtUnixSeconds":1})", "<settings>"},
      {R"({"schemaVersion":2,"engine":"registry:a","engineVersion":"1","updatedAtUnixSeconds":1})",
       "unsupported negotiated ACP settings version: 2"},
      {R"({"schemaVersion":1,"engine":"registry:b","engineVersion":"1","updatedAtUnixSeconds":1})",
       "negotiated ACP settings do not match the requested engine version"},
      {R"({"schemaVersion":1,"engine":"registry:a","engineVersion":"1"})",
       "missing field `updatedAtUnixSeconds` at line 1 column 61"},
      {R"({"schemaVersion":1,"engine":"registry:a","engineVersion":"1","updatedAtUnixSeconds":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 86"},
      {R"({"schemaVersion":1,"engine":"registry:a","engineVersion":"1","updatedAtUnixSeconds":1,"authMethods":[{"id":" "}]})",
       "negotiated ACP settings contain malformed display metadata"},
      {R"({"schemaVersion":1,"engine":"registry:a","engineVersion":"1","updatedAtUnixSeconds":1,"terminalAuthMethods":{"x":{}}})",
       "negotiated ACP settings contain malformed display metadata"},
      {R"({"schemaVersion":1,"engine":"registry:a","engineVersion":"1","updatedAtUnixSeconds":1,"sessionConfigOptions":[{"id":"m"}]})",
       "missing field `name` at line 1 column 120"},
      {R"({"schemaVersion":1,"engine":"registry:a","engineVersion":"1","updatedAtUnixSeconds":1,"authMethods":[{"id":"a","id":"b"}]})",
       "duplicate field `id` at line 1 column 115"},
      {std::string(1'048'577, ' '), "negotiated ACP settings exceed the 1 MiB safety limit"},
  };
  for (const auto& c : cases) {
    test_support::write_file(file, c.text);
    EXPECT_EQ(load("registry:a", "1"), c.result) << c.text.substr(0, 200);
  }
}

}  // namespace
