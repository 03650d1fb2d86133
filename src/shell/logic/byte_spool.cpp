/*
 * Gathers a call's byte arguments from pieces into files and, once the pieces cover the layout
 * without a gap, turns them into the arguments of one call. A request joins the spool of its
 * handle, append stores a piece and records its range, and finish or finish_when_whole claims the
 * call. Either side may come last: the call finds the bytes there, or the last piece completes the
 * waiting call. A spool guards its ranges and waiting call with its own mutex, and the table of
 * spools has another; completions are called after the lock is released.
 */
#include "shell/logic/byte_spool.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "core/io.hpp"

namespace pvq::shell {

std::expected<std::unique_ptr<ByteSpool>, std::string> ByteSpool::start(ByteLayout layout,
                                                                        const std::filesystem::path& dir) {
  auto spool = std::unique_ptr<ByteSpool>(new ByteSpool());
  // Copied before the loop moves the pointers out of `layout`, since has_layout compares later
  // requests with it.
  spool->layout_ = layout;
  for (auto& [pointer, length] : layout) {
    auto fd = open_unnamed_file(dir);
    if (!fd) return std::unexpected(fmt::format("the call's bytes have no place to go: {}", os_error_text(fd.error())));
    // total_ is still the sum of the earlier lengths here, so it is this argument's start: lengths
    // 10 and 5 give starts 0 and 10.
    spool->parts_.push_back({std::move(pointer), spool->total_, length, std::make_shared<ByteFile>(*fd, length), *fd});
    spool->total_ += length;
  }
  return spool;
}

std::expected<void, std::string> ByteSpool::write_at(std::uint64_t at, const std::uint8_t* data, std::size_t n) {
  if (at + n > total_) return std::unexpected(std::string("the call sent more bytes than its layout lists"));
  for (const Part& p : parts_) {
    if (n == 0) break;
    if (at >= p.start + p.length) continue;
    // Takes what still fits in this argument and leaves the rest to the next. With lengths 10 and
    // 5, 4 bytes at 8 become 2 bytes at offset 8 of the first file and 2 at offset 0 of the
    // second.
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, p.start + p.length - at));
    std::string_view piece(reinterpret_cast<const char*>(data), k);
    if (!pwrite_all(p.fd, piece, static_cast<std::int64_t>(at - p.start)))
      return std::unexpected(fmt::format("the call's bytes could not be stored: {}", os_error_text(errno)));
    at += k;
    data += k;
    n -= k;
  }
  return {};
}

namespace {
constexpr std::string_view kNotWhole = "the call's bytes did not arrive whole";
}

ByteSpool::~ByteSpool() {
  // The other paths empty pending_ before they call it, so a call is not answered a second time
  // here.
  if (pending_) pending_(std::unexpected(std::string(kNotWhole)));
}

std::expected<void, std::string> ByteSpool::append(std::uint64_t offset, const BodyReader& read) {
  std::vector<std::uint8_t> buf(1 << 20);
  std::uint64_t at = offset;
  // A failed piece leaves a gap or mixed bytes, so the spool stays broken for good. The waiting
  // call is taken out under the lock, so no other piece can answer it too.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    Completion waiting;
    {
      std::lock_guard lock(mu_);
      broken_ = true;
      waiting = std::exchange(pending_, nullptr);
    }
    if (waiting) waiting(std::unexpected(text));
    return std::unexpected(std::move(text));
  };
  for (;;) {
    auto got = read(buf.data(), buf.size());
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    if (auto w = write_at(at, buf.data(), *got); !w) return fail(std::move(w.error()));
    at += *got;
  }
  // An empty piece must not be recorded: its entry at this offset would make the real piece
  // starting there look like a repeat.
  if (at == offset) return {};
  Completion ready;
  std::expected<InvokeArgs, std::string> call = std::unexpected(std::string());
  bool twice = false;
  {
    std::lock_guard lock(mu_);
    // A piece over one already here would leave bytes of either in place.
    auto next = received_.lower_bound(offset);
    // Recorded ranges do not overlap, so only the two neighbours matter. With 0-100 and 200-300
    // here, 50-150 is refused because the earlier one ends past 50, while 100-200 touches both and
    // fits.
    twice = (next != received_.end() && next->first < at) ||
            (next != received_.begin() && std::prev(next)->second > offset);
    if (!twice) received_.emplace(offset, at);
    // Ranges are recorded after their bytes are written, so a whole count means stored bytes. Of
    // several pieces landing at once, the one that closes the last gap takes the call.
    if (!twice && pending_ && whole_locked() == total_) {
      ready = std::exchange(pending_, nullptr);
      call = finish_locked(std::move(pending_args_));
    }
  }
  // fail locks mu_ again and the mutex is not recursive, so this has to come after the block
  // above.
  if (twice) return fail("the call sent some of its bytes twice");
  if (ready) ready(std::move(call));  // outside the lock: the call may take long
  return {};
}

// Needs mu_ held. Walks the ranges in order of start and stops at the first gap: 0-100, 100-250
// and 300-400 give 250.
std::uint64_t ByteSpool::whole_locked() const {
  std::uint64_t whole = 0;
  for (const auto& [start, end] : received_) {
    if (start != whole) break;
    whole = end;
  }
  return whole;
}

std::expected<InvokeArgs, std::string> ByteSpool::finish(std::string args_text) {
  std::lock_guard lock(mu_);
  if (called_) return std::unexpected(std::string("the call with these bytes was already made"));
  // Set before the outcome is known, so a call refused for missing bytes cannot be tried again on
  // this spool.
  called_ = true;
  return finish_locked(std::move(args_text));
}

void ByteSpool::finish_when_whole(std::string args_text, Completion done) {
  std::expected<InvokeArgs, std::string> call = std::unexpected(std::string());
  {
    std::lock_guard lock(mu_);
    if (called_) {
      call = std::unexpected(std::string("the call with these bytes was already made"));
    } else {
      called_ = true;
      // A broken spool can never become whole, so it goes on to finish_locked for its refusal
      // instead of waiting. A layout of no bytes is whole from the start and is answered at once.
      if (!broken_ && whole_locked() < total_) {
        pending_args_ = std::move(args_text);
        pending_ = std::move(done);
        return;
      }
      call = finish_locked(std::move(args_text));
    }
  }
  done(std::move(call));
}

std::expected<InvokeArgs, std::string> ByteSpool::finish_locked(std::string args_text) {
  if (broken_) return std::unexpected(std::string(kNotWhole));
  // The first byte that did not arrive, if any.
  const std::uint64_t whole = whole_locked();
  if (whole < total_) {
    // Finds the argument in which the bytes stop. With lengths 100 and 50 and 120 bytes here, that
    // is the second, reported as 20 of 50.
    auto p = std::find_if(parts_.begin(), parts_.end(), [&](const Part& x) { return whole < x.start + x.length; });
    return std::unexpected(
        fmt::format("the call's bytes ended early ({} of {} bytes of `{}`)", whole - p->start, p->length, p->pointer));
  }
  InvokeArgs call(std::move(args_text));
  for (auto& p : parts_)
    if (auto placed = call.place_byte_file(p.pointer, std::move(p.file)); !placed)
      return std::unexpected(placed.error());
  parts_.clear();
  return call;
}

// Needs mu_ held. Has three outcomes: an error refuses the request, a null pointer means the
// handle is still free to open, and a spool is the one to share.
std::expected<std::shared_ptr<ByteSpool>, std::string> ByteSpools::existing_locked(std::uint64_t window_id,
                                                                                   std::uint64_t handle,
                                                                                   const ByteLayout& layout) const {
  auto it = spools_.find(handle);
  if (it == spools_.end()) {
    if (std::find(ended_.begin(), ended_.end(), handle) != ended_.end())
      return std::unexpected(unknown_spool_text(handle));
    return nullptr;
  }
  if (it->second.window_id != window_id) return std::unexpected(unknown_spool_text(handle));
  if (!it->second.spool->has_layout(layout))
    return std::unexpected(fmt::format("the requests of call {} list different byte arguments", handle));
  return it->second.spool;
}

std::expected<std::shared_ptr<ByteSpool>, std::string> ByteSpools::join(std::uint64_t window_id, std::uint64_t handle,
                                                                        const ByteLayout& layout,
                                                                        const std::filesystem::path& dir) {
  {
    std::lock_guard lock(mu_);
    auto known = existing_locked(window_id, handle, layout);
    if (!known || *known) return known;
    if (std::count_if(spools_.begin(), spools_.end(), [&](const auto& e) { return e.second.window_id == window_id; }) >=
        static_cast<std::ptrdiff_t>(kMaxPerWindow))
      return std::unexpected(fmt::format("too many calls with byte arguments at once (at most {})", kMaxPerWindow));
  }
  // Its files are made outside the lock; another request of the call may open it meanwhile.
  auto made = ByteSpool::start(layout, dir);
  if (!made) return std::unexpected(made.error());
  std::shared_ptr<ByteSpool> spool(std::move(*made));
  std::lock_guard lock(mu_);
  auto known = existing_locked(window_id, handle, layout);
  // Looks again because the lock was free meanwhile: if another request opened the spool, that one
  // is shared and the one made here is dropped, and if the call ended, this request is refused.
  if (!known || *known) return known;
  spools_.emplace(handle, Entry{window_id, spool});
  return spool;
}

void ByteSpools::remember_locked(std::uint64_t handle) {
  if (std::find(ended_.begin(), ended_.end(), handle) != ended_.end()) return;
  ended_.push_back(handle);
  if (ended_.size() > kRemembered) ended_.pop_front();
}

void ByteSpools::end(std::uint64_t handle, std::uint64_t window_id) {
  std::shared_ptr<ByteSpool> dropped;  // let go after the lock
  std::lock_guard lock(mu_);
  if (auto it = spools_.find(handle); it != spools_.end()) {
    // Leaves before the handle is remembered as ended, so a window cannot spend the handle of a
    // spool open in another.
    if (it->second.window_id != window_id) return;
    dropped = std::move(it->second.spool);
    spools_.erase(it);
  }
  remember_locked(handle);  // also when it never opened: a piece still under way must not open it
}

ByteSpools::~ByteSpools() {
  // Let go while the map is still whole: a call waiting on a spool is answered and may look here.
  std::unordered_map<std::uint64_t, Entry> dropped;
  // Locals go in reverse order, so the lock is released before `dropped` lets the spools go; a
  // completion that takes mu_ would otherwise deadlock.
  std::lock_guard lock(mu_);
  dropped.swap(spools_);
}

void ByteSpools::drop_window(std::uint64_t window_id) {
  std::vector<std::shared_ptr<ByteSpool>> dropped;  // let go after the lock: a waiting call is answered then
  std::lock_guard lock(mu_);
  std::erase_if(spools_, [&](auto& e) {
    if (e.second.window_id != window_id) return false;
    dropped.push_back(std::move(e.second.spool));
    remember_locked(e.first);
    return true;
  });
}

std::size_t ByteSpools::open_count(std::uint64_t window_id) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(spools_.begin(), spools_.end(), [&](const auto& e) { return e.second.window_id == window_id; }));
}

std::string unknown_spool_text(std::uint64_t handle) { return fmt::format("no pending byte arguments {:x}", handle); }

std::optional<std::uint64_t> parse_spool_handle(const char* text) {
  if (!text) return std::nullopt;
  const std::string_view s(text);
  // 16 hex digits fill 64 bits exactly, so the number cannot overflow. The end check below refuses
  // leftovers: "1f" gives 31, but "0x1f" stops at the x.
  if (s.empty() || s.size() > 16) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, 16);
  if (ec != std::errc() || end != s.data() + s.size() || n == 0) return std::nullopt;
  return n;
}

}  // namespace pvq::shell
