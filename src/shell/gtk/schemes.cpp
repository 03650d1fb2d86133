// The two schemes: "pvq" serves the compiled-in page (and, under /__pvq__/fs/, the page's file
// access with binary bodies); "asset" serves local files inside the allowed folders. Disk work
// and decompression run on worker threads; requests are answered on the window thread.
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>

#include "core/args.hpp"
#include "core/dispatcher.hpp"
#include "core/io.hpp"
#include "core/logging.hpp"
#include "shell/logic/bounded_stream.hpp"
#include "shell/logic/byte_call.hpp"
#include "shell/logic/byte_spool.hpp"
#include "shell/logic/main_queue.hpp"
#include "shell/gtk/shell_impl.hpp"
#include "shell/logic/http.hpp"
#include "shell/logic/labels.hpp"
#include "shell/logic/url.hpp"
#include "shell/page_files.hpp"

namespace pvq::shell {

namespace fs = std::filesystem;

namespace {

// What follows the prefix is the operation name, so /__pvq__/fs/read reaches handle_fs_request as
// "read".
constexpr std::string_view kFsPrefix = "/__pvq__/fs/";

// Null when the request has no headers or lacks this one. The text belongs to the request's
// headers, so handlers copy or decode what a worker will need before they hand the work off.
const char* request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  return h ? soup_message_headers_get_one(h, name) : nullptr;
}

// Finishes on the window thread; the request was referenced when the work was handed off.
void finish_later(WebKitURISchemeRequest* request, Response&& r) {
  // The shared pointer lets the posted lambda be copied without copying the response. The unref
  // after finishing balances the g_object_ref taken before the hand-off, so a referenced request
  // must come through here exactly once.
  auto shared = std::make_shared<Response>(std::move(r));
  MainQueue::post([request, shared] {
    finish_request(request, std::move(*shared));
    g_object_unref(request);
  });
}

// Copies a request body into a descriptor (worker thread).
std::expected<void, std::string> copy_body(GInputStream* body, int fd) {
  // No body counts as an empty one: nothing is written and the call succeeds, so a write without
  // bytes makes an empty file.
  if (!body) return {};
  std::vector<char> buf(1 << 16);
  for (;;) {
    GError* err = nullptr;
    gssize n = g_input_stream_read(body, buf.data(), buf.size(), nullptr, &err);
    if (n < 0) {
      std::string msg = err ? err->message : "read failed";
      g_clear_error(&err);
      return std::unexpected(msg);
    }
    // Zero is the end of the stream. A short read is not, so the loop goes on until a read gives
    // nothing, writing each piece of up to 65536 bytes as it comes.
    if (n == 0) return {};
    if (!write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(n))))
      return std::unexpected(os_error_text(errno));
  }
}

// A request body as a BodyReader (worker thread).
BodyReader reader_of(GInputStream* body) {
  // The lambda holds a bare pointer, so the caller must keep the body alive until reading is over;
  // both callers reset their guard only afterwards.
  return [body](std::uint8_t* into, std::size_t n) -> std::expected<std::size_t, std::string> {
    if (!body) return 0;
    gsize got = 0;
    GError* err = nullptr;
    // Blocks until n bytes are there or the body ends, so a count below n means the end: with 10
    // bytes left, a request for 16 yields 10.
    if (!g_input_stream_read_all(body, into, n, &got, nullptr, &err)) {
      std::string text = err ? err->message : "the call's bytes could not be read";
      g_clear_error(&err);
      return std::unexpected(std::move(text));
    }
    return got;
  };
}

// What each request of a call with spooled bytes names: its handle (chosen by the page) and its
// layout, refused over the cap before any byte is read.
struct Spooled {
  // The page picks this number, so the spool calls pass the window id along with it.
  std::uint64_t handle;
  ByteLayout layout;
};
std::expected<Spooled, Response> spooled_of(const char* handle_header, const char* layout_header, std::uint64_t cap) {
  auto handle = parse_spool_handle(handle_header);
  // A missing layout is caught here as a malformed call (400), before the parser sees a null
  // pointer. Whatever the parser itself refuses is answered with 413.
  if (!handle || !layout_header)
    return std::unexpected(text_response(400, "Bad Request", "malformed call with byte arguments"));
  auto layout = parse_byte_layout(layout_header, cap);
  if (!layout) return std::unexpected(text_response(413, "Payload Too Large", layout.error()));
  return Spooled{*handle, std::move(*layout)};
}

}  // namespace

// Turns a Response into WebKit's reply; called on the window thread. A descriptor of 0 or above is
// the body, otherwise the string is. This does not release the caller's own reference on the
// request; finish_later does that for work that went to a pool.
void finish_request(WebKitURISchemeRequest* request, Response&& r) {
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (r.fd >= 0) {
    // TRUE makes the stream close the descriptor, and the exchange leaves -1 in the response so
    // that there is one owner. Reading starts at the descriptor's current position, which
    // on_asset_request has already moved for a range.
    GInputStream* base = g_unix_input_stream_new(std::exchange(r.fd, -1), TRUE);
    stream = bounded_stream_new(base, r.length);
    g_object_unref(base);
    length = static_cast<gint64>(r.length);
  } else {
    // The string moves to the heap and GBytes points straight into it, so a large body is not
    // copied again. The free function deletes the string when the last reference to the bytes
    // goes.
    auto* heap = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        heap->data(), heap->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    length = static_cast<gint64>(g_bytes_get_size(bytes));
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), r.reason.c_str());
  if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& hd : r.headers) soup_message_headers_append(h, hd.name.c_str(), hd.value.c_str());
  // Replace, not append, and after the loop: if the header list carries a Content-Type too, the
  // reply still has just this one.
  if (!r.content_type.empty()) soup_message_headers_replace(h, "Content-Type", r.content_type.c_str());
  // The response takes ownership of the headers here, so they are not freed below.
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// Registered with the Shell as its data pointer. File operations go on to handle_fs_request, still
// on the window thread; page files are looked up on serve_pool.
void Shell::Impl::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (!is_page_url(uri)) {
    finish_request(request, text_response(404, "Not Found", "not found"));
    return;
  }
  if (path.starts_with(kFsPrefix)) {
    shell->impl_->handle_fs_request(request, path.substr(kFsPrefix.size()));
    return;
  }
  // Keeps the request alive while the worker has it; finish_later drops this reference.
  g_object_ref(request);
  boost::asio::post(shell->impl_->serve_pool, [shell, request, path] {
    finish_later(request, serve_page(page_files(), path, shell->config().csp));
  });
}

void Shell::Impl::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A preflight is answered before the address is looked at and touches no file.
  if (method && std::string_view(method) == "OPTIONS") {
    finish_request(request, preflight_response(kPageOrigin));
    return;
  }
  if (!uri.starts_with(kAssetUrlPrefix)) {
    finish_request(request, text_response(403, "Forbidden", "forbidden"));
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  const char* range = request_header(request, "Range");
  // Copied into a string so the worker does not read the request's headers.
  std::string range_header = range ? range : "";
  g_object_ref(request);
  boost::asio::post(shell->impl_->serve_pool, [shell, request, path, range_header] {
    Response r = serve_asset(shell->assets(), path, range_header, kPageOrigin);
    // Only a range that starts past the first byte needs a seek. With offset 100 and length 50,
    // the stream begins at byte 100 and ends after byte 149.
    if (r.fd >= 0 && r.offset > 0 && ::lseek(r.fd, static_cast<off_t>(r.offset), SEEK_SET) < 0)
      r = text_response(500, "Internal Server Error", os_error_text(errno));
    if (r.status == 403) log::warn(fmt::format("asset protocol refused {}", path), "shell");
    finish_later(request, std::move(r));
  });
}

// The handlers here use the stream table only from write_pool tasks, so dropping a window's
// streams is posted there as well, behind the work already queued. The spools are dropped at once.
void Shell::Impl::abort_streams_of(std::uint64_t window_id) {
  spools.drop_window(window_id);
  boost::asio::post(write_pool, [this, window_id] { streams.drop_window(window_id); });
}

// Checks run in order on the window thread: the caller's identity, then command calls, then the
// window's file grant, then the path. Only after that is the request referenced and the disk work
// posted: reads to serve_pool, whatever changes files to write_pool.
void Shell::Impl::handle_fs_request(WebKitURISchemeRequest* request, const std::string& op) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ShellWindow* w = view ? shell.find_view(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* token = request_header(request, "X-PVQ-Token");
  const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  // Same checks as the bridge: our page's shim, in a window the capability covers.
  if (!w || !method || std::string_view(method) != "POST" || !token || w->token != token || !view_uri ||
      !is_page_url(view_uri)) {
    finish_request(request, text_response(403, "Forbidden", "file access refused: not from the program's page"));
    return;
  }
  // These two carry command calls, not file operations, so they branch off before the file grant
  // is tested. For "invoke", the window's label goes to the dispatcher with the call.
  if (op == "invoke") {
    invoke_with_bytes(request, *w);
    return;
  }
  if (op == "invoke-append") {
    spool_bytes(request, *w);
    return;
  }
  if (!w->granted) {
    finish_request(request, text_response(403, "Forbidden", not_granted_text("plugin:fs|" + op, w->label)));
    return;
  }
  const char* path_header = request_header(request, "X-PVQ-Path");
  // Empty when the header is missing and also when it cannot be decoded, so both end in the same
  // 400 below.
  std::optional<std::string> path = path_header ? percent_decode(path_header) : std::nullopt;
  const char* handle_header = request_header(request, "X-PVQ-Handle");
  std::uint64_t handle = handle_header ? std::strtoull(handle_header, nullptr, 10) : 0;
  // Taken by value, because the window may be closed by the time a worker runs.
  std::uint64_t window_id = w->id;

  // "append" and "close" are not listed: they name an open stream by its handle, and the target
  // was fixed at "open".
  if ((op == "read" || op == "write" || op == "open" || op == "rename") && !path) {
    finish_request(request, text_response(400, "Bad Request", "missing path"));
    return;
  }
  // From here on every way out must use finish_later, even on the window thread, or this reference
  // is never released. The refusals above use finish_request because they hold none.
  g_object_ref(request);

  if (op == "read") {
    boost::asio::post(serve_pool, [this, request, p = fs::path(*path)] {
      auto canon = shell.files().check_read(p);
      if (!canon) return finish_later(request, text_response(403, "Forbidden", canon.error()));
      // Opens the path that check_read returned, not the one the page sent; the page's spelling
      // appears only in the error text.
      int fd = ::open(canon->c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Saved before close, which may change errno. A directory or other non-regular file opens
        // without an error of its own, so it gets EISDIR.
        int err = fd < 0 ? errno : EISDIR;
        if (fd >= 0) ::close(fd);
        return finish_later(request, text_response(404, "Not Found",
                                                   fmt::format("failed to open file at path: {} with error: {}",
                                                               p.string(), os_error_text(err))));
      }
      Response r;
      r.fd = fd;
      // Measured on the open descriptor, so it belongs to the file being sent even if the path is
      // replaced meanwhile.
      r.length = static_cast<std::uint64_t>(st.st_size);
      r.content_type = "application/octet-stream";
      // Keeps a later read of the same path from being answered with old bytes out of a cache.
      r.headers.push_back({"Cache-Control", "no-store"});
      finish_later(request, std::move(r));
    });
    return;
  }

  // Read on the write worker, released on the window thread (it shares the request's data).
  auto body_guard = window_thread_owned(webkit_uri_scheme_request_get_http_body(request));

  // The scope check and the temporary file every write starts with.
  auto start_write = [this](const fs::path& p) -> std::expected<StreamWrite, Response> {
    // The temporary file is placed by the checked path, so this check has to come before anything
    // is created on disk.
    auto canon = shell.files().check_write(p);
    if (!canon) return std::unexpected(text_response(403, "Forbidden", canon.error()));
    auto temp = make_temp_beside(*canon);
    if (!temp) return std::unexpected(text_response(500, "Internal Server Error", temp.error()));
    // A plain write starts and ends within one task and is never entered in the stream table, so
    // it needs no handle and 0 stands in that place.
    return StreamWrite{0, *canon, temp->second, temp->first};
  };

  if (op == "write") {
    const char* create_new_header = request_header(request, "X-PVQ-Create-New");
    // Only the exact value "1" asks for a new file; no header or another value means replace.
    Placement how =
        create_new_header && std::string_view(create_new_header) == "1" ? Placement::CreateNew : Placement::Replace;
    boost::asio::post(write_pool, [request, p = fs::path(*path), body_guard, start_write, how] {
      auto started = start_write(p);
      if (!started) return finish_later(request, std::move(started.error()));
      const StreamWrite& w = *started;
      // Until commit_temp the bytes are only in the temporary file. If the body breaks off, that
      // file is closed and removed and the target stays as it was.
      if (auto c = copy_body(body_guard.get(), w.fd); !c) {
        ::close(w.fd);
        ::unlink(w.temp.c_str());
        return finish_later(request, text_response(500, "Internal Server Error", c.error()));
      }
      if (auto c = commit_temp(w.fd, w.temp, w.target, how, p); !c)
        return finish_later(request, text_response(500, "Internal Server Error", c.error()));
      finish_later(request, text_response(200, "OK", ""));
    });
    return;
  }
  // Renames never replace a file; the target comes in its own header.
  if (op == "rename") {
    const char* to_header = request_header(request, "X-PVQ-To");
    std::optional<std::string> to = to_header ? percent_decode(to_header) : std::nullopt;
    if (!to) {
      finish_later(request, text_response(400, "Bad Request", "missing target path"));
      return;
    }
    boost::asio::post(write_pool, [this, request, from = fs::path(*path), to = fs::path(*to)] {
      // The status hangs on the wording of the error: text beginning with "file exists: " becomes
      // 409, all else 403. Changing that wording in rename_no_replace changes what the page is
      // told.
      auto r = rename_no_replace(shell.files(), from, to);
      if (!r)
        return finish_later(request,
                            text_response(r.error().starts_with("file exists: ") ? 409 : 403, "Refused", r.error()));
      finish_later(request, text_response(200, "OK", ""));
    });
    return;
  }
  if (op == "open") {
    boost::asio::post(write_pool, [this, request, p = fs::path(*path), window_id] {
      auto canon = shell.files().check_write(p);
      if (!canon) return finish_later(request, text_response(403, "Forbidden", canon.error()));
      // The id goes back as decimal text, and the page returns it in X-PVQ-Handle for "append" and
      // "close". It is stored with the window id, which those lookups pass too.
      auto id = streams.open(window_id, *canon);
      if (!id) return finish_later(request, text_response(500, "Internal Server Error", id.error()));
      finish_later(request, text_response(200, "OK", std::to_string(*id)));
    });
    return;
  }
  if (op == "append" || op == "close") {
    boost::asio::post(write_pool, [this, request, op, handle, window_id, body_guard] {
      // "close" takes the entry out before committing, so its handle is spent even if the commit
      // fails, and a second close gets 404.
      auto s = streams.find(handle, window_id, /*take=*/op == "close");
      if (!s) return finish_later(request, text_response(404, "Not Found", fmt::format("no open file {}", handle)));
      // Bytes go where the descriptor stands, with no offset, so pieces land in the order their
      // tasks run. The target appears only with "close".
      if (op == "append") {
        if (auto c = copy_body(body_guard.get(), s->fd); !c)
          return finish_later(request, text_response(500, "Internal Server Error", c.error()));
      } else if (auto c = commit_temp(s->fd, s->temp, s->target); !c) {
        return finish_later(request, text_response(500, "Internal Server Error", c.error()));
      }
      finish_later(request, text_response(200, "OK", ""));
    });
    return;
  }
  finish_later(request, text_response(404, "Not Found", fmt::format("unknown file operation {}", op)));
}

// A command call whose byte arguments come as the request body, one after the other as the layout
// header lists them (each with the JSON pointer of its place); the rest of the arguments is the
// JSON text of a header, with null in those places. The bytes are read
// straight into the vectors the command receives (the one copy in the program) and the answer
// comes back as the reply's body, tagged as on the bridge.
void Shell::Impl::invoke_with_bytes(WebKitURISchemeRequest* request, const ShellWindow& w) {
  // Command and arguments are percent-decoded; the layout and handle headers below are used as
  // sent.
  auto header = [&](const char* name) -> std::optional<std::string> {
    const char* v = request_header(request, name);
    return v ? percent_decode(v) : std::nullopt;
  };
  auto cmd = header("X-PVQ-Command");
  auto args = header("X-PVQ-Args");
  const char* layout_header = request_header(request, "X-PVQ-Bytes");
  const char* spool_header = request_header(request, "X-PVQ-Handle");
  // A handle without a layout passes this test but is refused by spooled_of with the same 400.
  if (!cmd || !args || !(layout_header || spool_header) || !shell.dispatcher_)
    return finish_request(request, text_response(400, "Bad Request", "malformed call with byte arguments"));
  // Shared by both routes below. The label is copied because the window may be gone when the
  // worker dispatches. A command that fails is still answered with 200; the tag in the body tells
  // success from error.
  auto dispatch = [this, request, label = w.label](std::string cmd, InvokeArgs call) {
    shell.dispatcher_->dispatch_or_reject(std::move(cmd), std::move(call), label, [request](Answer a) {
      finish_later(request, text_response(200, "OK", tagged_answer(std::move(a))));
    });
  };
  if (spool_header) {
    // The bytes come in pieces beside the call: it takes them from their files once the last one
    // landed, and its handle is spent then.
    auto spooled = spooled_of(spool_header, layout_header, shell.options_.max_call_bytes);
    if (!spooled) return finish_request(request, std::move(spooled.error()));
    g_object_ref(request);
    boost::asio::post(call_pool, [this, request, spooled = std::move(*spooled), window_id = w.id, cmd = std::move(*cmd),
                                  args = std::move(*args), dispatch]() mutable {
      // The call and its pieces enter through the same join with the same layout, since their
      // tasks may run in either order.
      auto spool = spools.join(window_id, spooled.handle, spooled.layout, spool_dir());
      if (!spool) {
        spools.end(spooled.handle, window_id);
        return finish_later(request, text_response(400, "Bad Request", spool.error()));
      }
      (*spool)->finish_when_whole(
          std::move(args), [this, request, handle = spooled.handle, window_id, cmd, dispatch](auto call) mutable {
            // Runs whether the bytes were gathered or not, and before the dispatch, so the spool
            // entry does not last as long as the command.
            spools.end(handle, window_id);
            if (!call) return finish_later(request, text_response(400, "Bad Request", call.error()));
            dispatch(std::move(cmd), std::move(*call));
          });
    });
    return;
  }
  // The layout states the sizes up front, so a call over the cap is refused before its body is
  // fetched.
  auto layout = parse_byte_layout(layout_header, shell.options_.max_call_bytes);
  if (!layout) return finish_request(request, text_response(413, "Payload Too Large", layout.error()));
  auto body = window_thread_owned(webkit_uri_scheme_request_get_http_body(request));
  g_object_ref(request);
  boost::asio::post(call_pool, [this, request, body = std::move(body), cmd = std::move(*cmd), args = std::move(*args),
                                layout = std::move(*layout), dispatch]() mutable {
    auto call = read_byte_call(std::move(args), std::move(layout), reader_of(body.get()));
    // Lets go of the request's body once the bytes are in the call's arguments, so both copies are
    // not held while the command runs.
    body.reset();
    if (!call) return finish_later(request, text_response(400, "Bad Request", call.error()));
    dispatch(std::move(cmd), std::move(*call));
  });
}

// Falls back to the system's temporary folder when there is no data path or its folder does not
// exist.
fs::path Shell::Impl::spool_dir() {
  auto data = shell.services().paths.data();
  return data && fs::is_directory(*data) ? *data : fs::path(g_get_tmp_dir());
}

// One piece of a call's byte arguments: its body goes into the call's files at its offset. The
// page keeps a few pieces under way at once.
void Shell::Impl::spool_bytes(WebKitURISchemeRequest* request, const ShellWindow& w) {
  auto spooled = spooled_of(request_header(request, "X-PVQ-Handle"), request_header(request, "X-PVQ-Bytes"),
                            shell.options_.max_call_bytes);
  if (!spooled) return finish_request(request, std::move(spooled.error()));
  const char* offset_header = request_header(request, "X-PVQ-Offset");
  // The offset places the piece, so arrival order does not matter: pieces of 100 bytes at offsets
  // 200, 0 and 100 still fill bytes 0 to 299. Without the header the piece goes to the start.
  const std::uint64_t offset = offset_header ? std::strtoull(offset_header, nullptr, 10) : 0;
  // Read on a worker, released on the window thread (it shares the request's data).
  auto body = window_thread_owned(webkit_uri_scheme_request_get_http_body(request));
  g_object_ref(request);
  boost::asio::post(call_pool, [this, request, body = std::move(body), spooled = std::move(*spooled), window_id = w.id,
                                offset]() mutable {
    // The layout describes the whole call, not this piece, so the cap checked above holds for the
    // sum of all pieces.
    auto spool = spools.join(window_id, spooled.handle, spooled.layout, spool_dir());
    std::expected<void, std::string> r;
    if (spool)
      r = (*spool)->append(offset, reader_of(body.get()));
    else
      r = std::unexpected(std::move(spool.error()));
    body.reset();
    if (!r) {
      spools.end(spooled.handle, window_id);  // a broken call is over
      return finish_later(request, text_response(400, "Bad Request", r.error()));
    }
    // Sent only after the append succeeded, so the page can take it as word that this piece has
    // landed.
    finish_later(request, text_response(200, "OK", ""));
  });
}

}  // namespace pvq::shell
