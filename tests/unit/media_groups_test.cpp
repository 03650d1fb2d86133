/*
 * Checks listing, creating, renaming, deleting and filling asset groups against a test database.
 * The tests call the group functions, compare the answer, often folded to "ok" or its error text,
 * and query the tables directly to see what was stored. GroupsEnv supplies the starting rows, and
 * SQL triggers make chosen statements fail so that rollback can be observed. Cases within a test
 * share one database, so a row may depend on those before it.
 */
#include <gtest/gtest.h>

#include "media/asset_groups.hpp"
#include "media_support.hpp"

namespace pvq::media {
namespace {

// Three assets: 1 and 2 in group "A" (id 1), 3 ungrouped; group "B" (id 2) empty.
struct GroupsEnv : test::MediaEnv {
  GroupsEnv() {
    sql("INSERT INTO asset_groups (id, name) VALUES (1, 'A'), (2, 'B')");
    sql("INSERT INTO asset_library (id, asset_type, name, original_name, file_path, group_id) VALUES "
        "(1, 'model', 'a', 'a.glb', '/sitepack/.assets/a.glb', 1), "
        "(2, 'image', 'b', 'b.png', '/sitepack/.assets/b.png', 1), "
        "(3, 'video', 'c', 'c.mp4', '/sitepack/.assets/c.mp4', NULL)");
  }
  std::string groups_of_assets() {
    // group_concat leaves out NULLs, so they are turned into text first; the inner query puts the
    // assets in id order. The starting rows give "1,1,null".
    return value(
        "SELECT group_concat(COALESCE(group_id, 'null'), ',') FROM (SELECT group_id FROM asset_library ORDER BY id)");
  }
};

std::string err(const Answer& a) { return a ? std::string("ok") : a.error(); }

TEST(AssetGroups, CreateTrimsAndRefusesDuplicates) {
  test::MediaEnv env;
  auto list = list_asset_groups(*env.db);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->dump(), "[]");

  auto made = create_asset_group(*env.db, " \u3000展台视频\t");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["name"], "展台视频");
  std::vector<std::string> keys;
  // Collected by iteration because the order of the keys is part of the check.
  for (auto it = made->begin(); it != made->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "created_at"}));
  EXPECT_EQ((*made)["created_at"], env.value("SELECT created_at FROM asset_groups"));

  struct Case {
    std::string name, error;
  };
  // Names are trimmed before both checks, so padded duplicates are found and a lone U+3000 counts
  // as empty.
  for (const auto& c : std::vector<Case>{{"展台视频", "分组名称已存在"},
                                         {"  展台视频 ", "分组名称已存在"},
                                         {"   ", "分组名称不能为空"},
                                         {"", "分组名称不能为空"},
                                         {"\u3000", "分组名称不能为空"}})
    EXPECT_EQ(err(create_asset_group(*env.db, c.name)), c.error) << c.name;
  EXPECT_TRUE(create_asset_group(*env.db, "Demo"));
  EXPECT_TRUE(create_asset_group(*env.db, "demo"));
  list = list_asset_groups(*env.db);
  ASSERT_EQ(list->size(), 3u);
  // Uniqueness is case-sensitive. The list is not in byte order of the names, which would put the
  // Chinese one last.
  EXPECT_EQ((*list)[2]["name"], "demo");
}

TEST(AssetGroups, RenameCases) {
  GroupsEnv env;
  struct Case {
    std::int64_t id;
    std::string name, result;
  };
  // The unknown id 9 still gets the empty-name error for blanks, so the name is checked first.
  // Renaming 2 to Bee has to stay last, as the second row needs B to be taken.
  const std::vector<Case> cases = {
      {1, " A ", "ok"},  // its own name
      {1, "B", "分组名称已存在"}, {9, "Z", "分组不存在"}, {9, "  ", "分组名称不能为空"}, {2, "  Bee ", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(rename_asset_group(*env.db, c.id, c.name)), c.result) << c.name;
  EXPECT_EQ(env.value("SELECT name FROM asset_groups WHERE id = 2"), "Bee");
}

TEST(AssetGroups, WriteErrorTexts) {
  // 2067 is SQLite's extended code for a UNIQUE violation. Similar wording under code 1 keeps the
  // general form of action plus message.
  EXPECT_EQ(map_group_write_error({"UNIQUE constraint failed: asset_groups.name", 2067}, "创建分组"), "分组名称已存在");
  EXPECT_EQ(map_group_write_error({"unique constraint failed", 1}, "创建分组"),
            "创建分组失败: unique constraint failed");
  EXPECT_EQ(map_group_write_error({"disk I/O error", 10}, "重命名分组"), "重命名分组失败: disk I/O error");
}

TEST(AssetGroups, DeleteUngroupsMembers) {
  GroupsEnv env;
  EXPECT_EQ(err(delete_asset_group(*env.db, 1)), "ok");
  EXPECT_EQ(env.groups_of_assets(), "null,null,null");
  EXPECT_EQ(env.value("SELECT count(*) FROM asset_groups"), "1");
  EXPECT_EQ(err(delete_asset_group(*env.db, 1)), "分组不存在");
}

TEST(AssetGroups, DeleteRollsBackWhenTheGroupCannotGo) {
  GroupsEnv env;
  // ABORT undoes only the failing statement, so the members already set to NULL come back only
  // through a rollback of the whole transaction.
  env.sql("CREATE TRIGGER keep_a BEFORE DELETE ON asset_groups BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_EQ(err(delete_asset_group(*env.db, 1)), "删除分组失败: kept");
  EXPECT_EQ(env.groups_of_assets(), "1,1,null");  // the members' reset was rolled back
  env.sql("DROP TRIGGER keep_a");
  // Fails the earlier step instead, which has its own error text.
  env.sql("CREATE TRIGGER keep_members BEFORE UPDATE ON asset_library BEGIN SELECT RAISE(ABORT, 'locked'); END");
  EXPECT_EQ(err(delete_asset_group(*env.db, 1)), "重置资产分组失败: locked");
  EXPECT_EQ(env.value("SELECT count(*) FROM asset_groups"), "2");
}

TEST(AssetGroups, MoveCases) {
  GroupsEnv env;
  struct Case {
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> group;
    std::string result, after;
  };
  // Rows build on each other. Asset 3 listed twice is accepted and gives "2,1,2", from which the
  // last row clears 1 and 2.
  const std::vector<Case> cases = {
      {{}, 99, "ok", "1,1,null"},  // nothing to move: no group check
      {{3}, 99, "分组不存在", "1,1,null"}, {{1, 999}, 2, "资产不存在: 999", "1,1,null"},  // all or nothing
      {{3, 1, 3}, 2, "ok", "2,1,2"},       {{1, 2}, std::nullopt, "ok", "null,null,2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err(move_assets_to_group(*env.db, c.ids, c.group)), c.result);
    EXPECT_EQ(env.groups_of_assets(), c.after);
  }
}

TEST(AssetGroups, MoveRollsBackOnAFailingUpdate) {
  GroupsEnv env;
  env.sql(
      "CREATE TRIGGER no_video BEFORE UPDATE ON asset_library WHEN OLD.asset_type = 'video' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Asset 1 passes the trigger and asset 3, the video, trips it; 1 must not stay in group 2.
  EXPECT_EQ(err(move_assets_to_group(*env.db, {1, 3}, 2)), "移动资产失败: refused");
  EXPECT_EQ(env.groups_of_assets(), "1,1,null");
}

TEST(AssetGroups, LookupAndPoisonedLock) {
  GroupsEnv env;
  {
    auto lock = env.db->lock();
    ASSERT_TRUE(lock);
    // Having no group id is valid and gives no name, whereas an unknown id is an error.
    EXPECT_EQ(get_asset_group_name(lock->conn(), std::nullopt).value(), std::optional<std::string>());
    EXPECT_EQ(get_asset_group_name(lock->conn(), 1).value(), std::optional<std::string>("A"));
    EXPECT_EQ(get_asset_group_name(lock->conn(), 5).error(), "分组不存在");
  }
  // Leaving by exception while the lock is held is what poisons it for the calls below.
  try {
    auto lock = env.db->lock();
    throw std::runtime_error("inside");
  } catch (const std::exception&) {
  }
  for (const auto& a : {list_asset_groups(*env.db), create_asset_group(*env.db, "x"), delete_asset_group(*env.db, 1),
                        move_assets_to_group(*env.db, {1}, std::nullopt)})
    EXPECT_EQ(err(a), kPoisonedLock);
  EXPECT_EQ(err(create_asset_group(*env.db, " ")), "分组名称不能为空");  // checked before the lock
}

}  // namespace
}  // namespace pvq::media
