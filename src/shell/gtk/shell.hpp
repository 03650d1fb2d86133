#pragma once
// The program's window layer on GTK 3 + WebKitGTK: windows by label, the page origin and the
// local-file protocol, the command bridge, events, dialogs and file access for the page.
// Everything here runs on the window thread unless a comment says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/dispatcher.hpp"
#include "shell/logic/config.hpp"
#include "shell/logic/reload_budget.hpp"
#include "shell/logic/scope.hpp"

namespace pvq::shell {

struct ShellWindow {
  std::uint64_t id = 0;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string token;        // proves a bridge call comes from the shim injected into this window
  bool granted = false;     // the capability's label patterns match
  bool fullscreen = false;  // last requested or reported state
  std::map<std::string, int, std::less<>> listening;  // event name -> listeners in the page
  ReloadBudget reloads;                               // reloads after the page process ended
};

struct ShellOptions {
  bool automation = false;                       // allow WebKitWebDriver to drive the windows
  std::uint64_t max_call_bytes = kMaxCallBytes;  // byte arguments of one page call, in all
};

class Shell {
 public:
  Shell(std::shared_ptr<AppServices> app, ShellConfig config, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;

  // Creates a window and starts loading its page; hidden until show_all() when `show` is false.
  std::expected<ShellWindow*, std::string> create_window(const WindowConfig& cfg, bool show);
  void show_all();
  ShellWindow* find(std::string_view label);
  ShellWindow* find_id(std::uint64_t id);
  ShellWindow* find_view(WebKitWebView* view);

  // Calls of the page's own commands go here; null rejects them.
  void set_dispatcher(Dispatcher* d) { dispatcher_ = d; }

  // Runs the loop until quit() or the last window closes; returns the exit status.
  int run();
  void quit(int status);

  // Delivers an event to every listening window, or to the one labelled `target`.
  void deliver_event(const std::string* target, const std::string& event, const OJson& payload,
                     const std::string* source_label);

  // Implementations for the core; callable from any thread.
  std::shared_ptr<EventSink> event_sink() { return events_; }
  std::shared_ptr<WindowHost> window_host() { return host_; }

  AssetScope& assets() { return assets_; }
  FileScope& files() { return files_; }
  const ShellConfig& config() const { return config_; }
  const AppServices& services() const { return *app_; }

  struct Impl;

 private:
  std::shared_ptr<AppServices> app_;
  ShellConfig config_;
  ShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  AssetScope assets_;
  FileScope files_;
  Dispatcher* dispatcher_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  std::uint64_t next_id_ = 1;
  int exit_status_ = 0;
  bool running_ = false;
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<WindowHost> host_;
  std::unique_ptr<Impl> impl_;

  friend struct Impl;
};

// The program icon, drawn once.
GdkPixbuf* program_icon(int size);

}  // namespace pvq::shell
