/*
 * Counts open connections against a total and a per-address limit, and meters messages with a
 * token bucket. The slots object and its tickets share one Pool through shared_ptr, so a ticket
 * may outlive the object that issued it. The counters change under the pool's mutex, and a
 * ticket's destructor gives back what admit took.
 */
#include "remote_control/admission.hpp"

#include <algorithm>
#include <utility>

namespace pvq::remote_control {

struct SlotTicket::Pool {
  SlotLimits limits;
  mutable std::mutex mu;
  std::map<std::string, std::size_t> unproven_by_address;
  ConnectionSlots::Counts counts;

  std::size_t& count_of(Kind k) {
    return k == Kind::General ? counts.general : k == Kind::Probation ? counts.probation : counts.proven;
  }
  void release_address(const std::string& address) {
    auto it = unproven_by_address.find(address);
    if (it != unproven_by_address.end() && --it->second == 0) unproven_by_address.erase(it);
  }
};

SlotTicket::SlotTicket(std::shared_ptr<Pool> pool, std::string address, Kind kind)
    : pool_(std::move(pool)), address_(std::move(address)), kind_(kind) {}

SlotTicket::~SlotTicket() {
  std::lock_guard lk(pool_->mu);
  --pool_->count_of(kind_);
  // prove() has already given the address count back, so a proven ticket must not do it twice.
  if (kind_ != Kind::Proven) pool_->release_address(address_);
}

void SlotTicket::prove() {
  std::lock_guard lk(pool_->mu);
  if (kind_ == Kind::Proven) return;
  --pool_->count_of(kind_);
  pool_->release_address(address_);
  kind_ = Kind::Proven;
  ++pool_->counts.proven;
}

ConnectionSlots::ConnectionSlots(SlotLimits limits) : pool_(std::make_shared<SlotTicket::Pool>()) {
  pool_->limits = limits;
}

std::unique_ptr<SlotTicket> ConnectionSlots::admit(const std::string& address) {
  std::lock_guard lk(pool_->mu);
  const auto& lim = pool_->limits;
  auto& c = pool_->counts;
  auto it = pool_->unproven_by_address.find(address);
  if (it != pool_->unproven_by_address.end() && it->second >= lim.per_address) return nullptr;
  if (c.general + c.probation + c.proven >= lim.total) return nullptr;
  // With the defaults, 32 - min(8, 32) = 24: while 24 general slots are held, the next connection
  // gets Probation. The min keeps the unsigned subtraction from wrapping when reserved exceeds
  // total.
  std::size_t general_cap = lim.total - std::min(lim.reserved, lim.total);
  auto kind = c.general < general_cap ? SlotTicket::Kind::General : SlotTicket::Kind::Probation;
  ++pool_->count_of(kind);
  ++pool_->unproven_by_address[address];
  return std::make_unique<SlotTicket>(pool_, address, kind);
}

ConnectionSlots::Counts ConnectionSlots::counts() const {
  std::lock_guard lk(pool_->mu);
  return pool_->counts;
}

MessageRate::MessageRate(double per_second, double burst, Time now)
    : per_second_(per_second), burst_(burst), tokens_(burst), last_(now) {}

MessageRate::Verdict MessageRate::take(Time now) {
  if (now > last_) {
    double secs = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + secs * per_second_);
    last_ = now;
  }
  ended_streak_ = 0;
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    // Three refusals followed by an allowed message give an ended_streak() of 3; the next take()
    // clears it.
    ended_streak_ = std::exchange(dropping_, 0);
    return Verdict::Allowed;
  }
  return ++dropping_ == 1 ? Verdict::StreakStarts : Verdict::Dropped;
}

}  // namespace pvq::remote_control
