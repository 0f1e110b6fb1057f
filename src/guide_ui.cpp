#include "guide_ui.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "util/utf8.hpp"

namespace guide_ui {

std::optional<std::uint64_t> stored_local_id(const guide::GuideTurn& turn) {
  const std::string& id = turn.id;
  constexpr std::string_view prefix = "guide-";
  if (id.size() <= 5 || id.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string_view rest = std::string_view(id).substr(prefix.size());
  const auto dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(dash + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::vector<guide::GuideTurn> load_history(const std::filesystem::path& file, const guide::GuideHistorySettings& h,
                                           std::int64_t now_ms) {
  std::vector<guide::GuideTurn> turns;
  std::ifstream in(file, std::ios::binary);
  if (!in) return turns;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  if (util::utf8::lossy(text) != text) return turns;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto t = guide::turn_from_json_line(line)) turns.push_back(std::move(*t));
  }
  guide::trim_guide_history(turns, h, now_ms);
  return turns;
}

std::uint64_t next_turn_number(const std::vector<guide::GuideTurn>& turns) {
  std::set<std::uint64_t> used;
  for (const auto& t : turns) {
    if (auto n = stored_local_id(t)) used.insert(*n);
  }
  if (used.empty()) return 1;
  const std::uint64_t largest = *used.rbegin();
  if (largest < std::numeric_limits<std::uint64_t>::max()) return largest + 1;
  std::uint64_t n = 1;
  while (used.count(n)) ++n;
  return n;
}

}  // namespace guide_ui
