// The installer's building blocks: error values and records, the verified
// download against a loopback peer, hostile archives made here by Python,
// the tree audits and the restricted child environment.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/engines/engine_install.hpp"
#include "sjson/error.hpp"
#include "sjson/writer.hpp"
#include "support/env.hpp"
#include "support/http_recorder.hpp"
#include "support/run.hpp"
#include "util/digest.hpp"

namespace {

namespace ei = core::engine_install;
namespace fs = std::filesystem;
using test_support::sandbox;

// Builds an archive from a JSON list of entries: {"name", "kind" (file,
// dir, symlink, hardlink, fifo), "data" or "size" (that many zero bytes),
// "target", "mode", "dos" (a ZIP entry made on DOS), "lie" (the size a ZIP
// records in place of the real one)}, or {"dirs": N} for N entries of the
// one folder "d/" (a repeated folder is no duplicate, and one folder keeps
// the file system's work small).
constexpr const char* kBuilder = R"PY(
import io, json, struct, sys, tarfile, zipfile
kind, out, spec = sys.argv[1], sys.argv[2], json.load(open(sys.argv[3]))
def entries():
    for e in spec:
        if 'dirs' in e:
            for i in range(e['dirs']):
                yield {'name': 'd/', 'kind': 'dir'}
        else:
            yield e
def chunks(e):
    if 'size' in e:
        left = e['size']
        while left:
            n = min(left, 1 << 20)
            yield b'\0' * n
            left -= n
    else:
        yield e.get('data', '').encode()
if kind == 'zip':
    lies = []
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for e in entries():
            zi = zipfile.ZipInfo(e['name'])
            k = e.get('kind', 'file')
            if e.get('dos'):
                zi.create_system = 0
                zi.external_attr = 0x20
            elif k == 'dir':
                zi.external_attr = (0o40775 << 16) | 0x10
            elif k == 'symlink':
                zi.external_attr = 0o120777 << 16
            else:
                zi.external_attr = e.get('mode', 0o100644) << 16
            if k == 'dir':
                z.writestr(zi, b'')
                continue
            zi.compress_type = zipfile.ZIP_STORED if 'lie' in e else zipfile.ZIP_DEFLATED
            with z.open(zi, 'w', force_zip64='size' in e) as f:
                for c in chunks(e) if k != 'symlink' else [e['target'].encode()]:
                    f.write(c)
            if 'lie' in e:
                lies.append((e['name'].encode(), len(e.get('data', '')), e['lie']))
    if lies:
        b = bytearray(open(out, 'rb').read())
        for name, real, lie in lies:
            for sig, off in ((b'PK\x01\x02', 24), (b'PK\x03\x04', 22)):
                pos = 0
                while True:
                    pos = b.find(sig, pos)
                    if pos < 0: break
                    nlen = struct.unpack_from('<H', b, pos + (28 if sig == b'PK\x01\x02' else 26))[0]
                    start = pos + (46 if sig == b'PK\x01\x02' else 30)
                    if bytes(b[start:start + nlen]) == name:
                        struct.pack_into('<I', b, pos + off, lie)
                    pos += 4
        open(out, 'wb').write(bytes(b))
else:
    with tarfile.open(out, 'w:gz', format=tarfile.PAX_FORMAT, compresslevel=1) as t:
        for e in entries():
            ti = tarfile.TarInfo(e['name'])
            k = e.get('kind', 'file')
            ti.mode = e.get('mode', 0o644)
            if k == 'dir': ti.type = tarfile.DIRTYPE
            elif k == 'symlink': ti.type, ti.linkname = tarfile.SYMTYPE, e.get('target', '')
            elif k == 'hardlink': ti.type, ti.linkname = tarfile.LNKTYPE, e.get('target', '')
            elif k == 'fifo': ti.type = tarfile.FIFOTYPE
            if k == 'file':
                data = b''.join(chunks(e))
                ti.size = len(data)
                t.addfile(ti, io.BytesIO(data))
            else:
                t.addfile(ti)
)PY";

fs::path make_archive(const std::string& kind, const nlohmann::json& spec) {
  static int seq = 0;
  const fs::path dir = sandbox() / "archives";
  fs::create_directories(dir);
  const fs::path script = dir / "build.py", spec_file = dir / ("spec" + std::to_string(seq) + ".json");
  const fs::path out = dir / ("a" + std::to_string(seq++) + (kind == "zip" ? ".zip" : ".tar.gz"));
  test_support::write_file(script, kBuilder);
  test_support::write_file(spec_file, spec.dump());
  auto r = test_support::run_program({"/usr/bin/python3", script.string(), kind, out.string(), spec_file.string()}, {}, {},
                                     std::chrono::seconds(240));
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

unsigned perms(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::string message_of(const tl::expected<void, ei::InstallError>& r) { return r ? "ok" : r.error().message; }

// ------------------------------------------------------------ errors and records

TEST(InstallErrorValue, CodesHaveTheirNamesAndStatusesInOrder) {
  const char* expected[] = {
      "InvalidDefinition invalid_definition 400", "UnsupportedDistribution unsupported_distribution 400",
      "RuntimeMissing runtime_missing 424",       "ConfirmationRequired confirmation_required 428",
      "ConfirmationInvalid confirmation_invalid 409", "DownloadTooLarge download_too_large 400",
      "ChecksumMismatch checksum_mismatch 422",   "UnsafeArchive unsafe_archive 422",
      "CommandFailed command_failed 500",         "HandshakeFailed handshake_failed 422",
      "ContainmentViolation containment_violation 400", "NotManaged not_managed 400",
      "Io io 500"};
  ASSERT_EQ(std::size(ei::kAllInstallErrorCodes), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto c = ei::kAllInstallErrorCodes[i];
    EXPECT_EQ(std::string(ei::code_name(c)) + " " + std::string(ei::written_name(c)) + " " +
                  std::to_string(ei::http_status(c)),
              expected[i]);
  }
}

TEST(InstallErrorValue, ConversionsKeepOnlyTheText) {
  std::error_code ec;
  (void)fs::file_size(sandbox() / "missing", ec);
  const auto io = ei::InstallError::from_io(ec);
  EXPECT_EQ(io.code, ei::InstallErrorCode::Io);
  EXPECT_EQ(io.text(), "No such file or directory");
  EXPECT_EQ(io.debug(), "InstallError { code: Io, message: \"No such file or directory\" }");
  EXPECT_EQ(io.debug_pretty(), "InstallError {\n    code: Io,\n    message: \"No such file or directory\",\n}");

  sjson::Error je{"missing field `version`", 3, 7};
  const auto json = ei::InstallError::from_json(je);
  EXPECT_EQ(json.code, ei::InstallErrorCode::InvalidDefinition);
  EXPECT_EQ(json.text(), "missing field `version` at line 3 column 7");

  const auto made = ei::InstallError::make(ei::InstallErrorCode::NotManaged, "say \"no\"");
  EXPECT_EQ(made.text(), "say \"no\"");
  EXPECT_EQ(made.debug(), "InstallError { code: NotManaged, message: \"say \\\"no\\\"\" }");
}

TEST(InstallRecords, CommandArgvAndWriter) {
  ei::ResolvedEngineCommand cmd;
  cmd.program = fs::path(std::string("/opt/a\xff" "b"));
  cmd.arguments = {"--acp", "x y"};
  cmd.environment = {{"ZED", "1"}, {"ALPHA", "2"}};
  cmd.working_directory = "/w";
  EXPECT_EQ(cmd.argv(), (std::vector<std::string>{"/opt/a\xEF\xBF\xBD" "b", "--acp", "x y"}));
  sjson::TextWriter bad;
  auto r = cmd.write(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ei::InstallErrorCode::InvalidDefinition);

  cmd.program = "/opt/agent";
  sjson::TextWriter w;
  ASSERT_TRUE(cmd.write(w));
  EXPECT_EQ(w.text(),
            R"({"program":"/opt/agent","arguments":["--acp","x y"],"environment":{"ALPHA":"2","ZED":"1"},)"
            R"("workingDirectory":"/w"})");
}

TEST(InstallRecords, EnvironmentForCurrentUser) {
  auto env = ei::InstallEnvironment::for_current_user();
  ASSERT_TRUE(env) << env.error().message;
  EXPECT_EQ(env->engines_root, sandbox() / "xdg/config" / "Wendrix" / "engines");
  EXPECT_TRUE(env->existing_executables.empty());
  EXPECT_FALSE(env->npm_program);
  EXPECT_FALSE(env->uv_program);
  EXPECT_FALSE(env->platform.empty());
}

TEST(InstallRecords, NoConfigurationFolderIsAContainmentError) {
  test_support::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  test_support::ScopedEnv home("HOME", std::nullopt);
  auto none = ei::InstallEnvironment::for_current_user();
  if (none) GTEST_SKIP() << "the account database names a home folder";
  EXPECT_EQ(none.error().code, ei::InstallErrorCode::ContainmentViolation);
  EXPECT_EQ(none.error().message, "cannot resolve the local application data directory");
}

// ------------------------------------------------------------ archives

TEST(ArchiveNames, EdgeCasesOfTheNameRules) {
  const std::string abs = "archive path is absolute or malformed: ";
  const std::string seg = "unsafe archive path segment: ";
  const std::string dev = "archive uses a reserved Windows device name: ";
  const std::string esc = "archive path escapes extraction root: ";
  struct Case {
    std::string name, result;
  } cases[] = {
      {"bin/agent", "bin/agent"},     {"./bin/agent", "bin/agent"},   {"bin//agent", "bin/agent"},
      {"bin\\agent", "bin/agent"},    {"bin/./agent", seg},           {"../agent", seg},
      {"a/../b", seg},                {"a/b.", seg},                  {"a/b ", seg},
      {"a/b?c", seg},                 {"a/b|c", seg},                 {"a/b:c", seg},
      {"ab:c", seg},                  {"/x", abs},                    {"\\x", abs},
      {"C:x", abs},                   {"", abs},                      {std::string("a\0b", 3), abs},
      {".", esc},                     {"./", esc},                    {"a/aux.txt", dev},
      {"Com1", dev},                  {"lpt9.log", dev},              {"clock$", dev},
      {"nul.tar.gz", dev},            {"com0", "com0"},               {"lpt10", "lpt10"},
      {"console", "console"},         {"auxiliary", "auxiliary"},     {"caf\xC3\xA9/x", "caf\xC3\xA9/x"},
  };
  for (const auto& c : cases) {
    auto r = ei::safe_archive_relative(c.name);
    if (r) {
      EXPECT_EQ(r->generic_string(), c.result) << c.name;
    } else {
      EXPECT_EQ(r.error().code, ei::InstallErrorCode::UnsafeArchive);
      EXPECT_TRUE(r.error().message.starts_with(c.result)) << c.name << ": " << r.error().message;
    }
  }
  // Segment refusals name the segment, the others the whole name.
  EXPECT_EQ(ei::safe_archive_relative("../agent").error().message, seg + "\"..\"");
  EXPECT_EQ(ei::safe_archive_relative("a/aux.txt").error().message, dev + "\"aux.txt\"");
  EXPECT_EQ(ei::safe_archive_relative("./").error().message, esc + "\"./\"");
  EXPECT_EQ(ei::safe_archive_relative("C:x").error().message, abs + "\"C:x\"");
}

TEST(ZipExtraction, ModesDirectoriesAndDuplicates) {
  const fs::path out = sandbox() / "out";
  auto zip = make_archive("zip", nlohmann::json::array({
                                     {{"name", "bin/"}, {"kind", "dir"}},
                                     {{"name", "bin/agent"}, {"data", "#!/bin/sh\n"}, {"mode", 0100700}},
                                     {{"name", "lib/data"}, {"data", "d"}, {"mode", 0100600}},
                                     {{"name", "lib/suid"}, {"data", "s"}, {"mode", 0104755}},
                                     {{"name", "dos.txt"}, {"data", "x"}, {"dos", true}},
                                 }));
  ASSERT_EQ(message_of(ei::extract_zip_safely(zip, out)), "ok");
  EXPECT_EQ(test_support::read_file(out / "bin/agent"), "#!/bin/sh\n");
  EXPECT_EQ(perms(out / "bin/agent"), 0755u);
  EXPECT_EQ(perms(out / "lib/data"), 0644u);
  EXPECT_EQ(perms(out / "lib/suid"), 0755u);
  EXPECT_EQ(perms(out / "dos.txt"), 0644u);

  auto dup = make_archive("zip", nlohmann::json::array({{{"name", "a"}, {"data", "1"}}, {{"name", "./a"}, {"data", "2"}}}));
  auto r = ei::extract_zip_safely(dup, sandbox() / "dup");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ei::InstallErrorCode::UnsafeArchive);
  EXPECT_EQ(r.error().message,
            "archive contains duplicate or invalid path " + (sandbox() / "dup" / "a").string() + ": File exists");
  EXPECT_EQ(test_support::read_file(sandbox() / "dup" / "a"), "1");

  auto link = make_archive("zip", nlohmann::json::array({{{"name", "l"}, {"kind", "symlink"}, {"target", "/etc"}}}));
  EXPECT_EQ(message_of(ei::extract_zip_safely(link, sandbox() / "link")), "ZIP entry is a link or special file: l");
  EXPECT_FALSE(fs::exists(sandbox() / "link" / "l"));

  test_support::write_file(sandbox() / "junk.zip", "not a zip");
  EXPECT_TRUE(message_of(ei::extract_zip_safely(sandbox() / "junk.zip", sandbox() / "junk")).starts_with(
      "invalid ZIP archive: "));
}

TEST(ZipExtraction, ALyingSizeStopsTheEntry) {
  for (int lie : {3, 30}) {
    auto zip = make_archive("zip", nlohmann::json::array({{{"name", "f"}, {"data", "0123456789"}, {"lie", lie}}}));
    const fs::path out = sandbox() / ("lie" + std::to_string(lie));
    auto r = ei::extract_zip_safely(zip, out);
    // The copy sees the count differ, or the reader itself refuses the
    // inconsistent entry; never more than one byte past the declared size.
    ASSERT_FALSE(r) << lie;
    std::error_code ec;
    const auto written = fs::file_size(out / "f", ec);
    if (!ec) {
      EXPECT_LE(written, static_cast<std::uintmax_t>(lie) + 1);
    }
  }
}

TEST(ZipExtraction, EntryCountLimit) {
  auto ok = make_archive("zip", nlohmann::json::array({{{"dirs", 100000}}}));
  EXPECT_EQ(message_of(ei::extract_zip_safely(ok, sandbox() / "ok")), "ok");
  EXPECT_TRUE(fs::is_directory(sandbox() / "ok" / "d"));

  auto over = make_archive("zip", nlohmann::json::array({{{"name", "first"}, {"data", "x"}}, {{"dirs", 100000}}}));
  EXPECT_EQ(message_of(ei::extract_zip_safely(over, sandbox() / "over")), "ZIP archive contains too many entries");
  EXPECT_TRUE(fs::is_empty(sandbox() / "over"));
}

TEST(ZipExtraction, DeclaredSizeLimit) {
  constexpr long long kLimit = 536'870'912;
  auto exact = make_archive("zip", nlohmann::json::array({{{"name", "big"}, {"size", kLimit - 1}},
                                                           {{"name", "one"}, {"data", "1"}}}));
  EXPECT_EQ(message_of(ei::extract_zip_safely(exact, sandbox() / "exact")), "ok");
  EXPECT_EQ(fs::file_size(sandbox() / "exact" / "big"), static_cast<std::uintmax_t>(kLimit - 1));
  fs::remove_all(sandbox() / "exact");
  fs::remove(exact);

  // The size a header declares counts before any byte is read.
  auto over = make_archive("zip", nlohmann::json::array({{{"name", "one"}, {"data", "1"}},
                                                          {{"name", "lying"}, {"data", "x"}, {"lie", kLimit}}}));
  EXPECT_EQ(message_of(ei::extract_zip_safely(over, sandbox() / "over")),
            "ZIP expands beyond the 512 MiB extraction limit");
  EXPECT_TRUE(fs::exists(sandbox() / "over" / "one"));
  EXPECT_FALSE(fs::exists(sandbox() / "over" / "lying"));
}

TEST(TarExtraction, LinksAllowedAndRefused) {
  const nlohmann::json node = nlohmann::json::array({
      {{"name", "lib/node"}, {"data", "bin"}, {"mode", 0755}},
      {{"name", "bin/node"}, {"kind", "symlink"}, {"target", "../lib/node"}},
  });
  auto tgz = make_archive("tgz", node);
  EXPECT_EQ(message_of(ei::extract_tar_gz_inner(tgz, sandbox() / "links", true)), "ok");
  EXPECT_EQ(fs::read_symlink(sandbox() / "links" / "bin/node"), "../lib/node");
  EXPECT_EQ(perms(sandbox() / "links" / "lib/node"), 0755u);
  EXPECT_EQ(message_of(ei::extract_tar_gz_inner(tgz, sandbox() / "nolinks", false)),
            "tar.gz entry is a symlink, hardlink, or special file: bin/node");

  struct Case {
    nlohmann::json entry;
    std::string message;
  } cases[] = {
      {{{"name", "bin/x"}, {"kind", "symlink"}, {"target", "../../x"}},
       "tar.gz symlink leaves the extraction root: bin/x -> ../../x"},
      {{{"name", "bin/x"}, {"kind", "symlink"}, {"target", "/etc/passwd"}},
       "tar.gz symlink leaves the extraction root: bin/x -> /etc/passwd"},
      {{{"name", "h"}, {"kind", "hardlink"}, {"target", "lib/node"}},
       "tar.gz entry is a symlink, hardlink, or special file: h"},
      {{{"name", "p"}, {"kind", "fifo"}}, "tar.gz entry is a symlink, hardlink, or special file: p"},
      {{{"name", "./"}, {"kind", "dir"}}, "archive path escapes extraction root: \"./\""},
      {{{"name", "lib/node"}, {"data", "again"}}, "archive contains duplicate or invalid path "},
  };
  int i = 0;
  for (const auto& c : cases) {
    nlohmann::json spec = nlohmann::json::array({{{"name", "lib/node"}, {"data", "n"}}, c.entry});
    const fs::path out = sandbox() / ("case" + std::to_string(i++));
    EXPECT_TRUE(message_of(ei::extract_tar_gz_inner(make_archive("tgz", spec), out, true)).starts_with(c.message))
        << c.message;
  }
}

TEST(TarExtraction, ALinkChainCannotCarryAnEntryOutside) {
  const fs::path out = sandbox() / "chain" / "out";
  auto tgz = make_archive("tgz", nlohmann::json::array({
                                     {{"name", "l1"}, {"kind", "symlink"}, {"target", "."}},
                                     {{"name", "l1/l2"}, {"kind", "symlink"}, {"target", "../x"}},
                                     {{"name", "l2/evil"}, {"data", "pwned"}},
                                 }));
  auto r = ei::extract_tar_gz_inner(tgz, out, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("archive contains duplicate or invalid path " + (out / "l1/l2").string()))
      << r.error().message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox() / "chain" / "x")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox() / "chain" / "l2")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "l2")));

  // A file can never be written through a link an earlier entry left.
  auto through = make_archive("tgz", nlohmann::json::array({
                                         {{"name", "d"}, {"kind", "symlink"}, {"target", "sub"}},
                                         {{"name", "sub/"}, {"kind", "dir"}},
                                         {{"name", "d/f"}, {"data", "x"}},
                                     }));
  EXPECT_TRUE(message_of(ei::extract_tar_gz_inner(through, sandbox() / "through", true))
                  .starts_with("archive contains duplicate or invalid path "));
  EXPECT_FALSE(fs::exists(sandbox() / "through" / "sub" / "f"));
}

TEST(TreeChecks, LinkContainmentIsLexical) {
  struct Case {
    const char* target;
    bool contained;
  } cases[] = {{"b", true}, {"../c", true}, {"../../c", false}, {"./b/../../../r/c", true}, {"/r/b", false}};
  for (const auto& c : cases) EXPECT_EQ(ei::link_target_is_contained("/r", "/r/a/l", c.target), c.contained) << c.target;
  EXPECT_FALSE(ei::link_target_is_contained("/r", "l", "b"));
}

TEST(TreeChecks, AuditAndExistingPath) {
  const fs::path root = sandbox() / "tree";
  fs::create_directories(root / "a");
  test_support::write_file(root / "a" / "file", "x");
  fs::create_directory_symlink(sandbox(), root / "away");
  fs::create_symlink("file", root / "a" / "sibling");
  EXPECT_EQ(message_of(ei::audit_no_links(root / "a")), "ok");
  for (const char* target : {"/etc/hostname", "../../gone"}) {
    fs::create_symlink(target, root / "a" / "bad");
    auto r = ei::audit_no_links(root / "a");
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().code, ei::InstallErrorCode::ContainmentViolation);
    EXPECT_EQ(r.error().message,
              "managed tree contains a symbolic link or junction that leaves it: " + (root / "a" / "bad").string());
    fs::remove(root / "a" / "bad");
  }

  const fs::path canon = fs::canonical(root);
  EXPECT_EQ(message_of(ei::ensure_existing_path_contained(canon, root / "a")), "ok");
  auto same = ei::ensure_existing_path_contained(canon, root);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().code, ei::InstallErrorCode::ContainmentViolation);
  EXPECT_EQ(same.error().message, "managed path " + canon.string() + " escapes root " + canon.string());
  EXPECT_EQ(ei::ensure_existing_path_contained(canon, root / "away").error().code,
            ei::InstallErrorCode::ContainmentViolation);
  EXPECT_EQ(ei::ensure_existing_path_contained(canon, root / "missing").error().code, ei::InstallErrorCode::Io);
}

// ------------------------------------------------------------ download

using Answer = test_support::HttpRecorder::Answer;

struct Fetch {
  tl::expected<std::uint64_t, ei::InstallError> result;
  std::vector<std::uint64_t> progress;
};

Fetch fetch(const std::string& url, const fs::path& dest, const std::string& sha,
            std::optional<std::uint64_t> max = std::nullopt) {
  Fetch f{tl::unexpected(ei::InstallError{}), {}};
  f.result = ei::download_and_verify_reporting(url, dest, sha, max, [&](std::uint64_t n) { f.progress.push_back(n); });
  return f;
}

Answer answer(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

TEST(VerifiedDownload, WritesAndReportsARightArtifact) {
  std::string body(300'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  const std::string sha = util::digest::sha256_hex(body);
  std::string upper = sha;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test_support::write_file(sandbox() / "artifact", body);
  Answer from_file = answer(200, "");
  from_file.body_file = (sandbox() / "artifact").string();
  test_support::HttpPeerProcess peer(200, "", "", {from_file, from_file});
  const fs::path dest = sandbox() / "dest";
  for (const std::string& expected : {sha, upper}) {
    auto f = fetch(peer.url("/a.tgz"), dest, expected);
    ASSERT_TRUE(f.result) << f.result.error().message;
    EXPECT_EQ(*f.result, body.size());
    EXPECT_EQ(test_support::read_file(dest), body);
    ASSERT_FALSE(f.progress.empty());
    for (std::size_t i = 1; i < f.progress.size(); ++i) EXPECT_LT(f.progress[i - 1], f.progress[i]);
    EXPECT_EQ(f.progress.back(), body.size());
  }
  EXPECT_EQ(peer.requests().front().method, "GET");
}

TEST(VerifiedDownload, RefusalsInTheirOrder) {
  const std::string body = "artifact";
  const std::string sha = util::digest::sha256_hex(body);
  const std::string wrong_upper(64, 'A');
  auto length = [&](std::string value) {
    Answer a = answer(200, body);
    a.content_length = std::move(value);
    return a;
  };
  struct Case {
    Answer reply;
    std::string sha;
    ei::InstallErrorCode code;
    std::string message;
    bool dest_exists;
  } cases[] = {
      {answer(204, ""), sha, ei::InstallErrorCode::Io, "registry artifact returned HTTP 204", false},
      {answer(206, body), sha, ei::InstallErrorCode::Io, "registry artifact returned HTTP 206", false},
      {answer(404, body), sha, ei::InstallErrorCode::Io, "registry artifact returned HTTP 404", false},
      {length("536870913"), sha, ei::InstallErrorCode::DownloadTooLarge,
       "registry artifact exceeds the 512 MiB download limit", false},
      {length("+536870913"), sha, ei::InstallErrorCode::DownloadTooLarge,
       "registry artifact exceeds the 512 MiB download limit", false},
      {answer(200, body), "abc", ei::InstallErrorCode::InvalidDefinition, "invalid expected SHA-256", true},
      {answer(200, body), sha.substr(1), ei::InstallErrorCode::InvalidDefinition, "invalid expected SHA-256", true},
      {answer(200, body), wrong_upper, ei::InstallErrorCode::ChecksumMismatch,
       "SHA-256 mismatch: expected " + wrong_upper + ", received " + sha, true},
  };
  std::vector<Answer> scenario;
  for (const auto& c : cases) scenario.push_back(c.reply);
  test_support::HttpPeerProcess peer(200, "", "", scenario);
  int i = 0;
  for (const auto& c : cases) {
    const fs::path dest = sandbox() / ("d" + std::to_string(i++));
    auto f = fetch(peer.url("/a"), dest, c.sha);
    ASSERT_FALSE(f.result) << c.message;
    EXPECT_EQ(f.result.error().code, c.code) << c.message;
    EXPECT_EQ(f.result.error().message, c.message);
    EXPECT_EQ(fs::exists(dest), c.dest_exists) << c.message;
    if (c.code == ei::InstallErrorCode::InvalidDefinition) {
      EXPECT_EQ(fs::file_size(dest), 0u);
    }
  }
}

TEST(VerifiedDownload, CeilingOnTheRunningTotal) {
  const std::string body(1001, 'b');
  const std::string sha = util::digest::sha256_hex(body);
  Answer exact = answer(200, body);
  Answer unannounced = answer(200, body);
  unannounced.no_content_length = true;
  test_support::HttpPeerProcess peer(200, "", "", {exact, unannounced, exact});
  auto ok = fetch(peer.url("/a"), sandbox() / "a", sha, 1001);
  EXPECT_TRUE(ok.result) << ok.result.error().message;
  for (auto max : {std::uint64_t{1000}, std::uint64_t{1000}}) {
    auto f = fetch(peer.url("/a"), sandbox() / "b", sha, max);
    ASSERT_FALSE(f.result);
    EXPECT_EQ(f.result.error().code, ei::InstallErrorCode::DownloadTooLarge);
    EXPECT_EQ(f.result.error().message, "registry artifact exceeds the 512 MiB download limit");
    EXPECT_LE(fs::file_size(sandbox() / "b"), 1000u);
  }
}

TEST(VerifiedDownload, AddressesAndRedirects) {
  const std::string body = "x";
  const std::string sha = util::digest::sha256_hex(body);
  test_support::HttpPeerProcess other(200, "", body);
  for (const std::string& url :
       {"http://127.0.0.2:" + std::to_string(other.port()) + "/a", std::string("ftp://127.0.0.1/a"),
        std::string("http://example.com/a")}) {
    auto f = fetch(url, sandbox() / "no", sha);
    ASSERT_FALSE(f.result);
    EXPECT_EQ(f.result.error().message, "registry artifact address must use https: " + url);
  }
  EXPECT_FALSE(fs::exists(sandbox() / "no"));
  EXPECT_TRUE(other.requests().empty());

  auto local = fetch("http://localhost:" + std::to_string(other.port()) + "/a", sandbox() / "local", sha);
  EXPECT_TRUE(local.result) << local.result.error().message;

  Answer away = answer(302, "");
  away.headers = {"Location: http://127.0.0.2:" + std::to_string(other.port()) + "/b"};
  Answer here = answer(302, "");
  here.headers = {"Location: /final"};
  test_support::HttpPeerProcess peer(200, "", body, {away, here});
  auto refused = fetch(peer.url("/a"), sandbox() / "r", sha);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().message,
            "failed to download registry artifact: refusing a redirect to a plain http address: http://127.0.0.2:" +
                std::to_string(other.port()) + "/b");
  auto followed = fetch(peer.url("/a"), sandbox() / "f", sha);
  EXPECT_TRUE(followed.result) << followed.result.error().message;
  EXPECT_EQ(peer.requests().back().path, "/final");

  Answer loop = answer(302, "");
  loop.headers = {"Location: /again"};
  test_support::HttpPeerProcess looping(302, "", "", std::vector<Answer>(12, loop));
  auto many = fetch(looping.url("/a"), sandbox() / "m", sha);
  ASSERT_FALSE(many.result);
  EXPECT_EQ(many.result.error().message, "failed to download registry artifact: too many redirects");
  EXPECT_EQ(looping.requests().size(), 11u);
}

TEST(VerifiedDownload, AStalledServerFailsWithinAMinuteAndAHalf) {
  Answer stall = answer(200, std::string(100'000, 's'));
  stall.stall_after = 70'000;
  test_support::HttpPeerProcess peer(200, "", "", {stall});
  const auto start = std::chrono::steady_clock::now();
  auto f = fetch(peer.url("/a"), sandbox() / "s", std::string(64, '0'));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().code, ei::InstallErrorCode::Io);
  EXPECT_TRUE(f.result.error().message.starts_with("failed to download registry artifact: ")) << f.result.error().message;
  EXPECT_LT(took, std::chrono::seconds(90));
  EXPECT_EQ(f.progress.back(), 70'000u);
}

// ------------------------------------------------------------ environment

std::map<std::string, std::string> restricted(const std::map<std::string, std::string>& given) {
  return ei::restricted_subprocess_environment(given);
}

TEST(RestrictedEnvironment, AllowListAndCallerEntries) {
  test_support::ScopedEnv key("OPENAI_API_KEY", "sk-test"), proxy("ALL_PROXY", "socks5://x"),
      log("WENDRIX_LOG", "debug"), display("DISPLAY", ":7"), home_case("Home", "/h2"),
      wayland("WAYLAND_DISPLAY", "wayland-3"), bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/b");
  auto env = restricted({});
  for (const char* gone : {"OPENAI_API_KEY", "ALL_PROXY", "WENDRIX_LOG"}) EXPECT_FALSE(env.contains(gone)) << gone;
  EXPECT_EQ(env["DISPLAY"], ":7");
  EXPECT_EQ(env["WAYLAND_DISPLAY"], "wayland-3");
  EXPECT_EQ(env["DBUS_SESSION_BUS_ADDRESS"], "unix:path=/b");
  EXPECT_TRUE(env.contains("XDG_RUNTIME_DIR"));
  EXPECT_TRUE(env.contains("XDG_CONFIG_HOME"));
  // "HOME" and "Home" are one name: only one survives.
  EXPECT_EQ(env.count("HOME") + env.count("Home"), 1u);

  auto given = restricted({{"FOO", "1"}, {"Foo", "2"}, {"OPENAI_API_KEY", "mine"}, {"home", "/given"}});
  EXPECT_FALSE(given.contains("FOO"));
  EXPECT_EQ(given["Foo"], "2");
  EXPECT_EQ(given["OPENAI_API_KEY"], "mine");
  EXPECT_EQ(given["home"], "/given");
  EXPECT_FALSE(given.contains("HOME"));
  EXPECT_FALSE(given.contains("Home"));
}

TEST(RestrictedEnvironment, NodeFolderGoesFirstOnPath) {
  std::map<std::string, std::string> m{{"Path", "/a"}};
  ei::insert_environment_value(m, "PATH", "/b");
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"PATH", "/b"}}));

  if (::access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/node to offer as the children's folder";
  {
    // Node is not on this PATH, so its folder is added in front.
    test_support::ScopedEnv path("PATH", "/nowhere");
    auto env = restricted({});
    EXPECT_EQ(env["PATH"], "/usr/bin:/nowhere");
    auto caller = restricted({{"path", "/mine"}});
    EXPECT_FALSE(caller.contains("path"));
    EXPECT_EQ(caller["PATH"], "/usr/bin:/mine");
  }
  {
    test_support::ScopedEnv no_path("PATH", std::nullopt), odd("Path", "/odd");
    auto env = restricted({});
    EXPECT_FALSE(env.contains("Path"));
    EXPECT_EQ(env["PATH"], "/usr/bin:/odd");
  }
  {
    test_support::ScopedEnv path("PATH", "/usr/bin:/x");
    EXPECT_EQ(restricted({})["PATH"], "/usr/bin:/x");
  }
}

// ------------------------------------------------------------ the probe

test_support::RunResult probe(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{std::string(WENDRIX_BINARY_DIR) + "/window-probe", "install"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_program(argv, env);
}

TEST(InstallProbe, CodesNamesAndEnvironment) {
  auto codes = probe({"codes"});
  EXPECT_EQ(codes.status, 0);
  EXPECT_TRUE(codes.out.starts_with("InvalidDefinition invalid_definition 400\nUnsupportedDistribution"));
  EXPECT_TRUE(codes.out.ends_with("NotManaged not_managed 400\nIo io 500\n"));

  struct Case {
    std::string name, out;
    int status;
  } cases[] = {
      {"bin\\agent", "bin/agent\n", 0},
      {"../agent", "error unsafe_archive: unsafe archive path segment: \"..\"\n", 1},
      {"/x", "error unsafe_archive: archive path is absolute or malformed: \"/x\"\n", 1},
      {"a/aux.txt", "error unsafe_archive: archive uses a reserved Windows device name: \"aux.txt\"\n", 1},
      {".", "error unsafe_archive: archive path escapes extraction root: \".\"\n", 1},
  };
  for (const auto& c : cases) {
    auto r = probe({"relative", c.name});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }

  auto env = probe({"env", "FOO=1", "Foo=2"}, {"OPENAI_API_KEY=k", "ALL_PROXY=p", "WENDRIX_LOG=l", "DISPLAY=:9"});
  EXPECT_EQ(env.status, 0);
  const std::string lines = "\n" + env.out;
  EXPECT_NE(lines.find("\nDISPLAY=:9\n"), std::string::npos) << env.out;
  EXPECT_NE(lines.find("\nFoo=2\n"), std::string::npos);
  EXPECT_NE(env.out.find("XDG_RUNTIME_DIR="), std::string::npos);
  for (const char* gone : {"OPENAI_API_KEY", "ALL_PROXY", "WENDRIX_LOG", "FOO="})
    EXPECT_EQ(env.out.find(gone), std::string::npos) << gone;
  EXPECT_EQ(probe({"nonsense"}).status, 2);
}

TEST(InstallProbe, DownloadAndExtract) {
  const std::string body = "payload";
  const std::string sha = util::digest::sha256_hex(body);
  Answer big = answer(200, body);
  big.content_length = "536870913";
  test_support::HttpPeerProcess peer(200, "", body, {big});
  const fs::path dest = sandbox() / "dl";
  auto refused = probe({"download", peer.url("/a"), dest.string(), sha});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "error download_too_large: registry artifact exceeds the 512 MiB download limit\n");
  EXPECT_FALSE(fs::exists(dest));
  auto ok = probe({"download", peer.url("/a"), dest.string(), sha, "100"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "progress 7\nok 7\n");

  auto zip = make_archive("zip", nlohmann::json::array({{{"name", "bin/agent"}, {"data", "a"}, {"mode", 0100700}}}));
  auto x = probe({"extract-zip", zip.string(), (sandbox() / "z").string()});
  EXPECT_EQ(x.out, "ok\n");
  EXPECT_EQ(perms(sandbox() / "z" / "bin/agent"), 0755u);
  auto tgz = make_archive("tgz", nlohmann::json::array({{{"name", "l"}, {"kind", "symlink"}, {"target", "x"}}}));
  EXPECT_EQ(probe({"extract-tgz", tgz.string(), (sandbox() / "t").string(), "--symlinks"}).out, "ok\n");
  EXPECT_EQ(probe({"extract-tgz", tgz.string(), (sandbox() / "t2").string()}).out,
            "error unsafe_archive: tar.gz entry is a symlink, hardlink, or special file: l\n");
  EXPECT_EQ(probe({"audit", (sandbox() / "t").string()}).out, "ok\n");
  EXPECT_EQ(probe({"contained", sandbox().string(), (sandbox() / "t").string()}).out, "ok\n");
}

}  // namespace
