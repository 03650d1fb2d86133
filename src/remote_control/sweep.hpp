#pragma once
// The sweeper's state step: expired pairing requests and silent phones leave the run.
#include <cstdint>
#include <string>
#include <vector>

#include "remote_control/records.hpp"

namespace pvq::remote_control {

struct SweepLimits {
  std::uint64_t pending_secs = 61;  // a request this old is dropped
  std::uint64_t silence_secs = 16;  // a phone silent this long is dropped
};

struct SweepOutcome {
  std::vector<OutboxSender> dropped_outboxes;
  std::vector<std::string> dropped_ids;
  bool pending_cleared = false;
  bool controller_cleared = false;
  bool changed() const { return pending_cleared || controller_cleared || !dropped_ids.empty(); }
};

std::vector<std::string> collect_stale_connection_ids(const std::map<std::string, RemoteConnection>& connections,
                                                      std::uint64_t now, std::uint64_t silence_secs);
// Runs under the manager's lock; sends nothing.
SweepOutcome sweep_remote_connections(RunRecords& run, std::uint64_t now, const SweepLimits& limits = {});

}  // namespace pvq::remote_control
