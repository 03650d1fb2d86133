/*
 * Runs real shell commands through run_child and spawn_detached and compares the exit state,
 * captured bytes and error texts with what the scripts must produce. The tests that take a script
 * as text go through run_sh, which turns a failed start into a test failure and hands back the
 * finished output record. Where a script leaves a background process, it prints that pid to
 * standard output, and the test then polls /proc until the process has ended. The last tests need
 * no child: they check the PATH search and the texts built from a child's output.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "core/io.hpp"
#include "media/child_process.hpp"
#include "test_support.hpp"

namespace pvq::media {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

ChildLimits limits(std::chrono::milliseconds limit = 60s, std::chrono::milliseconds grace = 5s) {
  return ChildLimits{limit, grace};
}

// A failed start is recorded without stopping the test, and an empty ChildOutput comes back, so
// callers can read its fields without checking for an error.
ChildOutput run_sh(const std::string& script, const ChildLimits& l = limits()) {
  auto r = run_child({"/bin/sh", "-c", script}, l);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
  return r ? *r : ChildOutput{};
}

// A process is gone once it has no /proc entry or only a zombie's, waiting for init to reap it.
bool process_gone(pid_t pid) {
  // The state letter stands two characters after the closing parenthesis of the command name. The
  // search runs from the end because a command name may itself contain ")". In "12 (sleep) Z 1"
  // the parenthesis is at index 9 and the state at index 11.
  std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

TEST(ChildProcess, DrainsBothPipesBeyondTheirBuffers) {
  // Standard error is filled first: a reader that waited on standard output alone would block.
  auto r = run_sh("head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero; echo tail >&2");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out_total, 300000u);
  // The extra 5 bytes are "tail" and its newline, written after both large blocks.
  EXPECT_EQ(r.err_total, 300005u);
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.substr(r.err.size() - 5), "tail\n");
}

TEST(ChildProcess, KeepsOnlyTheFirstBytesButReadsEverything) {
  ChildLimits l = limits();
  // The cap applies to each stream's stored copy. The totals still count what was read, and the
  // child can finish because its pipes keep being drained.
  l.keep_bytes = 1000;
  auto r = run_sh("head -c 2000000 /dev/zero; head -c 3000000 /dev/zero >&2", l);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_EQ(r.err.size(), 1000u);
  EXPECT_EQ(r.out_total, 2000000u);
  EXPECT_EQ(r.err_total, 3000000u);
}

TEST(ChildProcess, StandardInputIsClosed) {
  // At end of file cat returns at once and read answers 1. With an open inherited input the script
  // could wait for typing instead.
  auto r = run_sh("cat; read line; echo \"read=$?\"");
  EXPECT_EQ(r.out, "read=1\n");
  EXPECT_TRUE(r.succeeded());
}

TEST(ChildProcess, ExitCodeAndSignal) {
  auto three = run_sh("exit 3");
  EXPECT_EQ(three.exit_code, 3);
  // The exit code and the signal exclude each other: a normal exit leaves the signal empty, and a
  // death by signal leaves the exit code empty.
  EXPECT_FALSE(three.signal);
  EXPECT_FALSE(three.succeeded());
  auto killed = run_sh("kill -9 $$");
  EXPECT_FALSE(killed.exit_code);
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_FALSE(killed.timed_out);
}

TEST(ChildProcess, ArgumentsArriveAsSingleEntries) {
  // With "sh -c script", the next entry becomes $0, so "sh" is not printed and "$@" begins at "two
  // words". The brackets show where each argument starts and ends, which would expose splitting or
  // expansion on the way.
  std::vector<std::string> argv{"/bin/sh",  "-c",         "for a in \"$@\"; do printf '[%s]' \"$a\"; done",
                                "sh",       "two words",  "it's \"quoted\"",
                                "-leading", "名字.blend", "$HOME;ls"};
  auto r = run_child(argv, limits());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "[two words][it's \"quoted\"][-leading][名字.blend][$HOME;ls]");
}

TEST(ChildProcess, TimeLimitEndsTheWholeGroup) {
  // The grandchild's pid is printed first; the limit must end it together with the shell.
  auto r = run_sh("sleep 100 & echo $!; wait", limits(300ms, 200ms));
  EXPECT_TRUE(r.timed_out);
  // The shell does not catch SIGTERM, so it dies within the 200 ms grace time and SIGKILL is not
  // what ends it.
  EXPECT_EQ(r.signal, SIGTERM);
  pid_t grandchild = std::stoi(r.out);
  // The orphaned grandchild is not this process's child and cannot be waited for, so its end is
  // polled: at most 500 rounds of 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !process_gone(grandchild); ++i) ::usleep(10'000);
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(ChildProcess, SigkillFollowsAnIgnoredSigterm) {
  // An ignored signal stays ignored in the programs the shell starts, so neither the loop nor its
  // sleep reacts to SIGTERM. What was printed before the kill must still be returned.
  auto r = run_sh("trap '' TERM; echo ready; while :; do sleep 1; done", limits(300ms, 200ms));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "ready\n");
}

TEST(ChildProcess, LeftoverGrandchildDoesNotHoldTheRunOpen) {
  // The shell ends at once; its background child keeps the output pipe. The run must not wait for
  // it (the limit would then report a time-out), and the leftover is ended with the run.
  auto r = run_sh("sleep 100 & echo $!", limits(60s, 5s));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  pid_t grandchild = std::stoi(r.out);
  for (int i = 0; i < 500 && !process_gone(grandchild); ++i) ::usleep(10'000);
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(ChildProcess, StartFailuresCarryTheSystemText) {
  TempDir dir;
  write_file(dir.path() / "plain.txt", "not a program");
  write_file(dir.path() / "garbage", "\x7f\x01\x02 not a format");
  ::chmod((dir.path() / "garbage").c_str(), 0755);
  // The rows cover a missing path, a folder, a file without the execute bit, and an executable
  // file in no known format. ENOEXEC in the last row also shows that the file is not handed to a
  // shell as a script instead.
  struct Row {
    std::string path;
    int code;
  } rows[] = {
      {(dir.path() / "missing").string(), ENOENT},
      {dir.path().string(), EACCES},
      {(dir.path() / "plain.txt").string(), EACCES},
      {(dir.path() / "garbage").string(), ENOEXEC},
  };
  for (const auto& row : rows) {
    auto r = run_child({row.path, "-v"}, limits());
    ASSERT_FALSE(r) << row.path;
    EXPECT_EQ(r.error().code, row.code) << row.path;
    EXPECT_EQ(r.error().text, os_error_text(row.code)) << row.path;
  }
}

TEST(ChildProcess, DetachedStartIsReapedInItsOwnSession) {
  std::promise<int> exited;
  auto status = exited.get_future();
  std::promise<void> go;
  auto pid = spawn_detached({"/bin/sh", "-c", "read x </dev/null; sleep 0.2; exit 7"},
                            [&exited](int s) { exited.set_value(s); });
  ASSERT_TRUE(pid) << pid.error().text;
  // While it runs it leads its own session.
  std::string stat = test::read_file("/proc/" + std::to_string(*pid) + "/stat");
  // The child may already have ended and been reaped, which leaves no stat text, or it may be a
  // zombie. The session is compared just when there is a running process to look at.
  if (!stat.empty()) {
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, ppid, pgrp, session;
    fields >> state >> ppid >> pgrp >> session;
    if (state != "Z") {
      EXPECT_EQ(session, std::to_string(*pid));
    }
  }
  // This blocks until the callback has delivered the status. The value is a raw wait status, so 7
  // has to be taken out with WEXITSTATUS.
  int s = status.get();
  EXPECT_TRUE(WIFEXITED(s));
  EXPECT_EQ(WEXITSTATUS(s), 7);
  // Reaped: not even a zombie is left.
  EXPECT_TRUE(test::read_file("/proc/" + std::to_string(*pid) + "/stat").empty());
}

TEST(ChildProcess, DetachedStartFailure) {
  auto r = spawn_detached({"/nonexistent/blender", "x.blend"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, os_error_text(ENOENT));
}

TEST(ChildProcess, FindInPathTakesTheFirstExecutableFile) {
  TempDir dir;
  auto d = [&](const char* n) { return (dir.path() / n).string(); };
  std::filesystem::create_directories(dir.path() / "folder" / "blender");  // a folder of that name
  write_file(dir.path() / "plain" / "blender", "x");                       // not executable
  write_file(dir.path() / "good" / "blender", "#!/bin/sh\n");
  ::chmod((dir.path() / "good" / "blender").c_str(), 0755);
  write_file(dir.path() / "later" / "blender", "#!/bin/sh\n");
  ::chmod((dir.path() / "later" / "blender").c_str(), 0755);
  // An unset and an empty PATH both find nothing. In the long row the empty entries and the
  // relative ones, among them a bare "good", are passed over, as are the folder and the
  // non-executable file, so the absolute "good" wins over "later". A trailing slash is not doubled
  // in the result.
  struct Row {
    std::optional<std::string> path_env;
    std::optional<std::string> found;
  } rows[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {d("folder") + ":" + d("plain"), std::nullopt},
      {"::relative:good:" + d("folder") + ":" + d("plain") + ":" + d("good") + ":" + d("later"),
       d("good") + "/blender"},
      {d("later") + "/", d("later") + "/blender"},
  };
  for (const auto& row : rows) {
    auto f = find_in_path("blender", row.path_env);
    EXPECT_EQ(f ? std::optional<std::string>(f->string()) : std::nullopt, row.found)
        << row.path_env.value_or("<unset>");
  }
}

TEST(ChildProcess, OutputTexts) {
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD, which is the three bytes EF BF BD.
  EXPECT_EQ(output_text("ok \xff end"), "ok \xEF\xBF\xBD end");
  ChildOutput r;
  // Standard error holding nothing but white space counts as empty. The flag then decides whether
  // standard output may stand in for it.
  r.err = " \n ";
  r.out = "  from out \n";
  EXPECT_EQ(failure_log_text(r, true), "from out");
  EXPECT_EQ(failure_log_text(r, false), "");
  r.err = std::string(700, 'e');
  EXPECT_EQ(failure_log_text(r, true), std::string(600, 'e') + "...");
  EXPECT_EQ(timed_out_text(std::chrono::minutes(30)), "运行超过 1800 秒，已终止");
  EXPECT_EQ(timed_out_text(std::chrono::hours(3)), "运行超过 10800 秒，已终止");
  // A limit below one second is reported as 1, not 0.
  EXPECT_EQ(timed_out_text(200ms), "运行超过 1 秒，已终止");
}

}  // namespace
}  // namespace pvq::media
