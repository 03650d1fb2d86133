#pragma once
// The program's two URL spaces: the page origin and the local-file protocol.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <cstdint>

namespace pvq::shell {

inline constexpr std::string_view kPageScheme = "pvq";
inline constexpr std::string_view kPageOrigin = "pvq://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetUrlPrefix = "asset://localhost/";

// %XX decoding; nothing for a malformed escape.
std::optional<std::string> percent_decode(std::string_view s);
// encodeURIComponent's rule: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) is escaped.
std::string percent_encode_component(std::string_view s);

// The local path a URL path of the local-file protocol names ("/home/a%20b/c.png"), each segment
// decoded on its own. A segment that decodes to a separator, NUL, "." or ".." is refused.
std::expected<std::filesystem::path, std::string> asset_url_path_to_file(std::string_view url_path);
// The URL that loads an absolute local path through the local-file protocol.
std::string asset_url_for(const std::filesystem::path& p);

// Whether a URL lies in the page origin (navigations elsewhere are refused).
bool is_page_url(std::string_view url);
// A window URL given by the page ("index.html#/x", "/index.html") as a full URL of the page
// origin; URLs of any other origin are refused.
std::expected<std::string, std::string> resolve_window_url(std::string_view url);

// A call with byte arguments on the page-file route: the arguments' layout header
// ("%2FfileData=1024;%2Fitem%2Fdata=0", percent-encoded JSON pointers to each argument's place)
// as (pointer, length) pairs in body order. Refused when malformed or past the per-call cap
// (`max_total` bytes in all).
using ByteLayout = std::vector<std::pair<std::string, std::uint64_t>>;
std::expected<ByteLayout, std::string> parse_byte_layout(std::string_view header, std::uint64_t max_total);

}  // namespace pvq::shell
