// Connection slots and the message rate of one phone.
#include <gtest/gtest.h>

#include <vector>

#include "remote_control/admission.hpp"

namespace pvq::remote_control {
namespace {

using Kind = SlotTicket::Kind;
using Tickets = std::vector<std::unique_ptr<SlotTicket>>;

// Admits one connection from `address`; its kind, or nothing when refused.
std::optional<Kind> admit(ConnectionSlots& slots, Tickets& held, const std::string& address) {
  auto t = slots.admit(address);
  if (!t) return std::nullopt;
  auto kind = t->kind();
  held.push_back(std::move(t));
  return kind;
}

TEST(RemoteSlotPool, OneAddressCannotTakeEverySlot) {
  ConnectionSlots slots({32, 8, 8});
  Tickets held;
  for (int i = 0; i < 40; ++i) (void)admit(slots, held, "10.0.0.9");
  EXPECT_EQ(held.size(), 8u);
  EXPECT_EQ(admit(slots, held, "10.0.0.2"), Kind::General);
  // A connection that shows the join link no longer counts against its address.
  held.front()->prove();
  EXPECT_EQ(held.front()->kind(), Kind::Proven);
  EXPECT_EQ(admit(slots, held, "10.0.0.9"), Kind::General);
  EXPECT_FALSE(admit(slots, held, "10.0.0.9"));
}

TEST(RemoteSlotPool, KeptSlotsAreLentOnlyWhenTheRestIsTaken) {
  ConnectionSlots slots({6, 2, 2});
  Tickets held;
  struct Step {
    std::string address;
    std::optional<Kind> kind;
  };
  const std::vector<Step> steps = {
      {"a", Kind::General}, {"a", Kind::General},   {"a", std::nullopt},    {"b", Kind::General},
      {"b", Kind::General}, {"c", Kind::Probation}, {"c", Kind::Probation}, {"d", std::nullopt},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(admit(slots, held, steps[i].address), steps[i].kind) << i;
  auto c = slots.counts();
  EXPECT_EQ(c.general, 4u);
  EXPECT_EQ(c.probation, 2u);
  // A proven connection keeps its slot; a freed ordinary slot is ordinary again.
  held[4]->prove();
  EXPECT_FALSE(admit(slots, held, "d"));
  held.erase(held.begin());
  EXPECT_EQ(admit(slots, held, "d"), Kind::General);
  held.clear();
  c = slots.counts();
  EXPECT_EQ(c.general + c.probation + c.proven, 0u);
}

TEST(RemoteSlotPool, MoreKeptThanTotalLendsEverySlot) {
  ConnectionSlots slots({2, 8, 8});
  Tickets held;
  EXPECT_EQ(admit(slots, held, "a"), Kind::Probation);
  EXPECT_EQ(admit(slots, held, "b"), Kind::Probation);
  EXPECT_FALSE(admit(slots, held, "c"));
}

TEST(RemoteMessageRate, BurstThenRateWithOneReportPerStreak) {
  using V = MessageRate::Verdict;
  using std::chrono::milliseconds;
  const MessageRate::Time t0{};
  MessageRate rate(8, 3, t0);  // one token per 125 ms
  struct Step {
    int at_ms;
    V verdict;
    std::uint64_t ended = 0;
  };
  const std::vector<Step> steps = {
      {0, V::Allowed},          {0, V::Allowed},        {0, V::Allowed},     {0, V::StreakStarts}, {0, V::Dropped},
      {125, V::Allowed, 2},     {125, V::StreakStarts}, {100, V::Dropped},    // a step back adds nothing
      {10000, V::Allowed, 2},   {10000, V::Allowed},    {10000, V::Allowed},  // refilled to the burst only
      {10000, V::StreakStarts},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(rate.take(t0 + milliseconds(steps[i].at_ms)), steps[i].verdict) << i;
    EXPECT_EQ(rate.ended_streak(), steps[i].ended) << i;
  }
}

}  // namespace
}  // namespace pvq::remote_control
