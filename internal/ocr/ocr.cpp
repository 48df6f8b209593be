// Finding and running the recognition program.
#include "internal/ocr/ocr.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "internal/platform/platform.h"

namespace qv::ocr {
namespace {

using namespace std::chrono_literals;

// Where Homebrew, a source build and Debian put it; the last two are where
// the Windows installer does, which never exist here.
const std::vector<std::string>& builtin_candidates() {
  static const std::vector<std::string> list = {
      "/opt/homebrew/bin/tesseract",
      "/usr/local/bin/tesseract",
      "/usr/bin/tesseract",
      "C:\\Program Files\\Tesseract-OCR\\tesseract.exe",
      "C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe",
  };
  return list;
}

constexpr std::chrono::milliseconds kListLimit = 10s;
constexpr std::chrono::milliseconds kRunLimit = 90s;

struct Settings {
  std::mutex mu;
  std::optional<testing::SearchList> search;
  std::chrono::milliseconds list_limit = kListLimit;
  std::chrono::milliseconds run_limit = kRunLimit;
};

Settings& settings() {
  static Settings s;
  return s;
}

std::chrono::milliseconds list_limit() {
  std::lock_guard lock(settings().mu);
  return settings().list_limit;
}

std::chrono::milliseconds run_limit() {
  std::lock_guard lock(settings().mu);
  return settings().run_limit;
}

// The language list: computed once, under std::call_once so that callers
// arriving meanwhile wait for the first. Held behind a pointer only so that
// tests can start over.
struct LangsOnce {
  std::once_flag once;
  std::string value;
};

std::mutex langs_mu;
std::shared_ptr<LangsOnce> langs_state = std::make_shared<LangsOnce>();

base::Error failure(const char* text) { return base::Error::other(text); }

base::Result<std::string> find() {
  std::optional<testing::SearchList> search;
  {
    std::lock_guard lock(settings().mu);
    search = settings().search;
  }
  std::string found;
  if (search) {
    found = platform::find_program_in("tesseract", search->path);
  } else {
    found = platform::find_program("tesseract");
  }
  if (!found.empty()) return found;
  for (const auto& c : search ? search->candidates : builtin_candidates()) {
    struct stat st {};
    if (::stat(c.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return c;
  }
  return base::fail(failure("tesseract not installed"));
}

std::string compute_langs() {
  std::string langs = "eng";
  auto prog = find();
  if (!prog) return langs;
  platform::RunOptions opt;
  opt.argv = {*prog, "--list-langs"};
  opt.timeout = list_limit();
  auto run = platform::run_program(opt);
  if (!run || run->timed_out || run->exit_code != 0) return langs;
  // Versions differ in which stream carries the list: read both.
  std::set<std::string> words;
  std::istringstream in(run->out + "\n" + run->err);
  for (std::string w; in >> w;) words.insert(w);
  if (words.contains("chi_sim")) langs += "+chi_sim";
  if (words.contains("chi_tra")) langs += "+chi_tra";
  return langs;
}

}  // namespace

bool Available() { return find().has_value(); }

std::string Langs() {
  std::shared_ptr<LangsOnce> state;
  {
    std::lock_guard lock(langs_mu);
    state = langs_state;
  }
  std::call_once(state->once, [&] { state->value = compute_langs(); });
  return state->value;
}

base::Result<std::string> TextPSM(std::string_view image, std::string_view mode) {
  auto prog = TRY(find());
  platform::RunOptions opt;
  opt.argv = {prog, "stdin", "stdout", "--psm", std::string(mode), "-l", Langs()};
  opt.input = std::string(image);
  opt.timeout = run_limit();
  // One OpenMP thread: with more, tesseract spends most of a busy machine's
  // time waiting on its own threads (37 s against 1.4-3 s for one receipt).
  // env(1) sets it for the program alone.
  if (std::string env = platform::find_program("env"); !env.empty())
    opt.argv.insert(opt.argv.begin(), {env, "OMP_THREAD_LIMIT=1"});
  auto run = platform::run_program(opt);
  if (!run || run->timed_out || run->exit_code != 0) return base::fail(failure("ocr failed"));
  return std::move(run->out);
}

base::Result<std::string> Text(std::string_view image) { return TextPSM(Prepare(image), "6"); }

namespace testing {

void set_search(std::optional<SearchList> list) {
  std::lock_guard lock(settings().mu);
  settings().search = std::move(list);
}

void set_limits(std::chrono::milliseconds list_langs, std::chrono::milliseconds recognise) {
  std::lock_guard lock(settings().mu);
  settings().list_limit = list_langs;
  settings().run_limit = recognise;
}

void reset_limits() { set_limits(kListLimit, kRunLimit); }

void reset_langs() {
  std::lock_guard lock(langs_mu);
  langs_state = std::make_shared<LangsOnce>();
}

}  // namespace testing
}  // namespace qv::ocr
