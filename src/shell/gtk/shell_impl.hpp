#pragma once
// Internals shared by the shell's translation units.
#include <jsc/jsc.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "shell/gtk/shell.hpp"
#include "shell/logic/media_server.hpp"
#include "shell/logic/page_streams.hpp"

namespace pvq::shell {

// A window as signal user data: found again by id, so a closed window is simply not found.
struct WindowRef {
  Shell* shell;
  std::uint64_t window_id;
};

struct Shell::Impl {
  Shell& shell;
  JSCContext* jsc = nullptr;           // makes reply values; lives on the window thread
  std::unique_ptr<MediaServer> media;  // audio and video of the local-file protocol
  // Disk and decompression work of the schemes, off the window thread.
  boost::asio::thread_pool serve_pool{3};
  // Writes run one at a time so the chunks of a stream write stay in order.
  boost::asio::thread_pool write_pool{1};
  PageStreams streams;  // touched on write_pool only

  explicit Impl(Shell& s) : shell(s) {}

  // bridge.cpp
  static gboolean on_script_message(WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer window_id);
  void reply_ok(WebKitScriptMessageReply* reply, const std::string& json_text);
  void reply_err(WebKitScriptMessageReply* reply, const std::string& text);
  void handle_plugin(ShellWindow& w, const std::string& cmd, const std::string& args, WebKitScriptMessageReply* reply);

  // schemes.cpp
  static void on_page_request(WebKitURISchemeRequest* request, gpointer shell);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer shell);
  void handle_fs_request(WebKitURISchemeRequest* request, const std::string& op);
  void abort_streams_of(std::uint64_t window_id);
};

// The page shim for one window (shim.js with its label, token and media URL base filled in).
std::string shim_source(const std::string& label, const std::string& token, const std::string& media_base);

// Answers a scheme request from the window thread with a worked-out reply.
struct Response;
void finish_request(WebKitURISchemeRequest* request, Response&& r);

}  // namespace pvq::shell
