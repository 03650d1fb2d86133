#pragma once
// Internals shared by the shell's translation units.
#include <jsc/jsc.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "core/json.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/logic/media_server.hpp"
#include "shell/logic/byte_spool.hpp"
#include "shell/logic/page_streams.hpp"

namespace pvq::shell {

// A window as signal user data: found again by id, so a closed window is simply not found.
struct WindowRef {
  Shell* shell;
  std::uint64_t window_id;
};

struct Shell::Impl {
  Shell& shell;
  // Reply values are made in the context WebKit hands the messages in (its shared one, which it
  // drops after 10 s idle): a second context of our own beside it crashed the process when
  // WebKit tore its own down. Held until the next message brings a newer one.
  JSCContext* jsc = nullptr;
  std::unique_ptr<MediaServer> media;  // audio and video of the local-file protocol
  // Disk and decompression work of the schemes, off the window thread.
  boost::asio::thread_pool serve_pool{3};
  // Writes run one at a time so the chunks of a stream write stay in order.
  boost::asio::thread_pool write_pool{1};
  PageStreams streams;  // touched on write_pool only
  // Calls with byte arguments read their bodies here, so an upload never holds up a file write.
  boost::asio::thread_pool call_pool{4};
  ByteSpools spools;  // byte arguments sent in pieces beside their calls

  explicit Impl(Shell& s) : shell(s) {}

  // bridge.cpp
  static gboolean on_script_message(WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer window_id);
  void reply_ok(WebKitScriptMessageReply* reply, const std::string& json_text);
  // "1" + JSON text or "0" + error text, handed over without a copy.
  void reply_tagged(WebKitScriptMessageReply* reply, std::string&& tagged);
  void reply_err(WebKitScriptMessageReply* reply, const std::string& text);
  void handle_plugin(ShellWindow& w, const std::string& cmd, const std::string& args, WebKitScriptMessageReply* reply);

  // schemes.cpp
  static void on_page_request(WebKitURISchemeRequest* request, gpointer shell);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer shell);
  void handle_fs_request(WebKitURISchemeRequest* request, const std::string& op);
  void abort_streams_of(std::uint64_t window_id);
  void invoke_with_bytes(WebKitURISchemeRequest* request, const ShellWindow& w);
  void spool_bytes(WebKitURISchemeRequest* request, const ShellWindow& w);
  std::filesystem::path spool_dir();  // where spooled bytes go (worker thread: it looks at the disk)
};

// The page shim for one window (shim.js with its label, token, media URL base and byte cap filled in).
std::string shim_source(const std::string& label, const std::string& token, const std::string& media_base,
                        std::uint64_t max_call_bytes);

// An answer as the page's shim reads it: "1" + JSON text, or "0" + error text.
std::string tagged_answer(Answer&& a);

// Answers a scheme request from the window thread with a worked-out reply.
struct Response;
void finish_request(WebKitURISchemeRequest* request, Response&& r);

}  // namespace pvq::shell
