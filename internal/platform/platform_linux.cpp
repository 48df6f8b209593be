#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/clock.h"
#include "internal/platform/platform.h"

extern char** environ;

namespace qv::platform {

using base::Code;
using base::fail;

std::string config_dir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return base::join_path(h, ".config");
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return base::join_path(pw->pw_dir, ".config");
  return "";
}

std::string host_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::string os_name() { return "linux"; }

namespace {

std::int64_t read_clock(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return -1;
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

ClockSources system_clocks() {
  return {
      .boot = [] { return read_clock(CLOCK_BOOTTIME); },
      .monotonic = [] { return read_clock(CLOCK_MONOTONIC); },
      .wall = [] { return read_clock(CLOCK_REALTIME); },
  };
}

namespace {

// Reaps a child in the background so a launcher never leaves a zombie.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::vector<char*> cargv(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::atomic<pthread_t> g_waiter{};
constexpr int kWakeSignal = SIGUSR1;

}  // namespace

base::Status open_browser(const std::string& url) {
  std::string prog = find_program("xdg-open");
  if (prog.empty()) return fail(Code::NotFound, "xdg-open not found");
  std::vector<std::string> args{prog, url};
  auto av = cargv(args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The browser may outlive this process: holding the listening socket it
  // would keep the port, and the next start would move to another.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail(Code::Other, fmt::format("start {}: {}", prog, std::strerror(rc)));
  reap_later(pid);
  return {};
}

void block_shutdown_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, kWakeSignal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed browser connection must not end the process
}

int wait_shutdown_signal() {
  g_waiter = pthread_self();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, kWakeSignal);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig == kWakeSignal ? 0 : sig;
}

void wake_shutdown_waiter() {
  pthread_t t = g_waiter.load();
  if (t) pthread_kill(t, kWakeSignal);
}

base::Status set_owner_only(const std::string& path, bool is_dir) {
  if (::chmod(path.c_str(), is_dir ? 0700 : 0600) != 0)
    return fail(Code::Io, fmt::format("chmod {}: {}", path, std::strerror(errno)));
  return {};
}

base::Result<bool> tighten_to_owner(const std::string& path, bool is_dir) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Code::Io, fmt::format("stat {}: {}", path, std::strerror(errno)));
  if ((st.st_mode & 077) == 0) return false;
  TRY(set_owner_only(path, is_dir));
  return true;
}

int listen_backlog() {
  // The kernel cuts any larger request down to this limit.
  if (auto text = base::read_file("/proc/sys/net/core/somaxconn", 64)) {
    int n = std::atoi(text->c_str());
    if (n > 0) return n;
  }
  return SOMAXCONN;
}

DirLock& DirLock::operator=(DirLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

DirLock::~DirLock() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<DirLock> lock_dir(const std::string& dir) {
  // A lock file could be deleted under a running process, letting a second
  // one write the same logs; the directory cannot go while it holds books.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Code::Io, fmt::format("open {}: {}", dir, std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail(Code::Conflict, fmt::format("data directory {} is in use by another process", dir));
  }
  return DirLock(fd);
}

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
size_t mapped_size(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
std::atomic<bool> g_fail_large{false};
}  // namespace

void fail_large_allocations(bool on) { g_fail_large = on; }

void* allocate_large(size_t bytes) {
  if (g_fail_large.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (bytes < kHugePage) return ::operator new(bytes);
  // A sanitizer watches the ordinary heap only: the block comes from there,
  // aligned all the same (a shared-text chunk is found from any address in
  // it by rounding down).
  if constexpr (kSanitized) return ::operator new(bytes, std::align_val_t{kHugePage});
  // Map one huge page more than needed and trim, so the block starts on a
  // huge-page boundary and every page of it can be a huge one.
  const size_t size = mapped_size(bytes);
  void* m = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(m);
  auto aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(m, aligned - start);
  if (size_t tail = start + size + kHugePage - (aligned + size); tail > 0)
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // only a hint: failure is harmless
  return reinterpret_cast<void*>(aligned);
}

void free_large(void* p, size_t bytes) {
  if (bytes < kHugePage) {
    ::operator delete(p);
    return;
  }
  if constexpr (kSanitized) {
    ::operator delete(p, std::align_val_t{kHugePage});
    return;
  }
  ::munmap(p, mapped_size(bytes));
}

unsigned processors() {
  // The processors this process may run on (taskset, a container's cpu
  // set), which hardware_concurrency does not look at.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void prefault(void* p, size_t bytes) {
  if (!p || bytes == 0) return;
  // Whole pages only; what the system cannot do is left to the first writes.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto start = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void trim_memory() {
  // glibc gives back free pages of every arena, not only the heap's top.
  ::malloc_trim(0);
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  return path ? find_program_in(name, path) : "";
}

std::string find_program_in(const std::string& name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  for (const auto& dir : base::text::split(path_list, ':')) {
    if (dir.empty() || dir[0] != '/') continue;  // relative entries would run files of the working directory
    std::string p = base::join_path(dir, name);
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

namespace {

struct WorkRoot {
  std::mutex mu;
  std::string dir;  // empty: the system's temporary folder
};

WorkRoot& work_root() {
  static WorkRoot r;
  return r;
}

// Makes fd the descriptor `to` of a child about to exec, open across it.
void move_fd(int fd, int to) {
  if (fd == to) {
    ::fcntl(fd, F_SETFD, 0);  // dup2 onto itself would leave close-on-exec set
  } else {
    ::dup2(fd, to);
  }
}

// In a child about to exec: closes every descriptor from 3 up, whatever
// flags it was opened with (libraries open some without close-on-exec).
void close_from_3() {
  if (::close_range(3, ~0U, 0) == 0) return;
  rlimit lim{};
  int top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20))
                : 65536;
  for (int fd = 3; fd < top; ++fd) ::close(fd);
}


// What a child does between its start and exec, all of it made beforehand:
// it runs in this process's memory (start_child), so it may only read this
// and make system calls.
struct ChildSetup {
  char* const* argv;
  char* const* envp;
  const char* dir;  // the working folder, or nullptr
  bool limit;
  rlimit mem;
  int fds[3];  // become 0, 1 and 2
};

// The kernel's sigaction, as far as it is read or written here: the
// handler comes first on every architecture, and an all-zero one is
// SIG_DFL with no flags and nothing blocked.
struct KernelSigaction {
  void* handler;
  unsigned long rest[3];
};

int child_main(void* arg) {
  const ChildSetup& c = *static_cast<const ChildSetup*>(arg);
  // Started with every signal blocked; a handler of this process must not
  // run here, in memory shared with it, so each goes back to the default
  // before any signal is let through (ignored ones stay ignored, as across
  // exec, except SIGPIPE, which the program must get as usual).
  for (int sig = 1; sig < 65; ++sig) {
    KernelSigaction old{}, dfl{};
    if (syscall(SYS_rt_sigaction, sig, nullptr, &old, 8) != 0) continue;
    if (sig == SIGPIPE || (old.handler != reinterpret_cast<void*>(SIG_DFL) &&
                           old.handler != reinterpret_cast<void*>(SIG_IGN)))
      syscall(SYS_rt_sigaction, sig, &dfl, nullptr, 8);
  }
  setpgid(0, 0);
  std::uint64_t none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
  move_fd(c.fds[0], 0);
  move_fd(c.fds[1], 1);
  move_fd(c.fds[2], 2);
  // Only the three standard streams go with it: a program that outlives
  // this process must not keep its listening socket or connections.
  close_from_3();
  if (c.dir && chdir(c.dir) != 0) _exit(127);
  // Set here, in the child, so the program starts under it.
  if (c.limit && setrlimit(RLIMIT_AS, &c.mem) != 0) _exit(127);
  execve(c.argv[0], c.argv, c.envp);
  _exit(127);
}

// Starts a child that runs child_main in this process's memory while the
// calling thread waits, until it execs or exits (vfork's way): a fork would
// copy the page tables of the whole process and hold its memory map
// locked meanwhile, stalling every other thread that touches new memory.
// -1 with errno when it could not start.
pid_t start_child(ChildSetup& setup) {
  constexpr size_t kStack = 64 * 1024;
  void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  // Every signal held back in this thread, so the child starts with them
  // held (raw, since the C library keeps two of its own from the mask).
  std::uint64_t all = ~std::uint64_t{0}, old = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, 8);
  pid_t pid = clone(child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  int e = errno;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, 8);
  munmap(stack, kStack);
  errno = e;
  return pid;
}
}  // namespace

base::Status set_work_root(const std::string& dir) {
  if (dir.empty()) {
    std::lock_guard lock(work_root().mu);
    work_root().dir.clear();
    return {};
  }
  TRY(base::make_dirs(dir, 0700));
  TRY(tighten_to_owner(dir, true));
  // Only this process uses the folder (the data directory is locked), so
  // everything in it is what an earlier run left when it ended abruptly.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code rm;
    std::filesystem::remove_all(e.path(), rm);
    if (rm) return fail(Code::Io, fmt::format("remove {}: {}", e.path().string(), rm.message()));
  }
  if (ec) return fail(Code::Io, fmt::format("read {}: {}", dir, ec.message()));
  std::lock_guard lock(work_root().mu);
  work_root().dir = dir;
  return {};
}

void leave_work_root(const std::string& dir) {
  std::lock_guard lock(work_root().mu);
  if (work_root().dir == dir) work_root().dir.clear();
}

base::Result<std::string> make_work_dir(std::string_view prefix) {
  std::string root;
  {
    std::lock_guard lock(work_root().mu);
    root = work_root().dir;
  }
  if (root.empty()) {
    std::error_code ec;
    root = std::filesystem::temp_directory_path(ec).string();
    if (ec || root.empty()) root = "/tmp";
  } else if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    // Removed by hand while running: made again, but never a data
    // directory that is gone.
    return fail(Code::Io, fmt::format("mkdir {}: {}", root, std::strerror(errno)));
  }
  std::string tmpl = base::join_path(root, std::string(prefix) + "XXXXXX");
  if (!::mkdtemp(tmpl.data())) return fail(Code::Io, fmt::format("mkdtemp {}: {}", tmpl, std::strerror(errno)));
  return tmpl;
}

base::Result<RunResult> run_program(const RunOptions& opt) {
  if (opt.argv.empty() || opt.argv[0].empty() || opt.argv[0][0] != '/')
    return fail(Code::Other, "run: program must be an absolute path");
  std::string tmp;
  if (opt.private_tmp) tmp = TRY(make_work_dir("qvrun-"));
  struct TmpGuard {
    std::string dir;
    ~TmpGuard() {
      if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    }
  } guard{tmp};

  std::vector<std::string> args = opt.argv;
  for (auto& a : args) {
    for (size_t pos; !tmp.empty() && (pos = a.find("{tmp}")) != std::string::npos;) a.replace(pos, 5, tmp);
  }
  // Everything the child needs is made here: between its start and exec it
  // shares this process's memory and may only make system calls.
  auto av = cargv(args);
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e)
    if (tmp.empty() || std::string_view(*e).substr(0, 7) != "TMPDIR=") env_text.emplace_back(*e);
  if (!tmp.empty()) env_text.push_back("TMPDIR=" + tmp);
  auto envp = cargv(env_text);
  rlimit mem{static_cast<rlim_t>(opt.max_memory), static_cast<rlim_t>(opt.max_memory)};

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    return fail(Code::Io, fmt::format("pipe: {}", std::strerror(errno)));

  ChildSetup setup{av.data(), envp.data(), tmp.empty() ? nullptr : tmp.c_str(), opt.max_memory > 0, mem,
                    {in[0], out[1], err[1]}};
  pid_t pid = start_child(setup);
  if (pid < 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    return fail(Code::Io, fmt::format("clone: {}", std::strerror(e)));
  }
  setpgid(pid, pid);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  // A program that exits without reading all its input must not end this
  // process: SIGPIPE is held back in this thread while we write, and one
  // our writes raised is taken off before it is let through again.
  struct PipeSignalHeld {
    sigset_t pipe, old;
    bool raised = false;
    PipeSignalHeld() {
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, &old);
    }
    ~PipeSignalHeld() {
      if (raised) {
        timespec none{};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
  } pipe_signal;

  RunResult res;
  auto deadline = std::chrono::steady_clock::now() + opt.timeout;
  size_t written = 0;
  int fds[3] = {opt.input.empty() ? -1 : in[1], out[0], err[0]};
  if (opt.input.empty()) close(in[1]);
  bool killed = false;
  while (fds[1] >= 0 || fds[2] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p[3];
    int n = 0;
    int map[3];
    for (int k = 0; k < 3; ++k) {
      if (fds[k] < 0) continue;
      p[n] = {fds[k], static_cast<short>(k == 0 ? POLLOUT : POLLIN), 0};
      map[n++] = k;
    }
    int rc = poll(p, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (rc < 0 && errno != EINTR) break;
    for (int i = 0; i < n && rc > 0; ++i) {
      if (!p[i].revents) continue;
      int k = map[i];
      if (k == 0) {
        ssize_t w = write(fds[0], opt.input.data() + written, opt.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno == EPIPE) pipe_signal.raised = true;
        if (w < 0 && errno != EAGAIN) written = opt.input.size();
        if (written >= opt.input.size()) {
          close(fds[0]);
          fds[0] = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[k], buf, sizeof buf);
      if (r > 0) {
        std::string& dst = k == 1 ? res.out : res.err;
        if (dst.size() < opt.max_output) dst.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EAGAIN) {
        close(fds[k]);
        fds[k] = -1;
      }
    }
  }
  for (int k = 0; k < 3; ++k)
    if (fds[k] >= 0) close(fds[k]);
  int st = 0;
  if (!killed) {
    // Output closed; the program may still be running: honour the deadline.
    for (;;) {
      pid_t w = waitpid(pid, &st, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(-pid, SIGKILL);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (killed) {
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    res.timed_out = true;
    res.exit_code = -1;
    return res;
  }
  kill(-pid, SIGKILL);  // anything the program left running in its group
  res.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  for (const auto& name : opt.collect) {
    if (name.find('/') != std::string::npos) continue;
    auto data = base::read_file(base::join_path(tmp, name), opt.max_output);
    if (data) res.files.emplace_back(name, std::move(*data));
  }
  return res;
}

}  // namespace qv::platform
