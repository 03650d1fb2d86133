#include "import_export/entry_pipeline.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/io.hpp"

namespace pvq::import_export {

namespace {

struct Buffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0, size = 0;

  void reserve(std::size_t n) {
    if (capacity >= n) return;
    data = std::make_unique_for_overwrite<char[]>(n);  // every byte used is written first
    capacity = n;
  }
  void grow(std::size_t n) {
    auto bigger = std::make_unique_for_overwrite<char[]>(n);
    std::memcpy(bigger.get(), data.get(), std::min(size, n));
    data = std::move(bigger);
    capacity = n;
  }
};

constexpr std::uint64_t kInline = 64u << 10;
constexpr std::size_t kDirectWrite = 256u << 10;

struct Source {
  int fd;
  explicit Source(int f) : fd(f) {}
  ~Source() { ::close(fd); }
};

// Up to `length` bytes at `offset`; fewer at the end of the file; the errno of a failed read.
std::expected<std::size_t, int> read_at(int fd, char* to, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, to + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

struct Deflater {
  z_stream z{};
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  bool reset(int level) {
    if (ready) return deflateReset(&z) == Z_OK;
    ready = deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready;
  }
};

// Deflates `in` with `d` into `out` from its start, ending with `flush`.
std::expected<void, std::string> run_deflate(Deflater& d, int level, std::string_view in, int flush, Buffer& out) {
  auto& z = d.z;
  if (!d.reset(level)) return std::unexpected("deflate failed");
  out.reserve(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
  out.size = 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data.get());
  z.avail_out = static_cast<uInt>(out.capacity);
  for (;;) {
    int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return std::unexpected("deflate failed");
    out.size = out.capacity - z.avail_out;
    if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) return {};
    out.grow(out.capacity * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data.get() + out.size);
    z.avail_out = static_cast<uInt>(out.capacity - out.size);
  }
}

// One piece of an entry's deflate stream, starting with no history: a middle piece ends on a
// sync flush (byte-aligned, the stream goes on), the last one finishes the stream. A large piece
// whose first 64 KiB shrink by less than 1/16 at level 1 (media, random blobs) goes into deflate's
// own stored blocks (zlib's level 0): still an ordinary deflate stream, without the work of
// trying to compress what does not compress.
std::expected<void, std::string> deflate_piece(std::string_view in, bool last, Buffer& out) {
  constexpr std::size_t kProbe = 64u << 10;
  thread_local Deflater fast, stored;
  thread_local Buffer probe;
  int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  if (in.size() >= 4 * kProbe) {
    if (auto r = run_deflate(fast, 1, in.substr(0, kProbe), Z_FINISH, probe); !r) return r;
    if (probe.size > kProbe - kProbe / 16) return run_deflate(stored, 0, in, flush, out);
  }
  return run_deflate(fast, 1, in, flush, out);
}

}  // namespace

struct EntryPipeline::Piece {
  bool directory = false, first = false, last = false;
  std::string name;  // of the entry, on its first piece
  std::uint16_t method = kMethodStored;
  DosTime when;
  std::shared_ptr<Source> file;
  std::uint64_t offset = 0, length = 0;
  std::function<void()> written;  // on the last piece
  // Set by the worker; `ready` under the shared mutex.
  bool ready = false;
  Buffer out;
  std::uint32_t crc = 0;
  std::uint64_t raw = 0;
  std::optional<std::string> error;  // set when reading or deflating failed, whatever its text
};

struct EntryPipeline::Shared {
  std::mutex mu;
  std::condition_variable done;
  std::atomic<bool> abandoned{false};
  std::size_t writing = 0;  // pieces handed to workers to write
  std::optional<std::string> write_error;
  std::vector<Buffer> spare;
  std::size_t keep_spare;
  boost::asio::thread_pool pool;

  Shared(unsigned workers, std::size_t window) : keep_spare(window), pool(workers) {}

  void run(Piece& p) {
    if (!abandoned.load(std::memory_order_relaxed)) {
      {
        std::lock_guard lock(mu);
        if (!spare.empty()) {
          p.out = std::move(spare.back());
          spare.pop_back();
        }
      }
      fill(p);
    }
    {
      std::lock_guard lock(mu);
      p.ready = true;
    }
    done.notify_one();
  }

  void fill(Piece& p) {
    thread_local Buffer input;
    bool stored = p.method == kMethodStored;
    Buffer& into = stored ? p.out : input;
    into.reserve(p.length);
    auto n = read_at(p.file->fd, into.data.get(), p.length, p.offset);
    if (!n) {
      p.error = os_error_text(n.error());
      return;
    }
    std::string_view bytes(into.data.get(), *n);
    p.raw = *n;
    p.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    if (stored) {
      p.out.size = *n;
      return;
    }
    if (auto r = deflate_piece(bytes, p.last, p.out); !r) p.error = r.error();
  }

  void write_out(Piece& p, int fd, std::uint64_t at) {
    if (!abandoned.load(std::memory_order_relaxed)) {
      if (pwrite_all(fd, std::string_view(p.out.data.get(), p.out.size), static_cast<std::int64_t>(at))) {
        ::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(p.out.size), SYNC_FILE_RANGE_WRITE);
      } else {
        std::string error = os_error_text(errno);
        std::lock_guard lock(mu);
        if (!write_error) write_error = std::move(error);
      }
    }
    recycle(std::move(p.out));
    {
      std::lock_guard lock(mu);
      --writing;
    }
    done.notify_one();
  }

  void recycle(Buffer&& b) {
    std::lock_guard lock(mu);
    if (spare.size() < keep_spare && b.capacity >= EntryPipeline::kPiece) spare.push_back(std::move(b));
  }
};

unsigned EntryPipeline::default_workers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

EntryPipeline::EntryPipeline(ZipWriter& zip, unsigned workers)
    : zip_(zip), window_(std::max(4u * workers, 8u)), shared_(std::make_shared<Shared>(workers, window_)) {}

EntryPipeline::~EntryPipeline() {
  shared_->abandoned = true;
  shared_->pool.join();
}

std::expected<void, std::string> EntryPipeline::add_directory(std::string name, DosTime when) {
  auto p = std::make_shared<Piece>();
  p->directory = true;
  p->ready = true;
  p->name = std::move(name);
  p->when = when;
  return push(std::move(p));
}

std::expected<void, std::string> EntryPipeline::add_file(std::string name, std::uint16_t method, DosTime when, int fd,
                                                         std::uint64_t size, std::function<void()> written) {
  auto file = std::make_shared<Source>(fd);
  std::uint64_t offset = 0;
  do {
    auto p = std::make_shared<Piece>();
    p->method = method;
    p->file = file;
    p->offset = offset;
    p->length = std::min<std::uint64_t>(kPiece, size - offset);
    offset += p->length;
    p->first = p->offset == 0;
    p->last = offset == size;
    if (p->first) {
      p->name = std::move(name);
      p->when = when;
    }
    if (p->last) p->written = std::move(written);
    if (auto r = push(std::move(p)); !r) return r;
  } while (offset < size);
  return {};
}

std::expected<void, std::string> EntryPipeline::push(std::shared_ptr<Piece> piece) {
  if (!piece->directory) {
    // A small file costs less to read here than to hand to a worker and wait for.
    if (piece->first && piece->last && piece->length <= kInline) {
      shared_->fill(*piece);
      piece->ready = true;
    } else {
      boost::asio::post(shared_->pool, [s = shared_.get(), piece] { s->run(*piece); });
    }
  }
  queued_.push_back(std::move(piece));
  for (;;) {
    if (queued_.size() <= window_) {
      std::lock_guard lock(shared_->mu);
      if (!queued_.front()->ready) return {};
    }
    if (auto r = write_oldest(); !r) return r;
    if (queued_.empty()) return {};
  }
}

std::expected<void, std::string> EntryPipeline::drain() {
  while (!queued_.empty())
    if (auto r = write_oldest(); !r) return r;
  std::unique_lock lock(shared_->mu);
  shared_->done.wait(lock, [&] { return shared_->writing == 0; });
  if (shared_->write_error) return std::unexpected(*shared_->write_error);
  return {};
}

std::expected<void, std::string> EntryPipeline::write_oldest() {
  std::shared_ptr<Piece> p = std::move(queued_.front());
  queued_.pop_front();
  bool direct = !p->directory && p->out.size >= kDirectWrite;
  {
    // A large piece is written by a worker at its place in the file, at most a window of them
    // at once: the copy into the file is the export's largest cost and would hold up this thread.
    std::unique_lock lock(shared_->mu);
    shared_->done.wait(lock, [&] { return p->ready && (!direct || shared_->writing < window_); });
    if (shared_->write_error) return std::unexpected(*shared_->write_error);
  }
  if (p->error) return std::unexpected(std::move(*p->error));
  if (p->directory) return zip_.add_directory(p->name, p->when);
  if (p->first)
    if (auto r = zip_.begin_file(p->name, p->method, p->when); !r) return r;
  if (direct) {
    auto at = zip_.reserve(p->out.size, p->crc, p->raw);
    if (!at) return std::unexpected(at.error());
    {
      std::lock_guard lock(shared_->mu);
      ++shared_->writing;
    }
    boost::asio::post(shared_->pool, [s = shared_.get(), p, fd = zip_.fd(), at = *at] { s->write_out(*p, fd, at); });
  } else {
    if (auto r = zip_.write(std::string_view(p->out.data.get(), p->out.size), p->crc, p->raw); !r) return r;
    shared_->recycle(std::move(p->out));
  }
  if (p->written) p->written();
  return {};
}

}  // namespace pvq::import_export
