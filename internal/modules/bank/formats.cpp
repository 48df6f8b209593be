// Workbooks, the choice of reader for an uploaded statement, and the Square
// and PayPal exports.
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>


#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/modules/bank/ascii.h"
#include "internal/modules/bank/parse.h"

namespace qv::modules::bank {

namespace text = base::text;

// ---- workbooks -------------------------------------------------------------------

int colIndex(std::string_view ref) {
  size_t i = 0;
  int col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    col = col * 26 + (ref[i] - 'A' + 1);
    if (col > 201) return -1;  // past column 200; also keeps long letter runs from overflowing
    ++i;
  }
  if (i == 0 || i == ref.size()) return -1;
  for (size_t k = i; k < ref.size(); ++k)
    if (!isDigit(ref[k])) return -1;
  return col - 1;
}

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

base::Result<std::string> zipMember(std::string_view archive, std::string_view name, std::size_t limit) {
  auto bad = [] { return std::unexpected(ErrUnreadable()); };
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  if (src == nullptr) {
    zip_error_fini(&err);
    return bad();
  }
  std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY, &err));
  zip_error_fini(&err);
  if (!za) {
    zip_source_free(src);
    return bad();
  }
  // The first member in central-directory order with exactly that name: a
  // later duplicate must not shadow it.
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  zip_int64_t index = -1;
  for (zip_int64_t i = 0; i < count && index < 0; ++i) {
    const char* n = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (n != nullptr && name == n) index = i;
  }
  if (index < 0) return bad();

  zip_stat_t st;
  zip_stat_init(&st);
  std::size_t want = limit;
  if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    if (st.size > limit) return bad();
    want = static_cast<std::size_t>(st.size);
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(index), 0));
  if (!f) return bad();
  // Inflate no more than the member declares (and never past the limit): a
  // member holding more than it declares is refused, not read to its end.
  std::string out;
  out.reserve(std::min<std::size_t>(want, 1 << 20));
  constexpr std::size_t kChunk = 64 * 1024;
  while (out.size() < want) {
    std::size_t have = out.size(), step = std::min(kChunk, want - have);
    out.resize(have + step);
    zip_int64_t got = zip_fread(f.get(), out.data() + have, step);
    if (got < 0) return bad();
    out.resize(have + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  char extra;
  if (zip_fread(f.get(), &extra, 1) != 0) return bad();  // more than declared, or a read error
  return out;
}

namespace {

// A forward-only reader of one workbook member's XML. Reading it into a
// tree first would take ten to twenty times the member's size; this keeps
// only the open elements' names. What it accepts and how it reads text is
// what a conforming parser does for the parts a workbook uses: elements
// with attributes in either quote, character data with the five named
// entities and numeric references, CDATA sections, comments, processing
// instructions and a document type declaration (skipped), and line ends
// made "\n". A name closed out of turn, an unfinished tag, an element left
// open or elements nested deeper than 256 levels are malformed, after the
// top-level element as well. Elements are known
// by their local names (prefixes dropped); what follows the first top-level
// element is not reported.
class XmlScan {
 public:
  enum class Ev { Start, End, Text, Done, Bad };

  // A NUL byte ends the text for a conforming parser: such a member is
  // malformed as a whole.
  explicit XmlScan(std::string_view s) : s_(s) {
    if (s_.find('\0') != std::string_view::npos) i_ = s_.size();
  }

  Ev next() {
    for (;;) {
      bool after = done_;
      Ev ev = Step();
      // After the top-level element the rest is checked, not reported.
      if (!after || ev == Ev::Bad || ev == Ev::Done) return ev;
    }
  }

  // The element just opened or closed, without its prefix.
  std::string_view local() const { return local_; }
  // An attribute of the element just opened, by its name as written
  // (attributes of a workbook's cells have no prefix); "" when absent.
  const std::string& attr(std::string_view wanted) {
    attr_value_.clear();
    for (const auto& [name, raw] : attrs_)
      if (name == wanted) {
        Decode(raw, attr_value_, true);
        break;
      }
    return attr_value_;
  }
  // The text just read (character data or CDATA), as the parser gives it.
  const std::string& text() const { return text_; }
  bool cdata() const { return cdata_; }
  // Character data of white space only, and whether its element's end tag
  // follows at once (a parser keeps such text only as an element's one
  // child).
  bool ws_only() const { return ws_only_; }
  bool before_end() const { return before_end_; }
  // Open elements, the top-level one included.
  size_t depth() const { return names_.size(); }

 private:
  Ev Step() {
    if (pending_end_) {
      pending_end_ = false;
      return Close();
    }
    for (;;) {
      if (i_ >= s_.size()) return Bad();
      if (s_[i_] != '<') {
        size_t end = s_.find('<', i_);
        if (end == std::string_view::npos) end = s_.size();
        std::string_view raw = s_.substr(i_, end - i_);
        i_ = end;
        if (names_.empty()) continue;  // text outside the top-level element is not read
        if (end == s_.size()) return Bad();  // an element is still open
        cdata_ = false;
        ws_only_ = raw.find_first_not_of(" \t\r\n") == std::string_view::npos;
        before_end_ = s_.substr(i_, 2) == "</";
        Decode(raw, text_, false);
        return Ev::Text;
      }
      std::string_view rest = s_.substr(i_);
      if (rest.starts_with("<?")) {
        if (!Skip("?>")) return Bad();
      } else if (rest.starts_with("<!--")) {
        if (!Skip("-->")) return Bad();
      } else if (rest.starts_with("<![CDATA[")) {
        size_t end = s_.find("]]>", i_ + 9);
        if (end == std::string_view::npos || names_.empty()) return Bad();
        std::string_view raw = s_.substr(i_ + 9, end - i_ - 9);
        i_ = end + 3;
        cdata_ = true;
        ws_only_ = false;
        before_end_ = false;
        text_.clear();
        Eol(raw, text_);
        return Ev::Text;
      } else if (rest.starts_with("<!")) {
        // Only a document type declaration, before the top-level element.
        if (!names_.empty() || !rest.starts_with("<!DOCTYPE") || !SkipDeclaration()) return Bad();
      } else if (rest.starts_with("</")) {
        i_ += 2;
        std::string_view name = Name();
        SkipSpace();
        if (name.empty() || names_.empty() || names_.back() != name || i_ >= s_.size() || s_[i_] != '>') return Bad();
        ++i_;
        return Close();
      } else {
        return Open();
      }
    }
  }

  static std::string_view Local(std::string_view q) {
    size_t colon = q.rfind(':');
    return colon == std::string_view::npos ? q : q.substr(colon + 1);
  }
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // The end of the text, or something malformed: Done only when the
  // text ended after the top-level element with nothing left open.
  Ev Bad() {
    bool whole = done_ && names_.empty() && i_ >= s_.size();
    i_ = s_.size();
    return whole ? Ev::Done : Ev::Bad;
  }
  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }
  bool Skip(std::string_view end) {
    size_t at = s_.find(end, i_);
    if (at == std::string_view::npos) return false;
    i_ = at + end.size();
    return true;
  }
  // <!DOCTYPE ...> with an internal subset in brackets and quoted texts.
  bool SkipDeclaration() {
    int brackets = 0;
    char quote = 0;
    for (i_ += 2; i_ < s_.size(); ++i_) {
      char c = s_[i_];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        ++i_;
        return true;
      }
    }
    return false;
  }
  // A name: a letter, "_", ":" or a non-ASCII character, then also digits,
  // "-" and "."; empty when none starts here.
  std::string_view Name() {
    auto start = [](unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; };
    auto more = [&](unsigned char c) { return start(c) || std::isdigit(c) || c == '-' || c == '.'; };
    size_t from = i_;
    if (i_ < s_.size() && start(static_cast<unsigned char>(s_[i_])))
      while (i_ < s_.size() && more(static_cast<unsigned char>(s_[i_]))) ++i_;
    return s_.substr(from, i_ - from);
  }
  Ev Open() {
    ++i_;
    std::string_view name = Name();
    if (name.empty()) return Bad();
    attrs_.clear();
    for (;;) {
      size_t before = i_;
      SkipSpace();
      if (i_ >= s_.size()) return Bad();
      if (s_[i_] == '>') {
        ++i_;
        break;
      }
      if (s_.substr(i_, 2) == "/>") {
        i_ += 2;
        pending_end_ = true;
        break;
      }
      if (i_ == before) return Bad();  // attributes are separated by white space
      std::string_view an = Name();
      SkipSpace();
      if (an.empty() || i_ >= s_.size() || s_[i_] != '=') return Bad();
      ++i_;
      SkipSpace();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return Bad();
      size_t end = s_.find(s_[i_], i_ + 1);
      if (end == std::string_view::npos) return Bad();
      attrs_.emplace_back(an, s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
    }
    // No workbook nests more than a few levels; a member of nothing but
    // openings would otherwise keep millions of names.
    if (names_.size() >= kMaxDepth) return Bad();
    names_.push_back(name);
    local_ = Local(name);
    return Ev::Start;
  }
  Ev Close() {
    local_ = Local(names_.back());
    names_.pop_back();
    if (names_.empty()) done_ = true;
    return Ev::End;
  }
  // Line ends as "\n" (or, in attribute values, every white space as " ").
  static void Eol(std::string_view raw, std::string& out, bool attr = false) {
    for (size_t k = 0; k < raw.size(); ++k) {
      char c = raw[k];
      if (c == '\r') {
        if (k + 1 < raw.size() && raw[k + 1] == '\n') ++k;
        c = '\n';
      }
      if (attr && (c == '\n' || c == '\t')) c = ' ';
      out.push_back(c);
    }
  }
  // Entities and line ends; an entity that is not one is kept as written.
  static void Decode(std::string_view raw, std::string& out, bool attr) {
    out.clear();
    size_t amp;
    while ((amp = raw.find('&')) != std::string_view::npos) {
      Eol(raw.substr(0, amp), out, attr);
      raw.remove_prefix(amp);
      size_t semi = raw.find(';');
      std::string_view ent = semi == std::string_view::npos || semi > 12 ? std::string_view() : raw.substr(1, semi - 1);
      char32_t cp = 0;
      bool ok = true;
      if (ent == "lt") cp = '<';
      else if (ent == "gt") cp = '>';
      else if (ent == "amp") cp = '&';
      else if (ent == "quot") cp = '"';
      else if (ent == "apos") cp = '\'';
      else if (ent.size() > 1 && ent[0] == '#') {
        bool hex = ent[1] == 'x';
        std::string_view digits = ent.substr(hex ? 2 : 1);
        std::uint32_t v = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
        ok = !digits.empty() && ec == std::errc() && p == digits.data() + digits.size() && v > 0 && v <= 0x10FFFF;
        cp = v;
      } else {
        ok = false;
      }
      if (ok) {
        text::append_rune(out, cp);
        raw.remove_prefix(semi + 1);
      } else {
        out.push_back('&');
        raw.remove_prefix(1);
      }
    }
    Eol(raw, out, attr);
  }

  static constexpr size_t kMaxDepth = 256;

  std::string_view s_;
  size_t i_ = 0;
  std::vector<std::string_view> names_;  // open elements, qualified
  std::vector<std::pair<std::string_view, std::string_view>> attrs_;
  std::string_view local_;
  std::string text_, attr_value_;
  bool cdata_ = false, ws_only_ = false, before_end_ = false;
  bool pending_end_ = false;  // "<x/>": its end comes next
  bool done_ = false;         // the top-level element has closed
};

// The text directly inside one element: its character data and CDATA, not
// that of elements within. White space alone counts only as the element's
// one child.
class OwnText {
 public:
  // Begins at the element just opened.
  void Begin(const XmlScan& x, std::string& into) {
    depth_ = x.depth();
    into_ = &into;
    children_ = 0;
  }
  bool active() const { return into_ != nullptr; }
  // Feeds an event; false once the element has closed.
  bool Feed(XmlScan::Ev ev, const XmlScan& x) {
    if (!into_) return false;
    if (ev == XmlScan::Ev::End && x.depth() < depth_) {
      into_ = nullptr;
      return false;
    }
    if (ev == XmlScan::Ev::Start && x.depth() == depth_ + 1) ++children_;
    if (ev == XmlScan::Ev::Text && x.depth() == depth_) {
      if (!x.cdata() && x.ws_only() && !(x.before_end() && children_ == 0)) return true;
      into_->append(x.text());
      ++children_;
    }
    return true;
  }

 private:
  size_t depth_ = 0;
  std::string* into_ = nullptr;
  int children_ = 0;
};

// A rich string (a shared string's `si`, an inline string's `is`): the text
// of its first `t`, then that of the first `t` of each run `r`, in order.
// Phonetic runs and the other children are not the cell's text.
class RichText {
 public:
  void Begin(const XmlScan& x) {
    depth_ = x.depth();
    own_.clear();
    runs_.clear();
    own_seen_ = false;
    active_ = true;
  }
  bool active() const { return active_; }
  // Feeds an event; false once the element has closed (result() is then
  // its text).
  bool Feed(XmlScan::Ev ev, XmlScan& x) {
    if (!active_) return false;
    if (t_.active()) {
      t_.Feed(ev, x);
      return true;
    }
    if (ev == XmlScan::Ev::End) {
      if (x.depth() < depth_) {
        active_ = false;
        return false;
      }
      if (x.depth() == depth_ && x.local() == "r") in_run_ = false;
    } else if (ev == XmlScan::Ev::Start) {
      if (x.depth() == depth_ + 1 && x.local() == "t" && !own_seen_) {
        own_seen_ = true;
        t_.Begin(x, own_);
      } else if (x.depth() == depth_ + 1 && x.local() == "r") {
        in_run_ = true;
        run_t_seen_ = false;
      } else if (in_run_ && x.depth() == depth_ + 2 && x.local() == "t" && !run_t_seen_) {
        run_t_seen_ = true;
        t_.Begin(x, runs_);
      }
    }
    return true;
  }
  std::string result() const { return own_ + runs_; }

 private:
  size_t depth_ = 0;
  bool active_ = false, own_seen_ = false, in_run_ = false, run_t_seen_ = false;
  std::string own_, runs_;
  OwnText t_;
};

// A member in UTF-16 (marked by its byte-order mark or by its first "<")
// as UTF-8; a UTF-8 byte-order mark dropped.
std::string_view AsUtf8(std::string_view data, std::string& buf) {
  if (data.starts_with("\xEF\xBB\xBF")) return data.substr(3);
  bool le = data.starts_with("\xFF\xFE") || data.starts_with(std::string_view("<\0", 2));
  bool be = data.starts_with("\xFE\xFF") || data.starts_with(std::string_view("\0<", 2));
  if (!le && !be) return data;
  size_t k = data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF") ? 2 : 0;
  buf = utf16ToUtf8(data.substr(k), le);
  return buf;
}

// The shared-string table: every string's text, one after another in
// `text`, and where each begins and ends. A table that does not read is
// empty.
struct SharedStrings {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> at;  // (offset, length)

  std::string_view operator[](std::size_t i) const { return std::string_view(text).substr(at[i].first, at[i].second); }
  std::size_t size() const { return at.size(); }

  void Read(std::string_view member) {
    std::string buf;
    XmlScan x(AsUtf8(member, buf));
    RichText si;
    for (;;) {
      auto ev = x.next();
      if (ev == XmlScan::Ev::Bad) {
        text.clear();
        at.clear();
        return;
      }
      if (ev == XmlScan::Ev::Done) return;
      if (si.active()) {
        if (!si.Feed(ev, x)) {
          std::string s = si.result();
          at.emplace_back(text.size(), s.size());
          text += s;
        }
        continue;
      }
      if (ev == XmlScan::Ev::Start && x.depth() == 2 && x.local() == "si") si.Begin(x);
    }
  }
};

}  // namespace

base::Result<Rows> readXLSX(std::string_view data, std::vector<std::size_t>* lines) {
  SharedStrings shared;
  if (auto ss = zipMember(data, "xl/sharedStrings.xml")) shared.Read(*ss);

  auto sheet = zipMember(data, "xl/worksheets/sheet1.xml");
  if (!sheet) return std::unexpected(sheet.error());
  std::string buf;
  XmlScan x(AsUtf8(*sheet, buf));

  // Where the reading is: sheetData at depth 2, row at 3, c at 4, and the
  // cell's first v or is at 5.
  Rows rows;
  std::vector<std::string> row;
  bool in_data = false, in_row = false, in_cell = false;
  int col = -1;
  std::string type, v;
  bool v_seen = false, is_seen = false;
  OwnText vtext;
  RichText inline_str;
  std::string inline_text;
  std::size_t cells = 0, text_bytes = 0;
  // The sheet's own row numbers, as a spreadsheet shows them: a row's "r"
  // when it follows the one before, else the next number.
  std::size_t row_number = 0, last_number = 0;
  if (lines) lines->clear();
  for (;;) {
    auto ev = x.next();
    if (ev == XmlScan::Ev::Bad) return std::unexpected(ErrUnreadable());
    if (ev == XmlScan::Ev::Done) break;
    if (vtext.active()) {
      vtext.Feed(ev, x);
      continue;
    }
    if (inline_str.active()) {
      if (!inline_str.Feed(ev, x)) inline_text = inline_str.result();
      continue;
    }
    const size_t d = x.depth();
    if (ev == XmlScan::Ev::Start) {
      if (d == 2) {
        in_data = x.local() == "sheetData";
      } else if (d == 3 && in_data) {
        in_row = x.local() == "row";
        row.clear();
        if (in_row) {
          auto r = base::atoi(x.attr("r"));
          row_number = r && *r > 0 && static_cast<std::size_t>(*r) > last_number ? static_cast<std::size_t>(*r)
                                                                                   : last_number + 1;
        }
      } else if (d == 4 && in_row) {
        in_cell = x.local() == "c";
        col = in_cell ? colIndex(x.attr("r")) : -1;
        type = in_cell ? x.attr("t") : std::string();
        v.clear();
        inline_text.clear();
        v_seen = is_seen = false;
      } else if (d == 5 && in_cell && col >= 0) {
        if (x.local() == "v" && !v_seen) {
          v_seen = true;
          vtext.Begin(x, v);
        } else if (x.local() == "is" && !is_seen) {
          is_seen = true;
          inline_str.Begin(x);
        }
      }
      continue;
    }
    if (ev != XmlScan::Ev::End) continue;
    if (d == 3 && in_cell) {  // the end of a c
      in_cell = false;
      if (col < 0) continue;  // a cell without a valid reference, or beyond column 200
      std::string cell;
      if (type == "inlineStr") {
        cell = std::move(inline_text);
      } else {
        cell = std::move(v);
        if (type == "s")
          if (auto idx = base::atoi(cell); idx && *idx >= 0 && static_cast<std::size_t>(*idx) < shared.size())
            cell = std::string(shared[static_cast<std::size_t>(*idx)]);
      }
      // Counted as the rows hold it: a shared string once per cell.
      text_bytes += cell.size();
      if (text_bytes > kMaxCellText) return std::unexpected(ErrUnreadable());
      if (row.size() <= static_cast<std::size_t>(col)) row.resize(static_cast<std::size_t>(col) + 1);
      row[static_cast<std::size_t>(col)] = std::move(cell);
    } else if (d == 2 && in_row) {  // the end of a row
      in_row = false;
      cells += row.size() + 1;
      if (cells > kMaxFileCells)
        return std::unexpected(rows.size() > kMaxImportRows ? ErrTooManyRows() : ErrUnreadable());
      rows.push_back(std::move(row));
      row = {};
      if (lines) lines->push_back(row_number);
      last_number = row_number;
    } else if (d == 1) {
      in_data = false;
    }
  }
  return rows;
}

// ---- choosing the reader -----------------------------------------------------------

namespace {

bool looksLikeOFX(std::string_view data, std::string_view filename) {
  std::string lname = text::ascii_lower(filename);
  for (std::string_view ext : {".ofx", ".qfx", ".qbo"})
    if (text::has_suffix(lname, ext)) return true;
  std::string_view head = data.substr(0, 400);
  size_t lead = 0;
  while (lead < head.size()) {
    auto [cp, n] = text::decode_rune(head, lead);
    if (!text::is_space(cp)) break;
    lead += n;
  }
  bool marked = findFold(head, "OFXHEADER", 0) != std::string_view::npos ||
                findFold(head.substr(lead), "<?XML", 0) == 0;
  return marked && findFold(data, "<OFX", 0) != std::string_view::npos;
}

}  // namespace

base::Result<ParsedStatement> ParseFile(std::string_view data, std::string_view filename, bool card,
                                        const DateReading& dates) {
  if (looksLikeOFX(data, filename)) {
    auto st = TRY(ParseOFX(data));
    if (card) st.Card = true;  // the closing balance keeps the file's sign
    return st;
  }
  auto rows = TRY(ReadRows(data, filename));
  if (int h = cnWalletHeader(rows); h >= 0) return ParseCNWallet(rows, h);
  if (isSquare(rows)) return ParseSquare(rows);
  if (isPayPal(rows)) return ParsePayPal(rows);
  return ParseCSV(rows, card, dates);
}

// ---- Square and PayPal -------------------------------------------------------------

namespace {

// Header keys of row 0 to columns; the rightmost of equal keys keeps it.
std::map<std::string, size_t> keyMap(const Rows& rows) {
  std::map<std::string, size_t> m;
  for (size_t c = 0; c < rows[0].size(); ++c) m[norm(rows[0][c])] = c;
  return m;
}

bool hasKeys(const Rows& rows, std::initializer_list<std::string_view> keys) {
  if (rows.empty()) return false;
  auto m = keyMap(rows);
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return m.contains(std::string(k)); });
}

struct Cells {
  const std::map<std::string, size_t>& map;
  const std::vector<std::string>& row;
  std::string_view operator()(const std::string& key) const {
    auto it = map.find(key);
    if (it == map.end() || it->second >= row.size()) return {};
    return row[it->second];
  }
};

}  // namespace

bool isSquare(const Rows& rows) { return hasKeys(rows, {"grosssales", "nettotal", "fees"}); }

base::Result<ParsedStatement> ParseSquare(const Rows& rows) {
  if (rows.empty()) return std::unexpected(ErrUnreadable());
  const auto map = keyMap(rows);
  SquareData data;
  // Sums of many large rows can pass the range of cents: such a file is refused.
  bool overflow = false;
  auto add = [&](std::int64_t& into, std::int64_t v) {
    if (__builtin_add_overflow(into, v, &into)) overflow = true;
  };
  for (size_t r = 1; r < rows.size(); ++r) {
    Cells cell{map, rows[r]};
    auto amount = [&](const char* key) {
      auto [v, ok] = ParseAmount(cell(key));
      return ok ? v : 0;
    };
    auto [date, ok] = ParseDate(cell("date"));
    if (!ok) continue;
    SquareDay& d = data.Days[date];
    add(d.NetSales, amount("netsales"));
    add(d.GiftCard, amount("giftcardsales"));
    add(d.Tax, amount("tax"));
    add(d.Tip, amount("tip"));
    add(d.Refunds, amount("partialrefunds"));
    add(d.Collected, amount("totalcollected"));
    add(d.Cash, amount("cash"));
    add(d.Fees, amount("fees"));
    add(d.NetTotal, amount("nettotal"));
    ++d.Count;
    std::string id(text::trim_space(cell("depositid")));
    if (!id.empty()) {
      auto [it, fresh] = data.Deposits.try_emplace(id);
      SquareDeposit& dep = it->second;
      if (fresh) {
        auto [dd, dok] = ParseDate(cell("depositdate"));
        dep.Date = dok ? dd : date;
      }
      // Cash sales are not paid out.
      add(dep.Amt, amount("nettotal") - amount("cash"));
      ++dep.Count;
    }
    if (overflow) return std::unexpected(ErrUnreadable());
    // Each day and each deposit becomes one transaction of the import.
    if (data.Days.size() + data.Deposits.size() > kMaxImportRows) return std::unexpected(ErrTooManyRows());
  }
  if (data.Days.empty()) return std::unexpected(ErrUnreadable());
  ParsedStatement st;
  st.Format = "square";
  st.SquareSums = std::move(data);
  return st;
}

bool isPayPal(const Rows& rows) {
  return hasKeys(rows, {"gross", "fee", "net"}) &&
         (hasKeys(rows, {"transactionid"}) || hasKeys(rows, {"status"}));
}

base::Result<ParsedStatement> ParsePayPal(const Rows& rows) {
  if (rows.empty()) return std::unexpected(ErrUnreadable());
  const auto map = keyMap(rows);
  ParsedStatement st;
  st.Format = "paypal";
  std::optional<std::int64_t> closing;
  for (size_t r = 1; r < rows.size(); ++r) {
    Cells raw{map, rows[r]};
    auto cell = [&](const char* key) { return std::string(text::trim_space(raw(key))); };
    auto [date, ok] = ParseDate(cell("date"));
    if (!ok) continue;
    std::string status = text::lower(cell("status"));
    if (!status.empty() && status != "completed") continue;
    std::string currency = cell("currency");
    if (!currency.empty() && currency != "USD") continue;
    auto [net, nok] = ParseAmount(cell("net"));
    auto [fee, fok] = ParseAmount(cell("fee"));
    if (!nok || !fok || (net == 0 && fee == 0)) continue;
    if (st.Txns.size() == kMaxImportRows) return std::unexpected(ErrTooManyRows());
    Txn t;
    t.Date = std::move(date);
    t.Amt = net;
    t.Fee = fee;
    t.Desc = std::string(text::trim_space(cell("type") + " " + cell("name")));
    if (std::string item = cell("itemtitle"); !item.empty()) t.Desc += " \xC2\xB7 " + item;  // " · "
    t.Payee = cell("name");
    t.Fit = cell("transactionid");
    st.Txns.push_back(std::move(t));
    if (std::string bal = cell("balance"); !bal.empty())
      if (auto [b, bok] = ParseAmount(bal); bok) closing = b;
  }
  if (st.Txns.empty()) return std::unexpected(ErrUnreadable());
  std::stable_sort(st.Txns.begin(), st.Txns.end(), [](const Txn& a, const Txn& b) { return a.Date < b.Date; });
  st.Closing = closing;
  return st;
}

}  // namespace qv::modules::bank
