/*
 * Takes overdue pairing requests and silent phones out of a run and reports what left. The waiting
 * request is judged first, by its age, then the connections by the time since they were last seen.
 * Senders are moved into the outcome, so the caller decides when to let them go.
 */
#include "remote_control/sweep.hpp"

namespace pvq::remote_control {

std::vector<std::string> collect_stale_connection_ids(const std::map<std::string, RemoteConnection>& connections,
                                                      std::uint64_t now, std::uint64_t silence_secs) {
  std::vector<std::string> ids;
  for (const auto& [id, c] : connections)
    if (age_of(now, c.last_seen) >= silence_secs) ids.push_back(id);
  return ids;
}

SweepOutcome sweep_remote_connections(RunRecords& run, std::uint64_t now, const SweepLimits& limits) {
  SweepOutcome out;
  auto drop = [&](const std::string& id) {
    auto it = run.connections.find(id);
    if (it == run.connections.end()) return;
    out.dropped_outboxes.push_back(std::move(it->second.outgoing));
    out.dropped_ids.push_back(id);
    run.connections.erase(it);
  };
  auto clear_controller_if = [&](const std::string& id) {
    if (run.current_controller == id) {
      run.current_controller.reset();
      out.controller_cleared = true;
    }
  };
  // With the default limit, a request aged 60 stays and one aged 61 goes, even if its phone still
  // sends heartbeats.
  if (run.pending_pairing && age_of(now, run.pending_pairing->created) >= limits.pending_secs) {
    std::string id = run.pending_pairing->connection_id;
    drop(id);
    clear_controller_if(id);
    run.pending_pairing.reset();
    out.pending_cleared = true;
  }
  // The ids are gathered before anything is erased, since dropping entries while walking the map
  // would invalidate the loop's iterator.
  for (const auto& id : collect_stale_connection_ids(run.connections, now, limits.silence_secs)) {
    drop(id);
    clear_controller_if(id);
    if (run.pending_pairing && run.pending_pairing->connection_id == id) {
      run.pending_pairing.reset();
      out.pending_cleared = true;
    }
  }
  return out;
}

}  // namespace pvq::remote_control
