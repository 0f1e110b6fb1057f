#include "storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

struct PrefPathGuard {
  fs::path path = test_support::program_root() / ".wendrix_ui.json";
  PrefPathGuard() { storage::set_pref_path(path); }
  ~PrefPathGuard() { storage::set_pref_path(std::nullopt); }
};

}  // namespace

TEST(DataRoot, ResolutionOrder) {
  fs::path def = storage::default_data_root();
  EXPECT_EQ(def, fs::path(std::getenv("XDG_DATA_HOME")) / "Wendrix");
  EXPECT_EQ(storage::resolve_data_root("   ", "/pref"), fs::path("/pref"));
  EXPECT_EQ(storage::resolve_data_root(" /o ", "/pref"), fs::path("/o"));
  EXPECT_EQ(storage::resolve_data_root(std::nullopt, ""), def);
  EXPECT_EQ(storage::resolve_data_root(std::nullopt, "  "), def);
  EXPECT_EQ(storage::resolve_data_root(std::nullopt, " rel "), fs::path("rel"));
  EXPECT_EQ(storage::data_root(), test_support::data_root());
}

TEST(DataRoot, DefaultWithoutXdgUsesHome) {
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(storage::default_data_root(), test_support::home_dir() / ".local/share/Wendrix");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(storage::default_data_root(), test_support::home_dir() / ".local/share/Wendrix");
}

TEST(DataRoot, PreferenceOnlyOnceRegistered) {
  fs::path ui = test_support::program_root() / ".wendrix_ui.json";
  test_support::write_file(ui, R"({"wendrix.data-root": " /chosen "})");
  ::unsetenv("WENDRIX_DATA_DIR");
  EXPECT_FALSE(storage::read_data_root_pref());
  EXPECT_EQ(storage::data_root(), storage::default_data_root());
  storage::save_data_root_pref(fs::path("/ignored"));  // nothing registered: no write
  EXPECT_EQ(test_support::read_file(ui), R"({"wendrix.data-root": " /chosen "})");
  {
    PrefPathGuard guard;
    EXPECT_EQ(*storage::read_data_root_pref(), " /chosen ");
    EXPECT_EQ(storage::data_root(), fs::path("/chosen"));
    EXPECT_EQ(storage::sounds_root(), fs::path("/chosen/sounds"));
    storage::save_data_root_pref(std::nullopt);
    EXPECT_EQ(*browser::load_ui_pref(ui, "wendrix.data-root"), "");
    EXPECT_EQ(storage::data_root(), storage::default_data_root());
    browser::save_ui_pref(ui, "wendrix.data-root", 5);
    EXPECT_FALSE(storage::read_data_root_pref());
    EXPECT_EQ(storage::data_root(), storage::default_data_root());
    ::setenv("WENDRIX_DATA_DIR", "  ", 1);
    EXPECT_EQ(storage::data_root(), storage::default_data_root());
  }
}

TEST(StorageHelpers, WritabilityProbe) {
  fs::path dir = test_support::sandbox() / "new" / "deep";
  EXPECT_FALSE(storage::writability_error(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  test_support::write_file(test_support::sandbox() / "file", "x");
  auto err = storage::writability_error(test_support::sandbox() / "file" / "sub");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("Cannot create this folder: ", 0), 0u) << *err;
  if (::geteuid() != 0) {
    fs::path ro = test_support::sandbox() / "ro";
    fs::create_directories(ro);
    ::chmod(ro.c_str(), 0500);
    auto werr = storage::writability_error(ro);
    ASSERT_TRUE(werr);
    EXPECT_EQ(werr->rfind("Cannot write to this folder: ", 0), 0u) << *werr;
    ::chmod(ro.c_str(), 0700);
  }
}

TEST(StorageHelpers, PerforceWarning) {
  EXPECT_TRUE(storage::perforce_warning("Z:\\I4DoRivaZev"));
  EXPECT_TRUE(storage::perforce_warning("z:\\i4dorivazevMore\\x"));
  EXPECT_FALSE(storage::perforce_warning("z:\\i4dorivaze"));
  EXPECT_FALSE(storage::perforce_warning("/z:\\i4dorivazev"));
  EXPECT_EQ(storage::perforce_warning("z:\\i4dorivazev")->size(), 64u);
}

namespace {
std::optional<std::uint64_t> fixed_free(const fs::path&) { return 13421772800ull; }
std::optional<std::uint64_t> zero_free(const fs::path&) { return 0; }
std::optional<std::uint64_t> no_free(const fs::path&) { return std::nullopt; }
tl::expected<std::uint64_t, std::error_code> failing_copy(const fs::path&, const fs::path&) {
  return tl::unexpected(std::make_error_code(std::errc::no_space_on_device));
}
}  // namespace

TEST(StorageHelpers, FreeSpace) {
  auto real = storage::os_free_space_bytes(test_support::sandbox() / "not" / "yet");
  ASSERT_TRUE(real);
  EXPECT_GT(*real, 0u);
  storage::set_free_space_fn(fixed_free);
  EXPECT_EQ(storage::free_space_label("/x"), "12.5 GB free");
  storage::set_free_space_fn(zero_free);
  EXPECT_EQ(storage::free_space_label("/x"), "0.0 GB free");
  storage::set_free_space_fn(no_free);
  EXPECT_EQ(storage::free_space_label("/x"), "Free space unavailable");
  storage::set_free_space_fn(storage::os_free_space_bytes);
}

TEST(StorageHelpers, DirSizeCountsLinksAsThemselves) {
  fs::path d = test_support::sandbox() / "d";
  test_support::write_file(d / "a", std::string(100, 'a'));
  test_support::write_file(d / "sub" / "b", std::string(50, 'b'));
  test_support::write_file(test_support::sandbox() / "big", std::string(100000, 'x'));
  fs::create_symlink(test_support::sandbox() / "big", d / "link");
  std::uint64_t link_len = (test_support::sandbox() / "big").string().size();
  EXPECT_EQ(storage::dir_size(d), 150u + link_len);
  EXPECT_EQ(storage::dir_size(test_support::sandbox() / "missing"), 0u);
}

TEST(StorageHelpers, CopyDirInto) {
  fs::path src = test_support::sandbox() / "src", dst = test_support::sandbox() / "dst";
  test_support::write_file(src / "a", "new-a");
  test_support::write_file(src / "sub" / "b", "b");
  test_support::write_file(dst / "a", "old-a");
  test_support::write_file(dst / "keep", "k");
  ASSERT_TRUE(storage::copy_dir_into(src, dst));
  EXPECT_EQ(test_support::read_file(dst / "a"), "new-a");
  EXPECT_EQ(test_support::read_file(dst / "sub" / "b"), "b");
  EXPECT_EQ(test_support::read_file(dst / "keep"), "k");

  auto missing = storage::copy_dir_into(test_support::sandbox() / "nope", dst);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("cannot read \"" + (test_support::sandbox() / "nope").string() + "\": ", 0), 0u);

  storage::set_copy_file_fn(failing_copy);
  auto failed = storage::copy_dir_into(src, test_support::sandbox() / "dst2");
  storage::set_copy_file_fn(storage::os_copy_file);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("cannot copy \"", 0), 0u) << failed.error();
}

TEST(StorageHelpers, StatusSlots) {
  storage::set_status(false, "Moved.");
  EXPECT_EQ(storage::section_status(), (storage::Status{false, "Moved."}));
  storage::set_status(std::string("boom"));
  EXPECT_EQ(storage::section_status(), (storage::Status{true, "boom"}));
  EXPECT_FALSE(storage::scratch_section_status());
  storage::set_scratch_status(false, "ok");
  EXPECT_EQ(storage::scratch_section_status()->text, "ok");
  storage::clear_section_status();
  storage::clear_scratch_section_status();
}

TEST(CliScratch, Resolution) {
  EXPECT_FALSE(storage::cli_scratch_root());
  PrefPathGuard guard;
  browser::save_ui_pref(guard.path, "wendrix.cli-scratch-root", "rel/dir");
  ::setenv("WENDRIX_CLI_SCRATCH_DIR", " \t", 1);
  EXPECT_EQ(storage::cli_scratch_root(), fs::path("rel/dir"));
  storage::EnvMap env{{"KEEP", "1"}};
  auto r = storage::apply_cli_scratch_root_to_environment(env, *storage::cli_scratch_root());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "CLI scratch location must be an absolute path: rel/dir");
  EXPECT_EQ(r.error().code, std::errc::invalid_argument);
  EXPECT_EQ(env.size(), 1u);
  ::setenv("WENDRIX_CLI_SCRATCH_DIR", " /abs ", 1);
  EXPECT_EQ(storage::cli_scratch_root(), fs::path("/abs"));
  storage::save_cli_scratch_root_pref(std::nullopt);
  EXPECT_EQ(*browser::load_ui_pref(guard.path, "wendrix.cli-scratch-root"), "");
}

TEST(CliScratch, ApplyReplacesCaseVariants) {
  fs::path dir = test_support::sandbox() / "scratch";
  storage::EnvMap env{{"Temp", "x"}, {"tmpdir", "y"}, {"TEMPDIR", "keep"}, {"PATH", "/bin"}};
  ASSERT_TRUE(storage::apply_cli_scratch_root_to_environment(env, dir));
  EXPECT_TRUE(fs::is_directory(dir));
  storage::EnvMap want{{"CLAUDE_CODE_TMPDIR", dir.string()}, {"PATH", "/bin"}, {"TEMP", dir.string()},
                       {"TEMPDIR", "keep"}, {"TMP", dir.string()}, {"TMPDIR", dir.string()}};
  EXPECT_EQ(env, want);

  test_support::write_file(test_support::sandbox() / "f", "x");
  storage::EnvMap untouched{{"A", "1"}};
  auto r = storage::apply_cli_scratch_root_to_environment(untouched, test_support::sandbox() / "f" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("cannot create CLI scratch location ", 0), 0u);
  EXPECT_EQ(untouched.size(), 1u);
}

TEST(CliScratch, ConfigureCommand) {
  storage::EnvMap cmd{{"TMP", "/old"}};
  auto none = storage::configure_cli_scratch_command(cmd);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(cmd.at("TMP"), "/old");
  fs::path dir = test_support::sandbox() / "s2";
  ::setenv("WENDRIX_CLI_SCRATCH_DIR", dir.c_str(), 1);
  auto applied = storage::configure_cli_scratch_command(cmd);
  ASSERT_TRUE(applied && *applied);
  EXPECT_EQ(**applied, dir);
  EXPECT_EQ(cmd.at("TMP"), dir.string());
  EXPECT_EQ(cmd.size(), 4u);
}
