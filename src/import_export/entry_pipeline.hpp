#pragma once
// The package's file entries read, checksummed and deflated on a small pool of workers, in pieces
// of 1 MiB, and written in order by the caller's thread. A deflated file is cut into independent
// pieces (each ends on a sync flush, only the last one finishes the stream), so one large file
// spreads over every worker and the entry is still one ordinary deflate stream. Memory stays at a
// fixed number of pieces in flight, whatever the size of the files.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "import_export/zip_writer.hpp"

namespace pvq::import_export {

class EntryPipeline {
 public:
  static constexpr std::size_t kPiece = 1u << 20;

  explicit EntryPipeline(ZipWriter& zip, unsigned workers = default_workers());
  ~EntryPipeline();  // drops what is not written yet and waits for the workers
  EntryPipeline(const EntryPipeline&) = delete;

  // Both write whatever earlier entries have become ready; an error is the first one in entry
  // order (an earlier file's read error before anything the caller met later).
  std::expected<void, std::string> add_directory(std::string name, DosTime when);
  // Takes over `fd`, an open regular file, and reads `size` bytes of it (fewer when it shrinks
  // meanwhile). `written` runs on the caller's thread once the whole entry is in the archive.
  std::expected<void, std::string> add_file(std::string name, std::uint16_t method, DosTime when, int fd,
                                            std::uint64_t size, std::function<void()> written);
  // Writes every queued entry.
  std::expected<void, std::string> drain();

  static unsigned default_workers();

 private:
  struct Shared;
  struct Piece;
  std::expected<void, std::string> push(std::shared_ptr<Piece> piece);
  std::expected<void, std::string> write_oldest();

  ZipWriter& zip_;
  std::size_t window_;
  std::deque<std::shared_ptr<Piece>> queued_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pvq::import_export
