#pragma once
// Replies of the two schemes, worked out without GTK so they can be tested directly.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/logic/scope.hpp"

namespace pvq::shell {

// One entry of the compiled-in table of page files.
struct PageFile {
  std::string_view path;      // "/index.html"
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t raw_size;
};

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size);
// Binary search in a table sorted by path.
const PageFile* find_page_file(std::span<const PageFile> table, std::string_view path);

// Content type from the file extension (case-insensitive).
std::string_view mime_type_for(std::string_view path);

// A single byte range of a Range header.
struct RangeSpec {
  enum Kind { Whole, Partial, Unsatisfiable } kind = Whole;
  std::uint64_t first = 0, last = 0;  // inclusive, when Partial
};
// "bytes=a-b", "bytes=a-", "bytes=-n" against a file of `size` bytes. A header that is not one
// well-formed byte range is ignored (Whole), as HTTP allows.
RangeSpec parse_range(std::string_view header, std::uint64_t size);

struct Header {
  std::string name, value;
};

struct Response {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::vector<Header> headers;
  std::string body;  // used when no file
  // A file to stream: an open descriptor positioned nowhere in particular, and the bytes to send.
  int fd = -1;
  std::uint64_t offset = 0, length = 0;

  Response() = default;
  Response(Response&& o) noexcept;
  Response& operator=(Response&& o) noexcept;
  Response(const Response&) = delete;
  ~Response();
  const std::string* header(std::string_view name) const;
};

// A short plain-text reply (errors and empty successes); never cached.
Response text_response(int status, std::string_view reason, std::string body);
// The CORS preflight answer of a local-file URL (scheme and media port alike).
Response preflight_response(std::string_view allowed_origin);

// The local-file protocol: `url_path` as the request gives it (percent-encoded), the request's
// Range header (empty when none) and the origin allowed to read the reply.
Response serve_asset(const AssetScope& scope, std::string_view url_path, std::string_view range_header,
                     std::string_view allowed_origin);

// The page origin: a file of the table, decompressed, with the security policy header.
Response serve_page(std::span<const PageFile> table, std::string_view url_path, std::string_view csp);

}  // namespace pvq::shell
