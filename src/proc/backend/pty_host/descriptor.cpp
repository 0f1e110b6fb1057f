#include "backend/pty_host/descriptor.hpp"

#include "storage.hpp"
#include "util/fs.hpp"

namespace backend::pty_host::descriptor {

const sjson::RecordDef<HostDescriptor>& HostDescriptor::json_record() {
  static const sjson::RecordDef<HostDescriptor> def{"HostDescriptor",
                                                    {
                                                        sjson::required("endpoint", &HostDescriptor::endpoint),
                                                        sjson::required("token", &HostDescriptor::token),
                                                        sjson::required("install_id", &HostDescriptor::install_id),
                                                        sjson::required("host_pid", &HostDescriptor::host_pid),
                                                        sjson::required("host_exe", &HostDescriptor::host_exe),
                                                    }};
  return def;
}

std::filesystem::path descriptor_path() { return storage::data_root() / "pty-host.json"; }

std::optional<HostDescriptor> read(const std::filesystem::path& path) {
  auto text = util::fs::read_file(path);
  if (!text) return std::nullopt;
  auto d = sjson::from_text<HostDescriptor>(*text);
  if (!d) return std::nullopt;
  return std::move(*d);
}

tl::expected<void, std::string> write(const std::filesystem::path& path, const HostDescriptor& d) {
  if (path.has_parent_path()) {
    if (auto r = util::fs::create_dirs(path.parent_path()); !r) return tl::unexpected(r.error());
  }
  util::fs::WriteOptions opts;
  opts.mode = 0600;
  opts.exact_mode = true;
  opts.sync = false;
  opts.tmp_suffix = ".tmp";
  return util::fs::write_atomic(path, sjson::to_text(d, sjson::Style::Pretty), opts);
}

}  // namespace backend::pty_host::descriptor
