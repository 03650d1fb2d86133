#pragma once
// A data directory with a fresh pvq.db and the catalogue's commands, for the catalogue tests.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/modules.hpp"
#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "core/schema.hpp"
#include "test_support.hpp"

namespace pvq::test {

struct CatalogueApp {
  TempDir dir;
  std::filesystem::path data = dir.path() / "data";
  std::shared_ptr<AppServices> services = std::make_shared<AppServices>();

  CatalogueApp() {
    std::filesystem::create_directories(data / "sitepack");
    services->paths = AppPaths::at(data);
    auto c = init_database(data / "pvq.db", pvq::app::modules().migrations);
    EXPECT_TRUE(c) << c.error().message;
    services->db = std::make_shared<DbState>(std::move(*c));
  }
  DbState& db() { return *services->db; }
  const AppPaths& paths() const { return services->paths; }

  // Runs SQL on the shared connection (fixtures and checks).
  void sql(const std::string& text) {
    auto lock = db().lock();
    ASSERT_TRUE(lock);
    auto r = lock->conn().exec(text);
    ASSERT_TRUE(r) << r.error().message << "\n" << text;
  }
  // Every row of a query as a JSON array of arrays (NULL -> null, INTEGER, REAL, TEXT as such).
  Json rows(const std::string& query) {
    auto lock = db().lock();
    EXPECT_TRUE(lock);
    auto st = lock->conn().prepare(query);
    EXPECT_TRUE(st) << st.error().message << "\n" << query;
    Json out = Json::array();
    if (!st) return out;
    while (*st->step()) {
      Json row = Json::array();
      for (int i = 0; i < sqlite3_column_count(st->raw()); ++i) {
        switch (sqlite3_column_type(st->raw(), i)) {
          case SQLITE_NULL:
            row.push_back(nullptr);
            break;
          case SQLITE_INTEGER:
            row.push_back(sqlite3_column_int64(st->raw(), i));
            break;
          case SQLITE_FLOAT:
            row.push_back(sqlite3_column_double(st->raw(), i));
            break;
          default:
            row.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), i)),
                                      sqlite3_column_bytes(st->raw(), i)));
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  }
  // The first column of the first row.
  Json value(const std::string& query) {
    Json r = rows(query);
    return r.empty() ? Json() : r[0][0];
  }
};

}  // namespace pvq::test
