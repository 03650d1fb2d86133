#pragma once
// File and time-zone helpers shared by the log and report tests.
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../unit/test_support.hpp"

namespace pvq::diagnostics::testing_support {

using test::read_file;
using test::write_file;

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
