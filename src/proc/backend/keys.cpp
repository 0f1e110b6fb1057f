#include "backend/keys.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "backend.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace backend::keys {

namespace {

namespace fs = std::filesystem;

constexpr const char* FILE_NAME = ".keys.json";

std::optional<std::string> trimmed_non_blank(std::string_view v) {
  if (!util::utf8::valid(v)) return std::nullopt;
  auto t = util::utf8::trim(v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The file's entries; none when it is missing; an error (never holding any
// of the file's bytes) when it exists but is not an object of texts.
tl::expected<std::optional<StringMap>, std::string> read_strict(const fs::path& file) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::optional<StringMap>{};
  auto text = util::fs::read_file(file);
  if (!text) return tl::unexpected(text.error());
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return tl::unexpected(std::string("the file is not valid JSON"));
  if (!doc.is_object()) return tl::unexpected(std::string("the file is not a JSON object"));
  StringMap map;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_string()) return tl::unexpected(std::string("an entry of the file is not a text"));
    map.emplace(it.key(), it.value().get<std::string>());
  }
  return std::optional<StringMap>(std::move(map));
}

// Held while a writer reads, changes and replaces the file; the process lock
// first, so threads of one process queue up before the file lock.
class WriteLock {
 public:
  explicit WriteLock(const fs::path& file) : guard_(mutex()) {
    fs::path lock_path = file;
    lock_path += ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

}  // namespace

StringMap load_string_map(const fs::path& root) {
  auto read = read_strict(root / FILE_NAME);
  if (!read || !*read) return {};
  return std::move(**read);
}

std::optional<std::string> resolve_entry(std::string_view name) {
  auto map = load_string_map(backend::repo_root());
  auto it = map.find(std::string(name));
  if (it == map.end()) return std::nullopt;
  return trimmed_non_blank(it->second);
}

tl::expected<void, std::string> update_in(const fs::path& root, const std::function<void(StringMap&)>& change) {
  const fs::path file = root / FILE_NAME;
  WriteLock lock(file);
  if (!lock.ok()) return tl::unexpected("write keys: cannot lock " + util::utf8::lossy(file.native()) + ": " +
                                        util::fs::errno_text(errno));
  auto read = read_strict(file);
  if (!read) return tl::unexpected("read keys: " + read.error() + "; it is left as it is");
  StringMap map = *read ? std::move(**read) : StringMap{};
  change(map);

  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, v] : map) doc[k] = v;
  std::string text;
  try {
    text = doc.dump();
  } catch (const nlohmann::json::exception&) {
    return tl::unexpected(std::string("serialize keys: an entry is not valid UTF-8"));
  }
  util::fs::WriteOptions opts;
  opts.mode = 0600;
  opts.exact_mode = true;
  opts.unique_tmp = true;
  auto written = util::fs::write_atomic(file, text, opts);
  if (!written) {
    const std::string& e = written.error();
    return tl::unexpected((e.starts_with("rename ") ? "replace keys: " : "write keys: ") + e);
  }
  return {};
}

tl::expected<void, std::string> save_entry(const std::string& name, std::string_view value) {
  if (!util::utf8::valid(value)) return tl::unexpected(std::string("serialize keys: the value is not valid UTF-8"));
  const std::string v(util::utf8::trim(value));
  return update_in(backend::repo_root(), [&](StringMap& map) {
    if (v.empty()) {
      map.erase(name);
    } else {
      map[name] = v;
    }
  });
}

std::optional<std::string> auth_env(std::string_view provider) {
  static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
      {"claude-code", "ANTHROPIC_API_KEY"},        {"codex", "OPENAI_API_KEY"},
      {"grok", "XAI_API_KEY"},                     {"muse", "META_API_KEY"},
      {"guide-tts-gemini", "GEMINI_API_KEY"},      {"guide-tts-deepgram", "DEEPGRAM_API_KEY"},
      {"guide-tts-elevenlabs", "ELEVENLABS_API_KEY"}};
  for (const auto& [p, var] : TABLE)
    if (p == provider) return std::string(var);
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> resolve_in(const fs::path& root, std::string_view provider) {
  auto var = auth_env(provider);
  if (!var) return std::nullopt;
  auto map = load_string_map(root);
  auto it = map.find(std::string(provider));
  if (it == map.end()) return std::nullopt;
  auto key = trimmed_non_blank(it->second);
  if (!key) return std::nullopt;
  return std::pair(*var, *key);
}

std::optional<std::pair<std::string, std::string>> resolve_for_model(std::string_view engine,
                                                                     const std::optional<std::string>& model) {
  const std::string m = model.value_or("");
  const bool codex_plan =
      engine == "codex" && (m == "alibaba-token-plan/qwen3.8-max-preview" || m == "qwen3.8-max-preview");
  const bool opencode_plan = engine == "opencode" && m.starts_with("bailian-token-plan/");
  if (!codex_plan && !opencode_plan) return resolve_in(backend::repo_root(), engine);
  std::optional<std::string> key = resolve_entry("opencode-alibaba");
  if (!key) {
    if (const char* env = std::getenv("DASHSCOPE_API_KEY")) key = trimmed_non_blank(env);
  }
  if (!key) return std::nullopt;
  return std::pair(std::string(codex_plan ? "OPENAI_API_KEY" : "DASHSCOPE_API_KEY"), *key);
}

std::string alibaba_base_url() {
  auto entry = resolve_entry("opencode-alibaba-base-url");
  if (entry) {
    std::string v = *entry;
    while (!v.empty() && v.back() == '/') v.pop_back();
    if (v.starts_with("https://")) return v;
  }
  return std::string(DEFAULT_ALIBABA_BASE_URL);
}

}  // namespace backend::keys
