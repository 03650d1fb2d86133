#pragma once
// Child processes of the external tools (Blender, FFmpeg): an argv vector, never a shell.
//
// Written on posix_spawn rather than Boost.Process: Boost 1.81's process library has open bugs in
// wait_for and terminate, and every run here needs a hard time limit over the child's whole
// process group, closed standard input and bounded capture of both output streams.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pvq::media {

struct ChildLimits {
  // After this the child's process group gets SIGTERM ...
  std::chrono::milliseconds time_limit{std::chrono::minutes(30)};
  // ... and SIGKILL this much later.
  std::chrono::milliseconds kill_grace{std::chrono::seconds(5)};
  // Bytes kept of each output stream; the rest is read and dropped.
  std::size_t keep_bytes = std::size_t{1} << 20;
};

struct ChildOutput {
  std::string out;  // standard output as bytes, at most keep_bytes
  std::string err;  // standard error as bytes, at most keep_bytes
  std::uint64_t out_total = 0;
  std::uint64_t err_total = 0;
  std::optional<int> exit_code;  // set when the child ended by itself
  std::optional<int> signal;     // set when a signal ended it
  bool timed_out = false;        // the time limit ended it
  // Exit code 0 within the limit.
  bool succeeded() const { return !timed_out && exit_code == 0; }
};

// A child that could not be started (exec failures included).
struct SpawnError {
  int code = 0;
  std::string text;  // os_error_text(code)
};

// Runs argv[0] (a path, not searched in PATH) with the remaining entries as its arguments and waits
// for it: standard input from /dev/null, standard output and error drained together, the child in a
// process group of its own. When the child ends, what is left of its group is killed so that no
// grandchild outlives the run or keeps the pipes open.
std::expected<ChildOutput, SpawnError> run_child(const std::vector<std::string>& argv, const ChildLimits& limits);

// Starts argv[0] without waiting: a session of its own, the standard streams inherited. A waiter
// thread reaps it, so no zombie stays; `on_exit` (when given) receives its wait status there.
std::expected<pid_t, SpawnError> spawn_detached(const std::vector<std::string>& argv,
                                                std::function<void(int)> on_exit = {});

// The first absolute PATH entry holding a regular, executable file named `name` (folders,
// non-executables, empty and relative entries skipped); nothing when there is none or no PATH.
std::optional<std::filesystem::path> find_in_path(std::string_view name, const std::optional<std::string>& path_env);
// The same with the process's PATH.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// Output bytes as text: UTF-8 with each invalid sequence replaced by U+FFFD.
std::string output_text(std::string_view bytes);
// The log text of a failed run: standard error trimmed, else standard output trimmed (when
// `fall_back_to_out`), cut to 600 characters.
std::string failure_log_text(const ChildOutput& r, bool fall_back_to_out);
// "运行超过 N 秒，已终止" for a run cut off by `limit` (whole seconds, rounded up).
std::string timed_out_text(std::chrono::milliseconds limit);

}  // namespace pvq::media
