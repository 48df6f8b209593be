// Cells, rows, and the bank CSV and OFX readers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/modules/bank/ascii.h"
#include "internal/modules/bank/parse.h"

namespace qv::modules::bank {

namespace text = base::text;

base::Error ErrUnreadable() { return base::Error::validation("err.statement_unreadable"); }

bool IsUnreadable(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v != nullptr && v->key() == "err.statement_unreadable";
}

base::Error ErrTooManyRows() {
  return base::Error::validation("err.too_many_rows", nlohmann::ordered_json::array({kMaxImportRows}));
}

bool IsTooManyRows(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v != nullptr && v->key() == "err.too_many_rows";
}

std::string norm(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = text::decode_rune(s, i);
    i += n;
    // Only ASCII letters survive, so only code points that lower-case into
    // them matter (the Kelvin sign, for one); the rest is dropped unread.
    char32_t lc = cp < 0x80 ? (cp >= 'A' && cp <= 'Z' ? cp + 32 : cp) : text::to_lower(cp);
    if (lc >= 'a' && lc <= 'z') out.push_back(static_cast<char>(lc));
  }
  return out;
}

// ---- numbers ---------------------------------------------------------------------

// A plain decimal: digits with at most one point (at least one digit), then
// an optional exponent. No sign, no "inf", "nan" or hex: the float reader
// alone would take those and the cents would overflow.
static bool readDecimal(std::string_view s, double& v) {
  size_t i = 0, digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  if (i != s.size()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Marks removed from an amount, matched left to right in one pass.
static constexpr std::string_view kAmountNoise[] = {
    "$", " ", "USD", "\xC2\xA0" /* U+00A0 */, "\xC2\xA5" /* ¥ */, "\xEF\xBF\xA5" /* ￥ */,
    "\xE5\x85\x83" /* 元 */, "\t"};

std::pair<std::int64_t, bool> ParseAmount(std::string_view in) {
  std::string_view s = text::trim_space(in);
  if (s.empty()) return {0, true};
  bool neg = false;
  if (s.size() >= 2 && upperAscii(s[s.size() - 2]) == 'C' && upperAscii(s[s.size() - 1]) == 'R') {
    s = text::trim_space(s.substr(0, s.size() - 2));
  } else if (s.size() >= 2 && upperAscii(s[s.size() - 2]) == 'D' && upperAscii(s[s.size() - 1]) == 'R') {
    s = text::trim_space(s.substr(0, s.size() - 2));
    neg = true;
  }
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    s = s.substr(1, s.size() - 2);
    neg = !neg;
  }

  // Drop the marks; keep commas for now to tell a decimal comma apart.
  std::string t;
  t.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool dropped = false;
    for (auto m : kAmountNoise)
      if (s[i] == m[0] && s.substr(i, m.size()) == m) {
        i += m.size();
        dropped = true;
        break;
      }
    if (!dropped) t.push_back(s[i++]);
  }
  // European exports write '1.234,56' and '12,34': a comma followed only by
  // one or two digits is the decimal point, and points before it group
  // thousands. Otherwise commas group thousands ('1,234', '1,234.56').
  size_t last = t.find_last_of(".,");
  bool decimalComma = false;
  if (last != std::string::npos && t[last] == ',') {
    size_t tail = t.size() - last - 1;
    decimalComma = (tail == 1 || tail == 2) && std::all_of(t.begin() + static_cast<long>(last) + 1, t.end(), isDigit);
  }
  std::string u;
  u.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ',') {
      if (decimalComma && i == last) u.push_back('.');
      continue;
    }
    if (t[i] == '.' && decimalComma) continue;
    u.push_back(t[i]);
  }

  std::string_view r = u;
  if (!r.empty() && r.front() == '-') {
    r.remove_prefix(1);
    neg = !neg;
  }
  if (!r.empty() && r.front() == '+') r.remove_prefix(1);
  if (r.empty()) return {0, true};
  double v = 0;
  if (!readDecimal(r, v) || v > 1e12) return {0, false};
  auto cents = static_cast<std::int64_t>(std::trunc(v * 100 + 0.5));
  return {neg ? -cents : cents, true};
}

// ---- dates -----------------------------------------------------------------------

namespace {

enum class Tok { Y4, Y2, M2, M12, D2, D12, Mon, Month, Lit };
struct Step {
  Tok tok;
  char lit = 0;
};

constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};

// Reads one layout over the whole text; the fields it found, or false.
bool matchLayout(std::string_view s, std::initializer_list<Step> layout, int& y, int& m, int& d) {
  size_t i = 0;
  auto num = [&](size_t minLen, size_t maxLen, int& out) {
    size_t k = 0;
    int v = 0;
    while (k < maxLen && i + k < s.size() && isDigit(s[i + k])) v = v * 10 + (s[i + k++] - '0');
    if (k < minLen) return false;
    i += k;
    out = v;
    return true;
  };
  for (const Step& st : layout) {
    switch (st.tok) {
      case Tok::Y4:
        if (!num(4, 4, y)) return false;
        break;
      case Tok::Y2:
        if (!num(2, 2, y)) return false;
        y += y >= 69 ? 1900 : 2000;
        break;
      case Tok::M2:
        if (!num(2, 2, m)) return false;
        break;
      case Tok::M12:
        if (!num(1, 2, m)) return false;
        break;
      case Tok::D2:
        if (!num(2, 2, d)) return false;
        break;
      case Tok::D12:
        if (!num(1, 2, d)) return false;
        break;
      case Tok::Mon:
      case Tok::Month: {
        bool found = false;
        for (int k = 0; k < 12 && !found; ++k) {
          std::string_view name = st.tok == Tok::Mon ? kMonths[k].substr(0, 3) : kMonths[k];
          if (i + name.size() <= s.size() && text::ascii_equal_fold(s.substr(i, name.size()), name)) {
            i += name.size();
            m = k + 1;
            found = true;
          }
        }
        if (!found) return false;
        break;
      }
      case Tok::Lit:
        if (i >= s.size() || s[i] != st.lit) return false;
        ++i;
        break;
    }
  }
  return i == s.size();
}

}  // namespace

std::pair<std::string, bool> ParseDate(std::string_view in) {
  std::string_view s = text::trim_space(in);
  // A time of day after the date: cut at the first space or "T" when a colon follows.
  size_t cut = s.find_first_of(" T");
  if (cut != std::string_view::npos && cut > 0 && s.find(':', cut) != std::string_view::npos) s = s.substr(0, cut);

  using enum Tok;
  const Step slash{Lit, '/'}, dash{Lit, '-'}, space{Lit, ' '}, comma{Lit, ','};
  const std::initializer_list<Step> layouts[] = {
      {{Y4}, dash, {M2}, dash, {D2}},
      {{M2}, slash, {D2}, slash, {Y4}},
      {{M12}, slash, {D12}, slash, {Y4}},
      {{M2}, slash, {D2}, slash, {Y2}},
      {{M12}, slash, {D12}, slash, {Y2}},
      {{Y4}, slash, {M2}, slash, {D2}},
      {{Y4}, slash, {M12}, slash, {D12}},
      {{M2}, dash, {D2}, dash, {Y4}},
      {{M12}, dash, {D12}, dash, {Y4}},
      {{D2}, dash, {Mon}, dash, {Y4}},
      {{D12}, dash, {Mon}, dash, {Y4}},
      {{Mon}, space, {D12}, comma, space, {Y4}},
      {{Month}, space, {D12}, comma, space, {Y4}},
      {{D2}, space, {Mon}, space, {Y4}},
      {{Y4}, {M2}, {D2}},
  };
  for (const auto& layout : layouts) {
    int y = 0, m = 0, d = 0;
    if (!matchLayout(s, layout, y, m, d)) continue;
    if (y < 1990 || y > 2100 || m < 1 || m > 12 || d < 1 || d > base::days_in_month(y, m)) continue;
    return {base::format_date(y, m, d), true};
  }

  // A spreadsheet serial day (days since 1899-12-30; a fraction is the time).
  std::string_view num = s;
  if (!num.empty() && (num.front() == '+' || num.front() == '-')) num.remove_prefix(1);
  double v = 0;
  if (readDecimal(num, v) && s.front() != '-' && v > 30000 && v < 80000) {
    std::int64_t days = base::days_from_civil(1899, 12, 30) + static_cast<std::int64_t>(v);
    int y = 0, m = 0, d = 0;
    base::civil_from_days(days, y, m, d);
    return {base::format_date(y, m, d), true};
  }
  return {"", false};
}

// ---- rows ------------------------------------------------------------------------

namespace {

// One pass of the delimited-text reader. Counting first (Build false) lets a
// hostile file be refused before any cell is stored; the second pass builds.
template <bool Build>
bool scanCSV(std::string_view s, char delim, Rows& rows, std::size_t& total, std::size_t& records,
             std::vector<std::size_t>* lines = nullptr) {
  std::vector<std::string> rec;
  // The file line where each record starts: line ends counted up to it.
  std::size_t line = 1, counted = 0;
  auto lineAt = [&](size_t at) {
    for (; counted < at; ++counted)
      if (s[counted] == '\n' || (s[counted] == '\r' && (counted + 1 >= s.size() || s[counted + 1] != '\n'))) ++line;
    return line;
  };
  std::size_t cells = 0;
  std::string field;
  const size_t n = s.size();
  size_t i = 0;

  // Ends the field; false when a cap is passed.
  auto push = [&] {
    if (++cells > kMaxRowCells || ++total > kMaxFileCells) return false;
    if constexpr (Build) rec.push_back(std::move(field));
    field.clear();
    return true;
  };
  // Consumes a line end at i: LF, CRLF, or a lone CR.
  auto eatLineEnd = [&] {
    if (i < n && s[i] == '\r') {
      ++i;
      if (i < n && s[i] == '\n') ++i;
    } else if (i < n && s[i] == '\n') {
      ++i;
    }
  };

  while (i < n) {
    if (s[i] == '\n' || s[i] == '\r') {  // an empty line
      eatLineEnd();
      continue;
    }
    cells = 0;
    if constexpr (Build)
      if (lines) lines->push_back(lineAt(i));
    for (bool recordDone = false; !recordDone;) {
      field.clear();
      if (i < n && s[i] == '"') {
        ++i;
        for (;;) {
          if (i >= n) {  // an unclosed quote runs to the end
            recordDone = true;
            break;
          }
          char c = s[i];
          if (c == '"') {
            if (i + 1 < n && s[i + 1] == '"') {
              field.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            if (i >= n) {
              recordDone = true;
            } else if (s[i] == delim) {
              ++i;
            } else if (s[i] == '\n' || s[i] == '\r') {
              eatLineEnd();
              recordDone = true;
            } else {
              field.push_back('"');  // a bare quote stays as text and the field goes on
              continue;
            }
            break;
          }
          if (c == '\r' && i + 1 < n && s[i + 1] == '\n') {
            field.push_back('\n');
            i += 2;
            continue;
          }
          field.push_back(c);
          ++i;
        }
      } else {
        size_t j = i;
        while (j < n && s[j] != delim && s[j] != '\n' && s[j] != '\r') ++j;
        if constexpr (Build) field.assign(s.substr(i, j - i));
        i = j;
        if (i < n && s[i] == delim) {
          ++i;
        } else {
          eatLineEnd();
          recordDone = true;
        }
      }
      if (!push()) return false;
    }
    if (++total > kMaxFileCells) return false;
    ++records;
    if constexpr (Build) {
      rows.push_back(std::move(rec));
      rec = {};
    }
  }
  return true;
}

}  // namespace

base::Result<Rows> readCSV(std::string_view s, char delim, std::vector<std::size_t>* lines) {
  Rows rows;
  std::size_t total = 0, records = 0;
  if (!scanCSV<false>(s, delim, rows, total, records))
    // Past the caps after more rows than one import takes: the file is
    // long rather than damaged, and the user is told to split it.
    return std::unexpected(records > kMaxImportRows ? ErrTooManyRows() : ErrUnreadable());
  rows.reserve(records);
  if (lines) {
    lines->clear();
    lines->reserve(records);
  }
  total = records = 0;
  scanCSV<true>(s, delim, rows, total, records, lines);
  return rows;
}

base::Result<Rows> ReadRows(std::string_view data, std::string_view filename, std::vector<std::size_t>* lines) {
  std::string lname = text::ascii_lower(filename);
  if (text::has_suffix(lname, ".xlsx") || text::has_suffix(lname, ".xlsm") || data.starts_with("PK\x03\x04")) {
    return readXLSX(data, lines);
  }

  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  std::string latin;
  if (!text::valid_utf8(data)) {
    latin.reserve(data.size() * 2);
    for (unsigned char c : data) text::append_rune(latin, c);
    data = latin;
  }
  // The first line votes for the delimiter. A lone CR ends it too (old Mac
  // exports have no line feed at all).
  std::string_view first = data;
  size_t eol = data.find_first_of("\r\n");
  if (eol != std::string_view::npos && eol > 0) first = data.substr(0, eol);
  auto semi = std::count(first.begin(), first.end(), ';');
  auto comma = std::count(first.begin(), first.end(), ',');
  auto tab = std::count(first.begin(), first.end(), '\t');
  char delim = semi > comma ? ';' : tab > comma ? '\t' : ',';
  return readCSV(data, delim, lines);
}

// ---- bank CSV --------------------------------------------------------------------

namespace {

constexpr std::string_view kAmountWords[] = {"amount",  "debit",     "credit",   "withdrawals",
                                             "deposits", "withdrawal", "deposit", "amountusd",
                                             "transactionamount", "debits", "credits"};

bool isHeader(const std::vector<std::string>& row) {
  bool date = false, amount = false;
  for (const auto& cell : row) {
    std::string k = norm(cell);
    if (k.find("date") != std::string::npos || k == "posted") date = true;
    if (std::find(std::begin(kAmountWords), std::end(kAmountWords), k) != std::end(kAmountWords)) amount = true;
  }
  return date && amount;
}

// The column of the first synonym that is a header key, else of the first
// key (in byte order) containing a synonym, in synonym order; -1 for none.
int findColumn(const std::map<std::string, int>& header, std::initializer_list<std::string_view> synonyms) {
  for (auto syn : synonyms)
    if (auto it = header.find(std::string(syn)); it != header.end()) return it->second;
  for (auto syn : synonyms)
    for (const auto& [key, col] : header)
      if (key.find(syn) != std::string::npos) return col;
  return -1;
}

std::string_view cellAt(const std::vector<std::string>& row, int col) {
  if (col < 0 || static_cast<size_t>(col) >= row.size()) return {};
  return text::trim_space(row[static_cast<size_t>(col)]);
}

// ^\d{1,2}/\d{1,2}/\d{2,4}$ on ASCII digits.
bool slashDate(std::string_view s) {
  size_t i = 0;
  auto digits = [&](size_t lo, size_t hi) {
    size_t k = 0;
    while (i < s.size() && isDigit(s[i]) && k < hi) ++i, ++k;
    return k >= lo;
  };
  return digits(1, 2) && i < s.size() && s[i++] == '/' && digits(1, 2) && i < s.size() && s[i++] == '/' &&
         digits(2, 4) && i == s.size();
}

base::Result<ParsedStatement> parseHeaderless(const Rows& rows, ParsedStatement st) {
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    // Without a header only a row that starts like a date is a transaction.
    if (row.size() < 2 || !slashDate(text::trim_space(row[0]))) continue;
    auto [date, dok] = ParseDate(row[0]);
    auto [amt, aok] = ParseAmount(row[1]);
    if (!dok || !aok) st.Skipped.push_back(r + 1);
    if (!dok || !aok || amt == 0) continue;
    if (st.Txns.size() == kMaxImportRows) return std::unexpected(ErrTooManyRows());
    Txn t;
    t.Date = date;
    t.Amt = amt;
    if (row.size() > 2) t.Desc = text::trim_space(row.back());
    st.Txns.push_back(std::move(t));
  }
  if (st.Txns.empty()) return std::unexpected(ErrUnreadable());
  return st;
}

// Whether the rows run oldest first. The dates tell when the first and last
// differ; on one day the running balances do: oldest first, each balance is
// the one before plus its own amount; newest first, the one before less its
// amount. Neither telling (one balance), the file is taken as oldest first.
bool oldestFirst(const std::vector<Txn>& txns, const std::vector<std::pair<size_t, std::int64_t>>& balances) {
  if (txns.front().Date != txns.back().Date) return txns.front().Date < txns.back().Date;
  int forward = 0, backward = 0;
  for (size_t k = 1; k < balances.size(); ++k) {
    const auto& [i, before] = balances[k - 1];
    const auto& [j, after] = balances[k];
    if (j != i + 1) continue;  // only neighbours say which way the amount went
    forward += after - before == txns[j].Amt;
    backward += before - after == txns[i].Amt;
  }
  return backward <= forward;
}

}  // namespace

bool holdsSomething(const std::vector<std::string>& row) {
  return std::ranges::any_of(row, [](const std::string& c) { return !text::trim_space(c).empty(); });
}

base::Result<ParsedStatement> ParseCSV(const Rows& rows, bool card) {
  ParsedStatement st;
  st.Format = "csv";
  st.Card = card;

  size_t h = 0;
  const size_t searched = std::min<size_t>(rows.size(), 40);
  while (h < searched && !isHeader(rows[h])) ++h;
  if (h == searched) return parseHeaderless(rows, std::move(st));

  std::map<std::string, int> header;
  for (size_t c = 0; c < rows[h].size(); ++c) {
    std::string k = norm(rows[h][c]);
    if (!k.empty()) header.emplace(std::move(k), static_cast<int>(c));  // leftmost kept
  }
  const int dateCol = findColumn(header, {"transactiondate", "date", "postingdate", "postdate", "posteddate", "transdate"});
  const int descCol = findColumn(header, {"description", "payee", "name", "details", "merchant", "memo"});
  const int amtCol = findColumn(header, {"amount", "amountusd", "transactionamount"});
  const int debitCol = findColumn(header, {"debit", "withdrawals", "withdrawal", "debits"});
  const int creditCol = findColumn(header, {"credit", "deposits", "deposit", "credits"});
  const int balCol = findColumn(header, {"balance", "runningbal", "runningbalance"});
  const int memoCol = header.contains("memo") ? header.at("memo") : -1;
  const int curCol = findColumn(header, {"currency", "currencycode", "ccy"});
  if (dateCol < 0 || (amtCol < 0 && debitCol < 0)) return std::unexpected(ErrUnreadable());
  // The currency the file states: its currency column, when every row names the same one.
  std::string currency;
  bool oneCurrency = curCol >= 0;

  std::vector<std::pair<size_t, std::int64_t>> balances;  // (transaction index, balance)
  st.Txns.reserve(std::min(rows.size() - h - 1, kMaxImportRows));
  for (size_t r = h + 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    auto [date, dok] = ParseDate(cellAt(row, dateCol));
    if (!dok) {
      if (holdsSomething(row)) st.Skipped.push_back(r + 1);
      continue;
    }
    std::int64_t amt = 0;
    bool aok = false;
    if (amtCol >= 0) {
      std::tie(amt, aok) = ParseAmount(cellAt(row, amtCol));
    } else {
      // A debit is money out whether or not the file writes a minus.
      auto [cr, cok] = ParseAmount(cellAt(row, creditCol));
      auto [dr, dok2] = ParseAmount(cellAt(row, debitCol));
      aok = cok && dok2;
      amt = std::llabs(cr) - std::llabs(dr);
    }
    if (!aok) st.Skipped.push_back(r + 1);
    if (!aok || amt == 0) continue;
    if (st.Txns.size() == kMaxImportRows) return std::unexpected(ErrTooManyRows());
    std::string desc(cellAt(row, descCol));
    std::string_view memo = cellAt(row, memoCol);
    if (!memo.empty() && memoCol != descCol && desc.find(memo) == std::string::npos)
      desc = std::string(text::trim_space(desc + " " + std::string(memo)));
    Txn t;
    t.Date = std::move(date);
    t.Amt = amt;
    t.Desc = std::move(desc);
    st.Txns.push_back(std::move(t));
    if (oneCurrency) {
      std::string c = text::upper(text::trim_space(cellAt(row, curCol)));
      if (currency.empty()) currency = c;
      oneCurrency = !c.empty() && c == currency;
    }
    std::string_view bal = cellAt(row, balCol);
    if (!bal.empty())
      if (auto [b, bok] = ParseAmount(bal); bok) balances.emplace_back(st.Txns.size() - 1, b);
  }
  if (st.Txns.empty()) return std::unexpected(ErrUnreadable());
  if (oneCurrency && currency.size() == 3) st.Currency = std::move(currency);

  if (card && amtCol >= 0) {
    // Payments to a card come out positive: a file that shows them negative,
    // or mostly positive lines when it has no payment lines, is reversed.
    size_t p = 0, pNeg = 0, pos = 0;
    for (const auto& t : st.Txns) {
      std::string lc = text::lower(t.Desc);
      bool payment = false;
      for (std::string_view w : {"payment", "thank you", "autopay", "\xE8\xBF\x98\xE6\xAC\xBE" /* 还款 */})
        payment = payment || lc.find(w) != std::string::npos;
      if (payment) {
        ++p;
        if (t.Amt < 0) ++pNeg;
      }
      if (t.Amt > 0) ++pos;
    }
    bool flip = p == 0 ? 2 * pos > st.Txns.size() : 2 * pNeg > p;
    if (flip) {
      for (auto& t : st.Txns) t.Amt = -t.Amt;
      st.Flipped = true;
    }
  }

  if (!card && !balances.empty()) {
    const auto& first = balances.front();
    const auto& last = balances.back();
    if (oldestFirst(st.Txns, balances)) {
      st.Opening = first.second - st.Txns[first.first].Amt;
      st.Closing = last.second;
    } else {
      st.Opening = last.second - st.Txns[last.first].Amt;
      st.Closing = first.second;
    }
  }
  return st;
}

// ---- OFX -------------------------------------------------------------------------

namespace {

bool isOfxSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The five predefined entities of SGML and XML OFX ("AT&amp;T" is AT&T).
std::string unescapeOfx(std::string_view v) {
  if (v.find('&') == std::string_view::npos) return std::string(v);
  static constexpr std::pair<std::string_view, char> kEnt[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < v.size();) {
    bool hit = false;
    if (v[i] == '&')
      for (auto [name, ch] : kEnt)
        if (text::ascii_equal_fold(v.substr(i, name.size()), name)) {
          out.push_back(ch);
          i += name.size();
          hit = true;
          break;
        }
    if (!hit) out.push_back(v[i++]);
  }
  return out;
}

// YYYYMMDD at the start of an OFX date-time ("20240305120000[-5:EST]").
std::string ofxDate(std::string_view v) {
  if (text::rune_count(v) < 8) return {};
  return ParseDate(text::cut(v, 8)).first;
}

}  // namespace

std::string ofxTag(std::string_view s, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">";
  size_t at = findFold(s, open, 0);
  if (at == std::string_view::npos) return {};
  size_t i = at + open.size();
  while (i < s.size() && isOfxSpace(s[i])) ++i;
  std::string_view rest = s.substr(i);
  // Some exporters wrap names in CDATA; its text is the value.
  constexpr std::string_view kCdata = "<![CDATA[";
  if (rest.starts_with(kCdata)) {
    size_t end = rest.find("]]>");
    if (end != std::string_view::npos)
      return std::string(text::trim_space(rest.substr(kCdata.size(), end - kCdata.size())));
  }
  size_t end = rest.find_first_of("<\r\n");
  return unescapeOfx(text::trim_space(rest.substr(0, end)));
}

base::Result<ParsedStatement> ParseOFX(std::string_view s) {
  ParsedStatement st;
  st.Format = "ofx";
  st.Card = findFold(s, "<CREDITCARDMSGSRSV1>", 0) != std::string_view::npos ||
            findFold(s, "<CCSTMTRS>", 0) != std::string_view::npos;

  constexpr std::string_view kOpen = "<STMTTRN>";
  size_t at = findFold(s, kOpen, 0);
  while (at != std::string_view::npos) {
    size_t from = at + kOpen.size();
    size_t next = findFold(s, kOpen, from);
    std::string_view piece = s.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    at = next;
    size_t end = findFold(piece, "</STMTTRN>", 0);
    if (end == std::string_view::npos) end = findFold(piece, "</BANKTRANLIST>", 0);
    if (end != std::string_view::npos) piece = piece.substr(0, end);

    std::string amtText = ofxTag(piece, "TRNAMT");
    if (amtText.empty()) continue;
    auto [amt, ok] = ParseAmount(amtText);
    if (!ok) continue;
    // Without a date a transaction cannot be placed in a period, matched
    // or told from its twin: it is left out like an undated CSV row.
    std::string date = ofxDate(ofxTag(piece, "DTPOSTED"));
    if (date.empty()) continue;
    if (st.Txns.size() == kMaxImportRows) return std::unexpected(ErrTooManyRows());
    Txn t;
    t.Date = std::move(date);
    t.Amt = amt;
    t.Payee = ofxTag(piece, "NAME");
    std::string memo = ofxTag(piece, "MEMO");
    t.Desc = t.Payee;
    if (!memo.empty() && t.Payee.find(memo) == std::string::npos)
      t.Desc = std::string(text::trim_space(t.Payee + " " + memo));
    t.Fit = ofxTag(piece, "FITID");
    st.Txns.push_back(std::move(t));
  }

  // The ledger balance: the first <BALAMT> after the first <LEDGERBAL> whose
  // value begins with a digit, "-", "." or ",".
  if (size_t lb = findFold(s, "<LEDGERBAL>", 0); lb != std::string_view::npos) {
    constexpr std::string_view kBal = "<BALAMT>";
    for (size_t b = findFold(s, kBal, lb); b != std::string_view::npos; b = findFold(s, kBal, b + 1)) {
      size_t i = b + kBal.size();
      while (i < s.size() && isOfxSpace(s[i])) ++i;
      size_t j = i;
      while (j < s.size() && (isDigit(s[j]) || s[j] == '-' || s[j] == '.' || s[j] == ',')) ++j;
      if (j == i) continue;
      if (auto [bal, ok] = ParseAmount(s.substr(i, j - i)); ok) st.Closing = st.Card ? -bal : bal;
      break;
    }
  }
  st.Start = ofxDate(ofxTag(s, "DTSTART"));
  st.End = ofxDate(ofxTag(s, "DTEND"));
  if (std::string cur = text::upper(ofxTag(s, "CURDEF")); cur.size() == 3) st.Currency = std::move(cur);
  if (st.Txns.empty()) return std::unexpected(ErrUnreadable());
  return st;
}

}  // namespace qv::modules::bank
