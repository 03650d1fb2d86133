/*
 * Connects the desktop's commands to the remote-control manager. The handlers fetch the manager
 * from the services, read their arguments if they have some, and turn the manager's result into
 * the command's answer. Starting and stopping share one path that applies the saved settings and
 * differ only in a forced-off flag. At start-up the manager is created if needed, and the saved
 * settings are applied in a posted job.
 */
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "core/logging.hpp"
#include "remote_control/manager.hpp"
#include "remote_control/remote_control.hpp"

namespace pvq::remote_control {

namespace {

// Hands out a shared pointer, so the manager stays alive for the whole command. The error names
// the command that found none.
std::expected<std::shared_ptr<RemoteControlManager>, std::string> manager_of(const CommandContext& ctx,
                                                                             std::string_view command) {
  if (auto m = ctx.services()->remote_control) return m;
  return std::unexpected(fmt::format("state not managed for field `remoteManager` on command `{}`", command));
}

Answer answer(const RemoteControlManager::Status& s) {
  if (!s) return std::unexpected(s.error());
  return to_json(*s);
}

// The saved settings; the database lock is held only while they are read.
std::expected<RemoteControlConfig, std::string> saved_config(DbState& db) {
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  return load_remote_control_config(lock->conn());
}

// The database lock is gone once saved_config returns, so a slow apply does not hold up other
// users of the database.
Answer apply_saved(CommandContext& ctx, DbState& db, const ArgReader& a, bool force_off) {
  PVQ_TAKE(manager, manager_of(ctx, a.command()));
  PVQ_TAKE(config, saved_config(db));
  // Changes this copy alone; nothing is saved here, so a later start reads the stored flag again.
  if (force_off) config.enabled = false;
  return answer(manager->apply(ctx.services()->events, config));
}

}  // namespace

void register_commands(CommandTable& t) {
  t.add_db("start_remote_control_service", CommandKind::Task,
           [](CommandContext& ctx, DbState& db, const ArgReader& a) { return apply_saved(ctx, db, a, false); });
  t.add_db("stop_remote_control_service", CommandKind::Task,
           [](CommandContext& ctx, DbState& db, const ArgReader& a) { return apply_saved(ctx, db, a, true); });
  t.add("get_remote_control_status", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    PVQ_TAKE(manager, manager_of(ctx, a.command()));
    // snapshot returns a plain record rather than a result, so there is no error to pass on.
    return to_json(manager->snapshot());
  });
  t.add("approve_remote_control_request", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    PVQ_TAKE(manager, manager_of(ctx, a.command()));
    PVQ_TAKE(request_id, a.text("requestId"));
    return answer(manager->approve(ctx.services()->events, request_id));
  });
  t.add("reject_remote_control_request", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    PVQ_TAKE(manager, manager_of(ctx, a.command()));
    PVQ_TAKE(request_id, a.text("requestId"));
    return answer(manager->reject(ctx.services()->events, request_id));
  });
  t.add("disconnect_remote_controller", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    PVQ_TAKE(manager, manager_of(ctx, a.command()));
    return answer(manager->disconnect(ctx.services()->events));
  });
  t.add("publish_remote_display_state", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    PVQ_TAKE(manager, manager_of(ctx, a.command()));
    PVQ_TAKE(state, a.json_value("state"));
    return answer(manager->publish(ctx.services()->events, std::move(state)));
  });
}

void start_service_at_startup(AppServices& app) {
  // Done before the early returns below, so commands find a manager even when the database cannot
  // be opened.
  if (!app.remote_control)
    app.remote_control =
        RemoteControlManager::create({false, default_device_name(), kDefaultHttpPort}, options_from_environment());
  auto data = app.paths.data();
  if (!data) return;
  auto conn = db::Connection::open(*data / "pvq.db");
  if (!conn) return;  // no start-up task: the service waits for a command
  RemoteControlConfig config = load_remote_control_config(*conn);
  // The job owns copies of all it uses and refers to neither conn nor app, since this function
  // returns without waiting for it.
  boost::asio::post(*app.blocking, [manager = app.remote_control, events = app.events, config] {
    auto r = manager->apply(events, config);
    // No caller is left to take the error, so it goes to the log and the manager emits its status.
    if (!r) {
      log::error("[remote_control] 启动同步失败: " + r.error());
      manager->emit_status(events);
    }
  });
}

}  // namespace pvq::remote_control
