#pragma once
// A call's byte arguments sent ahead of the call in pieces: the page declares the layout first
// (refused over the cap before any byte travels), then sends the bytes in bounded pieces that go
// straight into one unnamed file per argument, then makes the call, which finds them there. So
// neither the body nor the arguments are ever whole in the program's memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/args.hpp"
#include "shell/logic/byte_call.hpp"
#include "shell/logic/url.hpp"

namespace pvq::shell {

class ByteSpool {
 public:
  // One unnamed file in `dir` per argument of `layout` (whose lengths passed the cap).
  static std::expected<std::unique_ptr<ByteSpool>, std::string> start(ByteLayout layout,
                                                                      const std::filesystem::path& dir);
  // Writes what `read` gives (until it gives 0) after the bytes already here, across arguments
  // in layout order; more than the layout declares is refused.
  std::expected<void, std::string> append(const BodyReader& read);
  // The call's arguments with every byte argument in its place; refused unless all arrived.
  std::expected<InvokeArgs, std::string> finish(std::string args_text);

 private:
  struct Part {
    std::string pointer;
    std::uint64_t length;
    std::shared_ptr<ByteFile> file;
    int fd;  // the file's descriptor, for writing
  };
  void skip_full();
  std::vector<Part> parts_;
  std::size_t current_ = 0;     // the part being filled
  std::uint64_t filled_ = 0;    // bytes of the current part so far
};

// Spools by handle, per window. Thread-safe; pieces of one spool come one after the other.
class ByteSpools {
 public:
  static constexpr std::size_t kMaxPerWindow = 16;
  std::expected<std::uint64_t, std::string> open(std::uint64_t window_id, ByteLayout layout,
                                                 const std::filesystem::path& dir);
  // The spool of `handle` when it belongs to the window; `take` removes it (the call is made).
  std::shared_ptr<ByteSpool> find(std::uint64_t handle, std::uint64_t window_id, bool take);
  void drop_window(std::uint64_t window_id);
  std::size_t open_count(std::uint64_t window_id) const;

 private:
  struct Entry {
    std::uint64_t window_id;
    std::shared_ptr<ByteSpool> spool;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> spools_;
  std::uint64_t next_ = 1;
};

// "no pending byte arguments <handle>"
std::string unknown_spool_text(std::uint64_t handle);

}  // namespace pvq::shell
