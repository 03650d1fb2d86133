#pragma once
// A call's byte arguments sent ahead of the call in pieces: the page declares the layout first
// (refused over the cap before any byte travels), then sends the bytes in bounded pieces (a few at
// once, each at its offset) that go straight into one unnamed file per argument, then makes the
// call, which finds them there. So neither the body nor the arguments are ever whole in the
// program's memory. The call may come while pieces are still under way: it is made when the last
// one lands, which spares the page a round trip after its last piece.
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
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
  using Completion = std::function<void(std::expected<InvokeArgs, std::string>)>;
  ~ByteSpool();
  // One unnamed file in `dir` per argument of `layout` (whose lengths passed the cap).
  static std::expected<std::unique_ptr<ByteSpool>, std::string> start(ByteLayout layout,
                                                                      const std::filesystem::path& dir);
  // Writes what `read` gives (until it gives 0) at `offset` of the bytes in layout order, across
  // arguments. Pieces may come in any order and at once; bytes past the layout's end, or a piece
  // over one already here, are refused.
  std::expected<void, std::string> append(std::uint64_t offset, const BodyReader& read);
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
  std::uint64_t total_ = 0;
  std::mutex mu_;
  std::map<std::uint64_t, std::uint64_t> received_;  // start -> end of each piece that arrived
  bool broken_ = false;
  bool called_ = false;
  std::string pending_args_;
  Completion pending_;  // the call waiting for its last pieces
};

// Spools by handle, per window. Thread-safe; pieces of one spool come one after the other.
class ByteSpools {
 public:
  static constexpr std::size_t kMaxPerWindow = 16;
  ByteSpools() = default;
  ~ByteSpools();
  ByteSpools(const ByteSpools&) = delete;
  ByteSpools& operator=(const ByteSpools&) = delete;
  std::expected<std::uint64_t, std::string> open(std::uint64_t window_id, ByteLayout layout,
                                                 const std::filesystem::path& dir);
  // The spool of `handle` when it belongs to the window; `take` removes it (the call is made).
  // A spool is let go outside the lock, so a call waiting on it may use these spools.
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
