#pragma once
// A byte argument that arrived into an unnamed file instead of memory (a large upload from the
// page): commands copy it to its destination in the kernel or read it piece by piece, so its size
// never becomes the program's memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace pvq {

class ByteFile {
 public:
  // Takes ownership of `fd`; the bytes are [0, length) of the file.
  ByteFile(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  ~ByteFile();
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;

  std::uint64_t size() const { return length_; }
  // Copies the bytes to `out` at its current position: 0, or the errno.
  int copy_to(int out) const;
  // Hands the bytes over in pieces of at most 1 MiB: 0, or the errno.
  int each_piece(const std::function<void(std::span<const std::uint8_t>)>& f) const;
  // All the bytes in memory, for a command that needs them as a list.
  std::expected<std::vector<std::uint8_t>, int> read_all() const;

 private:
  int fd_;
  std::uint64_t length_;
};

// The bytes of a byte argument, wherever they are: a view of memory or a file.
struct ByteSource {
  std::span<const std::uint8_t> memory;
  std::shared_ptr<const ByteFile> file;  // when set, the bytes are here and `memory` is empty

  ByteSource() = default;
  ByteSource(std::span<const std::uint8_t> m) : memory(m) {}
  ByteSource(const std::vector<std::uint8_t>& v) : memory(v) {}
  ByteSource(std::shared_ptr<const ByteFile> f) : file(std::move(f)) {}
  std::uint64_t size() const { return file ? file->size() : memory.size(); }
  // Writes all of it to `out` at its current position: 0, or the errno.
  int write_to(int out) const;
  // Hands the bytes over in pieces (one piece when in memory): 0, or the errno.
  int each_piece(const std::function<void(std::span<const std::uint8_t>)>& f) const;
};

// A new file without a name in `dir` (it goes with its last descriptor): the descriptor, or the errno.
std::expected<int, int> open_unnamed_file(const std::filesystem::path& dir);

}  // namespace pvq
