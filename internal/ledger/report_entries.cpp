// Entry search and the account ledger.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/errors.h"
#include "internal/ledger/report.h"
#include "internal/ledger/report_internal.h"

namespace qv::ledger {
namespace detail {
namespace {

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool AsciiFindLower(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  const size_t last = text.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    if (AsciiLower(text[i]) != needle[0]) continue;
    size_t k = 1;
    while (k < needle.size() && AsciiLower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

bool ContainsLower(std::string_view text, std::string_view needle, std::string& buf) {
  if (needle.empty()) return true;
  if (IsAscii(needle)) {
    // Lower-casing maps only two non-ASCII characters to ASCII: U+0130 to
    // "i" and U+212A to "k". Without them, the ASCII bytes of the lowered
    // text are the text's own ASCII bytes lowered, in the same runs, so the
    // text need not be converted.
    if (text.find("\xC4\xB0") == std::string_view::npos && text.find("\xE2\x84\xAA") == std::string_view::npos)
      return AsciiFindLower(text, needle);
  } else if (IsAscii(text)) {
    return false;  // lowered ASCII stays ASCII
  }
  buf.clear();
  for (size_t i = 0; i < text.size();) {
    auto [cp, n] = base::text::decode_rune(text, i);
    base::text::append_rune(buf, base::text::to_lower(cp));
    i += n;
  }
  return buf.find(needle) != std::string::npos;
}

namespace {

std::uint64_t BigEndian(std::string_view d, size_t at) {
  std::uint64_t v = 0;
  for (size_t i = at; i < at + 8; ++i) v = (v << 8) | (i < d.size() ? static_cast<unsigned char>(d[i]) : 0u);
  return v;
}

}  // namespace

void DateOrder::Add(const Entry& e) {
  Key k;
  k.hi = BigEndian(e.date, 0);
  k.lo = BigEndian(e.date, 8);
  k.sec = e.created.unix_seconds();
  k.nsec = e.created.nanos();
  k.len = static_cast<std::uint32_t>(std::min<size_t>(e.date.size(), UINT32_MAX));
  k.e = &e;
  keys_.push_back(k);
}

bool DateOrder::Less(const Key& a, const Key& b) {
  if (a.hi != b.hi) return a.hi < b.hi;
  if (a.lo != b.lo) return a.lo < b.lo;
  if (a.len > 16 && b.len > 16) {
    if (int c = a.e->date.compare(b.e->date); c != 0) return c < 0;
  } else if (a.len != b.len) {
    // Equal padded prefixes: the shorter date is a prefix of the longer.
    return a.len < b.len;
  }
  if (a.sec != b.sec) return a.sec < b.sec;
  return a.nsec < b.nsec;
}

std::vector<const Entry*> DateOrder::Sorted() {
  std::sort(keys_.begin(), keys_.end(), Less);
  std::vector<const Entry*> out;
  out.reserve(keys_.size());
  for (const Key& k : keys_) out.push_back(k.e);
  return out;
}

std::vector<const Entry*> DateOrder::Latest(size_t n) {
  n = std::min(n, keys_.size());
  auto later = [](const Key& a, const Key& b) { return Less(b, a); };
  std::partial_sort(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(n), keys_.end(), later);
  std::vector<const Entry*> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(keys_[i].e);
  return out;
}

}  // namespace detail

std::vector<const Entry*> SortedEntries(const Book& book, std::string_view from, std::string_view to,
                                        std::string_view query, std::string_view account_id) {
  detail::Range range{from, to};
  std::string q = base::text::lower(base::text::trim_space(query));
  std::int64_t amount = 0;
  if (auto a = ParseAmount(q)) amount = *a;

  // Which accounts the query names, decided once per account.
  std::optional<detail::ChartIndex> ix;
  std::vector<char> named;
  bool any_named = false;
  std::string buf;
  if (!q.empty()) {
    ix.emplace(book);
    named.assign(ix->slots(), 0);
    for (size_t s = 0; s < ix->slots(); ++s) {
      const Account& a = ix->AccountOf(static_cast<int>(s));
      named[s] = detail::ContainsLower(a.zh + " " + a.en, q, buf) || a.code == q;
      any_named = any_named || named[s];
    }
  }

  auto matches = [&](const Entry& e) {
    if (detail::ContainsLower(e.memo, q, buf) || detail::ContainsLower(e.payee, q, buf)) return true;
    for (const Line& l : e.lines) {
      if (amount != 0 && (l.debit == amount || l.credit == amount)) return true;
      if (any_named) {
        int s = ix->Find(l.account);
        if (s >= 0 && named[static_cast<size_t>(s)]) return true;
      }
    }
    return false;
  };

  detail::DateOrder out;
  auto keep = [&](const Entry& e) {
    if (!range.Has(e.date)) return;
    if (!account_id.empty() &&
        std::none_of(e.lines.begin(), e.lines.end(), [&](const Line& l) { return l.account == account_id; }))
      return;
    if (!q.empty() && !matches(e)) return;
    out.Add(e);
  };
  if (q.empty())
    detail::ForEachEntry(book, keep);
  else
    detail::ForEachEntry<true>(book, keep);
  return out.Sorted();
}

base::Result<AccountLedgerReport> AccountLedger(const Book& book, std::string_view account_id,
                                                std::string_view from, std::string_view to) {
  const Account* a = book.Account(account_id);
  if (!a) return std::unexpected(ErrNotFound());
  const std::int64_t sign = detail::DebitNormal(*a) ? 1 : -1;

  // One pass: the opening net of every entry up to the day before the start
  // (a start that is not a date bounds it unchanged), and the period's
  // entries with a line on the account.
  const std::string before = from.empty() ? std::string() : base::add_days(from, -1);
  const detail::Range period{from, to};
  std::int64_t opening_net = 0;
  bool overflow = false;
  detail::DateOrder period_entries;
  detail::ForEachEntry(book, [&](const Entry& e) {
    bool in_open = !from.empty() && e.date <= before;
    bool in_period = period.Has(e.date);
    if (!in_open && !in_period) return;
    bool used = false;
    for (const Line& l : e.lines) {
      if (l.account != account_id) continue;
      used = true;
      if (in_open) overflow |= detail::AddNet(opening_net, l);
    }
    if (used && in_period) period_entries.Add(e);
  });
  if (overflow) return std::unexpected(detail::Overflow());

  AccountLedgerReport r;
  r.opening = sign > 0 ? opening_net : TRY(detail::Neg(opening_net));
  std::int64_t running = r.opening;
  for (const Entry* e : period_entries.Sorted()) {
    for (const Line& l : e->lines) {
      if (l.account != account_id) continue;
      std::int64_t n = TRY(detail::LineNet(l));
      TRY(detail::Add(running, sign > 0 ? n : TRY(detail::Neg(n))));
      LedgerLine ll;
      ll.entry_id = e->id;
      ll.date = e->date;
      ll.memo = l.memo.empty() ? e->memo : l.memo;
      ll.payee = e->payee;
      ll.debit = l.debit;
      ll.credit = l.credit;
      ll.balance = running;
      r.lines.push_back(std::move(ll));
    }
  }
  r.closing = running;
  r.account = detail::RowOf(*a, r.closing);
  return r;
}

}  // namespace qv::ledger
