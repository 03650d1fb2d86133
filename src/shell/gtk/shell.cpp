/*
 * Builds and runs the GTK side of the program: one WebKit context serves the pvq and asset
 * schemes, and each window gets its own view, injected script and token. Control starts in the
 * constructor, goes through create_window and run, and ends through quit, which the destroy
 * handler also calls once no window is left. Code on other threads reaches the windows through two
 * small adapters that pass work to MainQueue. Several signal handlers and the queued reload hold a
 * window id rather than a pointer and look it up again in windows_, the map that owns the windows.
 */
#include "shell/gtk/shell.hpp"

#include <fmt/format.h>

#include <random>

#include "core/logging.hpp"
#include "shell/logic/main_queue.hpp"
#include "shell/gtk/shell_impl.hpp"
#include "shell/logic/labels.hpp"
#include "shell/logic/url.hpp"

namespace pvq::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShellTarget = "shell";

// Makes 32 hex digits, one random_device draw for each. The mask keeps the low four bits as an
// index into kHex: a draw ending in binary 1010 gives 10, so 'a'.
std::string random_token() {
  std::random_device rd;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out.push_back(kHex[rd() & 15]);
  return out;
}

std::string window_not_found(std::string_view label) { return fmt::format("window not found: {}", label); }

// The application's folders the page may read and write besides dialog picks.
std::vector<fs::path> app_file_dirs(const AppPaths& paths) {
  std::vector<fs::path> out;
  auto id = std::string(kAppIdentifier);
  // A variable counts only when it holds an absolute path; a relative or empty one falls through
  // to HOME. With XDG_CACHE_HOME=cache and HOME=/home/u the result is /home/u/.cache. With no HOME
  // either, that folder is left out of the list.
  auto xdg = [](const char* var, const char* fallback) -> std::optional<fs::path> {
    const char* v = std::getenv(var);
    if (v && v[0] == '/') return fs::path(v);
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / fallback;
    return std::nullopt;
  };
  if (auto d = paths.data()) out.push_back(*d);
  if (auto l = paths.logs()) out.push_back(*l);
  if (auto c = xdg("XDG_CONFIG_HOME", ".config")) out.push_back(*c / id);
  if (auto c = xdg("XDG_CACHE_HOME", ".cache")) out.push_back(*c / id);
  return out;
}

// Turns events from the core into deliver_event calls on the window thread. The work is posted and
// nothing comes back, so a caller cannot learn whether a page received the event.
class ShellEvents final : public EventSink {
 public:
  explicit ShellEvents(Shell& s) : s_(s) {}
  void emit(const std::string& event, const OJson& payload) override {
    // The event and payload are captured as copies because the caller's references may be gone
    // when the queue runs this.
    MainQueue::post([&s = s_, event, payload] { s.deliver_event(nullptr, event, payload, nullptr); });
  }
  void emit_to(const std::string& label, const std::string& event, const OJson& payload) override {
    // &label points at the closure's own copy, which lives until the delivery is done.
    MainQueue::post([&s = s_, label, event, payload] { s.deliver_event(&label, event, payload, nullptr); });
  }

 private:
  Shell& s_;
};

// Window operations for the core. Those that need an answer use MainQueue::call, which hands back
// the lambda's result, so capturing the arguments by reference is enough. The label is looked up
// inside the lambda, so the window map is read on the window thread.
class ShellWindows final : public WindowHost {
 public:
  explicit ShellWindows(Shell& s) : s_(s) {}

  std::expected<void, std::string> set_fullscreen(const std::string& label, bool on) override {
    return MainQueue::call([&]() -> std::expected<void, std::string> {
      ShellWindow* w = s_.find(label);
      if (!w) return std::unexpected(window_not_found(label));
      if (on)
        gtk_window_fullscreen(w->window);
      else
        gtk_window_unfullscreen(w->window);
      // The window manager answers later; report what was asked until it does.
      w->fullscreen = on;
      return {};
    });
  }
  std::expected<void, std::string> set_decorations(const std::string& label, bool on) override {
    return MainQueue::call([&]() -> std::expected<void, std::string> {
      ShellWindow* w = s_.find(label);
      if (!w) return std::unexpected(window_not_found(label));
      gtk_window_set_decorated(w->window, on);
      return {};
    });
  }
  std::expected<bool, std::string> is_fullscreen(const std::string& label) override {
    return MainQueue::call([&]() -> std::expected<bool, std::string> {
      ShellWindow* w = s_.find(label);
      if (!w) return std::unexpected(window_not_found(label));
      // This is the stored state, not a question to GTK: after set_fullscreen it is the requested
      // value until a window-state-event says otherwise.
      return w->fullscreen;
    });
  }
  bool has_window(const std::string& label) override {
    return MainQueue::call([&] { return s_.find(label) != nullptr; });
  }
  void allow_asset_dir(const fs::path& dir) override {
    // A whole folder opened to the page must never be the disk, the home or a folder holding pvq.db.
    if (auto wide = too_wide_for_page(dir, s_.services().paths.data().value_or(fs::path()))) {
      // The refusal shows only in the log, since this call has no result to carry it.
      log::warn(fmt::format("asset protocol scope not widened to {} ({})", dir.string(), *wide), kShellTarget);
      return;
    }
    s_.assets().allow_dir(dir);
  }
  void exit(int status) override {
    // Never wait here: the window thread may be the one that has to drain this call's reply.
    MainQueue::post([&s = s_, status] { s.quit(status); });
  }

 private:
  Shell& s_;
};

}  // namespace

// Must run on the thread that will later call run(). The initialisers read app_ rather than the
// parameter, which has been moved from by then; this relies on app_ being declared before files_
// and impl_.
Shell::Shell(std::shared_ptr<AppServices> app, ShellConfig config, ShellOptions options)
    : app_(std::move(app)),
      config_(std::move(config)),
      options_(options),
      files_(app_->paths.data().value_or(fs::path())),
      impl_(std::make_unique<Impl>(*this)) {
  // Comes before the adapters exist, so that whatever they post already has a thread to run on.
  MainQueue::bind_to_this_thread();
  events_ = std::make_shared<ShellEvents>(*this);
  host_ = std::make_shared<ShellWindows>(*this);
  for (const auto& d : app_file_dirs(app_->paths)) files_.allow_dir(d);

  WebKitWebsiteDataManager* data = nullptr;
  auto data_dir = app_->paths.data();
  if (data_dir) {
    auto base = (*data_dir / "webview" / "data").string();
    auto cache = (*data_dir / "webview" / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    // Without a data folder the pages still work, but cookies, local storage and the like last
    // only as long as this context.
    data = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference, so ours is dropped here.
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
  // Secure makes WebKit treat these origins like https, so pages get the APIs kept for secure
  // contexts and asset loads are not blocked as mixed content. CORS-enabled lets a page on pvq
  // make cross-origin requests to asset. Both must be set before the first page loads.
  for (const char* scheme : {"pvq", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme);
  }
  // The handlers get a bare Shell pointer with no destroy notify: the context does not own the
  // shell, which must outlive the requests.
  webkit_web_context_register_uri_scheme(context_, "pvq", &Impl::on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "asset", &Impl::on_asset_request, this, nullptr);

  // Has to happen before any window is created, because create_window writes the server's base URL
  // into the injected script. A failure is not fatal: it is logged and the script gets an empty
  // URL.
  if (auto media = MediaServer::start(assets_, std::string(kPageOrigin)))
    impl_->media = std::move(*media);
  else
    log::error(media.error(), kShellTarget);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* shell = static_cast<Shell*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, shell->config_.product_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // Each session of the driver gets the main window once; later requests get none.
                       // A new session may follow one that ended (the driver drops its session when
                       // the page process dies).
                       struct SessionView {
                         // One of these is allocated per automation session and freed with the
                         // signal closure, so `taken` starts out false again for the next session.
                         Shell* shell;
                         bool taken = false;
                       };
                       g_signal_connect_data(
                           session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                             auto* sv = static_cast<SessionView*>(data);
                             // Looked up at the time of the request, not when the session starts;
                             // with no main window the driver gets null.
                             ShellWindow* w = sv->shell->find("main");
                             if (!w || sv->taken) return nullptr;
                             sv->taken = true;
                             return w->view;
                           }),
                           new SessionView{shell},
                           +[](gpointer data, GClosure*) { delete static_cast<SessionView*>(data); }, GConnectFlags(0));
                     }),
                     this);
  }
  log::debug("window shell ready", kShellTarget);
}

Shell::~Shell() {
  // Windows first: their destroy handlers still look into the shell.
  std::vector<GtkWidget*> tops;
  // The widgets are collected first because destroying one runs the destroy handler, which erases
  // its entry from windows_ and would break a loop over the map itself.
  for (auto& [l, w] : windows_) tops.push_back(GTK_WIDGET(w->window));
  for (GtkWidget* t : tops) gtk_widget_destroy(t);
  impl_->media.reset();
  // Joining waits for work already queued, so pending file writes finish before the shell goes.
  // The windows went first because their destroy handlers call abort_streams_of on impl_.
  impl_->serve_pool.join();
  impl_->write_pool.join();
  if (context_) g_object_unref(context_);
}

// The map's transparent comparison lets a string_view be looked up without building a string. The
// pointer is borrowed and dies with the window, so it must not be kept across turns of the main
// loop.
ShellWindow* Shell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Ids count up from 1 and are not reused, unlike labels. If `main` had id 1, was closed and opened
// again as id 2, a late callback holding 1 gets null instead of the new window.
ShellWindow* Shell::find_id(std::uint64_t id) {
  for (auto& [l, w] : windows_)
    if (w->id == id) return w.get();
  return nullptr;
}

ShellWindow* Shell::find_view(WebKitWebView* view) {
  for (auto& [l, w] : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

namespace {

// TRUE means the decision was made here; FALSE leaves it to WebKit's default handling, as for
// response decisions.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Windows come from the shim's window.create only.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  // about:blank has to pass because the page-process error page is loaded under that address. Blob
  // URLs pass only for the page's own origin.
  if (is_page_url(u) || u == "about:blank" || u.starts_with("blob:pvq://localhost/")) return FALSE;
  log::warn(fmt::format("navigation refused: {}", u), kShellTarget);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page process of a window ended (a crash, or WebKit's memory limit): the display must come
// back by itself, so the page is loaded again, a few times a minute at most; past that the window
// shows the error instead of reloading for ever.
void on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  const char* uri_c = webkit_web_view_get_uri(view);
  std::string uri = uri_c ? uri_c : "";
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                         : "ended by the program";
  log::error(fmt::format("page process of {} ended ({})", uri, why), kShellTarget);
  ShellWindow* w = ref->shell->find_id(ref->window_id);
  // An end the program asked for is not a failure and needs no reload; a window already closed has
  // nothing to reload.
  if (!w || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A page that no longer shows the program's own address (the error page) is not reloaded.
  if (!is_page_url(uri)) return;
  // Each call that succeeds uses up one reload of the window's budget. When it is refused, this
  // ending is one beyond the limit, hence the + 1 in the message: a limit of 3 would be logged as
  // 4.
  if (!w->reloads.take(ReloadBudget::Clock::now())) {
    log::error(fmt::format("page process of window `{}` ended {} times within {} s: not reloaded again", w->label,
                           ReloadBudget::kLimit + 1, ReloadBudget::kSpan.count()),
               kShellTarget);
    // With about:blank as base address the view no longer shows a page URL, so if this page's
    // process ends too, the check above stops there.
    webkit_web_view_load_html(view, page_process_error_html(uri).c_str(), "about:blank");
    return;
  }
  log::warn(fmt::format("reloading the page of window `{}` after its page process ended", w->label), kShellTarget);
  // From the main loop, not inside WebKit's signal.
  MainQueue::post([shell = ref->shell, id = w->id] {
    // The window may have closed between the post and this turn of the loop, so it is found again
    // by id.
    if (ShellWindow* sw = shell->find_id(id)) webkit_web_view_reload(sw->view);
  });
}

}  // namespace

// Label, duplicate and URL are checked before anything is built, so an error leaves no half-made
// window behind. The returned pointer is borrowed: windows_ owns the window until its destroy
// signal.
std::expected<ShellWindow*, std::string> Shell::create_window(const WindowConfig& cfg, bool show) {
  if (!valid_window_label(cfg.label)) return std::unexpected(fmt::format("invalid window label `{}`", cfg.label));
  if (find(cfg.label)) return std::unexpected(fmt::format("a window with label `{}` already exists", cfg.label));
  auto url = resolve_window_url(cfg.url);
  if (!url) return std::unexpected(url.error());

  auto w = std::make_unique<ShellWindow>();
  w->id = next_id_++;
  w->label = cfg.label;
  w->token = random_token();
  // Worked out once from the label, so later code reads a flag instead of matching patterns again.
  w->granted = label_granted(cfg.label, config_.capability_windows);
  w->fullscreen = cfg.fullscreen;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pvq", nullptr);
  // The detail after :: must equal the handler name registered above, or no message arrives. Every
  // connection that needs a WindowRef gets its own, deleted by the closure's notify when the
  // signal is disconnected or the object goes.
  g_signal_connect_data(
      content, "script-message-with-reply-received::pvq", G_CALLBACK(&Impl::on_script_message),
      new WindowRef{this, w->id}, +[](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); },
      GConnectFlags(0));
  // The script carries the window's token, so it goes only into top frames whose address matches
  // this pattern, not into subframes or the about:blank error page. Injecting at document start
  // puts the bridge in place before the page's own scripts run.
  const char* allow[] = {"pvq://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      shim_source(w->label, w->token, impl_->media ? impl_->media->base_url() : "", options_.max_call_bytes).c_str(),
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_enable_fullscreen(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Only the variable's presence counts, so PVQ_DEVTOOLS=0 turns the tools on as well. The same
  // goes for PVQ_CONSOLE below.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("PVQ_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("PVQ_CONSOLE") != nullptr);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  // The program's page plays its own media (exhibit videos, background video, music) without a
  // gesture: WebKit's default lets only silent media start by itself.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // Built through g_object_new because the context, content manager and website policies can be
  // set only at construction. The view takes its own references, so ours are released right after.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "settings", settings, "website-policies", policies,
                                         "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(decide_policy), this);
  // window.close() in the page, or a driver closing the window.
  g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     // For a view outside any window gtk_widget_get_toplevel does not return a
                     // window, hence the type check. Destroying the window runs its destroy
                     // handler, which removes the map entry.
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(top))
                       gtk_widget_destroy(top);
                   }),
                   nullptr);
  // A page that navigates or reloads leaves its stream writes unfinished: drop them with it.
  g_signal_connect_data(
      w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* ref = static_cast<WindowRef*>(data);
        if (event == WEBKIT_LOAD_STARTED) ref->shell->impl_->abort_streams_of(ref->window_id);
      }),
      new WindowRef{this, w->id}, +[](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); },
      GConnectFlags(0));
  // Returning null refuses to make a view for a new window the page asks for.
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(win);
  gtk_window_set_title(w->window, cfg.title.c_str());
  gtk_window_set_default_size(w->window, cfg.width, cfg.height);
  gtk_window_set_resizable(w->window, cfg.resizable);
  gtk_window_set_decorated(w->window, cfg.decorations);
  // One limit may be given alone: min_width 800 without min_height gives 800 by 0, which leaves
  // the height free.
  if (cfg.min_width || cfg.min_height) {
    GdkGeometry geom{};
    geom.min_width = cfg.min_width.value_or(0);
    geom.min_height = cfg.min_height.value_or(0);
    gtk_window_set_geometry_hints(w->window, nullptr, &geom, GDK_HINT_MIN_SIZE);
  }
  if (cfg.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (cfg.fullscreen) gtk_window_fullscreen(w->window);
  if (GdkPixbuf* icon = program_icon(128)) {
    gtk_window_set_icon(w->window, icon);
    g_object_unref(icon);
  }
  // The container takes over the view's floating reference, so the view is destroyed along with
  // its window and needs no unref here.
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

  // The window manager may change full-screen on its own (a key binding): follow it.
  g_signal_connect_data(
      win, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer data) -> gboolean {
        auto* ref = static_cast<WindowRef*>(data);
        // Focus, maximise and other changes raise this event too; the mask keeps them from
        // touching the flag.
        if (ev->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
          if (ShellWindow* sw = ref->shell->find_id(ref->window_id))
            sw->fullscreen = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
      }),
      new WindowRef{this, w->id}, +[](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); },
      GConnectFlags(0));
  g_signal_connect_data(
      w->view, "web-process-terminated", G_CALLBACK(&on_page_process_ended), new WindowRef{this, w->id},
      +[](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags(0));
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* self = static_cast<Shell*>(data);
                     // Found by widget, since the signal carries no label. The streams are aborted
                     // while the entry still provides the id, and the loop must stop after erase
                     // because the iterator is no longer valid.
                     for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
                       if (GTK_WIDGET(it->second->window) != widget) continue;
                       self->impl_->abort_streams_of(it->second->id);
                       self->windows_.erase(it);
                       break;
                     }
                     // The last window closing ends the application, as a desktop program does.
                     if (self->windows_.empty()) self->quit(0);
                   }),
                   this);

  // Loading starts only after the handlers are connected, so none of them misses the first page's
  // signals.
  webkit_web_view_load_uri(w->view, url->c_str());
  if (show) {
    gtk_widget_show_all(win);
    gtk_window_present(w->window);
  }
  // Taken before the move below, which leaves w null; the object itself stays where it is on the
  // heap.
  ShellWindow* out = w.get();
  windows_.emplace(cfg.label, std::move(w));
  log::debug(fmt::format("window `{}` opened at {}", cfg.label, *url), kShellTarget);
  return out;
}

void Shell::show_all() {
  for (auto& [l, w] : windows_) gtk_widget_show_all(GTK_WIDGET(w->window));
}

int Shell::run() {
  running_ = true;
  gtk_main();
  running_ = false;
  return exit_status_;
}

// Stores the status that run() returns: quit(3) inside the loop makes run() return 3. Outside the
// loop, as when ~Shell destroys the last window, only the status is set, because gtk_main_quit
// needs a running main loop.
void Shell::quit(int status) {
  exit_status_ = status;
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

void Shell::deliver_event(const std::string* target, const std::string& event, const OJson& payload,
                          const std::string* source_label) {
  // The script is built once and shared by all receiving windows. Its && guard makes it do nothing
  // on a page without the shim, and windowLabel is absent when there is no source.
  OJson e = OJson::object();
  e["event"] = event;
  e["payload"] = payload;
  if (source_label) e["windowLabel"] = *source_label;
  // JSON is a JavaScript expression, so the event goes in as a literal: no second encoding.
  std::string script = "window.__PVQ__&&window.__PVQ__.__deliver(" + dump_lenient(e) + ")";
  for (auto& [label, w] : windows_) {
    if (target && label != *target) continue;
    auto it = w->listening.find(event);
    // The count only decides whether to deliver: a window with two listeners still gets one script
    // call, and passing it on to both is up to the page.
    if (it == w->listening.end() || it->second <= 0) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace pvq::shell
