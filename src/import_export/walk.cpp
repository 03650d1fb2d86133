/*
 * Walks a directory tree depth first without recursion, and answers small questions about single
 * entries. walk_tree reports the root, then keeps a stack with one open listing per level: each
 * turn takes the next entry from the top, hands it to the visitor and, if it is a directory,
 * pushes its listing. A failure ends the walk with the text from walk_error, apart from vanished
 * folders when the caller asks to be told of them.
 */
#include "import_export/walk.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/io.hpp"
#include "import_export/path_compare.hpp"

namespace pvq::import_export {

namespace fs = std::filesystem;

namespace {

EntryKind kind_of(fs::file_type t) {
  switch (t) {
    case fs::file_type::directory:
      return EntryKind::Directory;
    case fs::file_type::symlink:
      return EntryKind::Link;
    case fs::file_type::regular:
      return EntryKind::File;
    default:
      return EntryKind::Special;
  }
}

// The kind from the listing's cached type where it has one, so a plain walk stats nothing.
std::expected<EntryKind, std::error_code> entry_kind(const fs::directory_entry& e) {
  std::error_code ec;
  // Links are tested first because is_directory follows them: a link to a folder would otherwise
  // be walked into.
  if (e.is_symlink(ec)) return EntryKind::Link;
  if (ec) return std::unexpected(ec);
  if (e.is_directory(ec)) return EntryKind::Directory;
  if (ec) return std::unexpected(ec);
  if (e.is_regular_file(ec)) return EntryKind::File;
  if (ec) return std::unexpected(ec);
  return EntryKind::Special;
}

}  // namespace

std::string walk_error(const fs::path& p, std::error_code ec) {
  return "IO error for operation on " + path_text(p) + ": " + os_error_text(ec.value());
}

std::optional<std::uintmax_t> entry_size(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a link yields the size of the link itself, not of its target.
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(st.st_size);
}

bool metadata_readable(const fs::path& p) {
  if (!usable_path(p.native())) return false;
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool gone_meanwhile(int err) { return err == ENOENT || err == ENOTDIR; }

std::expected<void, std::string> walk_tree(const fs::path& root, const WalkVisitor& visit,
                                           const std::function<void(const fs::path&)>& vanished) {
  if (!usable_path(root.native()))
    return std::unexpected(walk_error(root, std::make_error_code(std::errc::invalid_argument)));
  std::error_code ec;
  auto st = fs::status(root, ec);
  if (ec) return std::unexpected(walk_error(root, ec));
  const fs::path none;
  EntryKind root_kind = kind_of(st.type());
  visit(WalkEntry{root, none, root_kind});
  if (root_kind != EntryKind::Directory) return {};

  struct Frame {
    fs::directory_iterator it;
    fs::path dir;
    fs::path relative;
  };
  std::vector<Frame> stack;
  auto open = [&](const fs::path& dir, fs::path relative) -> std::expected<void, std::string> {
    fs::directory_iterator it(dir, ec);
    // The root has an empty relative path, so a root that is gone stays an error even with a
    // vanished callback set.
    if (ec && vanished && !relative.empty() && gone_meanwhile(ec.value())) {
      vanished(dir);
      return {};
    }
    if (ec) return std::unexpected(walk_error(dir, ec));
    stack.push_back({std::move(it), dir, std::move(relative)});
    return {};
  };
  if (auto r = open(root, fs::path()); !r) return r;
  while (!stack.empty()) {
    auto& top = stack.back();
    if (top.it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    // Entry and relative path are copied and the iterator advanced before a folder is opened: the
    // push in open can reallocate the stack and leave top dangling.
    fs::directory_entry entry = *top.it;
    fs::path relative = top.relative / entry.path().filename();
    top.it.increment(ec);
    if (ec) return std::unexpected(walk_error(top.dir, ec));
    auto kind = entry_kind(entry);
    if (!kind) return std::unexpected(walk_error(entry.path(), kind.error()));
    // WalkEntry holds references, so a visitor must copy what it wants to keep; relative is moved
    // away only after this call.
    visit(WalkEntry{entry.path(), relative, *kind});
    if (*kind == EntryKind::Directory) {
      if (auto r = open(entry.path(), std::move(relative)); !r) return r;
    }
  }
  return {};
}

}  // namespace pvq::import_export
