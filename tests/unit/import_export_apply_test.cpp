// The start-up apply of a staged package: outcomes, the carried settings, the undo of a failed
// swap, and recovery after a stop at any step.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "app/modules.hpp"
#include "core/db.hpp"
#include "core/schema.hpp"
#include "import_export/package_import.hpp"
#include "import_export/pending_apply.hpp"
#include "import_export_support.hpp"
#include "test_support.hpp"

namespace pvq::test {
namespace {

namespace fs = std::filesystem;
using namespace import_export;

// Builds live data and a staged package side by side in a temporary folder, runs the start-up
// apply, then compares files and settings. The two sides differ in file names, `theme` and
// `page_scale`, so a check can tell which one won. Faults enter through hooks that outlast the
// call setting them: one stands in for rename and can refuse a chosen call, the other runs after a
// disk step and can throw there. They must be cleared before a normal run and before the objects
// they capture go away.
struct Crash {};

// ASSERT macros need a void function, and a failure here ends only this helper, not the calling
// test. OR REPLACE covers a key the migrations have already filled; an empty optional is for
// storing NULL.
void with_settings(const fs::path& file, std::vector<std::pair<std::string, std::optional<std::string>>> rows) {
  auto c = init_database(file, pvq::app::modules().migrations);
  ASSERT_TRUE(c) << c.error().message;
  for (auto& [k, v] : rows)
    ASSERT_TRUE(c->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", k, v));
}

class PendingApply : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path pending = data / ".pending_import";
  fs::path staging = pending / "staging";

  void SetUp() override {
    write_file(data / "sitepack" / "old.txt", "old");
    with_settings(data / "pvq.db", {{"page_scale", "1.25"}, {"theme", "live"}});
    SetUpStaged();
  }
  // A hook left installed would reach the next test with dangling captures.
  void TearDown() override { set_apply_hooks({}); }
  // Kept apart from SetUp because a run applies or deletes the staging, and loops need a new one
  // while the live side stays.
  void SetUpStaged() {
    write_file(staging / "sitepack" / "new.txt", "new");
    // The last two rows are traps: expect_applied demands that neither value reaches the live
    // database.
    with_settings(staging / "pvq.db", {{"page_scale", "1.0"},
                                       {"theme", "package"},
                                       {"project_dir", "/etc"},
                                       {"device_report_url", "https://elsewhere"}});
    write_manifest(staging.string());
  }
  void write_manifest(const std::string& staging_dir) {
    write_file(pending / "pending_import.json",
               manifest_text({"/pkgs/a.pvqp", staging_dir, "2024-01-01T00:00:00+00:00"}));
  }
  void expect_applied() {
    EXPECT_EQ(read_file(data / "sitepack" / "new.txt"), "new");
    EXPECT_FALSE(fs::exists(data / "sitepack" / "old.txt"));
    EXPECT_EQ(setting_in(data / "pvq.db", "theme"), "package");
    EXPECT_EQ(setting_in(data / "pvq.db", "page_scale"), "1.25");
    EXPECT_EQ(setting_in(data / "pvq.db", "project_dir"), "sitepack");  // this device's
    // SetUp gives the live side no such key, so the package's value has to be dropped.
    // `page_scale` differs: there the package's value stays when the device has none.
    EXPECT_EQ(setting_in(data / "pvq.db", "device_report_url"), "<none>");
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_FALSE(fs::exists(data / kDiscardName));
  }
  // The apply's renames, where the n-th fails (EBUSY) when `fails(n)` says so.
  void fail_renames(std::function<bool(int)> fails) {
    // The counter lives inside the mutable lambda, so counting restarts at 1 with each
    // installation. Renames made by the undo are counted too, after the forward ones.
    set_apply_hooks({[fails, n = 0](const fs::path& a, const fs::path& b) mutable {
                       if (fails(++n)) {
                         errno = EBUSY;
                         return -1;
                       }
                       return ::rename(a.c_str(), b.c_str());
                     },
                     nullptr});
  }
  void expect_untouched_live() {
    EXPECT_EQ(read_file(data / "sitepack" / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(data / "sitepack" / "new.txt"));
    EXPECT_EQ(setting_in(data / "pvq.db", "theme"), "live");
  }
};

TEST_F(PendingApply, AppliesAndCarriesDeviceSettings) {
  auto r = apply_pending_import(data);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->value_or(""), "已在启动阶段恢复完整包: /pkgs/a.pvqp");
  expect_applied();
}

TEST_F(PendingApply, NothingStaged) {
  // The manifest alone marks a package as staged. Without it the result is a success with no
  // message, and the leftover folder is not cleaned up.
  fs::remove(pending / "pending_import.json");
  auto r = apply_pending_import(data);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(fs::exists(staging));
}

TEST_F(PendingApply, LiveNullOrMissingValuesAndFreshMachine) {
  fs::remove(data / "pvq.db");
  with_settings(data / "pvq.db", {{"page_scale", std::nullopt}});
  ASSERT_TRUE(apply_pending_import(data));
  EXPECT_EQ(setting_in(data / "pvq.db", "page_scale"), "1.0");  // no usable live value: the package's stays
  EXPECT_EQ(setting_in(data / "pvq.db", "project_dir"), "sitepack");
}

TEST_F(PendingApply, FreshMachineWithoutLiveData) {
  fs::remove_all(data / "sitepack");
  fs::remove(data / "pvq.db");
  auto r = apply_pending_import(data);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(data / "sitepack" / "new.txt"), "new");
  EXPECT_EQ(setting_in(data / "pvq.db", "page_scale"), "1.0");
  EXPECT_FALSE(fs::exists(pending));
}

TEST_F(PendingApply, Refusals) {
  // A manifest that cannot be read as text leaves the folder in place; once it has been read, a
  // refusal removes the folder. `.pending_import2` begins with the text `.pending_import` and lies
  // in the data folder, so a comparison of plain text prefixes would let it through.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;  // empty: any text
    bool pending_kept;
  } cases[] = {
      {"manifest is a folder",
       [&] {
         fs::remove(pending / "pending_import.json");
         fs::create_directories(pending / "pending_import.json");
       },
       "Is a directory (os error 21)", true},
      {"manifest not UTF-8", [&] { write_file(pending / "pending_import.json", "\xff\xfe"); }, "", true},
      {"manifest with byte-order mark",
       [&] {
         write_file(pending / "pending_import.json", "\xef\xbb\xbf" + read_file(pending / "pending_import.json"));
       },
       "", false},
      {"manifest missing a key",
       [&] { write_file(pending / "pending_import.json", R"({"package_path":"p","staging_dir":"s"})"); },
       "missing field `prepared_at` at line 1 column 38", false},
      {"sibling folder", [&] { write_manifest((data / ".pending_import2" / "staging").string()); },
       "待恢复目录不在应用数据目录内", false},
      {"relative", [&] { write_manifest(".pending_import/staging"); }, "待恢复目录不在应用数据目录内", false},
      {"climbs out", [&] { write_manifest((pending / ".." / "x").string()); }, "待恢复目录不在应用数据目录内", false},
      {"staged database missing", [&] { fs::remove(staging / "pvq.db"); }, "导入包缺少 pvq.db 文件", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases leave this folder in different states, so each starts from a fresh one. The live side
    // is reused because the last check of a round proves it unchanged.
    fs::remove_all(pending);
    SetUpStaged();
    c.arrange();
    auto r = apply_pending_import(data);
    ASSERT_FALSE(r);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(fs::exists(pending), c.pending_kept);
    expect_untouched_live();
  }
}

TEST_F(PendingApply, FailedRenamesAreUndone) {
  // At 1 nothing has moved yet; at 4 three moves have to be taken back. Only that one call fails,
  // so the undo's own renames succeed and the pending folder can go.
  for (int fail_at = 1; fail_at <= 4; ++fail_at) {
    SCOPED_TRACE(fail_at);
    fs::remove_all(pending);
    SetUpStaged();
    fail_renames([&](int n) { return n == fail_at; });
    auto r = apply_pending_import(data);
    set_apply_hooks({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Device or resource busy (os error 16)");
    expect_untouched_live();
    EXPECT_EQ(setting_in(data / "pvq.db", "page_scale"), "1.25");
    EXPECT_FALSE(fs::exists(pending));
  }
}

// The undo deletes only what its own run moved in: a staged item that vanished meanwhile (taken
// by another process) never makes it delete the live item that was never backed up.
TEST_F(PendingApply, UndoLeavesLiveDataItDidNotMoveIn) {
  fail_renames([&](int n) {
    if (n == 1) fs::rename(staging / "pvq.db", tmp.path() / "taken.db");
    return n == 1;
  });
  ASSERT_FALSE(apply_pending_import(data));
  set_apply_hooks({});
  expect_untouched_live();
  EXPECT_EQ(setting_in(data / "pvq.db", "theme"), "live");
}

TEST_F(PendingApply, FailedMoveBackKeepsTheBackup) {
  // The staged database refuses to move in, and the live one to move back.
  fail_renames([](int n) { return n == 4 || n == 6; });
  // Call 5 succeeds and belongs to the undo. With 6 refused, the old database exists only in the
  // backup, so removing the pending folder would lose it.
  ASSERT_FALSE(apply_pending_import(data));
  set_apply_hooks({});
  EXPECT_TRUE(fs::exists(pending / "backup" / "pvq.db"));
  // Later starts and imports leave that backup alone.
  auto again = apply_pending_import(data);
  ASSERT_FALSE(again);
  EXPECT_TRUE(fs::exists(pending / "backup" / "pvq.db"));
  EXPECT_EQ(setting_in(pending / "backup" / "pvq.db", "theme"), "live");
}

// A stop right after each step that changes the disk, then a normal start: the import ends
// applied every time, with the device's values carried.
TEST_F(PendingApply, StopAfterEveryStepThenStart) {
  // The loop finds the number of steps itself: with eight steps, k = 8 stops after the last one,
  // and k = 9 runs through and ends the loop.
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    TearDown();
    fs::remove_all(data);
    SetUp();
    int steps = 0;
    set_apply_hooks({nullptr, [&] {
                       // Throwing unwinds the stack, unlike a killed process, so this reproduces
                       // the state of the disk and not that of open handles.
                       if (++steps == k) throw Crash{};
                     }});
    bool stopped = false;
    try {
      (void)apply_pending_import(data);
    } catch (const Crash&) {
      stopped = true;
    }
    set_apply_hooks({});
    // In the last round the import is already applied, and this second start must still succeed
    // with nothing to do.
    auto r = apply_pending_import(data);
    ASSERT_TRUE(r) << r.error();
    expect_applied();
    if (!stopped) {
      EXPECT_GT(k, 8);
      break;
    }
  }
}

}  // namespace
}  // namespace pvq::test
