/*
 * Works out complete replies for local files and for the built-in page files, leaving the sending
 * to the caller. serve_asset checks a path against the scope, opens the file and hands over a
 * descriptor with the byte range to stream, while serve_page unpacks a table entry into the body.
 * Each passes its replies, errors included, through a local finish that adds the headers they
 * share. A Response owns its descriptor, so it can be moved but not copied.
 */
#include "shell/logic/http.hpp"

#include <brotli/decode.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "core/text.hpp"
#include "shell/logic/url.hpp"

namespace pvq::shell {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text must be digits: "12x", "-1", an empty text and a number past 64 bits give
// nullopt, never a partial value.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Response text_response(int status, std::string_view reason, std::string body) {
  Response r;
  r.status = status;
  r.reason = std::string(reason);
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  r.headers.push_back({"Cache-Control", "no-store"});
  return r;
}

// Lets the page send a Range header with its reads, which serve_asset answers with part of the
// file.
Response preflight_response(std::string_view allowed_origin) {
  Response r = text_response(204, "No Content", "");
  r.headers.push_back({"Access-Control-Allow-Origin", std::string(allowed_origin)});
  r.headers.push_back({"Access-Control-Allow-Methods", "GET, HEAD"});
  r.headers.push_back({"Access-Control-Allow-Headers", "Range"});
  return r;
}

// The source's descriptor becomes -1, so just one of the two objects closes it.
Response::Response(Response&& o) noexcept
    : status(o.status),
      reason(std::move(o.reason)),
      content_type(std::move(o.content_type)),
      headers(std::move(o.headers)),
      body(std::move(o.body)),
      fd(std::exchange(o.fd, -1)),
      offset(o.offset),
      length(o.length) {}

Response& Response::operator=(Response&& o) noexcept {
  // Without this check, assigning a response to itself would close the descriptor it is meant to
  // keep.
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    status = o.status;
    reason = std::move(o.reason);
    content_type = std::move(o.content_type);
    headers = std::move(o.headers);
    body = std::move(o.body);
    fd = std::exchange(o.fd, -1);
    offset = o.offset;
    length = o.length;
  }
  return *this;
}

Response::~Response() {
  if (fd >= 0) ::close(fd);
}

const std::string* Response::header(std::string_view name) const {
  auto n = ascii_lower(name);
  for (const auto& h : headers)
    if (ascii_lower(h.name) == n) return &h.value;
  return nullptr;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size) {
  std::string out(raw_size, '\0');
  std::size_t out_size = raw_size;
  auto r = BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  // raw_size must be exact: a longer stream does not fit the buffer and fails to decode, and a
  // shorter one is caught by the size comparison.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != raw_size) return std::nullopt;
  return out;
}

// The table must be sorted by the same byte order as `<`, or entries are missed. The result points
// into the table and lives as long as it does.
const PageFile* find_page_file(std::span<const PageFile> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const PageFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first path not less than the wanted one, which may be a different path
  // or the end.
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::string_view mime_type_for(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"hdr", "image/vnd.radiance"},
      {"exr", "image/x-exr"},
      {"ktx2", "image/ktx2"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"ogv", "video/ogg"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"flac", "audio/flac"},
      {"glb", "model/gltf-binary"},
      {"gltf", "model/gltf+json"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/a.b/readme" has no extension, while
  // "/a.b/clip.MP4" has "mp4" after lowering.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  auto ext = ascii_lower(path.substr(dot + 1));
  for (const auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

RangeSpec parse_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  if (header.size() < 6 || ascii_lower(header.substr(0, 6)) != "bytes=") return {};
  auto spec = trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return {};  // several ranges: the whole file instead
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  auto a = trim(spec.substr(0, dash));
  auto b = trim(spec.substr(dash + 1));
  // The suffix form counts from the end: "bytes=-200" of 1000 bytes gives 800 to 999. A count
  // above the size is cut to the size and gives the whole file as a partial range.
  if (a.empty()) {
    auto n = parse_u64(b);
    if (!n) return {};
    if (*n == 0 || size == 0) return {RangeSpec::Unsatisfiable};
    std::uint64_t len = std::min(*n, size);
    return {RangeSpec::Partial, size - len, size - 1};
  }
  auto first = parse_u64(a);
  if (!first) return {};
  // An empty file has no last byte, and size - 1 would wrap around; the check against size below
  // then refuses any start.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_u64(b);
    // An end before the start makes the header malformed, so it is ignored rather than answered as
    // unsatisfiable.
    if (!l || *l < *first) return {};
    // An end past the file is cut to its last byte: "bytes=900-2000" of 1000 bytes gives 900 to
    // 999.
    last = std::min(*l, last);
  }
  // Positions count from 0, so with 1000 bytes a start of 1000 is already past the end.
  if (*first >= size) return {RangeSpec::Unsatisfiable};
  return {RangeSpec::Partial, *first, last};
}

Response serve_asset(const AssetScope& scope, std::string_view url_path, std::string_view range_header,
                     std::string_view allowed_origin) {
  auto finish = [&](Response r) {
    // The page origin reads these through fetch and media elements; nothing may be cached,
    // since a file can change under the same name.
    r.headers.push_back({"Access-Control-Allow-Origin", std::string(allowed_origin)});
    // Scripts of another origin cannot read Content-Range from a fetch reply unless it is named
    // here.
    r.headers.push_back({"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"});
    r.headers.push_back({"Cache-Control", "no-store"});
    r.headers.push_back({"Vary", "Origin"});
    return r;
  };
  auto file = asset_url_path_to_file(url_path);
  if (!file) return finish(text_response(403, "Forbidden", "forbidden"));
  auto canon = scope.resolve(*file);
  if (!canon) {
    // Only a missing file is told apart; other refusals of the scope share the plain 403.
    if (canon.error() == AssetScope::Refusal::NotFound) return finish(text_response(404, "Not Found", "not found"));
    return finish(text_response(403, "Forbidden", "forbidden"));
  }
  // The canonical path has no symlink left; O_NOFOLLOW keeps one from being swapped in now.
  int fd = ::open(canon->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return finish(text_response(404, "Not Found", "not found"));
  struct stat st {};
  // Asks the open descriptor, not the path, so the type and size are those of the very file that
  // will be streamed. Directories and devices are answered as not found.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return finish(text_response(404, "Not Found", "not found"));
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  Response r;
  // From here `r` owns the descriptor, so the 416 return below needs no close of its own.
  r.fd = fd;
  r.content_type = std::string(mime_type_for(canon->string()));
  r.headers.push_back({"Accept-Ranges", "bytes"});
  auto range = range_header.empty() ? RangeSpec{} : parse_range(range_header, size);
  switch (range.kind) {
    case RangeSpec::Whole:
      r.length = size;
      break;
    case RangeSpec::Partial:
      r.status = 206;
      r.reason = "Partial Content";
      r.offset = range.first;
      // Both ends are inclusive, hence the 1: 800 to 999 is 200 bytes, announced as "bytes
      // 800-999/1000" for a file of 1000.
      r.length = range.last - range.first + 1;
      r.headers.push_back({"Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size)});
      break;
    case RangeSpec::Unsatisfiable: {
      Response e = text_response(416, "Range Not Satisfiable", "");
      e.headers.push_back({"Accept-Ranges", "bytes"});
      // The star stands in place of a range and the size tells the client what it could ask for.
      e.headers.push_back({"Content-Range", fmt::format("bytes */{}", size)});
      return finish(std::move(e));
    }
  }
  r.headers.push_back({"Content-Length", std::to_string(r.length)});
  return finish(std::move(r));
}

// Looks the decoded path up in the table and nowhere else, so no file on disk is touched.
Response serve_page(std::span<const PageFile> table, std::string_view url_path, std::string_view csp) {
  auto finish = [&](Response r) {
    r.headers.push_back({"Content-Security-Policy", std::string(csp)});
    r.headers.push_back({"X-Content-Type-Options", "nosniff"});
    r.headers.push_back({"Cache-Control", "no-cache"});
    return r;
  };
  auto decoded = percent_decode(url_path);
  if (!decoded) return finish(text_response(400, "Bad Request", "bad request"));
  // The root stands for the index page; the type below is taken from this path too, so "/" is sent
  // as HTML.
  std::string path = decoded->empty() || *decoded == "/" ? std::string("/index.html") : *decoded;
  const PageFile* f = find_page_file(table, path);
  if (!f) return finish(text_response(404, "Not Found", "not found"));
  auto body = brotli_decompress(f->data, f->size, f->raw_size);
  if (!body) return finish(text_response(500, "Internal Server Error", "corrupt page file"));
  Response r;
  r.content_type = std::string(mime_type_for(path));
  r.body = std::move(*body);
  // The body is already unpacked, so this is the raw size and not that of the Brotli data.
  r.headers.push_back({"Content-Length", std::to_string(r.body.size())});
  return finish(std::move(r));
}

}  // namespace pvq::shell
