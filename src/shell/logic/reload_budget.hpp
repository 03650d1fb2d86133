#pragma once
// How often a window's page is loaded again by itself after its page process ended: at most
// `limit` reloads within any `span`; past that the window shows the error and waits for a person.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace pvq::shell {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kLimit = 3;
  static constexpr std::chrono::seconds kSpan{60};

  explicit ReloadBudget(std::size_t limit = kLimit, Clock::duration span = kSpan) : limit_(limit), span_(span) {}

  // True when a reload at `now` stays within the budget (it is then counted); a refusal counts nothing.
  bool take(Clock::time_point now);

 private:
  std::size_t limit_;
  Clock::duration span_;
  std::deque<Clock::time_point> recent_;
};

// The page shown instead of reloading once the budget is spent; `page_url` offers a reload by hand.
std::string page_process_error_html(std::string_view page_url);

}  // namespace pvq::shell
