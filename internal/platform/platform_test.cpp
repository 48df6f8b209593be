#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/platform/clock.h"
#include "internal/platform/platform.h"

using namespace qv::platform;

namespace {

// The test program is also the outside program of some tests: started with
// QV_TEST_HELPER set it does that one thing and ends before any test runs.
//   fds:    prints each descriptor it holds, "N -> target" a line
//   map=N:  maps N bytes of memory (untouched); exit 0 when it could, 3 not
//   sigs:   prints the signal lines of its status, then "group" when it
//           leads its own process group
int RunHelper() {
  const char* what = std::getenv("QV_TEST_HELPER");
  if (!what) return 0;
  std::string_view w(what);
  if (w == "fds") {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) ::_exit(2);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d)) continue;
      char target[512] = {};
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      std::printf("%s -> %s\n", e->d_name, n > 0 ? target : "?");
    }
    std::fflush(stdout);
    ::_exit(0);
  }
  if (w == "sigs") {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Sig")) std::printf("%s\n", line.c_str());
    if (::getpgrp() == ::getpid()) std::printf("group\n");
    std::fflush(stdout);
    ::_exit(0);
  }
  if (w.starts_with("map=")) {
    size_t bytes = std::strtoull(what + 4, nullptr, 10);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ::_exit(p == MAP_FAILED ? 3 : 0);
  }
  ::_exit(2);
}
const int kHelper = RunHelper();

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The helper run through run_program with QV_TEST_HELPER set to `what`.
RunResult Helper(const std::string& what, RunOptions o = {}) {
  o.argv = {find_program("env"), "QV_TEST_HELPER=" + what, Self()};
  // Under a sanitizer this program cannot start within an address-space
  // limit: its shadow memory alone reserves terabytes of address space.
  if (kSanitized) o.max_memory = 0;
  auto r = run_program(o);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : RunResult{};
}

}  // namespace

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

// A program we start sees standard input, output and error and nothing
// else: not a listening socket, a connection or a pipe of ours, even one
// opened without close-on-exec (as libraries do).
TEST(Platform, ProgramsGetOnlyTheStandardStreams) {
  (void)kHelper;
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);  // no close-on-exec on purpose
  ASSERT_GE(listener, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);

  for (bool private_tmp : {true, false}) {
    RunOptions o;
    o.private_tmp = private_tmp;
    o.input = "x";
    auto r = Helper("fds", o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> fds;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) fds.push_back(line.substr(0, line.find(' ')));
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << r.out;
    EXPECT_EQ(r.out.find("socket:"), std::string::npos) << r.out;
  }
  ::close(listener);
  ::close(p[0]);
  ::close(p[1]);
}

// A program starts with no signal held back, in its own process group,
// with SIGPIPE as usual and none of this process's handlers, whatever this
// thread holds back and handles; what is ignored stays ignored, as across
// any exec.
TEST(Platform, ProgramsStartWithTheirOwnSignals) {
  struct sigaction caught {};
  caught.sa_handler = [](int) {};
  struct sigaction old_usr1 {}, old_pipe {};
  ASSERT_EQ(::sigaction(SIGUSR1, &caught, &old_usr1), 0);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  sigset_t held, old_mask;
  sigemptyset(&held);
  sigaddset(&held, SIGUSR2);
  sigaddset(&held, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &held, &old_mask);

  auto r = Helper("sigs");
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGPIPE, nullptr, &old_pipe);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);

  auto mask = [&](std::string_view name) {
    auto at = r.out.find(std::string(name) + ":\t");
    EXPECT_NE(at, std::string::npos) << r.out;
    return at == std::string::npos ? ~0ULL : std::strtoull(r.out.c_str() + at + name.size() + 2, nullptr, 16);
  };
  auto bit = [](int sig) { return 1ULL << (sig - 1); };
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mask("SigBlk"), 0u) << r.out;
  EXPECT_EQ(mask("SigIgn") & bit(SIGPIPE), 0u) << r.out;
  EXPECT_NE(mask("SigIgn") & bit(SIGHUP), 0u) << r.out;
  EXPECT_EQ(mask("SigCgt") & bit(SIGUSR1), 0u) << r.out;
  EXPECT_NE(r.out.find("group\n"), std::string::npos) << r.out;
  EXPECT_EQ(old_pipe.sa_handler, SIG_IGN) << "this process's own signals are as they were";
}

// The address space of a program is limited (1 GiB unless told otherwise):
// one that asks for more fails at once instead of taking the machine's
// memory. Nothing is touched, so the test itself takes none.
TEST(Platform, ProgramsRunUnderAMemoryLimit) {
  if (kSanitized) GTEST_SKIP() << "under a sanitizer the helper cannot start within an address-space limit";
  const size_t gib = size_t(1) << 30;
  EXPECT_EQ(kProgramMemory, gib);
  struct Case {
    size_t ask;
    size_t limit;  // 0: none
    int exit_code;
  } cases[] = {
      {gib + gib / 2, kProgramMemory, 3},
      {gib / 4, kProgramMemory, 0},
      {gib + gib / 2, 0, 0},
      {gib + gib / 2, 2 * gib, 0},
      {gib / 4, gib / 8, 3},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.max_memory = c.limit;
    EXPECT_EQ(Helper("map=" + std::to_string(c.ask), o).exit_code, c.exit_code) << c.ask << " under " << c.limit;
  }
}

// Work folders live under the folder given at start; setting it removes
// what a run that ended abruptly left there.
TEST(Platform, WorkFoldersLiveUnderTheWorkRootWhichStartsEmpty) {
  qv::base::TempDir tmp("qv-work-test");
  std::string root = tmp.path() + "/work";
  std::filesystem::create_directories(root + "/qvheicABC123");
  std::ofstream(root + "/qvheicABC123/in.heic") << "a photo";
  std::ofstream(root + "/stray") << "x";
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);

  ASSERT_TRUE(set_work_root(root));
  EXPECT_TRUE(std::filesystem::is_empty(root));
  EXPECT_EQ(std::filesystem::status(root).permissions(), std::filesystem::perms::owner_all);

  auto dir = make_work_dir("qvheic");
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_TRUE(dir->starts_with(root + "/qvheic")) << *dir;
  EXPECT_EQ(std::filesystem::status(*dir).permissions(), std::filesystem::perms::owner_all);

  RunOptions o;
  o.argv = {find_program("sh"), "-c", "pwd; echo \"$TMPDIR\""};
  auto r = run_program(o).value();
  EXPECT_TRUE(r.out.starts_with(root + "/qvrun-")) << r.out;
  std::string pwd = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(r.out, pwd + "\n" + pwd + "\n") << "TMPDIR is the work folder";
  EXPECT_FALSE(std::filesystem::exists(pwd)) << "removed after the run";

  ASSERT_TRUE(set_work_root(""));
  auto back = make_work_dir("qvrun-");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->starts_with(root)) << *back;
  std::filesystem::remove_all(*back);
}

// A night with the lid closed: the monotonic clock stands still while the
// computer sleeps, the boot clock counts on, and the forward clock follows
// the boot clock.
TEST(ForwardClock, CountsTheTimeTheComputerSlept) {
  constexpr std::int64_t kSec = 1'000'000'000, kNight = 8 * 3600 * kSec;
  std::int64_t boot = 50 * kSec, mono = 40 * kSec, wall = 1'750'000'000 * kSec;
  ForwardClock clock({[&] { return boot; }, [&] { return mono; }, [&] { return wall; }});
  const std::int64_t start = clock.now();
  boot += 30 * kSec;
  mono += 30 * kSec;
  EXPECT_EQ(clock.now() - start, 30 * kSec);
  boot += kNight;  // suspended: the monotonic clock did not move
  wall -= kNight;  // and the wall clock was set back meanwhile: no matter
  EXPECT_EQ(clock.now() - start, 30 * kSec + kNight);
}

// Without a boot clock the wall clock stands in for the suspended time; a
// wall clock set back takes nothing away, and no answer is ever smaller
// than an earlier one.
TEST(ForwardClock, WithoutABootClockTheWallClockCountsTheSleep) {
  constexpr std::int64_t kSec = 1'000'000'000, kNight = 8 * 3600 * kSec;
  std::int64_t mono = 40 * kSec, wall = 1'750'000'000 * kSec;
  ForwardClock clock({[] { return std::int64_t(-1); }, [&] { return mono; }, [&] { return wall; }});
  const std::int64_t start = clock.now();
  struct step {
    const char* name;
    std::int64_t mono, wall, total;  // moves of each clock, then the clock's total since start
  };
  const step steps[] = {
      {"awake a minute", 60 * kSec, 60 * kSec, 60 * kSec},
      {"a night asleep", 0, kNight, 60 * kSec + kNight},
      {"wall clock set back a day", 5 * kSec, -24 * 3600 * kSec, 65 * kSec + kNight},
      {"awake ten seconds", 10 * kSec, 10 * kSec, 75 * kSec + kNight},
      {"wall clock set back a little", 0, -kSec, 75 * kSec + kNight},
  };
  for (const auto& s : steps) {
    mono += s.mono;
    wall += s.wall;
    EXPECT_EQ(clock.now() - start, s.total) << s.name;
  }
}

TEST(ForwardClock, SystemClockRunsForwardAndCountsAtLeastTheMonotonicTime) {
  auto sys = system_clocks();
  ASSERT_GE(sys.boot(), 0) << "Linux has CLOCK_BOOTTIME";
  EXPECT_GE(sys.boot(), sys.monotonic());
  std::int64_t a = forward_now();
  std::int64_t b = forward_now();
  EXPECT_LE(a, b);
}
