#pragma once
// A call's byte arguments sent beside the call in pieces: the page names the call's spool itself
// and every request of the call (the call and each piece) carries that name and the layout, so the
// first to arrive opens the spool and no request waits for another's answer. The bytes come in
// bounded pieces (a few at once, each at its offset) that go straight into one unnamed file per
// argument, so neither the body nor the arguments are ever whole in the program's memory. The
// call is made when the last piece lands.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/args.hpp"
#include "shell/logic/byte_call.hpp"
#include "shell/logic/url.hpp"

namespace pvq::shell {

class ByteSpool {
 public:
  using Completion = std::function<void(std::expected<InvokeArgs, std::string>)>;
  ~ByteSpool();
  // One unnamed file in `dir` per argument of `layout` (whose lengths passed the cap).
  static std::expected<std::unique_ptr<ByteSpool>, std::string> start(ByteLayout layout,
                                                                      const std::filesystem::path& dir);
  // Writes what `read` gives (until it gives 0) at `offset` of the bytes in layout order, across
  // arguments. Pieces may come in any order and at once; bytes past the layout's end, or a piece
  // over one already here, are refused.
  std::expected<void, std::string> append(std::uint64_t offset, const BodyReader& read);
  bool has_layout(const ByteLayout& layout) const { return layout_ == layout; }
  // The call's arguments with every byte argument in its place; refused unless all arrived.
  std::expected<InvokeArgs, std::string> finish(std::string args_text);
  // Hands `done` the call's arguments (as `finish`) once every byte arrived: now when they all
  // did, else when the last piece lands. A piece refused meanwhile, or the spool dropped first,
  // answers it with the refusal. One call per spool.
  void finish_when_whole(std::string args_text, Completion done);

 private:
  struct Part {
    std::string pointer;
    std::uint64_t start, length;  // within the bytes of all arguments
    std::shared_ptr<ByteFile> file;
    int fd;  // the file's descriptor, for writing
  };
  std::expected<void, std::string> write_at(std::uint64_t at, const std::uint8_t* data, std::size_t n);
  std::expected<InvokeArgs, std::string> finish_locked(std::string args_text);
  std::uint64_t whole_locked() const;  // how far the bytes arrived without a gap
  std::vector<Part> parts_;
  ByteLayout layout_;
  std::uint64_t total_ = 0;
  std::mutex mu_;
  std::map<std::uint64_t, std::uint64_t> received_;  // start -> end of each piece that arrived
  bool broken_ = false;
  bool called_ = false;
  std::string pending_args_;
  Completion pending_;  // the call waiting for its last pieces
};

// Spools by the handle the page names, per window. Thread-safe; pieces of one spool may come at once.
class ByteSpools {
 public:
  static constexpr std::size_t kMaxPerWindow = 16;
  // Handles of ended spools kept, so a piece still under way when its call ended is refused
  // rather than opening the spool again.
  static constexpr std::size_t kRemembered = 256;
  ByteSpools() = default;
  ~ByteSpools();
  ByteSpools(const ByteSpools&) = delete;
  ByteSpools& operator=(const ByteSpools&) = delete;
  // The spool of `handle`, opened (one unnamed file per argument in `dir`) by the first request
  // of its call; refused when it belongs to another window, has ended, or lists other arguments.
  std::expected<std::shared_ptr<ByteSpool>, std::string> join(std::uint64_t window_id, std::uint64_t handle,
                                                              const ByteLayout& layout,
                                                              const std::filesystem::path& dir);
  // The call was made or refused: the handle is spent, whether or not its spool opened. A spool is
  // let go outside the lock, so a call waiting on it may use these spools.
  void end(std::uint64_t handle, std::uint64_t window_id);
  void drop_window(std::uint64_t window_id);
  std::size_t open_count(std::uint64_t window_id) const;

 private:
  struct Entry {
    std::uint64_t window_id;
    std::shared_ptr<ByteSpool> spool;
  };
  std::expected<std::shared_ptr<ByteSpool>, std::string> existing_locked(std::uint64_t window_id, std::uint64_t handle,
                                                                         const ByteLayout& layout) const;
  void remember_locked(std::uint64_t handle);
  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> spools_;
  std::deque<std::uint64_t> ended_;  // the newest kRemembered
};

// A handle as the page writes it: 1 to 16 hex digits, not 0.
std::optional<std::uint64_t> parse_spool_handle(const char* text);

// "no pending byte arguments <handle>"
std::string unknown_spool_text(std::uint64_t handle);

}  // namespace pvq::shell
