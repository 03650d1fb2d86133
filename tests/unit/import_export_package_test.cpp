// Full-package export, the ZIP writer and reader, and import staging.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>

#include "app/modules.hpp"
#include "core/db.hpp"
#include "core/logging.hpp"
#include "core/schema.hpp"
#include "import_export/deflate64.hpp"
#include "import_export/export_parts.hpp"
#include "import_export/package_export.hpp"
#include "import_export/package_import.hpp"
#include "import_export/walk.hpp"
#include "import_export/zip_reader.hpp"
#include "import_export/zip_writer.hpp"
#include "import_export_support.hpp"
#include "import_export_zip_support.hpp"
#include "test_support.hpp"

namespace pvq::test {
namespace {

namespace fs = std::filesystem;
using namespace import_export;
using namespace import_export::zipfmt;

// Writes packages, reads them back and stages them for import, checking decoded content as well as
// raw bytes. The export walks `sitepack` and adds the database last, the reader decodes entry by
// entry, and the import unpacks below `.pending_import` and writes a manifest naming the staging
// folder. Where the project's own reader cannot be the judge, central_records parses the bytes
// directly, raw_zip builds special or damaged archives, and outside tools produce or check others.
// Descriptors given to the reader are closed by the test, after the reader is done.
struct Opened {
  int fd = -1;
  explicit Opened(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Opened() {
    if (fd >= 0) ::close(fd);
  }
};

// Every entry's decoded content, or the reader's first error.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> unzip(const fs::path& file) {
  // Declared before the reader so that it is destroyed after it; the reader receives only the
  // descriptor's number.
  Opened f(file);
  auto zip = ZipReader::open(f.fd);
  if (!zip) return std::unexpected(zip.error());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : zip->entries()) {
    std::string data;
    // Content may arrive in several pieces, so the callback appends rather than assigns.
    auto r = zip->extract(e, [&](std::string_view d) -> std::expected<void, std::string> {
      data += d;
      return {};
    });
    if (!r) return std::unexpected(r.error());
    out.emplace_back(e.name, std::move(data));
  }
  return out;
}

// central_records fills this by position, so the order of the fields must match its initialiser.
struct CentralRecord {
  std::uint16_t made_by, needed, flags, method, extra_len;
  std::uint32_t attributes, local_offset;
  std::string name;
};

// Finds the end record by searching backwards for its signature and takes the directory's offset
// from byte 16 of it. This holds while the offset fits 32 bits; ZIP64 archives can keep it
// elsewhere.
std::vector<CentralRecord> central_records(const std::string& z) {
  std::size_t end = z.rfind(std::string("PK\x05\x06", 4));
  std::size_t pos = get32(z, end + 16);
  std::vector<CentralRecord> out;
  // 46 is the size of a central record's fixed part. The bound keeps those reads in front of the
  // end record, and a wrong signature ends the list early.
  while (pos + 46 <= end && get32(z, pos) == kCentralSig) {
    CentralRecord r{get16(z, pos + 4),  get16(z, pos + 6),  get16(z, pos + 8),  get16(z, pos + 10),
                    get16(z, pos + 30), get32(z, pos + 38), get32(z, pos + 42), z.substr(pos + 46, get16(z, pos + 28))};
    out.push_back(r);
    // Name, extra field and comment follow the fixed part; the comment's length is at offset 32.
    pos += 46 + r.name.size() + r.extra_len + get16(z, pos + 32);
  }
  return out;
}

// `page_scale` is the marker by which tests recognise this database after it has been packed and
// copied.
void make_database(const fs::path& file, std::string_view page_scale) {
  auto c = init_database(file, pvq::app::modules().migrations);
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_TRUE(c->execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('page_scale', ?1)", page_scale));
}

TEST(PackageMethod, ExtensionTable) {
  // The last extension decides, whatever its case: `archive.tar.gz` is judged by `gz`. A name
  // whose only dot comes first, such as `.mp4`, has no extension and is deflated, whereas
  // `CLIP.MP4` is stored.
  struct Case {
    const char* name;
    std::uint16_t method;
  } cases[] = {{"CLIP.MP4", kMethodStored},        {"photo.JPEG", kMethodStored}, {"scene.GLB", kMethodStored},
               {"a.ktx2", kMethodStored},          {"b.7z", kMethodStored},       {"c.pvqp", kMethodStored},
               {"archive.tar.gz", kMethodDeflate}, {"notes.txt", kMethodDeflate}, {"pvq.db", kMethodDeflate},
               {".hidden", kMethodDeflate},        {"name.", kMethodDeflate},     {"noext", kMethodDeflate},
               {"x.\xff", kMethodDeflate},         {".mp4", kMethodDeflate}};
  for (const auto& c : cases) EXPECT_EQ(package_method_for(c.name), c.method) << c.name;
  // Pins the size of the table, so adding an extension means changing this number too.
  EXPECT_EQ(stored_extension_table.size(), 31u);
}

TEST(PackageWriter, DosTimesAreUtcAndClamped) {
  using namespace std::chrono;
  auto at = [](int y, unsigned m, unsigned d, int h, int mi, int s) {
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s);
  };
  // The time packs hours, minutes and half seconds: 13:45:59 gives 59 / 2 = 29. The date packs
  // years since 1980, month and day, so 0x21 is 1 << 5 | 1, the first of January 1980. Times
  // outside 1980 to 2107 become that date at midnight, even those that are too late.
  struct Case {
    system_clock::time_point t;
    std::uint16_t time, date;
  } cases[] = {
      {at(2024, 5, 17, 13, 45, 59), 13 << 11 | 45 << 5 | 29, (2024 - 1980) << 9 | 5 << 5 | 17},
      {at(1980, 1, 1, 0, 0, 1), 0, 0x21},
      {at(1979, 12, 31, 23, 59, 58), 0, 0x21},
      {at(2108, 1, 1, 0, 0, 0), 0, 0x21},
      {at(2107, 12, 31, 23, 59, 58), 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},
  };
  for (const auto& c : cases) {
    auto d = dos_time(c.t);
    EXPECT_EQ(d.time, c.time);
    EXPECT_EQ(d.date, c.date);
  }
}

class PackageExport : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path site = data / "sitepack";
  // The fixture does not make the folder `out`, so a successful export also shows that missing
  // parent folders are created.
  fs::path out = tmp.path() / "out" / "full.pvqp";
};

TEST_F(PackageExport, EntriesFieldsAndContentReadBack) {
  // The files cover both methods: `.MP4` and `.jpg` are stored, the text and the database
  // deflated. The folder with a non-ASCII name needs the UTF-8 flag.
  write_file(site / "vase" / "CLIP.MP4", "movie");
  write_file(site / "vase" / "notes.txt", std::string(5000, 'n'));
  write_file(site / ".环境" / "hall" / "p.jpg", "jpg");
  fs::create_directories(site / "empty");
  make_database(data / "pvq.db", "1.25");
  log::Capture cap;
  ASSERT_TRUE(export_full_package(data, out));

  auto entries = unzip(out);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> names;
  for (auto& [n, d] : *entries) names.push_back(n);
  ASSERT_EQ(names.front(), "sitepack/");
  ASSERT_EQ(names.back(), "pvq.db");
  EXPECT_EQ(names.size(), 9u);  // sitepack/, 4 folders, 3 files, pvq.db
  for (auto want : {"sitepack/vase/", "sitepack/vase/CLIP.MP4", "sitepack/empty/", "sitepack/.环境/",
                    "sitepack/.环境/hall/", "sitepack/.环境/hall/p.jpg", "sitepack/vase/notes.txt"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  // A folder comes before what it holds.
  auto index = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(index("sitepack/.环境/hall/"), index("sitepack/.环境/hall/p.jpg"));
  for (auto& [n, d] : *entries) {
    if (n == "sitepack/vase/notes.txt") {
      EXPECT_EQ(d, std::string(5000, 'n'));
    } else if (n == "sitepack/vase/CLIP.MP4") {
      EXPECT_EQ(d, "movie");
    }
  }

  // The raw bytes are checked too, because content that reads back well says nothing about header
  // fields that other tools depend on.
  std::string z = read_file(out);
  for (const auto& r : central_records(z)) {
    SCOPED_TRACE(r.name);
    bool folder = r.name.ends_with('/');
    EXPECT_EQ(r.made_by, 0x032E);
    EXPECT_EQ(r.needed, 20);
    EXPECT_EQ(r.flags, r.name.find("环境") != std::string::npos ? 0x0800 : 0);
    // The upper half is a Unix mode: 0x41ED is octal 40755, a folder, and 0x81A4 is octal 100644,
    // a regular file. It has that meaning because the upper byte of `made_by`, 3, names Unix as
    // the origin.
    EXPECT_EQ(r.attributes, folder ? 0x41ED0000u : 0x81A40000u);
    EXPECT_EQ(r.extra_len, 0);
    std::uint16_t method = folder || r.name.ends_with(".MP4") || r.name.ends_with(".jpg") ? 0 : 8;
    EXPECT_EQ(r.method, method);
    // Local header: no extra field, CRC and sizes filled in (no data descriptor).
    EXPECT_EQ(get16(z, r.local_offset + 28), 0);
    // The central flags were just found to be 0 or 0x0800, so equality also rules out the bit that
    // announces a data descriptor.
    EXPECT_EQ(get16(z, r.local_offset + 6), r.flags);
  }
  // The four files are the clip, the notes, the picture and the database. Folders are not counted,
  // and the byte total is that of the sources, not of the packed data.
  EXPECT_TRUE(cap.contains("[export_full_package] 导出完成: output=" + out.string() +
                           ", files=4, total_bytes=" + std::to_string(5 + 5000 + 3 + fs::file_size(data / "pvq.db")) +
                           ", stored_files=2, deflated_files=2"));
  // The copied database opens and holds the live rows.
  for (auto& [n, d] : *entries)
    if (n == "pvq.db") {
      write_file(tmp.path() / "copy.db", d);
      EXPECT_EQ(setting_in(tmp.path() / "copy.db", "page_scale"), "1.25");
    }
}

TEST_F(PackageExport, EmptyDataDirectoryGivesOneFolderEntry) {
  // Neither `sitepack` nor `pvq.db` exists, and the export still succeeds with the root folder
  // entry. The import would refuse such a package for lack of a database.
  fs::create_directories(data);
  log::Capture cap;
  ASSERT_TRUE(export_full_package(data, out));
  auto entries = unzip(out);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].first, "sitepack/");
  EXPECT_TRUE(cap.contains("[export_full_package] 导出完成: output=" + out.string() +
                           ", files=0, total_bytes=0, stored_files=0, deflated_files=0"));
}

TEST_F(PackageExport, RefusedOutputsCreateNothing) {
  fs::create_directories(site);
  make_database(data / "pvq.db", "1");
  fs::create_directory_symlink(site, tmp.path() / "site-link");
  // An output in one of these places would overwrite live data or land inside the tree being
  // exported. The last path lies outside the data folder as text, so links have to be resolved
  // before the check.
  for (fs::path bad : {data / "pvq.db", data / "pvq.db-wal", site / "a" / "x.pvqp", data / ".pending_import" / "x.zip",
                       tmp.path() / "site-link" / "y.pvqp"}) {
    auto r = export_full_package(data, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "不能导出到数据目录的 pvq.db、sitepack 或 .pending_import: " + bad.string());
  }
  // The refusal has to come before parent folders are created, or a rejected path would leave `a`
  // in the live tree.
  EXPECT_FALSE(fs::exists(site / "a"));
  EXPECT_FALSE(fs::exists(data / ".pending_import"));
}

TEST_F(PackageExport, FailureKeepsEarlierOutputAndLeavesNoTemporary) {
  write_file(out, "earlier");
  write_file(site / "big.bin", std::string(300, 'b'));
  // The option lowers the size at which a file counts as large, so 300 bytes against 256 raise an
  // error that would otherwise take a huge file.
  auto r = export_full_package(data, out, ExportOptions{256});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "i/o error: Large file option has not been set");
  EXPECT_EQ(read_file(out), "earlier");
  EXPECT_EQ(listing(out.parent_path()), std::vector<std::string>{"full.pvqp"});

  fs::remove(site / "big.bin");
  // This link is dangling from the start, which is an error. Entries that vanish during the walk
  // are skipped instead, as the next test shows.
  fs::create_symlink(site / "missing", site / "dangling");
  r = export_full_package(data, out);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(out), "earlier");
}

// Page writes replace files by rename: a file or folder listed but gone before it is read is
// skipped with one record, and the export finishes with everything else.
TEST_F(PackageExport, EntriesGoneDuringTheWalkAreSkipped) {
  write_file(site / "keep.txt", "keep");
  write_file(site / "a" / "gone.txt", "gone");
  write_file(site / "moved" / "inner.txt", "inner");
  make_database(data / "pvq.db", "1");
  ExportOptions options;
  // The callback runs between listing an entry and reading it, the moment at which another process
  // could move it. `gone.txt` covers a file, and `moved` a folder that disappears before its
  // content is walked.
  options.on_listed = [&](const fs::path& p) {
    if (p.filename() == "gone.txt") fs::remove(p);
    if (p.filename() == "moved") fs::rename(p, tmp.path() / "elsewhere");
  };
  log::Capture cap;
  auto r = export_full_package(data, out, options);
  ASSERT_TRUE(r) << r.error();
  auto entries = unzip(out);
  ASSERT_TRUE(entries);
  std::map<std::string, std::string> m(entries->begin(), entries->end());
  EXPECT_EQ(m["sitepack/keep.txt"], "keep");
  EXPECT_FALSE(m.count("sitepack/a/gone.txt"));
  EXPECT_FALSE(m.count("sitepack/moved/inner.txt"));
  EXPECT_TRUE(m.count("pvq.db"));
  auto records = cap.messages();
  for (const fs::path& gone : {site / "a" / "gone.txt", site / "moved"}) {
    std::string record = "[export_full_package] 跳过导出期间已移走的文件: " + gone.string();
    EXPECT_EQ(std::count(records.begin(), records.end(), record), 1) << record;
  }
}

// A killed export leaves its parts beside the output: the next export to it and the next start
// remove them, never a part that a running export holds, nor another output's files.
TEST_F(PackageExport, StalePartsOfTheSameOutputAreSwept) {
  fs::create_directories(out.parent_path());
  fs::create_directories(data);
  make_database(data / "pvq.db", "1");
  auto part = [&](const std::string& name) {
    fs::path p = out.parent_path() / name;
    write_file(p, "x");
    return p;
  };
  // A part's name is a dot, the output's name, an optional `.db`, 16 hex digits and `.part`. The
  // three names in `others` miss one condition each: too few digits, another output, no leading
  // dot.
  fs::path stale = part(".full.pvqp.0123456789abcdef.part");
  fs::path stale_db = part(".full.pvqp.db.fedcba9876543210.part");
  fs::path running = part(".full.pvqp.00000000000000ff.part");
  std::vector<fs::path> others = {part(".full.pvqp.0123.part"), part(".other.pvqp.0123456789abcdef.part"),
                                  part("full.pvqp.0123456789abcdef.part")};
  // flock locks belong to the open file rather than the process, so this lock also holds against
  // the export running in the same process.
  int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A sweep while this export runs leaves its own parts alone.
  ExportOptions options;
  std::size_t swept_meanwhile = 0;
  write_file(site / "a.txt", "a");
  // This sweeps in the middle of the export. The stale parts are gone by then, and the export's
  // own parts as well as `running` are in use, which leaves a count of 0.
  options.on_listed = [&](const fs::path&) { swept_meanwhile += sweep_export_parts(out); };
  auto r = export_full_package(data, out, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(swept_meanwhile, 0u);
  ASSERT_TRUE(unzip(out));
  EXPECT_EQ(unzip(out)->back().first, "pvq.db");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_db));
  EXPECT_TRUE(fs::exists(running));
  for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;

  ::close(held);  // that export was killed
  fs::path killed = part(".full.pvqp.1111111111111111.part");
  // Only the data folder is passed, so the output's place must have been noted by the export
  // above. Two parts go: `killed`, which was never locked, and `running`, whose lock ended with
  // the close.
  EXPECT_EQ(sweep_noted_export_parts(data), 2u);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(running));
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(PackageExport, SpecialFilesSkippedAndLinksFollowedOnce) {
  write_file(site / "real" / "a.txt", "a");
  make_fifo(site / "pipe");
  // The link to a folder becomes an empty folder entry, so its files are not packed twice. A link
  // to a file is packed with its target's content.
  fs::create_directory_symlink(site / "real", site / "dirlink");
  fs::create_symlink(site / "real" / "a.txt", site / "filelink");
  log::Capture cap;
  ASSERT_TRUE(export_full_package(data, out));
  EXPECT_TRUE(cap.contains("[export_full_package] 跳过特殊文件: " + (site / "pipe").string()));
  auto entries = unzip(out);
  ASSERT_TRUE(entries);
  std::map<std::string, std::string> m(entries->begin(), entries->end());
  EXPECT_TRUE(m.count("sitepack/dirlink/"));
  EXPECT_FALSE(m.count("sitepack/dirlink/a.txt"));
  EXPECT_EQ(m["sitepack/filelink"], "a");
  EXPECT_FALSE(m.count("sitepack/pipe"));
}

// Files cut into many pieces (stored and deflated, compressible and not, empty) and more small
// files than the pieces kept in flight: entries come out in walk order with their exact bytes, and
// Info-ZIP accepts the archive.
TEST_F(PackageExport, MixedPackageRoundTripsInWalkOrder) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(5);
  auto random_bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  std::string text;
  for (int i = 0; text.size() < (5u << 19) + 123; ++i) text += "line " + std::to_string(i % 997) + " of the notes\n";
  // Sizes such as (7 << 19) + 5 = 3670021 leave an uneven last piece, and the empty files have no
  // data at all under either method.
  std::map<std::string, std::string> files = {
      {"sitepack/media/clip.mp4", random_bytes((7u << 19) + 5)},
      {"sitepack/media/empty.jpg", ""},
      {"sitepack/notes/notes.txt", text},
      {"sitepack/notes/noise.json", random_bytes((3u << 19) + 77)},
      {"sitepack/notes/empty.txt", ""},
  };
  // Alternating `.png` and `.txt` mixes stored and deflated entries, which need different amounts
  // of work and must still come out in order.
  for (int i = 0; i < 60; ++i)
    files["sitepack/many/f" + std::to_string(i) + (i % 2 ? ".png" : ".txt")] = "small file " + std::to_string(i);
  for (const auto& [name, content] : files) write_file(data / name, content);
  make_database(data / "pvq.db", "1");

  std::vector<std::string> expected{"sitepack/"};
  // The expected names come from the walk whose order the archive has to keep. The root has an
  // empty relative path and is already in the list.
  ASSERT_TRUE(walk_tree(site, [&](const WalkEntry& e) {
    if (e.relative.empty()) return;
    expected.push_back("sitepack/" + e.relative.string() + (e.kind == EntryKind::Directory ? "/" : ""));
  }));
  expected.push_back("pvq.db");

  ASSERT_TRUE(export_full_package(data, out));
  auto entries = unzip(out);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> names;
  for (const auto& [name, content] : *entries) {
    names.push_back(name);
    // Folders and `pvq.db` are not in the map, so only their names and places are checked.
    if (auto f = files.find(name); f != files.end()) EXPECT_EQ(content, f->second) << name;
  }
  EXPECT_EQ(names, expected);
  for (const auto& r : central_records(read_file(out)))
    if (!r.name.ends_with('/')) EXPECT_EQ(r.method, package_method_for(fs::path(r.name).filename().native())) << r.name;

  // The skip comes last, so the checks above have run even where the tool is absent.
  if (std::system("command -v unzip >/dev/null") != 0) GTEST_SKIP() << "Info-ZIP unzip not installed";
  EXPECT_EQ(std::system(("unzip -tqq '" + out.string() + "'").c_str()), 0);
}

TEST(PackageWriter, Zip64EndRecordsForManyEntries) {
  TempDir tmp;
  fs::path file = tmp.path() / "many.zip";
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ZipWriter w(fd);
    // 65536 is one more than a 16-bit count can hold, so the end record carries 0xFFFF and the
    // real number moves to the ZIP64 record. Folder entries have no data, which keeps the file
    // small.
    for (int i = 0; i < 65536; ++i) ASSERT_TRUE(w.add_directory("d" + std::to_string(i) + "/", DosTime{}));
    ASSERT_TRUE(w.finish());
    ::close(fd);
  }
  std::string z = read_file(file);
  // The archive has no comment, so the end record is its last kEndSize bytes and the ZIP64 locator
  // lies directly before it.
  std::size_t end = z.size() - kEndSize;
  EXPECT_EQ(get32(z, end), kEndSig);
  EXPECT_EQ(get16(z, end + 10), 0xFFFF);
  EXPECT_EQ(get32(z, end - kLocator64Size), kLocator64Sig);
  std::size_t rec = get64(z, end - kLocator64Size + 8);
  EXPECT_EQ(get32(z, rec), kEnd64Sig);
  EXPECT_EQ(get64(z, rec + 32), 65536u);
  Opened f(file);
  auto r = ZipReader::open(f.fd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->entries().size(), 65536u);
  EXPECT_EQ(r->entries().back().name, "d65535/");
}

// Archives made by Python's zipfile (each method, ZIP64 fields) and the zstd tool.
TEST(PackageReader, OtherToolsMethods) {
  TempDir tmp;
  std::string script = R"(
import sys, zipfile
d = sys.argv[1]
data = bytes((i * 7 + i // 300) % 251 for i in range(200000))
for name, method in (("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED),
                     ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)):
    with zipfile.ZipFile(f"{d}/{name}.zip", "w", compression=method) as z:
        z.writestr("sitepack/a.bin", data)
        z.writestr("sitepack/empty.txt", b"")
with zipfile.ZipFile(f"{d}/zip64.zip", "w", compression=zipfile.ZIP_DEFLATED) as z:
    with z.open("sitepack/a.bin", "w", force_zip64=True) as f:
        f.write(data)
open(f"{d}/data.bin", "wb").write(data)
)";
  write_file(tmp.path() / "make.py", script);
  // Python is required, so its absence fails the test, while a missing zstd only leaves out the
  // last part.
  ASSERT_EQ(std::system(("python3 " + (tmp.path() / "make.py").string() + " " + tmp.path().string()).c_str()), 0);
  std::string data = read_file(tmp.path() / "data.bin");
  // `zip64` is a small archive, but force_zip64 makes it use the 64-bit size fields. It has one
  // entry and the others have two, hence the check for at least one.
  for (auto name : {"stored", "deflate", "bzip2", "lzma", "zip64"}) {
    auto entries = unzip(tmp.path() / (std::string(name) + ".zip"));
    ASSERT_TRUE(entries) << name << ": " << entries.error();
    ASSERT_GE(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].second, data) << name;
  }
  if (std::system("command -v zstd >/dev/null") == 0) {
    ASSERT_EQ(
        std::system(
            ("zstd -q -f " + (tmp.path() / "data.bin").string() + " -o " + (tmp.path() / "data.zst").string()).c_str()),
        0);
    // Wrapped by hand, since the script makes no zstd archive; 93 is the ZIP method number for
    // zstd.
    RawEntry e{"sitepack/a.bin", read_file(tmp.path() / "data.zst"), 93, 0, crc_of(data), data.size()};
    write_file(tmp.path() / "zstd.zip", raw_zip({e}));
    auto entries = unzip(tmp.path() / "zstd.zip");
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ((*entries)[0].second, data);
  }
}

// A fixed-code Deflate64 stream using length code 285 and distance codes 30 and 31.
TEST(PackageReader, Deflate64LongCodes) {
  std::mt19937 rng(7);
  std::string expect;
  BitWriter w;
  w.bits(1, 1);  // last block
  w.bits(1, 2);  // fixed codes
  // 50000 literals give enough history for the first match, which reaches back 49153 + 100 = 49253
  // bytes. A shorter run would make that distance invalid.
  for (int i = 0; i < 50000; ++i) {
    int c = static_cast<int>(rng() % 256);
    w.fixed_symbol(c);
    expect.push_back(static_cast<char>(c));
  }
  // In Deflate64, length code 285 adds 16 extra bits to a base of 3, so the second match is 65003
  // bytes long. Distance codes 30 and 31 reach beyond the 32 KB window of plain Deflate.
  auto match = [&](int len_extra, std::uint32_t dist_code, std::uint32_t dist_extra, std::uint32_t base) {
    w.fixed_symbol(285);
    w.bits(static_cast<std::uint32_t>(len_extra), 16);
    w.code(dist_code, 5);
    w.bits(dist_extra, 14);
    std::size_t d = base + dist_extra;
    // Copied byte by byte because a match may overlap its own output: the second takes 65003 bytes
    // from 32774 bytes back, so its later part repeats bytes it has just written.
    for (int k = 0; k < 3 + len_extra; ++k) expect.push_back(expect[expect.size() - d]);
  };
  match(1000, 31, 100, 49153);
  match(65000, 30, 5, 32769);
  w.fixed_symbol(256);
  std::string stream = w.done();
  std::string got;
  bool fed = false;
  auto r = inflate64(
      [&]() -> std::expected<std::string_view, std::string> {
        // An empty view marks the end of the input; without the flag the same stream would be
        // handed over again.
        if (fed) return std::string_view();
        fed = true;
        return std::string_view(stream);
      },
      [&](std::string_view b) -> std::expected<void, std::string> {
        got += b;
        return {};
      });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(got.size(), expect.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 116006 bytes.
  EXPECT_TRUE(got == expect);

  // Inside an archive; a stream cut short is an error.
  TempDir tmp;
  write_file(tmp.path() / "d64.zip", raw_zip({RawEntry{"a", stream, 9, 0, crc_of(expect), expect.size()}}));
  auto entries = unzip(tmp.path() / "d64.zip");
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_TRUE((*entries)[0].second == expect);
  // Checksum and size still describe the full content, so the cut must be noticed rather than
  // returned as a shorter file.
  write_file(tmp.path() / "cut.zip",
             raw_zip({RawEntry{"a", stream.substr(0, 1000), 9, 0, crc_of(expect), expect.size()}}));
  EXPECT_FALSE(unzip(tmp.path() / "cut.zip"));
}

TEST(PackageReader, Deflate64FromSevenZip) {
  std::string tool = std::system("command -v 7zz >/dev/null 2>&1") == 0  ? "7zz"
                     : std::system("command -v 7z >/dev/null 2>&1") == 0 ? "7z"
                                                                         : "";
  if (tool.empty()) GTEST_SKIP() << "7-Zip not installed";
  TempDir tmp;
  std::string data;
  std::mt19937 rng(3);
  // Eight equally likely letters carry 3 bits per byte, so the tool has something to gain from
  // compressing.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>("abcdefgh"[rng() % 8]));
  write_file(tmp.path() / "in" / "data.txt", data);
  ASSERT_EQ(std::system(("cd " + (tmp.path() / "in").string() + " && " + tool +
                         " a -tzip -mm=Deflate64 ../d.zip data.txt >/dev/null")
                            .c_str()),
            0);
  auto entries = unzip(tmp.path() / "d.zip");
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_TRUE((*entries)[0].second == data);
}

TEST(PackageReader, NamesUtf8FlagAndCp437) {
  TempDir tmp;
  auto utf = stored("sitepack/.环境/a", "x");
  utf.flags = 0x0800;
  auto bad = stored("sitepack/\xff\xfe", "x");
  // Marked as UTF-8 but not valid UTF-8, so it is refused. It gets its own archive because unzip
  // stops at the first error, which would hide the two good names.
  bad.flags = 0x0800;
  auto cp = stored("sitepack/\x81\x9b\xe1", "x");  // ü ¢ ß in code page 437
  write_file(tmp.path() / "a.zip", raw_zip({utf, cp}));
  auto entries = unzip(tmp.path() / "a.zip");
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ((*entries)[0].first, "sitepack/.环境/a");
  EXPECT_EQ((*entries)[1].first, "sitepack/ü¢ß");
  write_file(tmp.path() / "b.zip", raw_zip({bad}));
  EXPECT_FALSE(unzip(tmp.path() / "b.zip"));
}

// Damaged archives: one error text each, never a crash or a huge allocation.
TEST(PackageReader, DamagedArchivesAreRefused) {
  TempDir tmp;
  std::string good = raw_zip({stored("sitepack/a", "hello"), stored("pvq.db", "db")});
  std::size_t end = good.size() - kEndSize;
  // Start of the central directory, and so of the record for `sitepack/a`; offsets added to `cd`
  // below address fields of that entry.
  std::size_t cd = get32(good, end + 16);
  // Overwrites `width` bytes in little-endian order on a copy, so a case built with it differs
  // from the valid archive in one field.
  auto with = [&](std::size_t at, std::uint32_t v, int width) {
    std::string z = good;
    for (int i = 0; i < width; ++i) z[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return z;
  };
  // Claimed counts, sizes and offsets are set against the archive's real extent. `hello` has 5
  // bytes, so the declared sizes 2 and 50 are wrong in both directions.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a zip", "hello world, this is not an archive at all"},
      {"truncated", good.substr(0, good.size() - 5)},
      {"count beyond directory", with(end + 10, 5000, 2)},
      {"directory offset past end", with(end + 16, 0x7FFFFFF0, 4)},
      {"directory size past end", with(end + 12, 0x7FFFFFF0, 4)},
      {"local offset past directory", with(cd + 42, static_cast<std::uint32_t>(cd + 10), 4)},
      {"compressed size past directory", with(cd + 20, 0x7FFFFFF0, 4)},
      {"name length past directory", with(cd + 28, 0xFFFF, 2)},
      {"bad local signature", with(0, 0x12345678, 4)},
      {"declared size too small", with(cd + 24, 2, 4)},
      {"declared size too large", with(cd + 24, 50, 4)},
      {"bad crc", with(cd + 16, 0xDEADBEEF, 4)},
      {"encrypted", with(cd + 8, 1, 2)},
      {"unknown method", with(cd + 10, 99, 2)},
  };
  for (const auto& c : cases) {
    write_file(tmp.path() / "x.zip", c.bytes);
    auto r = unzip(tmp.path() / "x.zip");
    EXPECT_FALSE(r) << c.what;
  }
  // The loop accepts any error text; these two cases are repeated to fix the exact wording, which
  // names the entry.
  write_file(tmp.path() / "x.zip", with(cd + 24, 2, 4));
  EXPECT_EQ(unzip(tmp.path() / "x.zip").error(), "压缩包条目大小不符: sitepack/a");
  write_file(tmp.path() / "x.zip", with(cd + 16, 0xDEADBEEF, 4));
  EXPECT_EQ(unzip(tmp.path() / "x.zip").error(), "压缩包条目校验失败: sitepack/a");
}

TEST(PackageStaging, EntryNames) {
  // Both kinds of slash separate, and a drive prefix is refused with or without one. In
  // `sitepack/../../x` the depth goes to 1, back to 0 and then above the root, which is refused.
  // The last name is given with its length so that it keeps its NUL.
  for (std::string_view bad : std::initializer_list<std::string_view>{
           "../x", "/x", "\\x", "C:x", "c:/x", "sitepack/../../x", "a/..\\..\\x", std::string_view("a\0b", 3)}) {
    auto r = checked_entry_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "非法压缩包路径: " + std::string(bad));
  }
  EXPECT_EQ(checked_entry_path("./sitepack/a").value(), (std::vector<std::string>{"sitepack", "a"}));
  // `..` is accepted while it stays inside: `a` is entered and left again, and the backslash
  // splits `b` from `c`.
  EXPECT_EQ(checked_entry_path("a/../b\\c").value(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(checked_entry_path("sitepack/COM10/console").value(),
            (std::vector<std::string>{"sitepack", "COM10", "console"}));
  // Names that are devices elsewhere are ordinary files here, as the export writes them.
  for (std::string_view name : {"CON", "sitepack/nul.txt", "sitepack/Com1", "lpt9.db", "sitepack/hall/aux.mp4"})
    EXPECT_TRUE(checked_entry_path(name)) << name;
}

class PackageImport : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path pending = data / ".pending_import";
  fs::path pkg = tmp.path() / "in.pvqp";
  std::string db_bytes() {
    fs::path f = tmp.path() / "made.db";
    // Starts from no file, so a second call does not build on the database of the first.
    fs::remove(f);
    make_database(f, "1.0");
    return read_file(f);
  }
  std::expected<PreparedImport, std::string> prepare(const std::vector<RawEntry>& entries,
                                                     const ImportLimits& limits = {}) {
    write_file(pkg, raw_zip(entries));
    return prepare_package_import(pkg, data, limits);
  }
};

TEST_F(PackageImport, ExportedPackageIsStagedWithManifest) {
  write_file(data / "sitepack" / "vase" / "m.glb", "glb");
  make_database(data / "pvq.db", "1.25");
  ASSERT_TRUE(export_full_package(data, pkg));
  auto r = prepare_package_import(pkg, data);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "导入包已就绪，程序关闭后重新启动即可完成恢复");
  EXPECT_EQ(read_file(pending / "staging" / "sitepack" / "vase" / "m.glb"), "glb");
  EXPECT_EQ(setting_in(pending / "staging" / "pvq.db", "page_scale"), "1.25");
  std::string manifest = read_file(pending / "pending_import.json");
  // The time differs between runs, so it is taken from the result; everything else is fixed. The
  // staging folder is written as an absolute path because the start-up apply refuses a relative
  // one.
  EXPECT_EQ(manifest, "{\n  \"package_path\": \"" + pkg.string() + "\",\n  \"staging_dir\": \"" +
                          (pending / "staging").string() + "\",\n  \"prepared_at\": \"" + r->prepared_at + "\"\n}");
  auto back = parse_manifest(manifest);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->staging_dir, (pending / "staging").string());
}

TEST_F(PackageImport, RefusalsRemoveThePendingFolder) {
  std::string db = db_bytes();
  auto ratio = stored("sitepack/big", "x");
  // One packed byte claims to unpack to 4 << 20 = 4194304 bytes.
  ratio.size = 4u << 20;
  // 0xA1FF is the Unix mode octal 120777, a symbolic link. The entry is unpacked as a plain file,
  // so `sitepack/l/passwd` fails because its parent is no folder, instead of being written through
  // the link into `/etc`.
  auto link = stored("sitepack/l", "/etc", 0xA1FF0000u);
  auto damaged = stored("sitepack/big.bin", "content");
  // Flipping one bit makes the checksum wrong. Its case expects the missing database to be
  // reported, which shows that the list of names is checked before content is read.
  damaged.crc ^= 1;
  // Duplicates are found on cleaned names: `./sitepack/b/../a` and `sitepack/a` are the same file.
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    std::string error;
  } cases[] = {
      {"no pvq.db", {stored("sitepack/", "")}, "导入包缺少 pvq.db 文件"},
      {"nothing", {}, "导入包缺少 sitepack 目录"},
      {"sitepack is a file", {stored("sitepack", "x"), stored("pvq.db", db)}, "导入包缺少 sitepack 目录"},
      {"climbs out", {stored("sitepack/../../x", "x")}, "非法压缩包路径: sitepack/../../x"},
      {"the same file twice",
       {stored("sitepack/a", "1"), stored("pvq.db", db), stored("./sitepack/b/../a", "2")},
       "压缩包中有重复的文件: ./sitepack/b/../a"},
      {"database twice",
       {stored("sitepack/", ""), stored("pvq.db", db), stored("pvq.db", "")},
       "压缩包中有重复的文件: pvq.db"},
      // Refused before any entry is unpacked: the damaged entry is never read.
      {"no pvq.db, before unpacking", {stored("sitepack/", ""), damaged}, "导入包缺少 pvq.db 文件"},
      {"ratio", {ratio}, "压缩包条目压缩比异常: sitepack/big"},
      {"unusable database",
       {stored("sitepack/", ""), stored("pvq.db", "not a database at all")},
       "导入包中的 pvq.db 无法使用: file is not a database"},
      {"through a link entry",
       {link, stored("sitepack/l/passwd", "x"), stored("pvq.db", db)},
       "Not a directory (os error 20)"},
  };
  // The cases share one data folder, so finding the pending folder gone also gives the next case a
  // clean start.
  for (const auto& c : cases) {
    auto r = prepare(c.entries);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(pending)) << c.what;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));
  EXPECT_FALSE(fs::exists(data / "x"));
}

TEST_F(PackageImport, LinkEntryBecomesAFileAndFoldersAreMade) {
  auto r = prepare({stored("sitepack/deep/er/l", "/etc/passwd", 0xA1FF0000u), stored("pvq.db", db_bytes())});
  ASSERT_TRUE(r) << r.error();
  fs::path l = pending / "staging" / "sitepack" / "deep" / "er" / "l";
  // symlink_status does not follow links, so a real link would fail here even though its target is
  // a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(l)));
  EXPECT_EQ(read_file(l), "/etc/passwd");
}

// Entries that point at one deflate stream would each pass the ratio check and together unpack
// many times over: the package is refused before anything is unpacked.
TEST_F(PackageImport, EntriesSharingDataAreRefused) {
  std::string zeros(1u << 20, '\0');
  // `n` first holds the upper bound for the buffer; compress2 replaces it with the size actually
  // used.
  uLongf n = compressBound(zeros.size());
  std::string packed(n, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(zeros.data()),
                      zeros.size(), 1),
            Z_OK);
  RawEntry bomb{"sitepack/0.bin", packed.substr(2, n - 6), 8};  // raw deflate: no zlib header and trailer
  bomb.crc = crc_of(zeros);
  bomb.size = zeros.size();
  std::vector<RawEntry> entries = {stored("sitepack/", ""), stored("pvq.db", db_bytes()), bomb};
  for (int i = 1; i < 8; ++i) {
    RawEntry again = bomb;
    again.name = "sitepack/" + std::to_string(i) + ".bin";
    // 2 is the index of the first bomb in `entries`, so adding an entry ahead of it would call for
    // another number here.
    again.shares = 2;
    entries.push_back(again);
  }
  auto r = prepare(entries);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "压缩包条目数据重叠: sitepack/1.bin");
  EXPECT_FALSE(fs::exists(pending));
  // Each entry alone is a sound package.
  ASSERT_TRUE(prepare({entries[0], entries[1], bomb})) << "one entry";
}

TEST_F(PackageImport, DiskSpaceCap) {
  ImportLimits limits;
  // One GiB is kept in reserve: with (1 << 30) + 10 bytes free, 10 remain usable, and the entries
  // need 12 + 0.
  limits.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>((1u << 30) + 10); };
  auto r = prepare({stored("sitepack/a", "0123456789ab"), stored("pvq.db", "")}, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "导入包解压后需要 12 字节，磁盘空间不足");
  EXPECT_FALSE(fs::exists(pending));
}

TEST_F(PackageImport, BackupLeftByFailedUndoBlocksNewImports) {
  // Such a folder remains when the apply could not move live data back. Clearing `.pending_import`
  // for a new import would delete the last copy.
  write_file(pending / "backup" / "pvq.db", "only copy");
  auto r = prepare({stored("sitepack/", ""), stored("pvq.db", db_bytes())});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "存在未恢复的导入备份: " + (pending / "backup").string());
  EXPECT_EQ(read_file(pending / "backup" / "pvq.db"), "only copy");
}

TEST(PackageManifest, TextEscapingAndReading) {
  EXPECT_EQ(
      manifest_text({"a\"b\\c\x01\t", "/d/\xe7\x8e\xaf", "t"}),
      "{\n  \"package_path\": \"a\\\"b\\\\c\\u0001\\t\",\n  \"staging_dir\": \"/d/环\",\n  \"prepared_at\": \"t\"\n}");
  // The byte 0xFF cannot occur in UTF-8, so it is written as the replacement character U+FFFD to
  // keep the manifest readable.
  EXPECT_TRUE(manifest_text({"\xff", "s", "t"}).starts_with("{\n  \"package_path\": \"\xef\xbf\xbd\","));
  // Unknown keys are ignored, and a plain list is accepted if it has exactly three strings in
  // field order. Repeated, missing, null or non-string fields are refused, as are a byte-order
  // mark and text after the value.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"staging_dir":"s","prepared_at":"t","package_path":"p","extra":[1]})", true},
      {R"(["p","s","t"])", true},
      {" \n{\"package_path\":\"p\",\"staging_dir\":\"s\",\"prepared_at\":\"t\"}\r\n", true},
      {"", false},
      {R"({"package_path":"p","staging_dir":"s","prepared_at":"t"} x)", false},
      {R"({"package_path":"p","staging_dir":"s"})", false},
      {R"({"package_path":"p","staging_dir":"s","prepared_at":"t","staging_dir":"s"})", false},
      {R"({"package_path":null,"staging_dir":"s","prepared_at":"t"})", false},
      {R"({"package_path":1,"staging_dir":"s","prepared_at":"t"})", false},
      {"\xef\xbb\xbf{\"package_path\":\"p\",\"staging_dir\":\"s\",\"prepared_at\":\"t\"}", false},
      {R"(["p","s"])", false},
      {R"(["p","s","t","u"])", false},
      {"5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_manifest(c.text).has_value(), c.ok) << c.text;
}

TEST(PackageManifest, EveryDecodeFailureNamesItsLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"package_path":"p","staging_dir":"s"})", "missing field `prepared_at` at line 1 column 38"},
      {R"({"package_path":"p","staging_dir":"s","prepared_at":"t","staging_dir":"s"})",
       "duplicate field `staging_dir` at line 1 column 69"},
      {R"({"package_path":5,"staging_dir":"s","prepared_at":"t"})",
       "invalid type: integer `5`, expected a string at line 1 column 17"},
      {R"({"package_path":"p","staging_dir":null,"prepared_at":"t"})",
       "invalid type: null, expected a string at line 1 column 38"},
      {R"({"package_path":"p","staging_dir":"s","prepared_at":{"a":[1]}})",
       "invalid type: map, expected a string at line 1 column 61"},
      {R"(["p",1,"t"])", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"(["p","s"])", "invalid length 2, expected struct PendingImportManifest with 3 elements at line 1 column 9"},
      {"5", "invalid type: integer `5`, expected struct PendingImportManifest at line 1 column 1"},
      {"\n\"x\" ", "invalid type: string \"x\", expected struct PendingImportManifest at line 2 column 3"},
      {"{\n  \"package_path\": \"p\",\n  \"staging_dir\": \"s\"\n}", "missing field `prepared_at` at line 4 column 1"},
      {"{\n  \"package_path\": \"p\",\n  \"staging_dir\": 12,\n  \"prepared_at\": \"t\"\n}",
       "invalid type: integer `12`, expected a string at line 3 column 19"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The parser's own refusals name the place as well.
  for (const char* text : {"", "{\"package_path\":\"p\"} x", "{\n  \"package_path\": }"})
    EXPECT_TRUE(std::regex_search(parse_manifest(text).error(), std::regex("line [0-9]+, column [0-9]+"))) << text;
}

}  // namespace
}  // namespace pvq::test
