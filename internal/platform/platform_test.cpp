#include <sys/stat.h>

#include <sched.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/platform.h"

using namespace qv::platform;

TEST(Platform, FindsProgramsOnlyThroughAbsolutePathEntries) {
  EXPECT_FALSE(find_program("sh").empty());
  EXPECT_TRUE(find_program("no-such-program-qv").empty());
  EXPECT_TRUE(find_program("../sh").empty());
}

TEST(Platform, FindsProgramsInAGivenSearchList) {
  std::string sh = find_program("sh");
  ASSERT_FALSE(sh.empty());
  std::string dir = sh.substr(0, sh.rfind('/'));
  struct Case {
    std::string list;
    bool found;
  } cases[] = {
      {dir, true},
      {"/no/such/dir:" + dir, true},
      {"", false},
      {"relative:bin", false},
      {"/no/such/dir", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!find_program_in("sh", c.list).empty(), c.found) << c.list;
  EXPECT_EQ(find_program_in("sh", dir), sh);
}

TEST(Platform, RunPassesStdinAndArgsWithoutShell) {
  RunOptions o;
  o.argv = {find_program("cat")};
  o.input = "hello $(id)";
  auto r = run_program(o).value();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "hello $(id)");

  o.argv = {find_program("sh"), "-c", "echo out > {tmp}/f.txt; pwd; exit 3"};
  o.input.clear();
  o.collect = {"f.txt"};
  r = run_program(o).value();
  EXPECT_EQ(r.exit_code, 3);
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].second, "out\n");
  std::string tmp = r.out.substr(0, r.out.size() - 1);
  EXPECT_TRUE(tmp.starts_with("/tmp/qvrun-"));
  EXPECT_FALSE(std::filesystem::exists(tmp)) << "private directory removed";
}

TEST(Platform, ProgramThatIgnoresItsInputDoesNotEndTheCaller) {
  RunOptions o;
  o.argv = {find_program("sh"), "-c", "exit 4"};
  o.input.assign(4 << 20, 'x');  // far more than a pipe holds
  auto r = run_program(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 4);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no signal left behind";
}

TEST(Platform, KillsTheProcessGroupAfterTheLimit) {
  RunOptions o;
  // The child's own child keeps the output pipe open: the group must go.
  o.argv = {find_program("sh"), "-c", "sleep 30 & sleep 30"};
  o.timeout = std::chrono::milliseconds(300);
  auto r = run_program(o).value();
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  RunOptions rel;
  rel.argv = {"sh"};
  EXPECT_FALSE(run_program(rel)) << "relative program refused";
}

TEST(Platform, DirLockIsExclusive) {
  char tmpl[] = "/tmp/qvlock-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  {
    auto a = lock_dir(dir);
    ASSERT_TRUE(a);
    auto b = lock_dir(dir);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().code(), qv::base::Code::Conflict);
  }
  EXPECT_TRUE(lock_dir(dir));
  std::filesystem::remove_all(dir);
}

TEST(Platform, ProcessorsFollowWhereTheThreadMayRun) {
  EXPECT_GE(processors(), 1u);
  unsigned pinned = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    pinned = processors();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

TEST(Platform, PrefaultLeavesContentsAlone) {
  std::vector<char> v(1 << 20, 'q');
  prefault(v.data() + 3, v.size() - 7);
  prefault(nullptr, 100);
  EXPECT_EQ(std::count(v.begin(), v.end(), 'q'), static_cast<long>(v.size()));
}

TEST(Platform, DirLockLeavesNoFileToRemove) {
  char tmpl[] = "/tmp/qvlock-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  {
    auto a = lock_dir(dir);
    ASSERT_TRUE(a);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_FALSE(lock_dir(dir));
  }
  std::filesystem::remove_all(dir);
}

TEST(Platform, TightensOnlyWhatOthersMayReach) {
  char tmpl[] = "/tmp/qvmode-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(tighten_to_owner(dir, true).value(), true);
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(tighten_to_owner(dir, true).value(), false);
  EXPECT_FALSE(tighten_to_owner(dir + "/missing", true));
  std::filesystem::remove_all(dir);
}
