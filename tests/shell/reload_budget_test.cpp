// A page whose process keeps ending is reloaded a few times a minute, then left showing the error.
#include "shell/logic/reload_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pvq::shell {
namespace {

using std::chrono::seconds;

TEST(ReloadBudget, AtMostThreeReloadsInAnySixtySeconds) {
  struct Step {
    int at;  // seconds after the first crash
    bool reloads;
  };
  // Three quick crashes reload; the fourth within the minute does not, nor do refusals count
  // against later ones; once the first reload is a minute old, one more is allowed.
  const std::vector<Step> steps = {{0, true},   {5, true},   {10, true},  {20, false}, {59, false},
                                   {60, true},  {61, false}, {65, true},  {70, true},  {125, true},
                                   {300, true}, {301, true}, {302, true}, {303, false}};
  ReloadBudget budget;
  const auto start = ReloadBudget::Clock::time_point{} + seconds(1000);
  for (const Step& s : steps) EXPECT_EQ(budget.take(start + seconds(s.at)), s.reloads) << "at " << s.at << " s";
}

TEST(ReloadBudget, ErrorPageOffersTheEscapedPageAddress) {
  auto html = page_process_error_html("pvq://localhost/#/main?a=\"x\"&b=<y>");
  EXPECT_NE(html.find("页面进程多次异常退出"), std::string::npos);
  EXPECT_NE(html.find("href=\"pvq://localhost/#/main?a=&quot;x&quot;&amp;b=&lt;y&gt;\""), std::string::npos) << html;
  EXPECT_EQ(page_process_error_html("").find("href="), std::string::npos);
}

}  // namespace
}  // namespace pvq::shell
