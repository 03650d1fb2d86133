#pragma once
// File and time-zone helpers shared by the log and report tests.
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../../unit/test_support.hpp"

namespace pvq::diagnostics::testing_support {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::vector<std::string> file_lines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p, std::ios::binary);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sets TZ for the life of the object and makes the C library read it.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) : env_("TZ", tz) { ::tzset(); }
  ~ScopedTz() { ::tzset(); }

 private:
  test::ScopedEnv env_;
};

}  // namespace pvq::diagnostics::testing_support
