/*
 * Drives the catalogue commands through the Dispatcher, the way a caller reaches them, and checks
 * the answers rather than the functions behind them. A call first needs its context values, then
 * has its arguments decoded, and only then runs the body, which takes the database lock. The tests
 * follow that order: registration, decoding errors, a missing database, a poisoned lock, and
 * finally a sweep of odd values over the commands. The texts are compared exactly, so changing a
 * message or the order of decoding shows up here.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/modules.hpp"
#include "catalogue_support.hpp"
#include "core/dispatcher.hpp"

namespace pvq {
namespace {

using test::call;
using test::CatalogueApp;

// Names the commands that must be registered; the poisoned-lock test also checks the size of its
// own table against this list, so a new command belongs in both.
const std::vector<std::string> kCatalogueCommands = {"get_exhibits",
                                                     "save_exhibit",
                                                     "update_exhibit_orders",
                                                     "set_exhibit_enabled",
                                                     "set_exhibit_loop_enabled",
                                                     "clear_exhibit_preview",
                                                     "set_default_exhibit",
                                                     "get_default_exhibit",
                                                     "check_exhibit_files",
                                                     "delete_exhibit",
                                                     "get_exhibit_config",
                                                     "save_exhibit_config",
                                                     "save_tpoint_screen_pos",
                                                     "get_backgrounds",
                                                     "save_background",
                                                     "delete_background"};

// The null check is fatal because the next line dereferences the entry.
TEST(CatalogueCommands, AllRegisteredAsSynchronous) {
  auto table = pvq::app::modules().commands;
  for (const auto& name : kCatalogueCommands) {
    const CommandEntry* e = table.find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->kind, CommandKind::Sync) << name;
  }
}

// Arguments are decoded in the command's own order, whatever the order of the JSON keys. With
// {"enabled":"yes","id":"x"} both values are wrong, yet the error names id.
TEST(CatalogueCommands, ArgumentsAreDecodedInOrderWithTheirTexts) {
  CatalogueApp app;
  Dispatcher d(app.services, pvq::app::modules().commands);
  // This becomes exhibit 1, the only row. The count after the loop would change if a refused
  // delete or save had still reached its body.
  ASSERT_TRUE(call(d, "save_exhibit",
                   R"({"item":{"project_name":"A","item_type":"m3d","sort_order":0,"is_default":0,"is_enabled":1}})"));
  struct Case {
    std::string cmd;
    std::string args;
    std::string error;
  };
  // Three kinds of refusal appear: a key that is absent, a value of the wrong type, and a field
  // missing inside a struct. Numbers are not converted, so 5.0 and "5" both fail where an i64 is
  // expected. Keys are matched as written: exhibit_id does not stand in for exhibitId. A payload
  // that is an array, such as [1], counts as lacking the key.
  const std::vector<Case> cases = {
      {"delete_exhibit", "{}",
       "invalid args `id` for command `delete_exhibit`: command delete_exhibit missing required key id"},
      {"clear_exhibit_preview", R"({"id":"5"})",
       "invalid args `id` for command `clear_exhibit_preview`: invalid type: string \"5\", expected i64"},
      {"clear_exhibit_preview", R"({"id":5.0})",
       "invalid args `id` for command `clear_exhibit_preview`: invalid type: floating point `5.0`, expected i64"},
      {"save_exhibit", "{}",
       "invalid args `item` for command `save_exhibit`: command save_exhibit missing required key item"},
      {"save_exhibit", R"({"item":null})",
       "invalid args `item` for command `save_exhibit`: invalid type: null, expected struct ExhibitItem"},
      {"save_exhibit", R"({"item":{"item_type":"m3d"}})",
       "invalid args `item` for command `save_exhibit`: missing field `project_name`"},
      {"update_exhibit_orders", R"({"orders":[{"id":1,"sort_order":0},5]})",
       "invalid args `orders` for command `update_exhibit_orders`: invalid type: integer `5`, expected struct "
       "ExhibitSortUpdate"},
      {"update_exhibit_orders", R"({"orders":{}})",
       "invalid args `orders` for command `update_exhibit_orders`: invalid type: map, expected a sequence"},
      {"update_exhibit_orders", R"({"orders":null})",
       "invalid args `orders` for command `update_exhibit_orders`: invalid type: null, expected a sequence"},
      {"set_exhibit_enabled", R"({"enabled":"yes","id":"x"})",
       "invalid args `id` for command `set_exhibit_enabled`: invalid type: string \"x\", expected i64"},
      {"set_exhibit_loop_enabled", R"({"id":1})",
       "invalid args `enabled` for command `set_exhibit_loop_enabled`: command set_exhibit_loop_enabled missing required key enabled"},
      {"get_exhibit_config", R"({"exhibit_id":1})",
       "invalid args `exhibitId` for command `get_exhibit_config`: command get_exhibit_config missing required key exhibitId"},
      {"save_exhibit_config", R"({"exhibitId":1})",
       "invalid args `config` for command `save_exhibit_config`: command save_exhibit_config missing required key config"},
      {"save_tpoint_screen_pos", R"({"exhibitId":1,"pointKey":"p","x":"1","y":0})",
       "invalid args `x` for command `save_tpoint_screen_pos`: invalid type: string \"1\", expected f64"},
      {"save_tpoint_screen_pos", R"({"exhibitId":1,"x":1,"y":0})",
       "invalid args `pointKey` for command `save_tpoint_screen_pos`: command save_tpoint_screen_pos missing required key pointKey"},
      {"save_background", R"({"item":{}})", "invalid args `item` for command `save_background`: missing field `name`"},
      {"delete_background", "[1]",
       "invalid args `id` for command `delete_background`: command delete_background missing required key id"},
      // Body failures reach the caller unchanged.
      {"set_exhibit_loop_enabled", R"({"id":77,"enabled":true})", "展品不存在"},
      {"save_tpoint_screen_pos", R"({"exhibitId":1,"pointKey":"p","x":1,"y":0})", "标注点尚未入库，请先保存完整配置"},
  };
  for (const auto& c : cases) {
    auto a = call(d, c.cmd, c.args);
    ASSERT_FALSE(a) << c.cmd << " " << c.args;
    EXPECT_EQ(a.error(), c.error);
  }
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM exhibits"), 1);  // no refused call ran its body

  // A raw byte payload has no keys, so it gets its own message. The answer arrives through a
  // callback; waiting on the future keeps the promise, captured by reference, alive until the
  // callback has set it.
  std::promise<Answer> p;
  d.dispatch("delete_exhibit", InvokeArgs::from_bytes({1, 2, 3}), "main", [&](Answer a) { p.set_value(a); });
  auto bytes = p.get_future().get();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            "invalid args `id` for command `delete_exhibit`: command delete_exhibit expected a value "
            "for key id but the IPC call used a bytes payload");

  // Accepted forms: a null document, integer coordinates, a negative id.
  EXPECT_EQ(*call(d, "save_exhibit_config", R"({"exhibitId":1,"config":null})"), OJson(nullptr));
  // The column holds the four-character JSON text null, which is different from an SQL NULL.
  EXPECT_EQ(app.value("SELECT config_json FROM exhibits"), "null");
  // A negative id is a valid i64, so decoding accepts it and the refusal comes from the body,
  // which finds no such exhibit.
  auto negative = call(d, "clear_exhibit_preview", R"({"id":-5})");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "展品不存在");
}

// Two failures that come before the body's real work: a service that was never set up, and a lock
// left poisoned by an earlier holder.
TEST(CatalogueCommands, ContextValuesComeBeforeKeysAndPoisonedLocksAnswerTheirText) {
  CatalogueApp app;
  // Only the paths are set. The call below also lacks its id, and the answer names the database,
  // which shows that context values are looked up before keys.
  auto no_db = std::make_shared<AppServices>();
  no_db->paths = app.paths();
  Dispatcher without(no_db, pvq::app::modules().commands);
  auto a = call(without, "delete_exhibit", "{}");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "state not managed for field `db` on command `delete_exhibit`: the database is not open");

  // The lock object lives inside the try block, so the exception destroys it during unwinding,
  // before the handler runs. Being released by a throw is what marks the database as poisoned.
  try {
    auto lock = app.db().lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(app.db().poisoned());
  Dispatcher d(app.services, pvq::app::modules().commands);
  // The arguments here decode without error, so the only refusal left is the one from the lock.
  // Even an empty orders list must ask for the lock and fail.
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"get_exhibits", "{}"},
      {"save_exhibit",
       R"({"item":{"project_name":"A","item_type":"m3d","sort_order":0,"is_default":0,"is_enabled":1}})"},
      {"update_exhibit_orders", R"({"orders":[]})"},
      {"set_exhibit_enabled", R"({"id":1,"enabled":true})"},
      {"set_exhibit_loop_enabled", R"({"id":1,"enabled":true})"},
      {"clear_exhibit_preview", R"({"id":1})"},
      {"set_default_exhibit", R"({"id":1})"},
      {"get_default_exhibit", "{}"},
      {"check_exhibit_files", "{}"},
      {"delete_exhibit", R"({"id":1})"},
      {"get_exhibit_config", R"({"exhibitId":1})"},
      {"save_exhibit_config", R"({"exhibitId":1,"config":{}})"},
      {"save_tpoint_screen_pos", R"({"exhibitId":1,"pointKey":"p","x":1,"y":1})"},
      {"get_backgrounds", "{}"},
      {"save_background", R"({"item":{"name":"b","src_path":"s","item_type":"img","sort_order":0}})"},
      {"delete_background", R"({"id":1})"},
  };
  // Only the counts are compared, so a command added to the list above without an entry here stops
  // the test.
  ASSERT_EQ(valid.size(), kCatalogueCommands.size());
  for (const auto& [cmd, args] : valid) {
    auto r = call(d, cmd, args);
    ASSERT_FALSE(r) << cmd;
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside") << cmd;
  }
}

// Sends the same set of odd values to each command and asks for three things: a proper answer, a
// lock that is not poisoned, and a database that is still sound.
TEST(CatalogueCommands, AnyArgumentsGiveOneAnswerAndAConsistentDatabase) {
  CatalogueApp app;
  Dispatcher d(app.services, pvq::app::modules().commands);
  ASSERT_TRUE(call(d, "save_exhibit",
                   R"({"item":{"project_name":"A","item_type":"m3d","sort_order":0,"is_default":0,"is_enabled":1}})"));
  // Exhibit 1 gets a point p and an image, so calls that use id 1 work on a row that has child
  // rows.
  ASSERT_TRUE(call(d, "save_exhibit_config", R"({"exhibitId":1,"config":{"plus_tpoints":{"p":{}},"im":["a.jpg"]}})"));
  // Rows that other writers may leave: text that is not UTF-8, wrong storage classes.
  app.sql("INSERT INTO exhibits (project_name, description, folder_name) VALUES (CAST(X'FF' AS TEXT), X'00', 'x')");
  // Byte C3 opens a two-byte UTF-8 sequence that never completes, so this name cannot be read as
  // text.
  app.sql("INSERT INTO backgrounds (name, src_path) VALUES ('b', CAST(X'C3' AS TEXT))");

  // Nine thousand nested arrays, far beyond the 128 levels a configuration may have. Code that
  // walks such a value recursively is put under strain here.
  std::string deep(9000, '[');
  deep += std::string(9000, ']');
  // Covers the JSON types, both sides of zero, the largest i64, a float near the top of its range,
  // a complete exhibit item, and a configuration whose parts have the wrong types.
  const std::vector<std::string> values = {
      "null",
      "true",
      "-1",
      "0",
      "1",
      "9223372036854775807",
      "1e308",
      "\"x\"",
      "\"\"",
      "[]",
      "{}",
      "[1,2,3]",
      deep,
      R"({"project_name":"B","item_type":"vd","sort_order":1,"is_default":0,"is_enabled":1})",
      R"({"plus_tpoints":{"p":5},"buttons":[],"im":{},"sao":null})"};
  // delete_exhibit comes last because one of the values is 1; run earlier, it would remove the
  // exhibit that the other commands work on.
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"get_exhibits", {}},
      {"save_exhibit", {"item"}},
      {"update_exhibit_orders", {"orders"}},
      {"set_exhibit_enabled", {"id", "enabled"}},
      {"set_exhibit_loop_enabled", {"id", "enabled"}},
      {"clear_exhibit_preview", {"id"}},
      {"set_default_exhibit", {"id"}},
      {"get_default_exhibit", {}},
      {"check_exhibit_files", {}},
      {"get_exhibit_config", {"exhibitId"}},
      {"save_exhibit_config", {"exhibitId", "config"}},
      {"save_tpoint_screen_pos", {"exhibitId", "pointKey", "x", "y"}},
      {"get_backgrounds", {}},
      {"save_background", {"item"}},
      {"delete_background", {"id"}},
      {"delete_exhibit", {"id"}},
  };
  int answered = 0;
  for (const auto& [cmd, keys] : commands) {
    for (const auto& v : values) {
      // For a command with several keys, the first key is sent once as 1 and once as the odd
      // value, while the others take the odd value both times. Without the first round a bad id
      // would hide how the later arguments are handled. With v = 0, save_tpoint_screen_pos gets
      // exhibitId 1 and then exhibitId 0, with 0 for pointKey, x and y. Commands with fewer than
      // two keys simply run twice with the same arguments.
      for (const auto& first : {std::string("1"), v}) {
        std::string args = "{";
        for (std::size_t k = 0; k < keys.size(); ++k)
          args += fmt::format("{}\"{}\":{}", k ? "," : "", keys[k], k == 0 && keys.size() > 1 ? first : v);
        args += "}";
        auto a = call(d, cmd, args);
        ++answered;
        if (!a) {
          EXPECT_FALSE(a.error().empty());
          // An escaped exception would answer "command <name> failed..." and poison the lock.
          EXPECT_FALSE(a.error().starts_with("command " + cmd + " failed")) << args.substr(0, 80) << ": " << a.error();
        } else {
          EXPECT_TRUE(dump_json(*a)) << cmd;  // every answer can be written
        }
      }
    }
  }
  // 16 commands times 15 values times 2 rounds gives 480 calls; the bound catches a table or loop
  // that has shrunk by accident.
  EXPECT_GT(answered, 400);
  EXPECT_FALSE(app.db().poisoned());
  // SQLite answers a single row "ok" when the file is sound.
  EXPECT_EQ(app.rows("PRAGMA integrity_check"), Json::parse(R"([["ok"]])"));
  // foreign_key_check returns one row for each violation, so an empty result shows that the
  // deletes left no child row without its parent.
  EXPECT_EQ(app.rows("PRAGMA foreign_key_check"), Json::array());
  // No transaction was left open: a plain write still commits.
  EXPECT_TRUE(call(d, "delete_background", R"({"id":1})"));
}

}  // namespace
}  // namespace pvq
