/*
 * Binds command names to the functions that carry them out. Each handler takes the arguments it
 * needs by name and passes them on together with the application paths.
 */
#include "core/args.hpp"
#include "import_export/folder_scan.hpp"
#include "import_export/import_export.hpp"
#include "import_export/migration.hpp"
#include "import_export/project_dir.hpp"

namespace pvq::import_export {

void register_commands(CommandTable& t) {
  t.add("get_project_directory", CommandKind::Sync,
        [](CommandContext& ctx, const ArgReader&) -> Answer { return get_project_directory(ctx.paths()); });
  t.add("set_project_directory", CommandKind::Sync, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    PVQ_TAKE(dir, a.text("dir"));
    return set_project_directory(ctx.paths(), dir);
  });
  t.add("read_env_json", CommandKind::Sync,
        [](CommandContext& ctx, const ArgReader&) -> Answer { return read_env_json(ctx.paths()); });
  t.add("migrate_project_directory", CommandKind::Sync, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    // The quoted names are what callers must send, camel case included; the local names are free
    // to change.
    PVQ_TAKE(new_dir, a.text("newDir"));
    PVQ_TAKE(delete_old, a.boolean("deleteOld"));
    return migrate_project_directory(ctx.paths(), new_dir, delete_old);
  });
  t.add("get_migration_preview", CommandKind::Sync, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    PVQ_TAKE(new_dir, a.text("newDir"));
    return get_migration_preview(ctx.paths(), new_dir);
  });
  // Added with add_db, so the handler is also given a DbState, where the commands above get only
  // the context and the arguments.
  t.add_db("scan_and_import", CommandKind::Sync, [](CommandContext& ctx, DbState& db, const ArgReader&) -> Answer {
    return scan_and_import(db, ctx.paths());
  });
}

}  // namespace pvq::import_export
