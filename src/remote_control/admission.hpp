#pragma once
// What keeps the service fair to every phone: connection slots (a cap in all, a cap per peer address
// for connections that have not shown the join link, and slots kept for those that have) and the
// message rate of one phone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pvq::remote_control {

struct SlotLimits {
  std::size_t total = 32;
  std::size_t per_address = 8;  // connections of one address that have not shown the join link
  std::size_t reserved = 8;     // of `total`, only for connections that show the join link
};

// The slot of one admitted connection; freed when it goes.
class SlotTicket {
 public:
  // General: an ordinary slot. Probation: a kept slot, lent until the first request shows the join
  // link. Proven: the join link was shown; no longer counted against its address.
  enum class Kind { General, Probation, Proven };
  struct Pool;
  SlotTicket(std::shared_ptr<Pool> pool, std::string address, Kind kind);
  ~SlotTicket();
  SlotTicket(const SlotTicket&) = delete;
  Kind kind() const { return kind_; }
  void prove();

 private:
  std::shared_ptr<Pool> pool_;
  std::string address_;
  Kind kind_;
};

class ConnectionSlots {
 public:
  explicit ConnectionSlots(SlotLimits limits = {});
  // A slot for a new connection from `address`, or null when it is to be refused.
  std::unique_ptr<SlotTicket> admit(const std::string& address);
  struct Counts {
    std::size_t general = 0, probation = 0, proven = 0;
  };
  Counts counts() const;

 private:
  std::shared_ptr<SlotTicket::Pool> pool_;
};

// A token bucket over one phone's messages: `burst` at once, then `per_second` on average. A streak
// is a run of refused messages; its first refusal is the one to report.
class MessageRate {
 public:
  using Time = std::chrono::steady_clock::time_point;
  MessageRate(double per_second, double burst, Time now);
  enum class Verdict { Allowed, StreakStarts, Dropped };
  Verdict take(Time now);
  // Messages dropped in the streak that the last allowed message ended (0 when none).
  std::uint64_t ended_streak() const { return ended_streak_; }

 private:
  double per_second_, burst_, tokens_;
  Time last_;
  std::uint64_t dropping_ = 0, ended_streak_ = 0;
};

}  // namespace pvq::remote_control
