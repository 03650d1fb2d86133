#include "shell/logic/byte_spool.hpp"

#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>

#include "core/io.hpp"

namespace pvq::shell {

std::expected<std::unique_ptr<ByteSpool>, std::string> ByteSpool::start(ByteLayout layout,
                                                                        const std::filesystem::path& dir) {
  auto spool = std::unique_ptr<ByteSpool>(new ByteSpool());
  for (auto& [pointer, length] : layout) {
    auto fd = open_unnamed_file(dir);
    if (!fd) return std::unexpected(fmt::format("the call's bytes have no place to go: {}", os_error_text(fd.error())));
    spool->parts_.push_back({std::move(pointer), length, std::make_shared<ByteFile>(*fd, length), *fd});
  }
  return spool;
}

void ByteSpool::skip_full() {
  while (current_ < parts_.size() && filled_ == parts_[current_].length) {
    ++current_;
    filled_ = 0;
  }
}

std::expected<void, std::string> ByteSpool::append(const BodyReader& read) {
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    auto got = read(buf.data(), buf.size());
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return {};
    std::size_t at = 0;
    while (at < *got) {
      skip_full();
      if (current_ == parts_.size()) return std::unexpected(std::string("the call sent more bytes than its layout lists"));
      Part& p = parts_[current_];
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*got - at, p.length - filled_));
      std::string_view piece(reinterpret_cast<const char*>(buf.data() + at), n);
      if (!pwrite_all(p.fd, piece, static_cast<std::int64_t>(filled_)))
        return std::unexpected(fmt::format("the call's bytes could not be stored: {}", os_error_text(errno)));
      filled_ += n;
      at += n;
    }
  }
}

std::expected<InvokeArgs, std::string> ByteSpool::finish(std::string args_text) {
  InvokeArgs call(std::move(args_text));
  skip_full();
  if (current_ < parts_.size()) {
    const Part& p = parts_[current_];
    return std::unexpected(fmt::format("the call's bytes ended early ({} of {} bytes of `{}`)", filled_, p.length,
                                       p.pointer));
  }
  for (auto& p : parts_)
    if (auto placed = call.place_byte_file(p.pointer, std::move(p.file)); !placed) return std::unexpected(placed.error());
  parts_.clear();
  return call;
}

std::expected<std::uint64_t, std::string> ByteSpools::open(std::uint64_t window_id, ByteLayout layout,
                                                           const std::filesystem::path& dir) {
  {
    std::lock_guard lock(mu_);
    if (std::count_if(spools_.begin(), spools_.end(), [&](const auto& e) { return e.second.window_id == window_id; }) >=
        static_cast<std::ptrdiff_t>(kMaxPerWindow))
      return std::unexpected(fmt::format("too many calls with byte arguments at once (at most {})", kMaxPerWindow));
  }
  auto spool = ByteSpool::start(std::move(layout), dir);
  if (!spool) return std::unexpected(spool.error());
  std::lock_guard lock(mu_);
  const std::uint64_t handle = next_++;
  spools_.emplace(handle, Entry{window_id, std::shared_ptr<ByteSpool>(std::move(*spool))});
  return handle;
}

std::shared_ptr<ByteSpool> ByteSpools::find(std::uint64_t handle, std::uint64_t window_id, bool take) {
  std::lock_guard lock(mu_);
  auto it = spools_.find(handle);
  if (it == spools_.end() || it->second.window_id != window_id) return nullptr;
  auto spool = it->second.spool;
  if (take) spools_.erase(it);
  return spool;
}

void ByteSpools::drop_window(std::uint64_t window_id) {
  std::lock_guard lock(mu_);
  std::erase_if(spools_, [&](const auto& e) { return e.second.window_id == window_id; });
}

std::size_t ByteSpools::open_count(std::uint64_t window_id) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(spools_.begin(), spools_.end(), [&](const auto& e) { return e.second.window_id == window_id; }));
}

std::string unknown_spool_text(std::uint64_t handle) { return fmt::format("no pending byte arguments {}", handle); }

}  // namespace pvq::shell
