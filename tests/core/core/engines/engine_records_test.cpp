// The engine catalogue's records: keys, the small tagged values, the
// definition and the installed manifest, and the shared field checks.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engines/engine_catalog.hpp"
#include "core/engines/engine_install.hpp"
#include "support/env.hpp"

namespace {

namespace ec = core::engine_catalog;
using Json = nlohmann::ordered_json;

// ------------------------------------------------------------------ keys

TEST(EngineKey, RulesApplyInOrderWithTheirMessages) {
  const std::string len = "engine key must be 1-160 unpadded bytes";
  const std::string ns = "engine key has an invalid namespace";
  struct Case {
    std::string text;
    std::optional<std::string> message;
  } cases[] = {
      {"a", std::nullopt},
      {std::string(160, 'a'), std::nullopt},
      {std::string(161, 'a'), len},
      {"", len},
      {" codex", len},
      {"codex ", len},
      {"codex\n", len},
      {"\u00a0codex", len},
      {std::string(200, ' '), len},
      {":codex", ns},
      {"codex:", ns},
      {":", ns},
      {"registry::kimi", ns},
      {"custom:", ns},
      {":my agent", ns},
      {"registry:claude-acp", std::nullopt},
      {"registry:grok-build", std::nullopt},
      {"a:b:c", std::nullopt},
      {"Codex", std::nullopt},
      {"my agent", "engine key contains unsafe characters: \"my agent\""},
      {"my\tagent", "engine key contains unsafe characters: \"my\\tagent\""},
      {"caf\u00e9", "engine key contains unsafe characters: \"caf\u00e9\""},
      {"a/b", "engine key contains unsafe characters: \"a/b\""},
      {"say\"hi\"", "engine key contains unsafe characters: \"say\\\"hi\\\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ec::validate_engine_key(c.text), c.message) << c.text;
    auto made = ec::EngineKey::create(std::string_view(c.text));
    EXPECT_EQ(made.has_value(), !c.message) << c.text;
    if (made) EXPECT_EQ(made->str(), c.text);
    else EXPECT_EQ(made.error(), *c.message);
  }
}

TEST(EngineKey, OrdersByteWiseAndFormatsBare) {
  std::vector<std::string> texts{"registry:opencode", "opencode", "muse", "registry:kimi", "kimi-code", "grok",
                                 "registry:grok-build", "codex", "registry:codex-acp", "claude-code",
                                 "registry:claude-acp", "antigravity"};
  std::vector<ec::EngineKey> keys;
  for (const auto& t : texts) keys.push_back(ec::EngineKey::unchecked(t));
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> sorted;
  for (const auto& k : keys) sorted.push_back(k.str());
  EXPECT_EQ(sorted, (std::vector<std::string>{"antigravity", "claude-code", "codex", "grok", "kimi-code", "muse",
                                              "opencode", "registry:claude-acp", "registry:codex-acp",
                                              "registry:grok-build", "registry:kimi", "registry:opencode"}));
  EXPECT_LT(ec::EngineKey::unchecked("grok"), ec::EngineKey::unchecked("grok-build"));
  EXPECT_LT(ec::EngineKey::unchecked("Codex"), ec::EngineKey::unchecked("codex"));
  EXPECT_NE(ec::EngineKey::unchecked("Codex"), ec::EngineKey::unchecked("codex"));
  EXPECT_EQ(fmt::format("[{:>20}]", ec::EngineKey::unchecked("codex")), "[codex]");
}

TEST(EngineKey, JsonReadsAnyStringUnchanged) {
  auto k = sjson::from_text<ec::EngineKey>(R"("my agent")");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->str(), "my agent");
  auto absent = sjson::from_text<std::optional<ec::EngineKey>>("null");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto number = sjson::from_text<ec::EngineKey>("7");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().text(), "invalid type: integer `7`, expected a string at line 1 column 1");
}

// ------------------------------------------------------- small values

template <class T>
std::string read_error(const std::string& text) {
  auto r = sjson::from_text<T>(text);
  return r ? std::string("<read>") : r.error().message;
}

TEST(EngineValues, ReadinessWords) {
  auto r = sjson::from_text<ec::EngineReadiness>(R"("unsupported_on_windows")");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ec::EngineReadiness::UnsupportedOnHost);
  EXPECT_EQ(sjson::to_text(*r), R"("unsupported_on_host")");
  const std::string expected =
      "expected one of `ready`, `not_installed`, `authentication_required`, `runtime_missing`, "
      "`unsupported_on_host`, `unsupported_on_windows`, `update_available`, `unverified`, `unavailable`";
  for (std::string word : {"Ready", "not-installed", "NotInstalled", "READY"})
    EXPECT_EQ(read_error<ec::EngineReadiness>("\"" + word + "\""), "unknown variant `" + word + "`, " + expected);
  EXPECT_EQ(read_error<ec::EngineProtocol>(R"("ACP")"),
            "unknown variant `ACP`, expected one of `builtin`, `acp`, `terminal`");
}

TEST(EngineValues, WorkingDirectoryForms) {
  using W = ec::WorkingDirectoryBehavior;
  struct Case {
    std::string text;
    std::optional<W> value;
    std::string written_or_error;
  } cases[] = {
      {R"({"path":"/srv","kind":"fixed"})", W{W::Fixed, "/srv"}, R"({"kind":"fixed","path":"/srv"})"},
      {R"({"kind":"inherit","path":"/srv"})", W{W::Inherit, ""}, R"({"kind":"inherit"})"},
      {R"({"kind":"fixed","path":"/srv","other":1})", W{W::Fixed, "/srv"}, R"({"kind":"fixed","path":"/srv"})"},
      {R"({"kind":"fixed","path":""})", W{W::Fixed, ""}, R"({"kind":"fixed","path":""})"},
      {R"({"kind":"fixed"})", std::nullopt, "missing field `path`"},
      {R"({"kind":"fixed","path":7})", std::nullopt, "invalid type: integer `7`, expected a string"},
      {R"({"path":"/srv"})", std::nullopt, "missing field `kind`"},
      {R"({"kind":"inherit","kind":"inherit"})", std::nullopt, "duplicate field `kind`"},
      {R"({"kind":"fixed","path":"a","path":"b"})", std::nullopt, "duplicate field `path`"},
  };
  for (const auto& c : cases) {
    auto r = sjson::from_text<W>(c.text);
    ASSERT_EQ(r.has_value(), c.value.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(*r, *c.value) << c.text;
      EXPECT_EQ(sjson::to_text(*r), c.written_or_error);
    } else {
      EXPECT_EQ(r.error().message, c.written_or_error) << c.text;
    }
  }
}

TEST(EngineValues, CapabilitiesDefaultAndDropUnknownKeys) {
  auto c = sjson::from_text<ec::EngineCapabilities>(R"({"sessionLoad":"supported","later":1})");
  ASSERT_TRUE(c);
  ec::EngineCapabilities want;
  want.session_load = ec::CapabilitySupport::Supported;
  EXPECT_EQ(*c, want);
  EXPECT_EQ(sjson::to_text(ec::EngineCapabilities{}),
            R"({"authentication":"unknown","sessionLoad":"unknown","mcpServers":"unknown","models":"unknown",)"
            R"("modes":"unknown","slashCommands":"unknown","plans":"unknown","permissions":"unknown",)"
            R"("images":"unknown","cancellation":"unknown","terminal":"unknown","conduct":"unknown"})");
  EXPECT_EQ(read_error<ec::EngineCapabilities>(R"({"models":"supported","models":"supported"})"),
            "duplicate field `models`");
  EXPECT_EQ(read_error<ec::EngineCapabilities>(R"({"models":"Supported"})"),
            "unknown variant `Supported`, expected one of `supported`, `unsupported`, `unknown`");
}

// Reads each text, then writes the value back (compact) or shows the error.
template <class T>
void expect_reads(const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [text, want] : cases) {
    auto r = sjson::from_text<T>(text);
    const std::string got = r ? sjson::to_text(*r) : "error: " + r.error().message;
    EXPECT_EQ(got, want) << text;
    if (r) {
      auto again = sjson::from_text<T>(got);
      ASSERT_TRUE(again) << got;
      EXPECT_EQ(*again, *r) << got;
    }
    // The parsed-value reader follows the same rules (a parsed value cannot
    // hold a repeated member).
    auto parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && want.find("duplicate field") == std::string::npos) {
      auto v = sjson::from_value<T>(parsed);
      EXPECT_EQ(v.has_value(), r.has_value()) << text;
    }
  }
}

TEST(EngineValues, SourceKinds) {
  const std::string kinds = "expected one of `builtin`, `official_registry`, `installed_manifest`, `custom`";
  expect_reads<ec::EngineSource>({
      {R"({"kind":"custom"})", R"({"kind":"custom"})"},
      {R"({"kind":"custom","builtin_id":"x"})", R"({"kind":"custom"})"},
      {R"({"builtin_id":"codex","kind":"builtin"})", R"({"kind":"builtin","builtin_id":"codex"})"},
      {R"({"kind":"builtin","builtin_id":""})", R"({"kind":"builtin","builtin_id":""})"},
      {R"({"kind":"builtin"})", "error: missing field `builtin_id`"},
      {R"({"kind":"official_registry","registry_id":"a"})", "error: missing field `registry_version`"},
      {R"({"kind":"official_registry"})", "error: missing field `registry_id`"},
      {R"({"kind":"official_registry","registry_id":"a","registry_version":"1"})",
       R"({"kind":"official_registry","registry_id":"a","registry_version":"1"})"},
      {R"({"kind":"installed_manifest"})", R"({"kind":"installed_manifest","registry_id":null})"},
      {R"({"kind":"installed_manifest","registry_id":null})", R"({"kind":"installed_manifest","registry_id":null})"},
      {R"({"kind":"Builtin"})", "error: unknown variant `Builtin`, " + kinds},
      {R"({"kind":"custom","kind":"custom"})", "error: duplicate field `kind`"},
      {R"({"kind":"builtin","builtin_id":"a","builtin_id":"b"})", "error: duplicate field `builtin_id`"},
      {R"({"Kind":"custom"})", "error: missing field `kind`"},
  });
  for (std::string bad : {R"("custom")", "7", "null"})
    EXPECT_NE(read_error<ec::EngineSource>(bad).find("invalid type: "), std::string::npos) << bad;
}

TEST(EngineValues, InstallStateKinds) {
  const std::string kinds = "expected one of `not_installed`, `external`, `managed`, `unknown`";
  expect_reads<ec::EngineInstallState>({
      {R"({"kind":"not_installed"})", R"({"kind":"not_installed"})"},
      {R"({"kind":"external","program":"/bin/a"})", R"({"kind":"external","program":"/bin/a"})"},
      {R"({"kind":"external","program":"/bin/a","version":null})", R"({"kind":"external","program":"/bin/a"})"},
      {R"({"kind":"external","program":"","version":""})", R"({"kind":"external","program":"","version":""})"},
      {R"({"verified":true,"kind":"managed","version":"1","program":"/p"})",
       R"({"kind":"managed","version":"1","program":"/p","verified":true})"},
      {R"({"kind":"managed","version":"1","program":"/p"})", "error: missing field `verified`"},
      {R"({"kind":"managed","version":"1","program":"/p","verified":"true"})",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"({"kind":"managed","version":null,"program":"/p","verified":true})",
       "error: invalid type: null, expected a string"},
      {R"({"kind":"MANAGED"})", "error: unknown variant `MANAGED`, " + kinds},
      {R"({"kind":"not-installed"})", "error: unknown variant `not-installed`, " + kinds},
  });
}

TEST(EngineValues, DistributionKinds) {
  const std::string kinds =
      "expected one of `builtin_driver`, `native_binary`, `npx`, `uvx`, `external_command`";
  expect_reads<ec::EngineDistribution>({
      {R"({"kind":"npx","package":"a@1"})", R"({"kind":"npx","package":"a@1","arguments":[],"environment":{}})"},
      {R"({"package":"a@1","kind":"uvx","environment":{"B":"2","A":"1","B":"3"}})",
       R"({"kind":"uvx","package":"a@1","arguments":[],"environment":{"A":"1","B":"3"}})"},
      {R"({"kind":"native_binary","platform":"p","archive":"a","command":"c","sha256":null,"environment":{"X":"1"}})",
       R"({"kind":"native_binary","platform":"p","archive":"a","command":"c","arguments":[]})"},
      {R"({"kind":"native_binary","platform":"p","archive":"a","command":"c","sha256":"AB"})",
       R"({"kind":"native_binary","platform":"p","archive":"a","command":"c","arguments":[],"sha256":"AB"})"},
      {R"({"kind":"external_command","program":"/x","arguments":["-v"]})",
       R"({"kind":"external_command","program":"/x","arguments":["-v"],"environment":{}})"},
      {R"({"kind":"builtin_driver","driver":"codex","package":"x"})", R"({"kind":"builtin_driver","driver":"codex"})"},
      {R"({"kind":"builtin_driver"})", "error: missing field `driver`"},
      {R"({"kind":"native_binary","platform":"p","archive":"a"})", "error: missing field `command`"},
      {R"({"kind":"npx"})", "error: missing field `package`"},
      {R"({"kind":"npx","package":7})", "error: invalid type: integer `7`, expected a string"},
      {R"({"kind":"npx","package":"a","arguments":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"kind":"native-binary"})", "error: unknown variant `native-binary`, " + kinds},
      {R"({"kind":"NPX"})", "error: unknown variant `NPX`, " + kinds},
      {R"({"kind":"npx","package":"a","package":"b"})", "error: duplicate field `package`"},
  });
}

TEST(SelectNativeBinary, TakesTheFirstUsableHostArchive) {
  const std::string host(ec::kHostPlatform);
  const std::string good_sha(64, 'a');
  auto nb = [&](std::string platform, std::string archive, std::string command, std::optional<std::string> sha) {
    ec::EngineDistribution d;
    d.kind = ec::EngineDistribution::NativeBinary;
    d.platform = std::move(platform);
    d.archive = std::move(archive);
    d.command = std::move(command);
    d.sha256 = std::move(sha);
    d.arguments = {"acp"};
    return d;
  };
  const std::string https = "https://example.org/a.tar.gz";
  std::string upper_host = host;
  for (auto& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    ec::EngineDistribution d;
  } unusable[] = {
      {"no digest", nb(host, https, "bin/a", std::nullopt)},
      {"upper-case scheme", nb(host, "HTTPS://example.org/a", "bin/a", good_sha)},
      {"plain http", nb(host, "http://example.org/a", "bin/a", good_sha)},
      {"63 digits", nb(host, https, "bin/a", std::string(63, 'a'))},
      {"65 digits", nb(host, https, "bin/a", std::string(65, 'a'))},
      {"letter beyond f", nb(host, https, "bin/a", std::string(63, 'a') + "g")},
      {"parent folder", nb(host, https, "../a", good_sha)},
      {"absolute", nb(host, https, "/bin/a", good_sha)},
      {"drive", nb(host, https, "C:a", good_sha)},
      {"platform case", nb(upper_host, https, "bin/a", good_sha)},
      {"trailing space", nb(host + " ", https, "bin/a", good_sha)},
      {"other platform", nb("darwin-aarch64", https, "bin/a", good_sha)},
  };
  for (const auto& c : unusable)
    EXPECT_FALSE(ec::select_native_binary({c.d}, ec::kHostPlatform)) << c.what;

  ec::EngineDistribution npx;
  npx.kind = ec::EngineDistribution::Npx;
  npx.package = "a@1";
  EXPECT_FALSE(ec::select_native_binary({npx}, ec::kHostPlatform));

  const std::string upper(64, 'A');
  auto picked = ec::select_native_binary({nb(host, https, "bin/a", std::nullopt), nb(host, https, "./bin/b", upper)},
                                         ec::kHostPlatform);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->command, "./bin/b");
  EXPECT_EQ(picked->archive, https);
  EXPECT_EQ(picked->arguments, std::vector<std::string>{"acp"});
  EXPECT_EQ(picked->sha256, std::string(64, 'a'));
}

// ---------------------------------------------------------- definition

const char* kSevenRequired = R"({"key":"registry:x","displayName":"X","publisher":"P",
  "source":{"kind":"custom"},"protocol":"acp","installState":{"kind":"unknown"},"readiness":"ready"})";

TEST(EngineDefinition, SevenRequiredMembersWriteTheGoldenFile) {
  auto d = ec::EngineDefinition::from_text(kSevenRequired);
  ASSERT_TRUE(d) << d.error().message;
  auto pretty = d->to_pretty();
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty, test_support::read_file(test_support::source_dir() /
                                             "tests/fixtures/engine_catalog/definition_required_only.json"));
}

TEST(EngineDefinition, FullDefinitionWritesTheGoldenFileAndReadsBack) {
  const auto golden = test_support::read_file(test_support::source_dir() /
                                              "tests/fixtures/engine_catalog/definition_full.json");
  auto d = ec::EngineDefinition::from_text(golden);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->to_pretty().value(), golden);
  EXPECT_EQ(d->version, std::optional<std::string>(""));
  ASSERT_TRUE(d->alias_for);
  EXPECT_EQ(d->alias_for->str(), "claude-code");
  auto copy = d->deep_copy();
  copy.distributions[0].arguments.push_back("changed");
  EXPECT_NE(copy, *d);
  auto v = ec::EngineDefinition::from_value(Json::parse(golden));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, *d);
}

TEST(EngineDefinition, ReadingRules) {
  auto with = [](const std::string& extra) {
    std::string t = kSevenRequired;
    return t.substr(0, t.size() - 1) + "," + extra + "}";
  };
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"key":"a","displayName":"X","publisher":"P","source":{"kind":"custom"},"protocol":"acp","installState":{"kind":"unknown"}})",
       "missing field `readiness`"},
      {R"({"displayName":"X","publisher":"P","source":{"kind":"custom"},"protocol":"acp","installState":{"kind":"unknown"}})",
       "missing field `key`"},
      {R"({"key":"a","display_name":"X","publisher":"P","source":{"kind":"custom"},"protocol":"acp","installState":{"kind":"unknown"},"readiness":"ready"})",
       "missing field `displayName`"},
      {with(R"("key":"b")"), "duplicate field `key`"},
      {with(R"("version":null,"version":"1")"), "duplicate field `version`"},
      {with(R"("featured":null)"), "invalid type: null, expected a boolean"},
      {with(R"("aliasFor":null,"workingDirectory":null,"version":null)"), ""},
      {with(R"("authors":"me")"), "invalid type: string \"me\", expected a sequence"},
      {with(R"("later":{"a":[1,2]})"), ""},
      {"[]", "invalid length 0, expected struct EngineDefinition with 22 elements"},
      {"7", "invalid type: integer `7`, expected struct EngineDefinition"},
  };
  for (const auto& c : cases) {
    auto d = ec::EngineDefinition::from_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(d) << c.text << ": " << (d ? "" : d.error().message);
      if (d) EXPECT_EQ(d->to_pretty().value().find("null"), std::string::npos);
    } else {
      ASSERT_FALSE(d) << c.text;
      EXPECT_EQ(d.error().message.substr(0, d.error().message.find(" at line ")), c.error) << c.text;
      EXPECT_NE(d.error().message.find(" at line "), std::string::npos);
    }
  }
  auto spaced = ec::EngineDefinition::from_text(
      R"({"key":"my agent","displayName":"X","publisher":"P","source":{"kind":"custom"},"protocol":"acp","installState":{"kind":"unknown"},"readiness":"ready"})");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->key.str(), "my agent");
}

TEST(EngineDefinition, PathThatIsNotTextIsNotWritten) {
  auto d = ec::EngineDefinition::from_text(kSevenRequired).value();
  d.install_state = {ec::EngineInstallState::External, "/bin/\xff", std::nullopt, false};
  auto w = d.to_pretty();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "path contains invalid UTF-8 characters");
}

// ------------------------------------------------------------ manifest

std::string manifest_text(const std::string& version, const std::string& program, const std::string& key,
                          const std::string& tail = R"(,"verified":true)") {
  return R"({"schemaVersion":1,"managedBy":"Wendrix","engineKey":"x","exactVersion":"1","distribution":{},"launch":{},)"
         R"("definition":{"key":")" + key +
         R"(","displayName":"X","publisher":"P","source":{"kind":"custom"},"protocol":"acp",)"
         R"("installState":{"kind":"unknown"},"readiness":"ready"},"installedVersion":")" + version +
         R"(","program":")" + program + "\"" + tail + "}";
}

TEST(InstalledManifest, ReadsTheFourMembersAndValidates) {
  auto m = sjson::from_text<ec::InstalledEngineManifest>(manifest_text("1.0.0", "/opt/x", "registry:x"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_FALSE(m->validate());
  EXPECT_TRUE(m->verified);

  auto no_verified = sjson::from_text<ec::InstalledEngineManifest>(manifest_text("1", "/p", "k", ""));
  ASSERT_FALSE(no_verified);
  EXPECT_EQ(no_verified.error().message, "missing field `verified`");

  struct Case {
    std::string version, program, key;
    std::optional<std::string> message;
  } cases[] = {
      {"   ", "/p", "k", "installed version must not be empty"},
      {"1\\u0000", "/p", "k", "installed version must not be empty"},
      {"   ", "  ", "", "installed version must not be empty"},
      {"1", "   ", "k", "program path is empty or malformed"},
      {"1", "/p", "", "installed manifest has no engine key"},
  };
  for (const auto& c : cases) {
    auto r = sjson::from_text<ec::InstalledEngineManifest>(manifest_text(c.version, c.program, c.key));
    ASSERT_TRUE(r) << c.version;
    EXPECT_EQ(r->validate(), c.message) << c.version << "|" << c.program << "|" << c.key;
  }
}

// --------------------------------------------------------- field checks

TEST(FieldChecks, BoundedTextAndFields) {
  EXPECT_EQ(ec::bounded_text("abcd", 4), std::optional<std::string>("abcd"));
  EXPECT_FALSE(ec::bounded_text("abcde", 4));
  EXPECT_TRUE(ec::bounded_text("a\tb", 4));
  EXPECT_FALSE(ec::bounded_text("a\nb", 4));
  EXPECT_FALSE(ec::bounded_text(std::string_view("a\0b", 3), 4));
  EXPECT_EQ(ec::bounded_text("", 0), std::optional<std::string>(""));
  EXPECT_EQ(ec::bounded_field(Json{{"currentValue", "x"}}), std::optional<std::string>("x"));
  EXPECT_FALSE(ec::bounded_field(Json{{"currentValue", 1}}));
  EXPECT_FALSE(ec::bounded_field(Json{{"currentValue", std::string(513, 'a')}}));
  EXPECT_FALSE(ec::bounded_field(Json("x")));
}

TEST(FieldChecks, MessagesOfEachCheck) {
  using O = std::optional<std::string>;
  EXPECT_EQ(ec::validate_http_url("icon", "http://"), O());
  EXPECT_EQ(ec::validate_http_url("icon", "https://a b"), O());
  EXPECT_EQ(ec::validate_http_url("icon", "HTTPS://a"), O("icon is not an HTTP(S) URL"));
  EXPECT_EQ(ec::validate_http_url("repository", "ftp://a"), O("repository is not an HTTP(S) URL"));
  EXPECT_EQ(ec::validate_program(" "), O("program path is empty or malformed"));
  EXPECT_EQ(ec::validate_program("/a\nb"), O("program path is empty or malformed"));
  EXPECT_EQ(ec::validate_arguments({"", "a\rb"}), O("argument contains a control character"));
  EXPECT_EQ(ec::validate_arguments({}), O());
  struct Pkg {
    const char* kind;
    std::string package;
    O message;
  } packages[] = {
      {"npx", "name@1.2.3", O()},
      {"npx", "@scope/name@1.2.3", O()},
      {"npx", "name@latest", O()},
      {"npx", "name", O("registry agent a has an unpinned npx package")},
      {"npx", "@scope/name", O("registry agent a has an unpinned npx package")},
      {"npx", "name @1", O("registry agent a has a malformed npx package")},
      {"npx", "  ", O("distribution package must not be empty")},
      {"npx", "a\tb@1", O()},
      {"uvx", "name", O("registry agent a has an unpinned uvx package")},
      {"uvx", "name==1.0", O()},
      {"uvx", "name@1.0", O()},
  };
  for (const auto& p : packages) EXPECT_EQ(ec::validate_package("a", p.kind, p.package), p.message) << p.package;
  EXPECT_EQ(ec::validate_environment({{"_a1", "x"}, {"B", "\n"}}), O());
  EXPECT_EQ(ec::validate_environment({{"1A", ""}, {"A-B", ""}}), O("invalid environment variable name: \"1A\""));
  EXPECT_EQ(ec::validate_environment({{"", ""}}), O("invalid environment variable name: \"\""));
  EXPECT_EQ(ec::validate_registry_id(std::string(128, 'a')), O());
  EXPECT_EQ(ec::validate_registry_id(std::string(129, 'a')), O("invalid registry/profile id: \"" + std::string(129, 'a') + "\""));
  EXPECT_EQ(ec::validate_registry_id("A b"), O("invalid registry/profile id: \"A b\""));
  EXPECT_EQ(ec::validate_non_blank("agent name", "  "), O("agent name must not be empty"));
}

TEST(Semver, GrammarAndOrder) {
  for (std::string bad : {"1.2", "1.2.3.4", "1.2.3-", "1.2.3-a..b", " 1.2.3", "V1.2.3", "1.2.x", "",
                          "99999999999999999999.0.0"})
    EXPECT_FALSE(ec::parse_semver(bad)) << bad;
  auto cmp = [](std::string a, std::string b) { return ec::compare_semver(*ec::parse_semver(a), *ec::parse_semver(b)); };
  EXPECT_EQ(cmp("v1.2.3", "1.2.3"), 0);
  EXPECT_EQ(cmp("1.2.3+build.5", "1.2.3"), 0);
  EXPECT_EQ(cmp("01.2.3", "1.2.3"), 0);
  EXPECT_EQ(cmp("1.0.0+x", "1.0.0"), 0);
  const std::vector<std::string> rising{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",     "1.0.0"};
  for (std::size_t i = 0; i + 1 < rising.size(); ++i) EXPECT_LT(cmp(rising[i], rising[i + 1]), 0) << rising[i];
  EXPECT_LT(cmp("1.0.0-2", "1.0.0-10"), 0);
  EXPECT_LT(cmp("1.0.0-10", "1.0.0-a"), 0);
  EXPECT_LT(cmp("1.2.0", "1.10.0"), 0);
}

TEST(ArchivePaths, SafeRelativeOrTheirMessage) {
  struct Case {
    std::string entry;
    std::string result;  // the relative path, or the message
  } cases[] = {
      {"bin/agent", "bin/agent"},
      {"./bin//agent", "bin/agent"},
      {"bin\\agent", "bin/agent"},
      {"", "archive path is absolute or malformed: \"\""},
      {"/bin/a", "archive path is absolute or malformed: \"/bin/a\""},
      {"\\a", "archive path is absolute or malformed: \"\\\\a\""},
      {"C:a", "archive path is absolute or malformed: \"C:a\""},
      {"a/./b", "unsafe archive path segment: \".\""},
      {"../a", "unsafe archive path segment: \"..\""},
      {"a /b", "unsafe archive path segment: \"a \""},
      {"a./b", "unsafe archive path segment: \"a.\""},
      {"a/b?", "unsafe archive path segment: \"b?\""},
      {"a/b:c", "unsafe archive path segment: \"b:c\""},
      {"bin/con.txt", "archive uses a reserved Windows device name: \"con.txt\""},
      {"LPT9", "archive uses a reserved Windows device name: \"LPT9\""},
      {"Clock$", "archive uses a reserved Windows device name: \"Clock$\""},
      {"com10", "com10"},
      {"./", "archive path escapes extraction root: \"./\""},
  };
  for (const auto& c : cases) {
    auto r = core::engine_install::safe_archive_relative(c.entry);
    EXPECT_EQ(r ? r->string() : r.error().message, c.result) << c.entry;
    if (!r) EXPECT_EQ(r.error().code, core::engine_install::InstallErrorCode::UnsafeArchive);
  }
}

}  // namespace
