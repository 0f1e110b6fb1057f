#include "unreal/capture.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "storage.hpp"
#include "util/fs.hpp"

namespace unreal::capture {

namespace {

constexpr std::size_t kKeep = 40;

// Writes `data` as "{prefix}{ms}{ext}" ("-{n}" before the extension when the
// name is taken) in `dir`, then drops all but the newest `keep` such files.
tl::expected<std::filesystem::path, std::string> write_owned_artifact(const std::filesystem::path& dir,
                                                                      const std::string& prefix,
                                                                      const std::string& ext, std::string_view data,
                                                                      std::size_t keep) {
  if (auto ok = util::fs::create_dirs(dir); !ok) return tl::unexpected(ok.error());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::filesystem::path file = dir / fmt::format("{}{}{}", prefix, ms, ext);
  for (int n = 1; std::filesystem::exists(file); ++n) file = dir / fmt::format("{}{}-{}{}", prefix, ms, n, ext);
  if (auto ok = util::fs::write_atomic(file, data); !ok) return tl::unexpected(ok.error());
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> owned;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const auto name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(ext) && e.is_regular_file(ec)) {
      owned.emplace_back(e.last_write_time(ec), e.path());
    }
  }
  if (owned.size() > keep) {
    std::sort(owned.begin(), owned.end());
    for (std::size_t i = 0; i + keep < owned.size(); ++i) {
      if (owned[i].second != file) std::filesystem::remove(owned[i].second, ec);
    }
  }
  return file;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> store_ue_selection_dump(const std::vector<ue_select::UeItem>& items) {
  std::string text;
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto item : items) {
      for (auto* t : {&item.actor_label, &item.actor_name, &item.asset_name, &item.object_path, &item.asset_path,
                      &item.package, &item.package_path, &item.level, &item.class_path, &item.asset_class,
                      &item.blueprint_path, &item.folder}) {
        *t = ue_select::one_line(*t);
      }
      for (auto& tag : item.tags) tag = ue_select::one_line(tag);
      for (auto& c : item.components) {
        c.name = ue_select::one_line(c.name);
        c.class_name = ue_select::one_line(c.class_name);
        if (c.parent) c.parent = ue_select::one_line(*c.parent);
        if (c.mesh) c.mesh = ue_select::one_line(*c.mesh);
        for (auto& m : c.materials) m = ue_select::one_line(m);
      }
      item.property_dump = ue_select::multi_line(item.property_dump);
      list.push_back(ue_select::item_json(item));
    }
    text = list.dump(2) + "\n";
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("encode UE selection dump: {}", e.what()));
  }
  auto written = write_owned_artifact(storage::data_root() / "ue-dumps", "selection-", ".json", text, kKeep);
  if (!written) return tl::unexpected(fmt::format("write UE selection dump: {}", written.error()));
  return *written;
}

}  // namespace unreal::capture
