/*
 * Builds real files, folders and symbolic links under a uniquely named temporary directory and
 * deletes them all when the object goes out of scope. Paths are given relative to that root, and
 * missing parent folders are created on the way.
 */
#pragma once
// A throw-away folder tree for scope tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pvq::shell::test {

class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pvq-shell-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~TempTree() {
    // The error-code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path file(const std::string& rel, const std::string& content = "x") const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::filesystem::path dir(const std::string& rel) const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  // The target is stored as written, so a relative one is resolved from the link's folder, not
  // from the root.
  std::filesystem::path link(const std::string& rel, const std::string& target) const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace pvq::shell::test
