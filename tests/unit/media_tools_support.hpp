#pragma once
// Shared by the external-tool tests: the fake Blender and FFmpeg under tests/fakes, their call
// records, and shortened time limits.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/blender.hpp"
#include "media_support.hpp"
#include "test_support.hpp"

namespace pvq::test {

inline std::string fakes_dir() { return std::string(PVQ_SOURCE_DIR) + "/tests/fakes"; }
inline std::string fake_tool(const std::string& name) { return fakes_dir() + "/" + name; }

// The calls a fake recorded in `log_dir`, in order: each call's arguments (argv[0] excluded).
inline std::vector<std::vector<std::string>> fake_calls(const std::filesystem::path& log_dir) {
  std::vector<std::vector<std::string>> calls;
  for (int n = 1;; ++n) {
    auto file = log_dir / (std::to_string(n) + ".argv");
    if (!std::filesystem::exists(file)) break;
    std::string bytes = read_file(file);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') {
        args.push_back(bytes.substr(start, i - start));
        start = i + 1;
      }
    }
    calls.push_back(std::move(args));
  }
  return calls;
}

// Shorter limits for the life of the object.
class ScopedToolLimits {
 public:
  ScopedToolLimits(std::chrono::milliseconds limit, std::chrono::milliseconds grace) : old_(media::tool_limits()) {
    media::set_tool_limits(media::ExternalToolLimits{limit, limit, limit, grace});
  }
  ~ScopedToolLimits() { media::set_tool_limits(old_); }
  ScopedToolLimits(const ScopedToolLimits&) = delete;

 private:
  media::ExternalToolLimits old_;
};

// A valid GLB holding one empty node (no mesh: Debian's Blender 3.4 cannot import meshes with
// Debian's numpy, and the tests only need a scene to be made and saved).
inline std::string node_only_glb() {
  std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"PvqNode"}]})";
  while (json.size() % 4) json += ' ';
  auto u32 = [](std::uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
  };
  return u32(0x46546C67) + u32(2) + u32(static_cast<std::uint32_t>(20 + json.size())) +
         u32(static_cast<std::uint32_t>(json.size())) + u32(0x4E4F534A) + json;
}

// An asset row as an imported database may hold it: any kind, any stored path.
inline std::int64_t add_asset(MediaEnv& env, const std::string& type, const std::string& stored, std::int64_t size) {
  auto lock = env.db->lock();
  auto r = lock->conn().execute(
      "INSERT INTO asset_library (asset_type, name, original_name, file_path, file_size) VALUES (?1, 'n', 'o', ?2, ?3)",
      type, stored, size);
  EXPECT_TRUE(r);
  return lock->conn().last_insert_rowid();
}
inline std::int64_t asset_size(MediaEnv& env, std::int64_t id) {
  return std::stoll(env.value("SELECT file_size FROM asset_library WHERE id = " + std::to_string(id)));
}

// Leaves the shared state poisoned, as a holder that failed inside would.
inline void poison(DbState& db) {
  try {
    auto lock = db.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
}

// Files directly inside `dir` (names only, sorted).
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace pvq::test
