// The catalogue's listing and display-configuration commands, through the whole decode/dispatch/
// encode path, against raw SQLite work over the same rows: get_exhibits over 10,000 exhibits, and
// get_exhibit_config / save_exhibit_config for an exhibit with 200 points, 50 buttons and 100
// gallery items.
#include <filesystem>
#include <random>

#include <fmt/format.h>
#include <sqlite3.h>

#include "app/modules.hpp"
#include "bench_support.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "core/schema.hpp"

namespace {

namespace fs = std::filesystem;

// The ratio label in main spells this count out as "10,000", so the two change together.
constexpr int kExhibits = 10000;
// big_config and the raw save both loop over these, so the two sides write equal numbers of child
// rows. The labels in main repeat the figures as text.
constexpr int kPoints = 200, kButtons = 50, kImages = 100;
// The raw save writes this id as a literal 1 in its SQL, so a new value here has to be carried
// over there as well.
constexpr std::int64_t kConfigExhibit = 1;

// Doubled braces make an object, as in the "stu" entries, while a plain list such as {1, 50, 51,
// 100} makes an array.
pvq::Json big_config() {
  pvq::Json doc = {{"name", "Vase"},
                   {"plus", true},
                   {"hdrmap", "GSG_PRO_STUDIOS_METAL_039.jpg"},
                   {"sao", {{"stu", true}}},
                   {"bloom", {{"stu", false}}},
                   {"anim", {{"mode", "loop"}}},
                   {"intro", {{"text", "intro"}, {"audio", "/sitepack/a/intro.mp3"}, {"mode", "once"}}},
                   {"plus_anim", {{"fps", 30}, {"spite", {1, 50, 51, 100}}, {"idel", {101, 200}}}},
                   {"model", {{"scale", 1.5}, {"position", {0, 1, 2}}}}};
  // The keys run from pt_000 to pt_199. Three digits keep their text order equal to their number
  // order for up to 1,000 points. The raw save formats its keys the same way.
  for (int i = 0; i < kPoints; ++i)
    doc["plus_tpoints"][fmt::format("pt_{:03}", i)] = {{"name", fmt::format("point {}", i)},
                                                       {"labelFontSize", 14},
                                                       {"info", "info text"},
                                                       {"screenPos", {{"x", 0.25}, {"y", 0.75}}},
                                                       {"damping", 0.3},
                                                       {"focusScale", 2.0},
                                                       {"video", "/sitepack/a/v.mp4"},
                                                       {"videoPos", {{"y", "10px"}}},
                                                       {"audio", "/sitepack/a/a.mp3"},
                                                       {"audioMode", "once"},
                                                       {"text", "some introduction text"}};
  // Two digits are enough for the keys button 00 to button 49, and would be up to 100 buttons.
  for (int i = 0; i < kButtons; ++i)
    doc["buttons"][fmt::format("button {:02}", i)] = {
        {"video", "/sitepack/a/b.mp4"}, {"mode", "loop"}, {"videoPos", {{"y", "5px"}}}};
  // The images form an array, so their order is their position and the numbers in their paths need
  // no padding.
  for (int i = 0; i < kImages; ++i)
    doc["im"].push_back(
        {{"path", fmt::format("/sitepack/a/img_{}.jpg", i)}, {"type", "image"}, {"viewerPos", {{"y", "0px"}}}});
  return doc;
}

// A database in a temporary directory, the services and command table to run commands on it, and
// the ready argument text of one large save. The benchmarks share it, so whatever one save writes
// is what the next read finds.
struct Fixture {
  fs::path dir;
  std::shared_ptr<pvq::AppServices> app = std::make_shared<pvq::AppServices>();
  pvq::CommandTable table = pvq::app::modules().commands;
  std::string save_args;

  // The order matters: the directory has to exist before the database is opened in it, and the
  // exhibits have to be there before the save that fills in one of them.
  Fixture() {
    pvq::log::init(std::nullopt, false);
    std::random_device rd;
    // The random number keeps two runs on one machine out of each other's directory.
    dir = fs::temp_directory_path() / ("pvq-bench-" + std::to_string(rd()));
    fs::create_directories(dir / "sitepack");
    app->paths = pvq::AppPaths::at(dir);
    app->db =
        std::make_shared<pvq::DbState>(std::move(*pvq::init_database(dir / "pvq.db", pvq::app::modules().migrations)));
    {
      // The inner block gives the lock back before the dispatched save below uses the same
      // database.
      auto lock = app->db->lock();
      // One transaction surrounds the inserts, so SQLite commits once and not 10,000 times.
      auto& c = lock->conn();
      (void)c.exec("BEGIN");
      // Declared after the lock, so the statement is destroyed before the lock is released.
      auto st = c.prepare(
          "INSERT INTO exhibits (project_name, description, preview_path, model_path, video_path, item_type, "
          "audio_path, config_json, sort_order, folder_name) VALUES (?1, 'a description', ?2, ?3, '', 'm3d', NULL, "
          "'{\"model\":{\"scale\":1}}', ?4, ?5)");
      // sort_order is i % 100, so 100 exhibits share each value: 42, 142, 242 and so on all get
      // 42. The listing query needs its second key, id, to put them in a fixed order.
      for (int i = 0; i < kExhibits; ++i) {
        // Padding to 12 digits gives every folder name the same length: 42 becomes
        // exhibit_000000000042.
        std::string folder = fmt::format("exhibit_{:012}", i);
        (void)st->bind_all(fmt::format("exhibit {}", i), "/sitepack/" + folder + "/preview.jpg",
                           "/sitepack/" + folder + "/model.glb", i % 100, folder);
        (void)st->run();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        st->reset();
      }
      (void)c.exec("COMMIT");
    }
    // Written as text once here, so the timed saves start from finished text and building the
    // document is not measured.
    save_args = pvq::Json{{"exhibitId", kConfigExhibit}, {"config", big_config()}}.dump();
    pvq::CommandContext ctx(app, "main");
    // Without this first save, a configuration read that the random order puts before any save
    // would find none of the large document's points, buttons and images.
    auto r = pvq::run_command(*table.find("save_exhibit_config"), ctx, pvq::InvokeArgs(save_args));
    // Goes to stderr, apart from the RATIO and SIZES lines on stdout.
    if (!r) std::fprintf(stderr, "fixture: %s\n", r.error().c_str());
  }
  // The fixture is a function static, so this runs at program exit, after main has printed its
  // sizes.
  ~Fixture() { fs::remove_all(dir); }

  // Runs one command from argument text to answer text. The name has to be in the table, since the
  // lookup result is dereferenced directly. When the command or the writing of its answer fails,
  // the error message is returned in place of the answer.
  std::string dispatch(const char* name, const std::string& args) {
    pvq::CommandContext ctx(app, "main");
    auto a = pvq::run_command(*table.find(name), ctx, pvq::InvokeArgs(args));
    // A failed command is wrapped as a failed expected so that both branches have one type, and
    // the next line handles the two kinds of failure together.
    auto text = a ? std::move(*a).dump() : std::expected<std::string, std::string>(std::unexpect, a.error());
    return text ? *text : text.error();
  }
};

// Built on the first call. The benchmarks call it before their loops, so the setup is not timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Used for the timed baseline and again in main for the size of its JSON.
constexpr const char* kExhibitsSql =
    "SELECT id, project_name, description, preview_path, model_path, video_path, item_type, audio_path, "
    "config_json, sort_order, created_at, updated_at, is_default, is_enabled, include_in_loop, folder_name, "
    "display_name FROM exhibits ORDER BY sort_order, id";

// Gives one JSON array holding an array per query: the exhibit, its animation, points, buttons and
// images. It works on the raw handle, so the caller holds the database lock.
std::string config_rows_json(sqlite3* db) {
  std::string out = "[";
  pvq::bench::rows_json(db,
                        "SELECT id, project_name, description, display_name, title_name, plus_mode, hdr_map, "
                        "sao_enabled, bloom_enabled, anim_mode, intro_text, intro_audio, intro_mode, item_type, "
                        "model_path, config_json FROM exhibits WHERE id = ?1",
                        out, kConfigExhibit);
  // The columns the command reads, no more.
  for (const char* sql :
       {"SELECT fps, spite_start, spite_end, assemble_start, assemble_end, idle_start, idle_end FROM exhibit_plus_anim "
        "WHERE exhibit_id = ?1",
        "SELECT point_key, name, label_font_size, info, screen_pos_x, screen_pos_y, damping, focus_scale, video, "
        "video_pos_x, video_pos_y, audio, audio_mode, text FROM exhibit_plus_tpoints WHERE exhibit_id = ?1 ORDER BY "
        "sort_order",
        "SELECT label, video, mode, video_pos_y FROM exhibit_plus_buttons WHERE exhibit_id = ?1 ORDER BY sort_order",
        "SELECT file_name, item_type, viewer_pos_x, viewer_pos_y FROM exhibit_images WHERE exhibit_id = ?1 ORDER BY "
        "sort_order"}) {
    // A comma is right even when a query finds no rows, because rows_json still writes "[]" for
    // it.
    out += ',';
    pvq::bench::rows_json(db, sql, out, kConfigExhibit);
  }
  return out + "]";
}

void BM_GetExhibitsDispatched(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.dispatch("get_exhibits", "{}"));
}
// Both sides of a pair need the same unit, because the ratio divides the figures as reported: 2 ms
// against 500 us would give 0.004 and not 4.
BENCHMARK(BM_GetExhibitsDispatched)->Unit(benchmark::kMillisecond);

void BM_GetExhibitsRawSqlite(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Taken inside the loop, so the cost of locking counts in the baseline.
    auto lock = f.app->db->lock();
    // A new string per iteration, because rows_json appends; a shared one would grow with each
    // pass.
    std::string out;
    pvq::bench::rows_json(lock->conn().raw(), kExhibitsSql, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GetExhibitsRawSqlite)->Unit(benchmark::kMillisecond);

void BM_GetExhibitConfigDispatched(benchmark::State& state) {
  auto& f = fixture();
  // Doubled braces are fmt's escape for single ones, so the text is {"exhibitId":1}.
  const std::string args = fmt::format(R"({{"exhibitId":{}}})", kConfigExhibit);
  for (auto _ : state) benchmark::DoNotOptimize(f.dispatch("get_exhibit_config", args));
}
BENCHMARK(BM_GetExhibitConfigDispatched)->Unit(benchmark::kMicrosecond);

void BM_GetExhibitConfigRawSqlite(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto lock = f.app->db->lock();
    benchmark::DoNotOptimize(config_rows_json(lock->conn().raw()));
  }
}
BENCHMARK(BM_GetExhibitConfigRawSqlite)->Unit(benchmark::kMicrosecond);

void BM_SaveExhibitConfigDispatched(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.dispatch("save_exhibit_config", f.save_args));
}
BENCHMARK(BM_SaveExhibitConfigDispatched)->Unit(benchmark::kMicrosecond);

// The same statements, after the same JSON work: the call's text decoded and the stored
// configuration text written from it.
void BM_SaveExhibitConfigRawSqlite(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Done before the lock is taken, but inside the timed loop.
    const std::string text = pvq::Json::parse(f.save_args)["config"].dump();
    auto lock = f.app->db->lock();
    sqlite3* db = lock->conn().raw();
    auto exec = [&](const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
    auto prepare = [&](const char* sql) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
      return st;
    };
    // These statements return no rows, so one step runs them to the end; the reset lets
    // insert_rows bind the next row.
    auto done = [](sqlite3_stmt* st) {
      sqlite3_step(st);
      sqlite3_reset(st);
    };
    // Without a transaction each statement below would commit on its own, and the baseline would
    // mostly measure commits.
    exec("BEGIN");
    sqlite3_stmt* up = prepare(
        "UPDATE exhibits SET display_name = 'Vase', title_name = 0, plus_mode = 1, hdr_map = 'h', sao_enabled = 1, "
        "bloom_enabled = 0, anim_mode = 'loop', intro_text = 'intro', intro_audio = 'a', intro_mode = 'once', "
        "config_json = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = 1");
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy. That holds here because text
    // lives to the end of the iteration and the statement is finalized before then.
    sqlite3_bind_text(up, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    done(up);
    sqlite3_finalize(up);
    // Clearing the rows first keeps the counts at 200, 50 and 100 however many iterations run.
    // Table names cannot be bound as parameters, so they are formatted into the SQL.
    for (const char* t : {"exhibit_plus_anim", "exhibit_plus_tpoints", "exhibit_plus_buttons", "exhibit_images"})
      exec(fmt::format("DELETE FROM {} WHERE exhibit_id = 1", t).c_str());
    // The frame numbers are those of big_config: 1, 50, 51, 100 from "spite" and 101, 200 from
    // "idel".
    exec(
        "INSERT OR REPLACE INTO exhibit_plus_anim (exhibit_id, fps, spite_start, spite_end, assemble_start, "
        "assemble_end, idle_start, idle_end) VALUES (1, 30, 1, 50, 51, 100, 101, 200)");
    // One prepared INSERT per child table, run for rows 0..n-1 with their key and position bound.
    auto insert_rows = [&](const char* sql, int n, auto key_of) {
      sqlite3_stmt* st = prepare(sql);
      for (int i = 0; i < n; ++i) {
        std::string key = key_of(i);
        // The key dies at the end of each pass while the binding survives the reset, so SQLite is
        // told to take its own copy.
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        // The position starts at 0 and is what the reading queries sort by.
        sqlite3_bind_int(st, 2, i);
        done(st);
      }
      sqlite3_finalize(st);
    };
    insert_rows(
        "INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key, name, label_font_size, info, screen_pos_x, "
        "screen_pos_y, damping, focus_scale, video, video_pos_x, video_pos_y, audio, audio_mode, text, sort_order) "
        "VALUES (1, ?1, 'point', 14, 'info text', 0.25, 0.75, 0.3, 2.0, 'v.mp4', '0px', '10px', 'a.mp3', 'once', "
        "'some introduction text', ?2)",
        kPoints, [](int i) { return fmt::format("pt_{:03}", i); });
    insert_rows(
        "INSERT INTO exhibit_plus_buttons (exhibit_id, label, video, mode, video_pos_y, sort_order) VALUES (1, ?1, "
        "'b.mp4', 'loop', '5px', ?2)",
        kButtons, [](int i) { return fmt::format("button {:02}", i); });
    // Sorting by position keeps img_2 before img_10, which sorting by file name would reverse.
    insert_rows(
        "INSERT INTO exhibit_images (exhibit_id, file_name, item_type, viewer_pos_x, viewer_pos_y, sort_order) "
        "VALUES (1, ?1, 'image', '0px', '0px', ?2)",
        kImages, [](int i) { return fmt::format("/sitepack/a/img_{}.jpg", i); });
    // Inside the loop, so the commit is part of the measured save.
    exec("COMMIT");
  }
}
BENCHMARK(BM_SaveExhibitConfigRawSqlite)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The names have to equal the registered function names; a pair with a name that did not run is
  // left out without a message. The status is 1 when the command line has an unknown argument.
  int status =
      pvq::bench::run_and_report(argc, argv,
                                 {{"get_exhibits (10,000 exhibits) dispatched vs raw SQLite",
                                   "BM_GetExhibitsDispatched", "BM_GetExhibitsRawSqlite"},
                                  {"get_exhibit_config (200 points, 50 buttons, 100 images) dispatched vs raw SQLite",
                                   "BM_GetExhibitConfigDispatched", "BM_GetExhibitConfigRawSqlite"},
                                  {"save_exhibit_config (200 points, 50 buttons, 100 images) dispatched vs raw SQLite",
                                   "BM_SaveExhibitConfigDispatched", "BM_SaveExhibitConfigRawSqlite"}});
  // What both sides wrote, measured.
  auto& f = fixture();
  std::string rows, config;
  {
    // Held just for the two raw reads, as the dispatch calls below use the same database.
    auto lock = f.app->db->lock();
    pvq::bench::rows_json(lock->conn().raw(), kExhibitsSql, rows);
    config = config_rows_json(lock->conn().raw());
  }
  // The configuration sizes describe the rows left by whichever save ran last; the raw save stores
  // its own literals, such as 'h' for hdr_map.
  std::printf(
      "SIZES get_exhibits answer %zu bytes, baseline JSON %zu bytes; get_exhibit_config answer %zu bytes, "
      "baseline JSON %zu bytes; save_exhibit_config arguments %zu bytes\n",
      f.dispatch("get_exhibits", "{}").size(), rows.size(),
      f.dispatch("get_exhibit_config", fmt::format(R"({{"exhibitId":{}}})", kConfigExhibit)).size(), config.size(),
      f.save_args.size());
  return status;
}
