// Runs one fuzz target without libFuzzer: every seed as it is, then a
// fixed-seed stream of mutations of the seeds. The same arguments give the
// same inputs, so a failure reproduces by running the command again; the
// input being run when the process dies is also written next to it.
//
//   fuzz_<name> [--runs=N] [--seed=S] [--max-len=B] [--with-name] SEED_FILE_OR_DIR...
//
// --with-name is for targets that read a file name as well as its bytes:
// each seed file is given as its base name, a NUL byte, then its contents,
// and the target splits the input at the first NUL (so mutations reach the
// name too). A failing input is written in that framed form: run it again
// without --with-name to reproduce.
//
// Built by g++ (clang 14 cannot compile libstdc++ 12's <expected>), with
// -fsanitize=address,undefined in `make fuzz`.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input under test, for the crash handler. Plain globals: the handler
// may only touch what needs no allocation.
const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;
char g_crash_path[512] = "fuzz-crash.bin";

void dump_current() {
  if (g_data == nullptr) return;
  int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  std::size_t off = 0;
  while (off < g_size) {
    ssize_t n = ::write(fd, g_data + off, g_size - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static const char msg[] = "fuzz: input that failed written to ";
  [[maybe_unused]] auto r1 = ::write(2, msg, sizeof msg - 1);
  [[maybe_unused]] auto r2 = ::write(2, g_crash_path, std::strlen(g_crash_path));
  [[maybe_unused]] auto r3 = ::write(2, "\n", 1);
}

void on_signal(int sig) {
  dump_current();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

// Sanitizers report through their own path and then call this, when linked.
extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

// UBSan's own exit does not reach the death callback: make it abort instead,
// so the SIGABRT handler writes the input. Read only when UBSan is linked.
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

namespace {

void read_seeds(const std::filesystem::path& p, bool with_name, std::vector<Bytes>& out) {
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::recursive_directory_iterator(p, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());  // directory order is not stable
    for (auto& f : files) read_seeds(f, with_name, out);
    return;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) return;  // a missing seed set (shared test data) is skipped
  Bytes b;
  if (with_name) {
    std::string name = p.filename().string();
    b.assign(name.begin(), name.end());
    b.push_back(0);
  }
  b.insert(b.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  out.push_back(std::move(b));
}

// Values that tend to find edges: sizes, signs, separators, markup.
const std::string_view kTokens[] = {
    "\x00", "\xff", "\x7f", "\x80", "\xc3\xa9", "\xe4\xb8\xad", "\xef\xbb\xbf", "0", "-1",
    "4294967295", "9223372036854775807", "1e308", "\"", "'", ",", ";", "\t", "\r\n", "\n",
    "\r", "[", "]", "{", "}", "<", ">", "</", "<![CDATA[", "]]>", "(", ")", ".", "e", "%",
};

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_len) : rng_(seed), max_len_(max_len) {}

  Bytes mutate(const std::vector<Bytes>& seeds) {
    Bytes b = seeds.empty() ? Bytes{} : seeds[pick(seeds.size())];
    int rounds = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < rounds; ++i) step(b, seeds);
    if (b.size() > max_len_) b.resize(max_len_);
    return b;
  }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void step(Bytes& b, const std::vector<Bytes>& seeds) {
    switch (pick(8)) {
      case 0:  // flip a bit
        if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // set a byte
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(pick(256));
        break;
      case 2: {  // erase a run
        if (b.empty()) break;
        std::size_t at = pick(b.size()), n = 1 + pick(std::min<std::size_t>(b.size() - at, 64));
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        break;
      }
      case 3: {  // insert a token
        auto t = kTokens[pick(std::size(kTokens))];
        std::size_t at = pick(b.size() + 1);
        b.insert(b.begin() + static_cast<long>(at), t.begin(), t.end());
        break;
      }
      case 4: {  // duplicate a run in place
        if (b.empty()) break;
        std::size_t at = pick(b.size()), n = 1 + pick(std::min<std::size_t>(b.size() - at, 256));
        Bytes run(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        std::size_t times = 1 + pick(8);
        for (std::size_t i = 0; i < times && b.size() + run.size() <= max_len_; ++i)
          b.insert(b.begin() + static_cast<long>(at), run.begin(), run.end());
        break;
      }
      case 5:  // cut the tail
        if (!b.empty()) b.resize(pick(b.size()));
        break;
      case 6: {  // splice in a piece of another seed
        if (seeds.empty()) break;
        const Bytes& o = seeds[pick(seeds.size())];
        if (o.empty()) break;
        std::size_t from = pick(o.size()), n = 1 + pick(std::min<std::size_t>(o.size() - from, 512));
        std::size_t at = pick(b.size() + 1);
        b.insert(b.begin() + static_cast<long>(at), o.begin() + static_cast<long>(from),
                 o.begin() + static_cast<long>(from + n));
        break;
      }
      default: {  // replace a digit run with an extreme number
        static const std::string_view nums[] = {"0", "-0", "99999999999999999999", "-9223372036854775808",
                                                "1.7976931348623157e309", "NaN", "0x7fffffff"};
        auto t = nums[pick(std::size(nums))];
        std::size_t at = pick(b.size() + 1);
        b.insert(b.begin() + static_cast<long>(at), t.begin(), t.end());
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  std::size_t max_len_;
};

void run_one(const Bytes& b) {
  g_data = b.data();
  g_size = b.size();
  LLVMFuzzerTestOneInput(b.data(), b.size());
  g_data = nullptr;
}

bool flag(std::string_view arg, std::string_view name, unsigned long long& out) {
  if (!arg.starts_with(name)) return false;
  out = std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long runs = 2000, seed = 1, max_len = 1 << 20;
  bool with_name = false;
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (flag(a, "--runs=", runs) || flag(a, "--seed=", seed) || flag(a, "--max-len=", max_len)) continue;
    if (a == "--with-name") {
      with_name = true;
      continue;
    }
    read_seeds(a, with_name, seeds);
  }
  std::snprintf(g_crash_path, sizeof g_crash_path, "fuzz-crash-%s.bin",
                std::filesystem::path(argv[0]).filename().c_str());
  for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL}) std::signal(s, on_signal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(dump_current);

  for (const Bytes& s : seeds) run_one(s);
  run_one({});
  Mutator m(seed, max_len);
  for (unsigned long long i = 0; i < runs; ++i) run_one(m.mutate(seeds));
  std::printf("fuzz: %zu seeds, %llu mutations, seed %llu: clean\n", seeds.size(), runs, seed);
  return 0;
}
