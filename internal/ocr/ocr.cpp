// Finding and running the recognition program.
#include "internal/ocr/ocr.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "internal/base/file.h"
#include "internal/base/text.h"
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

// A program on the search path, else at the first of the fixed places that
// is a file; "" when none. A test's search list replaces both: its fixed
// places are the recognition program's, so another program is looked for
// on its path alone.
std::string find_tool(const std::string& name, const std::vector<std::string>& places) {
  std::optional<testing::SearchList> search;
  {
    std::lock_guard lock(settings().mu);
    search = settings().search;
  }
  std::string found = search ? platform::find_program_in(name, search->path) : platform::find_program(name);
  if (!found.empty()) return found;
  static const std::vector<std::string> none;
  for (const auto& c : !search ? places : name == "tesseract" ? search->candidates : none) {
    struct stat st {};
    if (::stat(c.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return c;
  }
  return "";
}

base::Result<std::string> find() {
  std::string found = find_tool("tesseract", builtin_candidates());
  if (!found.empty()) return found;
  return base::fail(failure(kNotInstalled.data()));
}

// Where Homebrew, a source build and Debian put poppler's reader.
const std::vector<std::string>& pdf_candidates() {
  static const std::vector<std::string> list = {"/opt/homebrew/bin/pdftotext", "/usr/local/bin/pdftotext",
                                                "/usr/bin/pdftotext"};
  return list;
}

constexpr std::chrono::milliseconds kPdfLimit = 60s;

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

namespace {

// One run of the program over an image on standard input; `extra` follows
// the options (a configuration such as "tsv").
base::Result<std::string> recognise(std::string_view image, std::string_view mode, std::string_view langs,
                                    std::vector<std::string> extra) {
  auto prog = TRY(find());
  platform::RunOptions opt;
  opt.argv = {prog, "stdin", "stdout", "--psm", std::string(mode), "-l", langs.empty() ? Langs() : std::string(langs)};
  for (auto& e : extra) opt.argv.push_back(std::move(e));
  opt.input = std::string(image);
  opt.timeout = run_limit();
  // One OpenMP thread: with more, tesseract spends most of a busy machine's
  // time waiting on its own threads (37 s against 1.4-3 s for one receipt).
  // env(1) sets it for the program alone.
  if (std::string env = platform::find_program("env"); !env.empty())
    opt.argv.insert(opt.argv.begin(), {env, "OMP_THREAD_LIMIT=1"});
  auto run = platform::run_program(opt);
  if (run && run->timed_out) return base::fail(failure(kTimedOut.data()));
  if (!run || run->exit_code != 0) return base::fail(failure(kFailed.data()));
  return std::move(run->out);
}

std::vector<std::string_view> cells(std::string_view row) {
  std::vector<std::string_view> out;
  for (size_t at = 0;;) {
    size_t tab = row.find('\t', at);
    out.push_back(row.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) return out;
    at = tab + 1;
  }
}

std::optional<int> number(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

base::Result<std::string> TextPSM(std::string_view image, std::string_view mode) {
  return recognise(image, mode, {}, {});
}

base::Result<std::string> Text(std::string_view image, std::string_view langs) {
  return recognise(Prepare(image), "6", langs, {});
}

base::Result<std::string> TSVPSM(std::string_view image, std::string_view mode, std::string_view langs) {
  return recognise(image, mode, langs, {"tsv"});
}

std::optional<std::vector<Word>> ParseTSV(std::string_view tsv) {
  // level page_num block_num par_num line_num word_num left top width height conf text
  constexpr std::string_view kHeader = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight";
  if (!tsv.starts_with(kHeader)) return std::nullopt;
  std::vector<Word> out;
  size_t at = tsv.find('\n');
  while (at != std::string_view::npos && at + 1 < tsv.size()) {
    size_t end = tsv.find('\n', at + 1);
    std::string_view row = tsv.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
    at = end;
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    auto c = cells(row);
    if (c.size() < 12 || c[0] != "5") continue;
    std::string text(c[11]);
    for (size_t i = 12; i < c.size(); ++i) (text += ' ') += c[i];  // a tab inside a word, kept as a blank
    if (text.find_first_not_of(" ") == std::string::npos) continue;
    auto block = number(c[2]), par = number(c[3]), line = number(c[4]);
    auto left = number(c[6]), top = number(c[7]), width = number(c[8]), height = number(c[9]);
    if (!block || !par || !line || !left || !top || !width || !height) continue;
    double conf = -1;
    if (auto [p, ec] = std::from_chars(c[10].data(), c[10].data() + c[10].size(), conf);
        ec != std::errc() || p != c[10].data() + c[10].size() || conf < 0 || conf > 100)
      conf = -1;
    out.push_back(Word{std::move(text), *left, *top, *width, *height, *block, *par, *line, conf});
  }
  return out;
}

std::string WordsText(const std::vector<Word>& words) {
  std::string out;
  const Word* prev = nullptr;
  for (const Word& w : words) {
    if (prev) {
      if (w.block != prev->block) out += "\n\n";
      else if (w.par != prev->par || w.line != prev->line) out += '\n';
      else out += ' ';
    }
    out += w.text;
    prev = &w;
  }
  if (!out.empty()) out += '\n';
  return out;
}

namespace {

// The page the program's output gives: its word table, or its text when it
// printed none.
Page pageOf(std::string raw) {
  Page page;
  if (auto words = ParseTSV(raw)) {
    page.words = std::move(*words);
    page.text = WordsText(page.words);
  } else {
    page.text = std::move(raw);
  }
  return page;
}

}  // namespace

base::Result<Page> Words(std::string_view image, std::string_view langs) {
  return pageOf(TRY(TSVPSM(Prepare(image), "6", langs)));
}

namespace {

// What ReadText takes for an English reading that asks for the Chinese
// models (see ocr.h).
constexpr size_t kTooLittle = 20;
constexpr double kSure = 60;

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool wantsChinese(const Page& page) {
  size_t read = 0;
  for (char c : page.text) read += asciiLetter(c) || (c >= '0' && c <= '9');
  if (read < kTooLittle) return true;
  for (std::string_view money : {"\u00A5", "RMB", "CNY", "NT$", "TWD"})
    if (page.text.find(money) != std::string::npos) return true;
  size_t letters = 0, unsure = 0;
  for (const Word& w : page.words) {
    const auto n = static_cast<size_t>(std::ranges::count_if(w.text, asciiLetter));
    letters += n;
    if (w.conf >= 0 && w.conf < kSure) unsure += n;
  }
  return letters > 0 && unsure * 5 >= letters;
}

}  // namespace

base::Result<std::string> ReadText(std::string_view image, First first) {
  const std::string every = Langs();
  if (first == First::Every || every == kEnglish) return Text(image, every);
  const std::string prepared = Prepare(image);
  Page english = pageOf(TRY(TSVPSM(prepared, "6", kEnglish)));
  if (!wantsChinese(english)) return english.text;
  auto both = recognise(prepared, "6", every, {});
  if (!both) return english.text;
  return both;
}

bool PDFTextAvailable() { return !find_tool("pdftotext", pdf_candidates()).empty(); }

namespace {

// Runs pdftotext over the PDF with the given options before the file names,
// and returns what it prints.
base::Result<std::string> runPdftotext(std::string_view pdf, std::vector<std::string> options) {
  const std::string prog = find_tool("pdftotext", pdf_candidates());
  if (prog.empty()) return base::fail(failure("pdftotext not installed"));
  // The file is written into the run's own owner-only work folder, which is
  // removed with it.
  auto dir = platform::make_work_dir("qvpdf");
  if (!dir) return base::fail(dir.error().wrap("pdf text: work folder"));
  struct Gone {
    std::string path;
    ~Gone() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } gone{*dir};
  const std::string in = base::join_path(*dir, "in.pdf");
  if (auto w = base::write_file_atomic(in, pdf, 0600); !w) return base::fail(w.error().wrap("pdf text: write"));
  platform::RunOptions opt;
  opt.argv = {prog};
  for (auto& o : options) opt.argv.push_back(std::move(o));
  for (const char* a : {"-enc", "UTF-8", "-q"}) opt.argv.emplace_back(a);
  opt.argv.push_back(in);
  opt.argv.emplace_back("-");
  opt.timeout = kPdfLimit;
  opt.max_output = size_t(4) << 20;
  auto run = platform::run_program(opt);
  if (run && run->timed_out) return base::fail(failure("pdf text timed out"));
  if (!run || run->exit_code != 0) return base::fail(failure("pdf text failed"));
  return std::move(run->out);
}

// The value of attribute `name` in one tag's text, as a number.
std::optional<double> attribute(std::string_view tag, std::string_view name) {
  const std::string key = std::string(" ") + std::string(name) + "=\"";
  size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  double v = 0;
  auto [end, ec] = std::from_chars(tag.data() + at, tag.data() + tag.size(), v);
  if (ec != std::errc() || end == tag.data() + at || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The text of an XHTML element: the five named entities and numeric ones.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    const size_t semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back(s[i++]);
      continue;
    }
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      std::uint32_t cp = 0;
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (ec != std::errc() || end != digits.data() + digits.size() || cp == 0 || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
      base::text::append_rune(out, static_cast<char32_t>(cp));
    } else {
      out.append(s.substr(i, semi - i + 1));
    }
    i = semi + 1;
  }
  return out;
}

}  // namespace

base::Result<std::string> PDFText(std::string_view pdf) { return runPdftotext(pdf, {"-layout"}); }

base::Result<Page> PDFWords(std::string_view pdf) {
  const std::string html = TRY(runPdftotext(pdf, {"-bbox"}));
  // Each word with its box in points; pages stacked one below the other.
  struct Placed {
    double x0, y0, x1, y1;
    std::string text;
  };
  std::vector<Placed> placed;
  double page_top = 0, page_height = 0;
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    const size_t close = html.find('>', at);
    if (close == std::string::npos) break;
    const std::string_view tag(html.data() + at, close - at + 1);
    if (tag.starts_with("<page ")) {
      page_top += page_height;
      page_height = std::max(0.0, attribute(tag, "height").value_or(0));
      continue;
    }
    if (!tag.starts_with("<word ")) continue;
    const size_t end = html.find("</word>", close);
    if (end == std::string::npos) break;
    auto x0 = attribute(tag, "xMin"), y0 = attribute(tag, "yMin"), x1 = attribute(tag, "xMax"),
         y1 = attribute(tag, "yMax");
    std::string text = unescape(std::string_view(html).substr(close + 1, end - close - 1));
    at = end;
    if (!x0 || !y0 || !x1 || !y1 || text.empty()) continue;
    // Bounded as a page is: a box beyond a million points is no page's.
    if (std::max({std::abs(*x0), std::abs(*x1), std::abs(*y0), std::abs(*y1)}) > 1e6) continue;
    placed.push_back({*x0, *y0 + page_top, std::max(*x0, *x1), std::max(*y0, *y1) + page_top, std::move(text)});
  }
  // Lines across the whole page, as text recognition finds them in one
  // uniform block: a word whose middle lies within the line's height
  // belongs to it, whatever column it stands in.
  std::ranges::stable_sort(placed, {}, [](const Placed& p) { return (p.y0 + p.y1) / 2; });
  Page page;
  int line = 0;
  double top = 0, bottom = 0;
  size_t first = 0;
  auto finish = [&](size_t to) {
    std::stable_sort(page.words.begin() + static_cast<long>(first), page.words.begin() + static_cast<long>(to),
                     [](const Word& a, const Word& b) { return a.left < b.left; });
    first = to;
  };
  // Points times four: a quarter point is finer than any box a form prints.
  const auto scaled = [](double v) { return static_cast<int>(std::lround(std::clamp(v * 4, -2e9, 2e9))); };
  for (const Placed& p : placed) {
    const double middle = (p.y0 + p.y1) / 2;
    if (page.words.empty() || middle > bottom) {
      finish(page.words.size());
      ++line;
      top = p.y0;
      bottom = p.y1;
    } else {
      top = std::min(top, p.y0);
      bottom = std::max(bottom, p.y1);
    }
    Word w;
    w.text = p.text;
    w.left = scaled(p.x0);
    w.top = scaled(p.y0);
    w.width = scaled(p.x1 - p.x0);
    w.height = scaled(p.y1 - p.y0);
    w.block = 1;
    w.par = 1;
    w.line = line;
    page.words.push_back(std::move(w));
  }
  finish(page.words.size());
  page.text = WordsText(page.words);
  return page;
}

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
