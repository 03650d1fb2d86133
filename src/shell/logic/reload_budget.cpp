/*
 * Limits automatic reloads with a sliding window of past reload times, and builds the error page
 * for when they stop.
 */
#include "shell/logic/reload_budget.hpp"

namespace pvq::shell {

// Times must not go backwards, as expiry looks only at the front. With limit 3 and span 60 s,
// reloads at 0, 10 and 20 s refuse one at 59 s; at 60 s the first expires and one passes.
bool ReloadBudget::take(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= span_) recent_.pop_front();
  if (recent_.size() >= limit_) return false;
  recent_.push_back(now);
  return true;
}

namespace {

// Quotes are escaped too, because the result goes inside a quoted href.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string page_process_error_html(std::string_view page_url) {
  std::string html =
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>页面已停止</title></head>"
      "<body style=\"margin:0;height:100vh;display:flex;flex-direction:column;align-items:center;"
      "justify-content:center;font:20px sans-serif;color:#1f2937;background:#f8fafc\">"
      "<p data-test=\"page-process-error\">页面进程多次异常退出，已停止自动恢复。请检查日志后重新加载或重启程序。</p>";
  if (!page_url.empty()) html += "<p><a href=\"" + html_escaped(page_url) + "\">重新加载</a></p>";
  html += "</body></html>";
  return html;
}

}  // namespace pvq::shell
