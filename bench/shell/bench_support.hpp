#pragma once
// Shared pieces of the shell benchmarks: a bare WebKitGTK window serving the same compiled-in
// page from the same scheme (the baseline), a probe message handler, and percentiles.
// Both run under a display: `xvfb-run -a build/bench/bench_shell_...` on a machine without one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "shell/logic/config.hpp"
#include "shell/logic/http.hpp"
#include "shell/page_files.hpp"

namespace pvq::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Iterates the default main context until `done` holds; false after `bound_s` seconds.
inline bool spin_until(const std::function<bool()>& done, double bound_s = 60) {
  auto end = Clock::now() + std::chrono::duration<double>(bound_s);
  while (!done()) {
    if (Clock::now() > end) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

inline double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// "median [min..max] (n=...)" of one side's per-round figures.
inline std::string spread_text(const std::vector<double>& v) {
  if (v.empty()) return "none";
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.1f [%.1f..%.1f] (n=%zu)", median(v), *lo, *hi, v.size());
  return buf;
}

// The ratio of the medians, the spread of the per-round ratios, and the machine's load.
inline void print_ratio(const char* label, const std::vector<double>& ours, const std::vector<double>& base) {
  std::vector<double> each;
  for (std::size_t i = 0; i < std::min(ours.size(), base.size()); ++i) each.push_back(ours[i] / base[i]);
  char per_round[128];
  auto [lo, hi] = std::minmax_element(each.begin(), each.end());
  std::snprintf(per_round, sizeof per_round, "%.2f [%.2f..%.2f]", median(each), *lo, *hi);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("RATIO %s: %.2f (medians); per round %s; load average %.2f / %.2f / %.2f\n", label,
              median(ours) / median(base), per_round, load[0], load[1], load[2]);
}

// A message handler "probe" whose messages (strings) land in `*out`.
inline void add_probe(WebKitUserContentManager* ucm, std::string* out) {
  webkit_user_content_manager_register_script_message_handler(ucm, "probe");
  g_signal_connect(ucm, "script-message-received::probe",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer data) {
                     char* s = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                     *static_cast<std::string*>(data) = s ? s : "";
                     g_free(s);
                   }),
                   out);
}

// Posts "painted" once the page has loaded and two animation frames went by: the first frame
// after load reached the screen. The same probe runs in both windows being compared.
inline void add_paint_probe(WebKitUserContentManager* ucm) {
  const char* src =
      "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>"
      " window.webkit.messageHandlers.probe.postMessage('painted'))));";
  WebKitUserScript* s = webkit_user_script_new(src, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
}

// The baseline: a plain window whose "pvq" scheme answers from the same table, with nothing of
// the program around it.
struct BareWindow {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string csp;

  BareWindow() {
    csp = shell::parse_shell_config(embedded_config_json()).value().csp;
    context = webkit_web_context_new_ephemeral();
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "pvq");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "pvq");
    webkit_web_context_register_uri_scheme(
        context, "pvq",
        +[](WebKitURISchemeRequest* req, gpointer data) {
          auto* self = static_cast<BareWindow*>(data);
          shell::Response r =
              shell::serve_page(shell::page_files(), webkit_uri_scheme_request_get_path(req), self->csp);
          GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
          GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
          WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
          webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), r.reason.c_str());
          webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
          webkit_uri_scheme_request_finish_with_response(req, resp);
          g_object_unref(resp);
          g_object_unref(stream);
          g_bytes_unref(bytes);
        },
        this, nullptr);
    ucm = webkit_user_content_manager_new();
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 850, 1000);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  }
  void load(const char* uri) {
    webkit_web_view_load_uri(view, uri);
    gtk_widget_show_all(window);
  }
  ~BareWindow() {
    gtk_widget_destroy(window);
    g_object_unref(ucm);
    g_object_unref(context);
  }
};

// A fresh data directory for one run of the program's own set-up.
inline std::filesystem::path temp_data_home() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pvq-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

}  // namespace pvq::bench
